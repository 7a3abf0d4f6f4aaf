// The headless script run: the script goes to the lane's print thread as the
// Job page's "Send Script" hands it over, and this thread moves every line
// to standard output until the print thread is idle again.
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>

#include "run/HeadlessRun.h"
#include "engine/EngineCodes.h"
#include "engine/Printer.h"
#include "job/lanes/PrintThread.h"
#include "job/lanes/PrintThreadArray.h"

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int)
{
    g_interrupted.store(true);
}

// Ctrl-C asks the running script to abort; the run then ends as the script
// does. Restores the previous handler when the run is over.
class InterruptAsksAbort {
public:
    InterruptAsksAbort()
    {
        g_interrupted.store(false);
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptAsksAbort() { sigaction(SIGINT, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

constexpr auto kPumpInterval = std::chrono::milliseconds(20);

}  // namespace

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
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(options.lane - 1);
    const uint64_t runsBefore = thread->ScriptRunCount();
    if (!thread->QueueScript(options.script, static_cast<uint32_t>(options.bpp))) {
        LOG("*** Lane %d is busy; the script was not started", options.lane);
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
    const bool succeeded = thread->ScriptRunCount() > runsBefore && thread->LastScriptResult();

    TPrintThreadArray::Destroy();
    DisconnectWhenDone(sink);
    return succeeded ? EXIT_OK : EXIT_RUN_FAILED;
}
