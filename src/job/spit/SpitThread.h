// The auto-spit thread: heads that stay idle dry out, so while auto-spit is
// on, every active head of every attached PCC spits at a fixed interval.
//
// One process-wide instance, created by the first Set from the Advanced page
// and deleted by the Job page's Abort and at program exit (before the print
// threads and the printer connection). Its worker ("CorvaneSpitThread")
// looks at the clock every 100 ms. A cycle that comes due without a printer
// record (not connected) sends nothing and starts the interval again. The
// interval counts total elapsed minutes on a monotonic
// clock, so intervals of an hour and more come due as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/Singleton.h"
#include "base/WorkerThread.h"
#include "job/spit/SpitClock.h"

class TSpitThread : public Singleton<TSpitThread> {
public:
    static constexpr const char* kThreadName = "CorvaneSpitThread";
    static constexpr int32_t kDefaultSpitCount = 200;
    static constexpr uint32_t kSpitSignal = 0x0B;
    static constexpr std::chrono::milliseconds kPassPeriod{100};

    // What the Advanced page's fields ask for.
    struct Settings {
        int32_t intervalMinutes = 0;  // 0: auto-spit off
        int32_t spitCount = kDefaultSpitCount;
    };

    // The settings of the "Enabled" box and the "Interval (mins)" and
    // "Spit Count" texts: off unless enabled; an interval that is not a
    // number, or negative, is off as well and logged; a count that is not a
    // number, or negative, is 200 (logged when it matters).
    static Settings ReadSettings(bool enabled, std::string_view intervalText, std::string_view countText);

    // Creates the instance and starts its worker when there is none, then
    // takes the settings. Switching on from off starts the interval now;
    // changing the interval while on keeps the time of the last spit.
    static void Set(const Settings& settings);

    // The clock that instances created from now on measure with; null
    // selects the steady system clock.
    static void UseClock(std::shared_ptr<TSpitClock> clock);

    // Stops the worker promptly (it is waiting or between two heads).
    ~TSpitThread() override;

    int32_t SpitCount() const;
    int32_t IntervalMinutes() const;
    int64_t LastSpitTime() const;  // seconds of the clock
    // Spit cycles that came due while there was a printer record.
    uint64_t SpitCycles() const;
    bool IsWorkerRunning() const { return worker_.IsRunning(); }

    // Waits until the worker has finished a pass that read the clock at
    // `seconds` or later; false on time-out.
    bool WaitForPass(int64_t seconds, std::chrono::milliseconds timeout) const;

private:
    friend class Singleton<TSpitThread>;
    TSpitThread();

    struct State;
    static unsigned Run(const std::shared_ptr<State>& state);
    // One cycle; false when there was no printer record.
    static bool SpitActiveHeads(const State& state, uint32_t count);

    std::shared_ptr<State> state_;  // shared with the worker
    WorkerThread worker_;
    size_t wakerToken_ = 0;
};
