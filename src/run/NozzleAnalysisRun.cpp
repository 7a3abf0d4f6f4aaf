#include "run/NozzleAnalysisRun.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include <QString>

#include "base/AppSettings.h"
#include "base/OutputFile.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "job/nozzles/NozzleVerdict.h"
#include "job/nozzles/SaneScanner.h"
#include "job/patterns/StationLayout.h"
#include "run/EngineSetup.h"

namespace {

constexpr int kScannerDpi = 1200;
constexpr auto kProgressLook = std::chrono::milliseconds(100);

// The scan a signal cancels; Cancel is safe in a signal handler (an atomic
// store and a write to its descriptor).
ScanCancel* g_scanCancel = nullptr;

extern "C" void OnAnalysisSignal(int)
{
    if (g_scanCancel != nullptr)
        g_scanCancel->Cancel();
}

// Ctrl-C, SIGTERM and SIGHUP cancel the scan (a scanner that keeps the run
// waiting is left at once) and end the run without a result; a second one
// ends the program. Restores the previous handlers when the run is over.
class SignalsCancelScan {
public:
    explicit SignalsCancelScan(ScanCancel& cancel)
    {
        g_scanCancel = &cancel;
        struct sigaction action {};
        action.sa_handler = OnAnalysisSignal;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], &action, &previous_[i]);
    }
    ~SignalsCancelScan()
    {
        for (size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], &previous_[i], nullptr);
        g_scanCancel = nullptr;
    }
    SignalsCancelScan(const SignalsCancelScan&) = delete;
    SignalsCancelScan& operator=(const SignalsCancelScan&) = delete;

private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> previous_{};
};

int Fail(const std::string& message, int code)
{
    std::fprintf(stderr, "probix: %s\n", message.c_str());
    return code;
}

// The layout file's, or the engine's: installed and connected for its records.
std::optional<PrintBarLayout> Layout(const AppOptions& options, std::string& error, int& code)
{
    if (!options.layoutFile.empty()) {
        code = EXIT_USAGE;
        return LoadPrintBarLayout(options.layoutFile, error);
    }
    if (!InstallEngine(options, error, code))
        return std::nullopt;
    code = EXIT_ENGINE;
    const JixResult connected = Printer::Instance().Connect();
    if (connected != RVAL_OK) {
        error = "cannot connect to the engine for the print bar's layout: JixConnect() res:" + std::to_string(connected);
        return std::nullopt;
    }
    std::optional<PrintBarLayout> layout = StationLayout(error);
    Printer::Instance().Disconnect();
    return layout;
}

// A scan from a scanner, on a thread of its own, while this thread says
// what it waits for and, as the data comes, how much came (at once for the
// first data, then at most once a second): a scan may take minutes.
QImage ScanShowingProgress(const std::string& device, uint32_t dpi, ScanCancel& cancel, std::string& error)
{
    std::printf("Scanning from %s at %u dpi\n", device.empty() ? "the first scanner" : device.c_str(), dpi);
    std::fflush(stdout);
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;  // guarded by lock
    QImage page;
    std::string why;
    std::thread scanner([&] {
        QImage got = AcquireScan(device, dpi, why, &cancel);
        std::lock_guard guard(lock);
        page = std::move(got);
        done = true;
        ended.notify_all();
    });
    uint64_t shown = 0;
    auto next = std::chrono::steady_clock::now();
    std::unique_lock guard(lock);
    while (!ended.wait_for(guard, kProgressLook, [&] { return done; })) {
        const uint64_t received = cancel.BytesReceived();
        const auto now = std::chrono::steady_clock::now();
        if (received != shown && now >= next && !cancel.Cancelled()) {
            std::printf("Scan: %llu kB received\n", static_cast<unsigned long long>((received + 1023) / 1024));
            std::fflush(stdout);
            shown = received;
            next = now + std::chrono::seconds(1);
        }
    }
    guard.unlock();
    scanner.join();
    error = why;
    return page;
}

}  // namespace

int RunNozzleAnalysis(const AppOptions& options)
{
    AppSettings::UseFile(QString::fromStdString(options.settingsFile));
    std::unique_ptr<OutputLock> lock;
    std::string error;
    if (!options.analyseJson.empty()) {
        if (!IsScannerName(options.analyseNozzles) && SameFile(options.analyseJson, options.analyseNozzles))
            return Fail("the JSON file " + options.analyseJson + " is the scan itself", EXIT_USAGE);
        lock = OutputLock::Take(options.analyseJson, error);
        if (!lock)
            return Fail(error, EXIT_USAGE);
    }
    int code = EXIT_USAGE;
    const std::optional<PrintBarLayout> layout = Layout(options, error, code);
    if (!layout)
        return Fail(error, code);

    ScanCancel cancel;
    const SignalsCancelScan cancelOnSignal(cancel);
    const uint32_t dpi = uint32_t(std::clamp(AppSettings::ProfileInt("NozzleTab", "ScannerDpi", kScannerDpi), 50, 9600));
    QImage scan = IsScannerName(options.analyseNozzles)
                      ? ScanShowingProgress(ScannerDevice(options.analyseNozzles), dpi, cancel, error)
                      : LoadScanImage(options.analyseNozzles, error);
    if (cancel.Cancelled())
        return Fail("interrupted: no result, nothing written", EXIT_INTERRUPTED);
    NozzleScanResult result;
    if (scan.isNull()) {
        result.problem = error;
    } else {
        NozzleScanOptions scanOptions;
        if (options.analysePlane > 0)
            scanOptions.plane = uint32_t(options.analysePlane);
        result = ReadNozzleScan(scan, *layout, scanOptions);
    }
    if (cancel.Cancelled())
        return Fail("interrupted: no result, nothing written", EXIT_INTERRUPTED);
    const NozzleVerdict verdict = JudgeNozzles(result, NozzleRules::FromSettings());
    std::fputs(NozzleResultText(result, verdict).c_str(), stdout);
    std::fflush(stdout);
    if (!options.analyseJson.empty() && !WriteWholeFile(options.analyseJson, NozzleResultJson(result, verdict), error))
        return Fail(error, EXIT_USAGE);
    if (!result.found)
        return EXIT_USAGE;
    return verdict.accepted ? EXIT_OK : EXIT_RUN_FAILED;
}
