// The threads that help a thread read an image ("ProbixImageLoad"): made
// when a load first asks for them, as many as it asks for, and kept for the
// process, so that a load wakes threads that are there instead of making
// them (on a busy machine a new thread can take milliseconds to run). Idle
// helpers wait on a condition variable and cost nothing; they are joined
// when the process ends.
#pragma once

#include <cstdint>
#include <functional>

// Runs `own` on the calling thread while up to `helpers` of the kept
// threads run `work` beside it, and returns once `own` has returned and
// every helper that took `work` has returned from it. A helper still busy
// with another load when `own` returns never takes `work`: the caller's
// thread is the one that always works, the helpers come as they are free.
// Neither function may throw.
void RunWithImageHelpers(uint32_t helpers, const std::function<void()>& work, const std::function<void()>& own);

// The helper threads made so far (tests).
uint32_t ImageHelperCount();
