// The worker thread record: one worker thread (a lane's print thread, the
// auto-spit thread) with its name and its stop, running and finished events.
//
// The owner starts the worker with a body and stops it; the body polls
// StopRequested() or sleeps in WaitForStop(). Every worker runs through
// WorkerThreadEntry, which names the thread and runs the body under the
// crash guard unless a debugger was attached when the record was made.
//
// No thread is ever killed. A worker that does not finish within the stop
// time-out is reported in the log and left running on its own; the record's
// state is shared with it, so the record may be closed or destroyed safely.
// Whatever the body itself uses must then stay alive too: capture it by
// shared ownership if the body might outlive its owner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Names the calling thread for debuggers and tools; the system keeps the
// first 15 characters.
void SetThreadName(const char* name);

// What the record shares with its worker thread.
struct WorkerThreadState {
    std::string name;        // at most 31 characters
    bool guarded = true;     // run the body under the crash guard
    std::function<unsigned()> body;

    mutable std::mutex lock;
    std::condition_variable changed;  // any of the events below was set
    bool stopRequested = false;       // the stop event
    bool running = false;             // the running event
    bool finished = false;            // the finished event: the worker's last action
    bool crashed = false;             // the body was ended by a fault or an exception it did not catch
    const char* crashedIn = nullptr;  // ... by a fault inside this activity (CrashGuard::ScopedActivity), or null
    unsigned exitCode = 0;
};

// The start routine of every worker thread: names it, runs the body (guarded
// or not), logs "*** FATAL ERROR: PLEASE RESTART PRINT ENGINE" after a fault,
// then sets the finished event. Returns the body's result, 0 after a fault.
//
// An exception the body does not catch (std::bad_alloc when memory runs out)
// ends the worker as a fault does, with a "***" line that names it, instead
// of ending the process: the run that owns the worker fails and says why.
unsigned WorkerThreadEntry(const std::shared_ptr<WorkerThreadState>& state);

// Workers ended by std::bad_alloc since the process started: a run that saw
// one ran out of memory, whatever else it did.
uint64_t WorkersOutOfMemory();

class WorkerThread {
public:
    using Body = std::function<unsigned()>;

    static constexpr std::chrono::milliseconds kStopTimeout{5000};
    static constexpr size_t kMaxNameLength = 31;

    enum class Guard {
        UnlessDebugged,  // guarded when no debugger is attached now (normal use)
        Always,
        Never,
    };

    // name: "CorvanePrintThread", "CorvaneSpitThread"; longer names are cut
    // to 31 characters.
    explicit WorkerThread(std::string name, Guard guard = Guard::UnlessDebugged);
    ~WorkerThread();  // Close()

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Start, Stop and Close belong to the owner: one thread calls them.

    // Starts a worker running body. False when already started, when a
    // worker left running by an earlier Stop has not finished yet, or when
    // the thread could not be created (logged).
    bool Start(Body body);

    // Asks the worker to end and waits up to `timeout` for it to finish.
    // True when the worker has ended (or was never started). False when it
    // is still running after the wait: reported in the log and left running.
    // Called from the worker itself it only asks.
    bool Stop(std::chrono::milliseconds timeout = kStopTimeout);

    // Stops the worker if it is still running and releases the thread; the
    // record may be started again.
    void Close();

    // For the body (any thread may call these).
    bool StopRequested() const;
    // Sleeps up to `timeout`, returning at once when stop is asked. True
    // when stop was asked.
    bool WaitForStop(std::chrono::milliseconds timeout) const;

    // For the owner (all but IsStarted may also be asked from other threads).
    bool IsStarted() const;   // Start succeeded and Close has not run
    bool IsRunning() const;   // started and not yet finished
    bool IsFinished() const;  // the worker has set its finished event
    bool WaitFinished(std::chrono::milliseconds timeout) const;
    bool Crashed() const;     // the last worker was ended by a fault
    // The activity that fault came inside (an engine call names its
    // operation); null when none, or when the worker did not fault.
    const char* CrashedIn() const;
    unsigned ExitCode() const;
    const std::string& Name() const { return name_; }
    bool Guarded() const { return guarded_; }

private:
    std::string name_;
    bool guarded_;
    bool started_ = false;
    std::thread thread_;
    std::shared_ptr<WorkerThreadState> state_;
};
