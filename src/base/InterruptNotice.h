// The program was asked to stop: Ctrl-C, SIGTERM or SIGHUP.
//
// A run's signal handler raises the notice; whatever waits on something
// outside the program (an engine call in an engine host) watches it too, so
// that a call that never returns cannot keep the run from ending. Raising is
// async-signal-safe; the notice stays raised for the rest of the process.
#pragma once

namespace InterruptNotice {

// Async-signal-safe.
void Raise();
bool Raised();
// A descriptor that polls readable once the notice is raised (an eventfd),
// or -1 when none could be made (then only Raised() tells).
int WakeFd();

}  // namespace InterruptNotice
