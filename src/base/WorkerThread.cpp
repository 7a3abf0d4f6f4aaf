#include "base/WorkerThread.h"

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "base/CrashGuard.h"
#include "base/LogBase.h"

void SetThreadName(const char* name)
{
    if (name == nullptr)
        return;
    char shortName[16];  // the system's limit: 15 characters and a NUL
    std::strncpy(shortName, name, sizeof shortName - 1);
    // strncpy writes no NUL when the name has 15 or more characters, so it is set here; an
    // 18-character name keeps its first 15. Linux rejects a longer name outright instead of
    // cutting it.
    shortName[sizeof shortName - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

namespace {

std::atomic<uint64_t> g_outOfMemory{0};

// Runs the body; false when an exception ended it (logged).
bool RunCatching(WorkerThreadState& state, unsigned& result, bool& faulted, const char*& crashedIn)
{
    try {
        if (state.guarded)
            faulted = !CrashGuard::Run(state.body, state.name.c_str(), result, &crashedIn);
        else
            result = state.body();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;  // a thread being cancelled must unwind to its end
    } catch (const std::bad_alloc&) {
        g_outOfMemory.fetch_add(1);
        // LOG formats on the stack: no memory is needed to say so.
        LOG("*** Thread:%s ran out of memory", state.name.c_str());
    } catch (const std::exception& e) {
        LOG("*** Thread:%s ended by an exception: %s", state.name.c_str(), e.what());
    } catch (...) {
        LOG("*** Thread:%s ended by an exception of an unknown kind", state.name.c_str());
    }
    return false;
}

}  // namespace

uint64_t WorkersOutOfMemory() { return g_outOfMemory.load(); }

unsigned WorkerThreadEntry(const std::shared_ptr<WorkerThreadState>& state)
{
    SetThreadName(state->name.c_str());
    unsigned result = 0;
    bool faulted = false;
    const char* crashedIn = nullptr;
    const bool crashed = !RunCatching(*state, result, faulted, crashedIn) || faulted;
    if (crashed) {
        CrashGuard::LogBetweenReports("*** FATAL ERROR: PLEASE RESTART PRINT ENGINE");
        result = 0;
    }
    {
        std::lock_guard guard(state->lock);
        state->crashed = crashed;
        state->crashedIn = crashedIn;
        state->exitCode = result;
        state->finished = true;
    }
    state->changed.notify_all();
    return result;
}

// The debugger check happens once, here; attaching one later does not change how workers of this
// record run.
WorkerThread::WorkerThread(std::string name, Guard guard)
    : name_(name.substr(0, kMaxNameLength)),
      guarded_(guard == Guard::Always || (guard == Guard::UnlessDebugged && !CrashGuard::DebuggerAttached()))
{
}

WorkerThread::~WorkerThread()
{
    Close();
}

bool WorkerThread::Start(Body body)
{
    if (started_)
        return false;
    if (state_ && !IsFinished())
        return false;  // an earlier worker left running may still use the state
    state_ = std::make_shared<WorkerThreadState>();
    state_->name = name_;
    state_->guarded = guarded_;
    state_->body = std::move(body);
    state_->running = true;  // set before the body can look at it
    try {
        // The thread captures the shared pointer and not this, so it never touches the record
        // object itself.
        thread_ = std::thread([state = state_] { WorkerThreadEntry(state); });
    } catch (const std::system_error& error) {
        LOG("*** Thread %s could not be started: %s", name_.c_str(), error.what());
        // Running is already true but no worker will ever set finished; keeping this state would
        // make the next Start refuse.
        state_.reset();
        return false;
    }
    started_ = true;
    return true;
}

bool WorkerThread::Stop(std::chrono::milliseconds timeout)
{
    if (!started_ || !state_)
        return true;
    std::unique_lock guard(state_->lock);
    if (state_->finished) {
        guard.unlock();
        if (thread_.joinable())
            thread_.join();
        return true;
    }
    const bool alreadyAsked = state_->stopRequested;
    state_->stopRequested = true;
    state_->changed.notify_all();
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id())
        return true;  // the worker stops itself: nothing to wait for
    if (alreadyAsked && !thread_.joinable())
        return false;  // left running by an earlier Stop; reported then
    if (!state_->changed.wait_for(guard, timeout, [this] { return state_->finished; })) {
        guard.unlock();
        LOG("*** Thread %s did not stop within %lld ms; it is left running", name_.c_str(),
            static_cast<long long>(timeout.count()));
        thread_.detach();  // never killed; it keeps the shared state alive
        return false;
    }
    guard.unlock();
    thread_.join();
    return true;
}

void WorkerThread::Close()
{
    // The state is kept after closing, so Crashed and ExitCode still answer for the last worker.
    if (!started_)
        return;
    Stop();
    if (thread_.joinable())
        thread_.detach();  // only when Stop was called on the worker itself
    started_ = false;
}

bool WorkerThread::StopRequested() const
{
    if (!state_)
        return false;
    std::lock_guard guard(state_->lock);
    return state_->stopRequested;
}

bool WorkerThread::WaitForStop(std::chrono::milliseconds timeout) const
{
    if (!state_)
        return false;
    std::unique_lock guard(state_->lock);
    // The worker's end signals the same variable, so the predicate filters out wake-ups that are
    // not a stop request.
    return state_->changed.wait_for(guard, timeout, [this] { return state_->stopRequested; });
}

bool WorkerThread::IsStarted() const
{
    return started_;
}

bool WorkerThread::IsRunning() const
{
    if (!state_)
        return false;
    std::lock_guard guard(state_->lock);
    // Running is not cleared at the end; finished is what turns this answer false.
    return state_->running && !state_->finished;
}

bool WorkerThread::IsFinished() const
{
    if (!state_)
        return false;
    std::lock_guard guard(state_->lock);
    return state_->finished;
}

bool WorkerThread::WaitFinished(std::chrono::milliseconds timeout) const
{
    if (!state_)
        return false;
    std::unique_lock guard(state_->lock);
    return state_->changed.wait_for(guard, timeout, [this] { return state_->finished; });
}

bool WorkerThread::Crashed() const
{
    if (!state_)
        return false;
    std::lock_guard guard(state_->lock);
    return state_->crashed;
}

const char* WorkerThread::CrashedIn() const
{
    if (!state_)
        return nullptr;
    std::lock_guard guard(state_->lock);
    return state_->crashedIn;
}

// Gives 0 before a start, while the worker runs and after a fault, so ask IsFinished and Crashed
// to tell these from a real 0.
unsigned WorkerThread::ExitCode() const
{
    if (!state_)
        return 0;
    std::lock_guard guard(state_->lock);
    return state_->exitCode;
}
