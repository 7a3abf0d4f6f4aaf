// The wait that follows the Job page's and the mixed-mode dialog's Abort:
// the engine reports busy until it has settled after JixAbort. The wait is
// bounded so that an engine that never settles cannot freeze the window.
#pragma once

#include <chrono>

// Polls JixIsBusy every 20 ms until it reports idle; after `limit` logs
// "*** The engine is still busy after the abort" and returns false.
bool WaitUntilAbortSettled(std::chrono::milliseconds limit);
