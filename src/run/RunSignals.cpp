#include "run/RunSignals.h"

#include <pthread.h>

#include <csignal>
#include <system_error>
#include <thread>

#include "base/InterruptNotice.h"
#include "base/WorkerThread.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> g_stopAsked{false};
std::atomic<int> g_first{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

sigset_t StopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals)
        sigaddset(&set, signal);
    return set;
}

// True for the first stop signal: the run is asked to stop.
bool FirstStop(int signal)
{
    int none = 0;
    if (!g_first.compare_exchange_strong(none, signal))
        return false;
    g_stopAsked.store(true);
    InterruptNotice::Raise();  // an engine call that hangs gives way
    return true;
}

// A later one: the signal's default action, once it is no longer blocked.
void EndBy(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

extern "C" void OnStopSignal(int signal)
{
    if (!FirstStop(signal))
        EndBy(signal);  // delivered when the handler returns
}

// The program's own receiver: the stop signals are blocked in every other
// thread, so they come here, never to a worker in the middle of its work or
// to a thread of an engine library's.
void ReceiveStopSignals()
{
    SetThreadName("ProbixSignals");
    const sigset_t set = StopSignalSet();
    for (;;) {
        const int signal = sigwaitinfo(&set, nullptr);
        if (signal <= 0 || FirstStop(signal))
            continue;
        EndBy(signal);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

}  // namespace

namespace RunSignals {

void Install()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // Calls in progress on other threads go on: the run looks at the flag.
    action.sa_flags = SA_RESTART;
    action.sa_mask = StopSignalSet();
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);
    // Blocked here before any other thread starts, so that every thread the
    // program starts later has them blocked too and the receiver takes them.
    // The handler stays for a thread that unblocks them (a library's own).
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread(ReceiveStopSignals).detach();
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // the handler on this thread, then
    }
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
