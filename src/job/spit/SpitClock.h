// The clock the auto-spit thread measures its interval on: whole seconds of
// a monotonic clock, so that setting the system time never makes a spit
// come early or late.
//
// The manual clock stands still until Advance() is called and wakes the
// worker when it moves, so a test sees each interval come due exactly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TSpitClock {
public:
    virtual ~TSpitClock() = default;

    // Seconds since an arbitrary start; never goes back. Any thread; takes
    // no lock.
    virtual int64_t Seconds() const = 0;

    // Called whenever the clock jumps (manual clocks only); the waker must
    // not call back into the clock. Remove it before its owner goes away.
    virtual size_t AddWaker(std::function<void()> waker);
    virtual void RemoveWaker(size_t token);

    // The steady system clock.
    static std::shared_ptr<TSpitClock> Steady();
};

class ManualSpitClock final : public TSpitClock {
public:
    int64_t Seconds() const override { return seconds_.load(); }
    size_t AddWaker(std::function<void()> waker) override;
    void RemoveWaker(size_t token) override;

    // Moves time on and wakes every waiter.
    void Advance(int64_t seconds);

private:
    std::atomic<int64_t> seconds_{0};
    std::mutex lock_;  // guards the wakers
    size_t nextToken_ = 1;
    std::vector<std::pair<size_t, std::function<void()>>> wakers_;
};
