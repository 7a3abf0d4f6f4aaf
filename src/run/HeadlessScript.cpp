// The headless script run: the script goes to the lane's print thread as the
// Job page's "Send Script" hands it over, and this thread moves every line
// to standard output until the print thread is idle again; then the run
// waits for the engine to print what the script sent and lets go of it.
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>

#include "base/InterruptNotice.h"
#include "run/HeadlessFinish.h"
#include "run/HeadlessProgress.h"
#include "run/HeadlessRun.h"
#include "engine/EngineCodes.h"
#include "engine/Printer.h"
#include "job/images/PlaneImage.h"
#include "job/lanes/PrintThread.h"
#include "job/lanes/PrintThreadArray.h"

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int)
{
    g_interrupted.store(true);
    InterruptNotice::Raise();  // engine calls that hang give way
}

// The first Ctrl-C asks the running script to abort and the run to let go
// of the engine; the handler then gives way to the default one, so that a
// second Ctrl-C ends the program at once. Restores the previous handler when
// the run is over.
class InterruptAsksAbort {
public:
    InterruptAsksAbort()
    {
        g_interrupted.store(false);
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptAsksAbort() { sigaction(SIGINT, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

constexpr auto kPumpInterval = std::chrono::milliseconds(20);

// What the Job page's Send Script does before the script runs: the engine's
// bits per pixel, so that the engine reads the images as the script packs
// them. Returns the bits per pixel the script packs at; nothing when the
// engine refuses the value.
std::optional<uint32_t> ApplyBitsPerPixel(uint32_t chosen)
{
    const PrinterStatus* status = Printer::Instance().GetStatus();
    const uint32_t mask = status != nullptr ? BitsPerPixelListMask(*status) : 0;
    const std::optional<JobBitsPerPixel> bpp = JobBitsPerPixelFor(status, mask, chosen);
    if (!bpp) {
        LOG("The engine's bits per pixel are left as they are (%s); the script's images are packed at %u",
            status != nullptr ? "its planes have mixed bits per pixel" : "no printer status", chosen);
        return chosen;
    }
    const JixResult result = JixSetParam(CCP_BITS_PER_PIXEL, bpp->engineValue);
    if (result != RVAL_OK) {
        LOG("*** JixSetParam(%u, %u) res:%u (%s): the engine does not take %u bits per pixel", CCP_BITS_PER_PIXEL,
            bpp->engineValue, result, ResultName(result), bpp->engineValue);
        return std::nullopt;
    }
    return bpp->engineValue;
}

// Watches a script that offers a command to a full lane: while the lane
// stays full and the engine neither takes a command nor makes progress for
// the stall limit, the script cannot go on.
class FullLaneWatch {
public:
    FullLaneWatch(const TPrintThread& thread, std::chrono::milliseconds stallLimit)
        : thread_(thread), stallLimit_(stallLimit)
    {
    }

    // True once the lane has stayed full without progress for the limit.
    bool Stalled(const EngineProgress& progress, PrintWatch::Clock::time_point now)
    {
        const uint64_t accepted = thread_.AcceptedCommands();
        if (!thread_.OfferingToFullLane() || !looked_ || accepted != accepted_ || progress.AdvancedSince(last_))
            since_ = now;
        looked_ = true;
        last_ = progress;
        accepted_ = accepted;
        return now - since_ >= stallLimit_;
    }

private:
    const TPrintThread& thread_;
    const std::chrono::milliseconds stallLimit_;
    bool looked_ = false;
    EngineProgress last_{};
    uint64_t accepted_ = 0;
    PrintWatch::Clock::time_point since_{};
};

}  // namespace

bool HeadlessScriptInterrupted() { return g_interrupted.load(); }

int RunHeadlessScript(const AppOptions& options, LogLineSink& sink)
{
    if (!std::ifstream(options.script)) {
        LOG("*** Cannot open script file '%s'", options.script.c_str());
        return EXIT_USAGE;
    }
    const JixResult connected = Printer::Instance().Connect();
    if (connected != RVAL_OK) {
        LOG("*** JixConnect() res:%u (%s)", connected, ResultName(connected));
        return EXIT_ENGINE;
    }

    InterruptAsksAbort interrupt;
    EngineWords words;
    FinishSettings finish;
    finish.limit = std::chrono::seconds(options.waitLimit);
    finish.stallLimit = options.stallLimit;
    finish.lane = options.lane;
    finish.words = &words;
    HeadlessProgress progressLine(options.lane);
    finish.progress = &progressLine;
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(options.lane - 1);
    if (thread == nullptr) {
        LOG("*** Lane %d has no print thread (its worker could not be started); the script was not run",
            options.lane);
        FinishAndLetGo(sink, finish, g_interrupted);
        return EXIT_RUN_FAILED;
    }
    const std::optional<uint32_t> bpp = ApplyBitsPerPixel(static_cast<uint32_t>(options.bpp));
    const uint64_t runsBefore = thread->ScriptRunCount();
    const uint64_t refusedBefore = thread->RefusedCommands();
    if (!bpp || !thread->QueueScript(options.script, *bpp)) {
        if (bpp)
            LOG("*** Lane %d is busy; the script was not started", options.lane);
        TPrintThreadArray::Destroy();
        FinishAndLetGo(sink, finish, g_interrupted);
        return EXIT_RUN_FAILED;
    }
    bool abortAsked = false;
    FullLaneWatch fullLane(*thread, PrintWatch::StallLimit(finish.limit, options.stallLimit));
    while (!thread->WaitUntilIdle(kPumpInterval)) {
        PumpMessages(sink, &words);
        const EngineProgress progress = EngineProgress::Now();
        const PrintWatch::Clock::time_point now = PrintWatch::Clock::now();
        if (const std::optional<std::string> line = progressLine.Look(progress, now))
            LOG("%s", line->c_str());
        if (abortAsked)
            continue;
        if (g_interrupted.load()) {
            LOG("Interrupted: asking the script to abort");
            thread->RequestAbort();
            abortAsked = true;
        } else if (fullLane.Stalled(progress, now)) {
            LOG("*** Lane %d stayed full and the engine made no progress: asking the script to abort",
                options.lane);
            thread->RequestAbort();
            abortAsked = true;
            finish.stalledAlready = true;
        }
    }
    PumpMessages(sink, &words);

    const bool ran = thread->ScriptRunCount() > runsBefore;
    bool succeeded = ran && thread->LastScriptResult() && !g_interrupted.load() && !finish.stalledAlready;
    const uint32_t errors = ran ? thread->LastScriptErrors() : 0;
    const uint64_t refused = thread->RefusedCommands() - refusedBefore;
    const TPrintThread::Refusal lastRefusal = thread->LastRefusal();
    finish.job = thread->JobEnded() ? JobAtEnd::Ended : JobAtEnd::MayBeOpen;
    finish.sentFifoIds = thread->SentFifoIds();
    TPrintThreadArray::Destroy();

    if (errors > 0) {
        LOG("*** The script logged %u error%s", errors, errors == 1 ? "" : "s");
        succeeded = false;
    }
    if (refused > 0) {
        LOG("*** The engine refused %llu of the commands the script sent, the last %s with res:%u (%s)",
            static_cast<unsigned long long>(refused), CommandName(lastRefusal.command), lastRefusal.result,
            ResultName(lastRefusal.result));
        succeeded = false;
    }
    const FinishOutcome outcome = FinishAndLetGo(sink, finish, g_interrupted);
    return succeeded && outcome.printed ? EXIT_OK : EXIT_RUN_FAILED;
}
