// The progress line of a headless run: documents printed and to go on the
// run's lane, written while the script sends and while the run waits for
// the engine to print. A station's log shows a long run moving without a
// line per look: at most one line a second, and only when a figure moved.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "run/HeadlessFinish.h"

class HeadlessProgress {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{1000};

    // `lane`: 1 or 2, whose print count counts as printed.
    explicit HeadlessProgress(int lane, std::chrono::milliseconds interval = kInterval);

    // The line to write after this look, if one is due. The first look
    // with a status is the baseline: prints counted before the run are not
    // the run's.
    std::optional<std::string> Look(const EngineProgress& progress, Clock::time_point now);
    // The line when the wait ends, whether or not a figure moved since the
    // last one, so that a run's log ends with where its lane stands
    // ("41 documents printed, 0 to go"); nothing before a first look with a
    // status.
    std::optional<std::string> Last(const EngineProgress& progress);

private:
    std::string Text(int64_t printed, int32_t toGo) const;

    const int lane_;
    const std::chrono::milliseconds interval_;
    bool started_ = false;
    int32_t firstCount_ = 0;
    int64_t shownPrinted_ = 0;
    int32_t shownToGo_ = 0;
    std::optional<Clock::time_point> shownAt_;
};
