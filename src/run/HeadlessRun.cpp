#include "run/HeadlessRun.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <cstring>
#include <thread>

#include "base/InterruptNotice.h"
#include "run/EngineSetup.h"
#include "base/WorkerThread.h"
#include "engine/EngineCodes.h"
#include "engine/EngineFailure.h"
#include "engine/MessagePump.h"
#include "engine/Printer.h"
#include "base/Prompts.h"
#include "run/HeadlessFinish.h"
#include "run/HeadlessMonitor.h"
#include "run/ReplayRun.h"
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

void StreamLineSink::Line(const char* line, size_t length)
{
    std::lock_guard guard(lock_);
    std::fwrite(line, 1, length, stream_);
    std::fputc('\n', stream_);
    std::fflush(stream_);
}

size_t PumpMessages(LogLineSink& sink, EngineWords* words)
{
    MessagePump pump([&sink](const char* line) { SendText(sink, line); },
                     [words](const char* line) {
                         if (words != nullptr)
                             words->Heard(line);
                     });
    return pump.Pump(Printer::Instance(), MessagePump::kUnlimited).moved;
}

namespace {

StreamLineSink& StandardOutput()
{
    // Lives for the process: a detached worker may still write to it.
    static StreamLineSink* sink = new StreamLineSink(stdout);
    return *sink;
}

void PumpFor(LogLineSink& sink, std::chrono::steady_clock::duration span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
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

int RunPlainStart(const AppOptions& options, LogLineSink& sink)
{
    if (!ConnectEngine()) {
        PumpMessages(sink);
        return EXIT_ENGINE;
    }
    PumpFor(sink, kHeadlessShowTime);
    static const std::atomic<bool> kNeverInterrupted{false};
    EngineWords words;
    FinishSettings settings;
    settings.limit = std::chrono::seconds(options.waitLimit);
    settings.stallLimit = options.stallLimit;
    settings.words = &words;
    FinishAndLetGo(sink, settings, kNeverInterrupted);
    return EXIT_OK;
}

// There is no window to show a message box in: its text is a log line.
class LoggedPrompts final : public Prompts {
public:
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

    int exitCode = EXIT_OK;
    HeadlessMonitor monitor;
    std::string monitorError;
    if (!options.monitorFile.empty() && !monitor.Start(options.monitorFile, monitorError)) {
        LOG("*** Cannot write the monitor file '%s': %s", options.monitorFile.c_str(), monitorError.c_str());
        exitCode = EXIT_USAGE;
    } else if (!options.replayFile.empty()) {
        exitCode = RunReplay(options, sink, summary);
    } else if (options.script.empty()) {
        exitCode = RunPlainStart(options, sink);
    } else {
        exitCode = RunHeadlessScript(options, sink);
    }
    if (!monitor.Stop() && exitCode == EXIT_OK)
        exitCode = EXIT_RUN_FAILED;
    if (summary != nullptr && HeadlessScriptInterrupted())
        summary->MarkInterrupted();
    // The engine failed under the run: whatever the run made of it, that is why it ended.
    if (EngineFailure::Happened() && !InterruptNotice::Raised())
        exitCode = EXIT_ENGINE_FAILED;

    InstallPrompts(previousPrompts);
    log.SetLineSink(nullptr);
    PumpMessages(sink);
    log.Stop();
    return exitCode;
}
