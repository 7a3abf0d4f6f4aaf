// When the simulated printer goes into its Fault state.
//
// A fault has a time on the engine's clock: an injected fault the moment
// its call was made, a failing document the moment its print ends. Each
// lane reports the end of its first failing print once that print has its
// time, so every lane can tell whether a print of its own ended before the
// printer stopped, whichever worker got there first. The printer is in fault
// from the earliest of these times until an abort clears them.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#include "sim/SimClock.h"

class SimPrinterFault {
public:
    static constexpr SimClock::Micros kNone = INT64_MAX;
    static constexpr uint32_t kMaxLanes = 2;

    // An injected fault at `at`; an earlier one stays.
    void Inject(SimClock::Micros at)
    {
        SimClock::Micros seen = injected_.load();
        while (at < seen && !injected_.compare_exchange_weak(seen, at)) {
        }
    }
    // Lane `lane`'s first failing print ends at `at` (kNone: it has none).
    void SetLane(uint32_t lane, SimClock::Micros at)
    {
        if (lane >= 1 && lane <= kMaxLanes)
            lanes_[lane - 1].store(at);
    }
    void ClearInjected() { injected_.store(kNone); }

    SimClock::Micros At() const
    {
        SimClock::Micros at = injected_.load();
        for (const auto& lane : lanes_)
            at = std::min(at, lane.load());
        return at;
    }
    bool InFault(SimClock::Micros now) const { return At() <= now; }

private:
    std::atomic<SimClock::Micros> injected_{kNone};
    std::array<std::atomic<SimClock::Micros>, kMaxLanes> lanes_{kNone, kNone};
};
