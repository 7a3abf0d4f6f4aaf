// The headless script run: the script goes to the lane's print thread as the
// Job page's "Send Script" hands it over, and this thread moves every line
// to standard output until the print thread is idle again; then the run
// waits for the engine to print what the script sent and lets go of it.
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>

#include "run/HeadlessFinish.h"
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
    const std::chrono::seconds limit(options.waitLimit);
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(options.lane - 1);
    if (thread == nullptr) {
        LOG("*** Lane %d has no print thread (its worker could not be started); the script was not run",
            options.lane);
        FinishAndLetGo(sink, limit, g_interrupted);
        return EXIT_RUN_FAILED;
    }
    const std::optional<uint32_t> bpp = ApplyBitsPerPixel(static_cast<uint32_t>(options.bpp));
    const uint64_t runsBefore = thread->ScriptRunCount();
    const uint64_t refusedBefore = thread->RefusedCommands();
    if (!bpp || !thread->QueueScript(options.script, *bpp)) {
        if (bpp)
            LOG("*** Lane %d is busy; the script was not started", options.lane);
        TPrintThreadArray::Destroy();
        FinishAndLetGo(sink, limit, g_interrupted);
        return EXIT_RUN_FAILED;
    }
    bool abortAsked = false;
    while (!thread->WaitUntilIdle(kPumpInterval)) {
        PumpMessages(sink);
        if (g_interrupted.load() && !abortAsked) {
            LOG("Interrupted: asking the script to abort");
            thread->RequestAbort();
            abortAsked = true;
        }
    }
    PumpMessages(sink);

    const bool ran = thread->ScriptRunCount() > runsBefore;
    bool succeeded = ran && thread->LastScriptResult() && !g_interrupted.load();
    const uint32_t errors = ran ? thread->LastScriptErrors() : 0;
    const uint64_t refused = thread->RefusedCommands() - refusedBefore;
    const TPrintThread::Refusal lastRefusal = thread->LastRefusal();
    const JobAtEnd job = thread->JobEnded() ? JobAtEnd::Ended : JobAtEnd::MayBeOpen;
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
    const bool printed = FinishAndLetGo(sink, limit, g_interrupted, job);
    return succeeded && printed ? EXIT_OK : EXIT_RUN_FAILED;
}
