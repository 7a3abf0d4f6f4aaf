// The signals that stop a run without a window.
//
// SIGINT (Ctrl-C), SIGTERM (what CI time-outs, systemd and timeout(1) send)
// and SIGHUP (the terminal went away) all ask the run to stop in order: the
// first one sets a flag that the run watches. The run then asks a script to
// abort, aborts the engine with what is left, lets go of it, closes its files,
// writes its summary naming the signal and exits EXIT_INTERRUPTED. A second
// one, of any of the three, ends the program at once by that signal's default
// action: a run that does not stop is never kept alive against its owner.
#pragma once

#include <atomic>

namespace RunSignals {

// Installs the handlers for the rest of the process and starts the thread
// that receives the signals: they are blocked in the calling thread, and so
// in every thread it starts after. Call it once, before the run starts any
// thread (child processes that the program spawns get them unblocked).
void Install();

// Set by the first of the signals.
const std::atomic<bool>& StopAsked();
// The first signal received; 0 while none was.
int First();
// "SIGINT", "SIGTERM", "SIGHUP"; "another signal" for any other.
const char* Name(int signal);

}  // namespace RunSignals
