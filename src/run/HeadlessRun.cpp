#include "run/HeadlessRun.h"

#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "base/InterruptNotice.h"
#include "run/EngineSetup.h"
#include "base/OutputFailures.h"
#include "base/OutputFile.h"
#include "base/WorkerThread.h"
#include "engine/CallTally.h"
#include "engine/EngineCodes.h"
#include "engine/EngineFailure.h"
#include "engine/MessagePump.h"
#include "engine/Printer.h"
#include "job/lanes/PrintThreadArray.h"
#include "base/Prompts.h"
#include "run/HeadlessFinish.h"
#include "run/HeadlessMonitor.h"
#include "run/ReplayRun.h"
#include "run/RunSignals.h"
#include "run/RunSummary.h"

namespace {

// How long the plain headless start shows the engine's messages.
constexpr auto kHeadlessShowTime = std::chrono::seconds(3);
constexpr auto kPumpInterval = std::chrono::milliseconds(20);

void SendText(LogLineSink& sink, const char* text)
{
    sink.Line(text, std::strlen(text));
}

}  // namespace

namespace {

// Writes the line and its end in one call where the system takes it whole;
// false with errno when it cannot.
bool WriteLine(int fd, const char* line, size_t length)
{
    char end = '\n';
    iovec parts[2] = {{const_cast<char*>(line), length}, {&end, 1}};
    iovec* next = parts;
    int count = 2;
    while (count > 0) {
        const ssize_t written = ::writev(fd, next, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        size_t left = static_cast<size_t>(written);
        while (count > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return true;
}

}  // namespace

void StreamLineSink::Line(const char* line, size_t length)
{
    int error = 0;
    {
        std::lock_guard guard(lock_);
        if (failed_)
            return;
        if (WriteLine(fd_, line, length))
            return;
        error = errno;
        failed_ = true;
    }
    // Outside the lock: the report is a log line, which comes back here.
    const std::string what = "cannot write " + std::string(name_ == kStandardOutputPath ? "standard output" : name_) + ": " +
                             std::strerror(error);
    std::fprintf(stderr, "probix: %s\n", what.c_str());
    ReportOutputFailure(name_, what);
}

MessagePump::Result PumpMessages(LogLineSink& sink, EngineWords* words)
{
    MessagePump pump([&sink](const char* line) { SendText(sink, line); },
                     [words](const char* line) {
                         if (words != nullptr)
                             words->Heard(line);
                     });
    return pump.Pump(Printer::Instance(), {kLinesPerTurn, kLinesPerTurn, kLinesPerTurn});
}

namespace {

StreamLineSink& StandardOutput()
{
    // Lives for the process: a detached worker may still write to it.
    static StreamLineSink* sink = new StreamLineSink(STDOUT_FILENO, std::string(kStandardOutputPath));
    return *sink;
}

// Shows the messages for `span`, or until a signal asks the run to stop.
void PumpFor(LogLineSink& sink, std::chrono::steady_clock::duration span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end && !RunSignals::StopAsked().load()) {
        PumpMessages(sink);
        std::this_thread::sleep_for(kPumpInterval);
    }
    PumpMessages(sink);
}

// Connects; on failure logs it and returns false.
bool ConnectEngine()
{
    const JixResult result = Printer::Instance().Connect();
    if (result != RVAL_OK) {
        LOG("*** JixConnect() res:%u (%s)", result, ResultName(result));
        return false;
    }
    LOG("Connected");
    return true;
}

int RunPlainStart(const AppOptions& options, LogLineSink& sink, HeadlessMonitor& monitor)
{
    if (!ConnectEngine()) {
        PumpMessages(sink);
        return EXIT_ENGINE;
    }
    monitor.Connected();
    PumpFor(sink, kHeadlessShowTime);
    EngineWords words;
    FinishSettings settings;
    settings.limit = std::chrono::seconds(options.waitLimit);
    settings.stallLimit = options.stallLimit;
    settings.words = &words;
    FinishAndLetGo(sink, settings, RunSignals::StopAsked());
    return RunSignals::StopAsked().load() ? EXIT_INTERRUPTED : EXIT_OK;
}

// What is left to do when memory ran out on this thread: the lanes stop, the
// engine is aborted and let go of (a replay connects it itself). Each step
// may need memory again; one that fails leaves the rest to the program's
// end, which lets go of a connection too.
void StopAfterOutOfMemory(bool replay)
{
    try {
        TPrintThreadArray::Destroy();
        if (Printer::Instance().connected.load()) {
            JixAbort();
            Printer::Instance().Disconnect();
        } else if (replay) {
            JixAbort();
            JixDisconnect();
        }
    } catch (const std::bad_alloc&) {
        LOG("*** Out of memory again while letting go of the engine");
    }
}

// There is no window to show a message box in: its text is a log line.
class LoggedPrompts final : public Prompts {
public:
    // Nobody can answer, so the caller's default answer is returned at once and the run never
    // blocks on a question.
    Answer Message(const std::string& text, const std::string& caption, Icon, Buttons, Answer defaultAnswer) override
    {
        LOG("*** %s: %s", caption.c_str(), text.c_str());
        return defaultAnswer;
    }
    std::string OpenFile(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::string SaveFile(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::string ChooseFolder(const std::string&, const std::string&) override { return {}; }
};

}  // namespace

int RunHeadless(const AppOptions& options, RunSummary* summary)
{
    SetThreadName("Probix Main Thread");
    CLogBase& log = CLogBase::Instance();
    log.Start();
    LogLineSink& sink = summary != nullptr ? summary->Tee(StandardOutput()) : StandardOutput();
    PumpMessages(sink);  // the start-up lines
    log.SetLineSink(&sink);
    const std::shared_ptr<Prompts> previousPrompts = InstallPrompts(std::make_shared<LoggedPrompts>());

    // Counts what the run sends and what prints, before any thread calls the
    // engine: the run is judged by it.
    CallTally::Installed();
    int exitCode = EXIT_OK;
    HeadlessMonitor monitor;
    std::string monitorError;
    try {
        if (!options.monitorFile.empty() && !monitor.Start(options.monitorFile, monitorError)) {
            LOG("*** %s", monitorError.c_str());
            exitCode = EXIT_USAGE;
        } else if (!options.replayFile.empty()) {
            exitCode = RunReplay(options, sink, summary);
        } else if (options.script.empty()) {
            exitCode = RunPlainStart(options, sink, monitor);
        } else {
            exitCode = RunHeadlessScript(options, sink, summary, &monitor);
        }
    } catch (const std::bad_alloc&) {
        // LOG needs no memory of its own; the summary is written once the
        // run has let go of what it held.
        LOG("*** Out of memory: the run stops; aborting the engine and letting go of it");
        if (summary != nullptr)
            summary->MarkOutOfMemory();
        StopAfterOutOfMemory(!options.replayFile.empty());
        exitCode = EXIT_USAGE;
    }
    monitor.Stop();  // a file that failed on the way is among the output failures
    if (summary != nullptr && exitCode == EXIT_INTERRUPTED)
        summary->MarkInterrupted();
    // The engine failed under the run: whatever the run made of it, that is why it ended.
    if (EngineFailure::Happened() && exitCode != EXIT_INTERRUPTED && !InterruptNotice::Raised())
        exitCode = EXIT_ENGINE_FAILED;

    InstallPrompts(previousPrompts);
    PumpMessages(sink);
    // The log keeps writing to the sink: the program's end (the lanes, the
    // connection, the recording) may still have lines for it.
    return exitCode;
}
