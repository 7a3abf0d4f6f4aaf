// The crash guard around worker thread bodies.
//
// A fault in a guarded body (SIGSEGV, SIGBUS, SIGFPE or SIGILL) must not take
// the program down: the guard logs
//   "*** Thread:<name>, exception code 0x<signal number> addr 0x<instruction>"
// (the exception code is the signal number), writes the dump file
// "corvane<milliseconds since boot>.dmp" into the working directory (format:
// docs/crash-dump-format.md) and logs where it went, logs one
// "*** Frame ... Ret ... IP ..." line per frame of the faulting stack, and
// abandons the body: Run returns false and the worker ends in order.
//
// What is abandoned stays abandoned: the body's local objects are not
// destroyed and locks it held stay held. The process goes on, but asks (with
// the worker's fatal-error line) for the print engine to be restarted.
//
// Faults on threads that are not inside Run go to whatever handled them
// before the guard was installed (by default: the process ends).
#pragma once

#include <functional>
#include <string_view>

namespace CrashGuard {

// Runs body on the calling thread under the guard. True when the body
// returned (its result in `result`); false when a fault ended it (already
// reported; `result` is 0). `threadName` must outlive the call. Guards nest:
// the innermost Run handles a fault.
// `faultedIn`, when given, receives the activity (below) that a fault ended
// the body inside, or null when it came outside every activity.
bool Run(const std::function<unsigned()>& body, const char* threadName, unsigned& result,
         const char** faultedIn = nullptr);

// Names what the calling thread does for as long as it lives (a string that
// outlives every fault report: a literal), so that a fault can be told from
// the others by where it came: an engine call names its operation. Scopes
// nest; the innermost counts. Costs two thread-local stores.
class ScopedActivity {
public:
    explicit ScopedActivity(const char* what);
    ~ScopedActivity();
    ScopedActivity(const ScopedActivity&) = delete;
    ScopedActivity& operator=(const ScopedActivity&) = delete;

private:
    const char* outer_;
};

// What the last fault report was: the signal and the dump file written (an
// empty path when none was). For an engine host that tells its program.
struct Report {
    int signal = 0;
    char dumpPath[4096] = {};
};
Report LastReport();

// Guards abort() (SIGABRT) too, from the next Run on if no Run has installed
// the guard yet. The engine host does: a library that aborts ends in a report
// there. The program itself keeps abort() fatal.
void AlsoGuardAbort();

// Logs a line outside every fault report: when two workers fault at once,
// the line of one does not land inside the other's report.
void LogBetweenReports(const char* line);

// True while a debugger (any tracer) is attached to this process; workers
// then run unguarded so that the debugger sees a fault first.
bool DebuggerAttached();

// The TracerPid field of a /proc/<pid>/status text; 0 when absent.
int TracerPidFromStatus(std::string_view status);

}  // namespace CrashGuard
