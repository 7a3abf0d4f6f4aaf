#include "run/RunSignals.h"

#include <csignal>

#include "base/InterruptNotice.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> g_stopAsked{false};
std::atomic<int> g_first{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

extern "C" void OnStopSignal(int signal)
{
    int none = 0;
    if (g_first.compare_exchange_strong(none, signal)) {
        g_stopAsked.store(true);
        InterruptNotice::Raise();  // an engine call that hangs gives way
        return;
    }
    // The second one: the default action, once this handler returns and
    // the signal is no longer blocked.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

}  // namespace

namespace RunSignals {

void Install()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // Calls in progress on other threads go on: the run looks at the flag.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
}

const std::atomic<bool>& StopAsked() { return g_stopAsked; }

int First() { return g_first.load(); }

const char* Name(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "another signal";
    }
}

}  // namespace RunSignals
