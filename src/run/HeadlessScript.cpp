// The headless script run: the script goes to the lane's print thread as the
// Job page's "Send Script" hands it over, and this thread moves every line
// to standard output until the print thread is idle again; then the run
// waits for the engine to print what the script sent and lets go of it.
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>

#include "base/InputFile.h"
#include "run/HeadlessFinish.h"
#include "run/HeadlessMonitor.h"
#include "run/HeadlessProgress.h"
#include "run/HeadlessRun.h"
#include "run/RunSignals.h"
#include "engine/CallTally.h"
#include "run/RunSummary.h"
#include "run/StateWaitWatch.h"
#include "engine/EngineCodes.h"
#include "engine/Printer.h"
#include "job/images/PlaneImage.h"
#include "job/lanes/PrintThread.h"
#include "job/lanes/PrintThreadArray.h"

namespace {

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

int RunHeadlessScript(const AppOptions& options, LogLineSink& sink, RunSummary* summary, HeadlessMonitor* monitor)
{
    // Not opened here: a FIFO would hold the run until something writes it.
    if (const std::string problem = InputFileProblem(options.script); !problem.empty()) {
        LOG("*** Cannot open script file '%s': %s", options.script.c_str(), problem.c_str());
        return EXIT_USAGE;
    }
    // The run's count of what it sent and what printed (the summary's too).
    const std::shared_ptr<CallTally> tally = CallTally::Installed();
    const JixResult connected = Printer::Instance().Connect();
    if (connected != RVAL_OK) {
        LOG("*** JixConnect() res:%u (%s)", connected, ResultName(connected));
        return EXIT_ENGINE;
    }
    if (monitor != nullptr)
        monitor->Connected();

    const std::atomic<bool>& interrupted = RunSignals::StopAsked();
    EngineWords words;
    FinishSettings finish;
    finish.limit = std::chrono::seconds(options.waitLimit);
    finish.stallLimit = options.stallLimit;
    finish.lane = options.lane;
    finish.words = &words;
    finish.tally = tally.get();
    HeadlessProgress progressLine(options.lane);
    finish.progress = &progressLine;
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(options.lane - 1);
    if (thread == nullptr) {
        LOG("*** Lane %d has no print thread (its worker could not be started); the script was not run",
            options.lane);
        FinishAndLetGo(sink, finish, interrupted);
        return EXIT_RUN_FAILED;
    }
    // What the engine printed before the run is not the run's.
    progressLine.Look(EngineProgress::Now(), PrintWatch::Clock::now());
    const std::optional<uint32_t> bpp = ApplyBitsPerPixel(static_cast<uint32_t>(options.bpp));
    const uint64_t runsBefore = thread->ScriptRunCount();
    const uint64_t refusedBefore = thread->RefusedCommands();
    if (!bpp || !thread->QueueScript(options.script, *bpp)) {
        if (bpp)
            LOG("*** Lane %d is busy; the script was not started", options.lane);
        TPrintThreadArray::Destroy();
        FinishAndLetGo(sink, finish, interrupted);
        return EXIT_RUN_FAILED;
    }
    bool abortAsked = false;
    bool threadEnded = false;
    bool stateWaitGivenUp = false;
    FullLaneWatch fullLane(*thread, PrintWatch::StallLimit(finish.limit, options.stallLimit));
    StateWaitWatch stateWait(finish.limit, options.stallLimit);
    while (!thread->WaitUntilIdle(kPumpInterval)) {
        // A fault ends the print thread with its request still set: the
        // lane would stay busy for good.
        if (!thread->IsWorkerRunning()) {
            threadEnded = true;
            break;
        }
        PumpMessages(sink, &words);
        const EngineProgress progress = EngineProgress::Now();
        const PrintWatch::Clock::time_point now = PrintWatch::Clock::now();
        if (const std::optional<std::string> line = progressLine.Look(progress, now))
            LOG("%s", line->c_str());
        if (abortAsked)
            continue;
        if (interrupted.load()) {
            LOG("Interrupted by %s: asking the script to abort", RunSignals::Name(RunSignals::First()));
            thread->RequestAbort();
            abortAsked = true;
        } else if (fullLane.Stalled(progress, now)) {
            LOG("*** Lane %d stayed full and the engine made no progress: asking the script to abort",
                options.lane);
            thread->RequestAbort();
            abortAsked = true;
            finish.stalledAlready = true;
        } else if (const std::optional<std::string> why = stateWait.Look(thread->AwaitedPrinterState(), progress, now)) {
            LOG("*** %s: asking the script to abort", why->c_str());
            thread->RequestAbort();
            abortAsked = true;
            stateWaitGivenUp = true;
        }
    }
    PumpMessages(sink, &words);
    // Inside an engine call the fault is the engine's; anywhere else the
    // print thread's own.
    const char* const faultedIn = threadEnded ? thread->WorkerFaultedIn() : nullptr;
    if (threadEnded) {
        if (faultedIn != nullptr)
            LOG("*** The print thread of lane %d ended with a fault inside %s(): the engine failed; the script did "
                "not finish", options.lane, faultedIn);
        else
            LOG("*** The print thread of lane %d ended%s; the script did not finish", options.lane,
                thread->WorkerFaulted() ? " with a fault" : "");
        finish.printThreadEnded = true;
    }

    const bool ran = thread->ScriptRunCount() > runsBefore;
    bool succeeded = ran && thread->LastScriptResult() && !interrupted.load() && !finish.stalledAlready &&
                     !threadEnded;
    const uint32_t errors = ran ? thread->LastScriptErrors() : 0;
    const uint64_t refused = thread->RefusedCommands() - refusedBefore;
    const TPrintThread::Refusal lastRefusal = thread->LastRefusal();
    const std::optional<ScriptLineRef> endedAt = ran ? thread->LastScriptEnd() : std::nullopt;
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
    const FinishOutcome outcome = FinishAndLetGo(sink, finish, interrupted);
    // The run's last line names the script line that ended it.
    if (endedAt) {
        LOG("*** The run ended at line %u of the script: %s", endedAt->number, endedAt->text.c_str());
        if (summary != nullptr)
            summary->SetScriptLine(endedAt->number, endedAt->text);
        PumpMessages(sink, &words);
    }
    // The engine's failure says more than the wait it cut short.
    if (stateWaitGivenUp && faultedIn == nullptr && summary != nullptr)
        summary->SetReason("printer state not reached");
    if (faultedIn != nullptr)
        return EXIT_ENGINE_FAILED;
    if (interrupted.load())
        return EXIT_INTERRUPTED;
    return succeeded && outcome.printed ? EXIT_OK : EXIT_RUN_FAILED;
}
