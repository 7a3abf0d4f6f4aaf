// A script's WAIT for a printer state in a run without a window.
//
// In the window such a wait lasts until the printer reaches the state or the
// user aborts the script. A headless run has no user to see that it never
// will (WAIT,IDLE with the job still open, WAIT,READY with no job): the run's
// overall limit and its no-progress rule bound the wait as they bound the
// wait for printing at the end.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "job/lanes/PrintThread.h"
#include "run/HeadlessFinish.h"

class StateWaitWatch {
public:
    using Clock = PrintWatch::Clock;

    // `limit`: longest wait; `stallLimit`: longest time without progress
    // (at most `limit`).
    StateWaitWatch(std::chrono::milliseconds limit, std::chrono::milliseconds stallLimit);

    // Looks at the wait the script is in (nothing: none). Returns why the
    // wait is given up ("The script waits for the printer to be Idle; ..."),
    // or nothing while it may go on. A new wait starts its clocks afresh.
    std::optional<std::string> Look(const std::optional<TPrintThread::StateWait>& wait, const EngineProgress& progress,
                                    Clock::time_point now);

private:
    const std::chrono::milliseconds limit_;
    const std::chrono::milliseconds stallLimit_;
    std::optional<uint64_t> number_;  // the wait being watched
    Clock::time_point started_{};
    Clock::time_point lastProgress_{};
    EngineProgress last_{};
};
