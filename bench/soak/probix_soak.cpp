// probix_soak: a print station's day, compressed.
//
// FIFO documents are printed on both lanes of the simulated engine, through
// a warm-up and then for a number of simulated hours, at an accelerated time
// scale, the way the Job pages do it: each lane's print thread is kept fed
// with requests, and the window's two growing lists receive their lines as
// they would on a press (every log line and engine message in the log
// window, every completed document id in the printer status dialog's id
// list). Once an hour of engine time the tool prints the process's resident
// memory and its peak.
//
// It passes (exit 0) when the peak of resident memory at the end of the
// hours after the warm-up (both lists at their caps and the log window's
// text replaced twice) is within the allowed growth of the peak at the end
// of the warm-up, and the engine printed, and reported complete, exactly the
// documents sent.
//
//   probix_soak [--hours H] [--time-scale S] [--doc-ms MS] [--allowed-growth-mb MB]
//               [--log-lines N] [--show 1|2|3]
#include <QApplication>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <malloc.h>
#include <unistd.h>

#include "base/AppSettings.h"
#include "base/LogBase.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/JixBackend.h"
#include "engine/MessagePump.h"
#include "engine/Printer.h"
#include "job/images/TestDocument.h"
#include "job/images/TestImage.h"
#include "job/lanes/PrintThread.h"
#include "pages/DocIdListBox.h"
#include "shell/RichEditCtrlWithMenu.h"
#include "sim/SimEngine.h"

namespace {

struct Options {
    double hours = 24;
    double timeScale = 0.0005;       // 24 simulated hours in 43 s of engine time
    double documentMs = 250;          // simulated time per document
    double allowedGrowthMb = 1;
    uint32_t documentsPerRequest = 50;
    int logLines = RichEditCtrlWithMenu::kDefaultMaxLines;
    bool showLog = true;
    bool showIds = true;
};

bool ReadOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "probix_soak: %s needs a value\n", arg.c_str());
            return false;
        }
        char* end = nullptr;
        const double value = std::strtod(argv[++i], &end);
        if (end == argv[i] || *end != '\0' || !(value >= 0)) {
            std::fprintf(stderr, "probix_soak: %s: '%s' is not a number of 0 or more\n", arg.c_str(), argv[i]);
            return false;
        }
        if (arg == "--hours")
            options.hours = value;
        else if (arg == "--time-scale")
            options.timeScale = value;
        else if (arg == "--doc-ms")
            options.documentMs = value;
        else if (arg == "--allowed-growth-mb")
            options.allowedGrowthMb = value;
        else if (arg == "--log-lines")
            options.logLines = static_cast<int>(value);
        else if (arg == "--show")  // 1: log window only, 2: id list only, 3: both
            options.showLog = (static_cast<int>(value) & 1) != 0, options.showIds = (static_cast<int>(value) & 2) != 0;
        else {
            std::fprintf(stderr, "probix_soak: unknown option %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

// Resident set size in MB, from /proc/self/statm, after the allocator has
// given back the free pages it keeps (a leak stays resident; pages freed by
// the print threads and kept in their arenas do not).
double ResidentMb()
{
    malloc_trim(0);
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    if (read != 2)
        return 0;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The highest resident set size of the process so far, in MB (the
// kernel's high-water mark).
double PeakResidentMb()
{
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (!file)
        return 0;
    char line[256];
    double peakKb = 0;
    while (std::fgets(line, sizeof line, file) != nullptr)
        if (std::sscanf(line, "VmHWM: %lf kB", &peakKb) == 1)
            break;
    std::fclose(file);
    return peakKb / 1024.0;
}

// Bytes the heap hands out now (not what it holds from the system).
double HeapInUseMb()
{
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// One small FIFO document: a 64 x 8 test image at 1 bpp.
std::unique_ptr<TTestDocument> SmallDocument()
{
    auto image = std::make_unique<TTestImage>(0, 0);
    if (!image->DrawBigImage(64, 8, 1))
        return nullptr;
    return std::make_unique<TTestDocument>(std::move(image));
}

class Soak {
public:
    Soak(const Options& options, SimEngine& engine) : options_(options), engine_(engine)
    {
        log_.SetMaxLines(options.logLines);
    }

    int Run()
    {
        for (uint32_t i = 0; i < 2; ++i) {
            auto& lane = lanes_[i];
            lane = std::make_unique<TPrintThread>(i + 1);
            if (!lane->IsStarted() || !lane->QueueStartJob(JT_FIFO, RES_HIGH, 64)) {
                std::fprintf(stderr, "probix_soak: a lane's print thread did not start its job\n");
                return 1;
            }
        }
        const auto start = engine_.Clock().Now();
        double nextReportMs = 0;
        bool warm = false;
        double warmMs = 0;
        double warmMb = 0;
        double warmPeakMb = 0;
        uint64_t warmLines = 0;

        std::printf("%8s %10s %10s %10s %12s %12s %12s %10s %10s\n", "hour", "rss_MB", "peak_MB", "heap_MB", "sent",
                    "printed", "reported", "log_lines", "ids");
        for (;;) {
            const double simMs = engine_.Clock().SimulatedMs(engine_.Clock().Now() - start);
            const bool sending = !warm || simMs < warmMs + options_.hours * 3600e3;
            if (sending)
                Feed();
            Show();
            if (logLinesAtCap_ == 0 && log_.document()->blockCount() >= log_.MaxLines())
                logLinesAtCap_ = logLinesAppended_;
            if (!warm && (!options_.showLog || LogTurnedOver()) &&
                (!options_.showIds || ids_.count() >= CDocIdListBox::kMaxEntries)) {
                warm = true;
                warmMs = simMs;
                warmMb = ResidentMb();
                warmPeakMb = PeakResidentMb();
                warmLines = logLinesAppended_;
                std::printf("warm-up done at hour %.2f: both lists full, the log window's text replaced twice, "
                            "%.1f MB, peak %.1f MB\n",
                            simMs / 3600e3, warmMb, warmPeakMb);
            }
            if (simMs >= nextReportMs) {
                Report(simMs);
                nextReportMs += 3600e3;
            }
            if (!sending && Idle())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (auto& lane : lanes_) {
            lane->QueueEndJob();
            lane->WaitUntilIdle(std::chrono::seconds(30));
        }
        Show();
        const double endMb = ResidentMb();
        const double endPeakMb = PeakResidentMb();
        Report(engine_.Clock().SimulatedMs(engine_.Clock().Now() - start));

        const uint64_t printed = Printed();
        bool ok = true;
        if (printed != sent_) {
            std::printf("FAIL: %" PRIu64 " documents sent, %" PRIu64 " printed\n", sent_, printed);
            ok = false;
        }
        if (completed_ != printed) {
            std::printf("FAIL: %" PRIu64 " documents printed, %" PRIu64 " reported complete in the status records\n",
                        printed, completed_);
            ok = false;
        }
        // The log window's text rises and falls by tens of MB as Qt compacts
        // it (see README.md), so the value at any one moment says little;
        // the highest resident memory does: after the warm-up it must not
        // move, over a day that replaces the window's text again.
        const double turnovers =
            options_.showLog ? static_cast<double>(logLinesAppended_ - warmLines) / log_.MaxLines() : 0;
        if (!warm) {
            std::printf("FAIL: no warm-up (log %d of %d lines, %" PRIu64 " appended since full; %d of %d ids)\n",
                        log_.document()->blockCount(), log_.MaxLines(),
                        logLinesAtCap_ == 0 ? 0 : logLinesAppended_ - logLinesAtCap_, ids_.count(),
                        CDocIdListBox::kMaxEntries);
            ok = false;
        } else if (endPeakMb - warmPeakMb > options_.allowedGrowthMb) {
            std::printf("FAIL: the peak of resident memory rose %.2f MB after the warm-up (allowed %.2f MB)\n",
                        endPeakMb - warmPeakMb, options_.allowedGrowthMb);
            ok = false;
        } else if (options_.showLog && turnovers < 2) {
            std::printf("FAIL: the log window's text was replaced only %.1f times after the warm-up: run longer\n",
                        turnovers);
            ok = false;
        }
        if (warm)
            std::printf("after the warm-up: %.2f simulated hours, the log text replaced %.1f times; resident %.1f -> "
                        "%.1f MB, peak %.1f -> %.1f MB\n",
                        (engine_.Clock().SimulatedMs(engine_.Clock().Now() - start) - warmMs) / 3600e3, turnovers,
                        warmMb, endMb, warmPeakMb, endPeakMb);
        if (ok)
            std::printf("PASS: %" PRIu64 " documents sent and printed; the peak of resident memory stayed within "
                        "%.2f MB after the warm-up\n",
                        sent_, options_.allowedGrowthMb);
        for (auto& lane : lanes_)
            lane.reset();
        return ok ? 0 : 1;
    }

private:
    // Hands each idle lane its next request, as the Job page's Send does.
    void Feed()
    {
        for (auto& lane : lanes_) {
            if (lane->IsBusy())
                continue;
            auto document = SmallDocument();
            if (document &&
                lane->QueueImageDocument(std::move(document), options_.documentsPerRequest,
                                         TPrintThread::DocumentKind::Fifo))
                sent_ += options_.documentsPerRequest;
        }
    }

    // What the main timer does for the two lists, without its per-tick limits.
    void Show()
    {
        // The main timer's tick moves at most ten of each kind in one edit of
        // the log window; the soak makes as many such edits as there are lines.
        MessagePump pump([this](const char* line) {
            if (options_.showLog) {
                log_.AppendLine(QString::fromUtf8(line), line[0] == '*');
                ++logLinesAppended_;
            }
        });
        for (int edit = 0; edit < 100000; ++edit) {
            const RichEditCtrlWithMenu::Batch batch(log_);
            if (pump.Pump(Printer::Instance(), {10, 10, 10}).moved == 0)
                break;
        }
        // A record reports at most 64 completions; at this time scale more
        // than that may be printed between two looks, so look again while a
        // record comes back full (the window's tick sees far fewer).
        for (int look = 0; look < 1000; ++look) {
            const PrinterStatus* status = Printer::Instance().GetStatus();
            if (!status)
                break;
            const bool full = status->completedDocCount >= Printer::kMaxCompletedIds;
            const Printer::Drained drained = Printer::Instance().Drain();
            completed_ += drained.count;
            for (uint32_t i = 0; options_.showIds && i < drained.ids.size() && drained.ids[i] != 0; ++i)
                ids_.AddNewest(QString::asprintf("%u", drained.ids[i]));
            if (!full)
                break;
        }
        QCoreApplication::processEvents();
    }

    // The window's text document keeps removed text until its buffer is
    // nearly full and only then compacts it, so its memory settles once the
    // full window's text has been replaced about twice.
    bool LogTurnedOver() const
    {
        return logLinesAtCap_ != 0 && logLinesAppended_ - logLinesAtCap_ >= 2 * static_cast<uint64_t>(log_.MaxLines());
    }

    bool Idle()
    {
        for (auto& lane : lanes_)
            if (lane->IsBusy())
                return false;
        return Printed() == sent_;
    }

    uint64_t Printed() const
    {
        uint64_t printed = 0;
        for (uint32_t lane = 1; lane <= 2; ++lane)
            printed += static_cast<uint64_t>(engine_.LaneStatus(lane).printCount);
        return printed;
    }

    void Report(double simMs)
    {
        std::printf("%8.2f %10.1f %10.1f %10.1f %12" PRIu64 " %12" PRIu64 " %12" PRIu64 " %10d %10d\n",
                    simMs / 3600e3, ResidentMb(), PeakResidentMb(), HeapInUseMb(), sent_, Printed(), completed_, log_.document()->blockCount(), ids_.count());
        std::fflush(stdout);
    }

    const Options options_;
    SimEngine& engine_;
    std::unique_ptr<TPrintThread> lanes_[2];
    RichEditCtrlWithMenu log_;
    CDocIdListBox ids_;
    uint64_t sent_ = 0;
    uint64_t completed_ = 0;  // completions the status records reported
    uint64_t logLinesAppended_ = 0;
    uint64_t logLinesAtCap_ = 0;  // appended when the window first held its most lines
};

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ReadOptions(argc, argv, options))
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settings;  // the soak never touches the user's settings
    AppSettings::UseFile(settings.filePath("soak.ini"));
    CLogBase::Instance().Start();

    SimConfig config;
    config.jobLanes = 2;
    config.timeScale = options.timeScale;
    config.documentPrintMs = options.documentMs;
    config.headPowerUpMs = 0;
    auto engine = std::make_shared<SimEngine>(config);
    JixInstallBackend(engine);
    if (Printer::Instance().Connect() != RVAL_OK || JixSetHeadPower(1) != RVAL_OK) {
        std::fprintf(stderr, "probix_soak: the simulated engine did not connect\n");
        return 1;
    }
    const int result = Soak(options, *engine).Run();
    Printer::Instance().Disconnect();
    CLogBase::Instance().Stop();
    return result;
}
