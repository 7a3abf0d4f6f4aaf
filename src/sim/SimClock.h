// The simulated engine's sense of time.
//
// Every duration the engine simulates (printing a document, powering heads,
// a card write) is given in simulated milliseconds and turned into a deadline
// on this clock. The time scale makes a whole system run faster (0.001 prints
// a 500 ms document in 0.5 ms; 0 makes everything instant).
//
// A manual clock never moves by itself: tests move it with Advance() and so
// see every intermediate state (a card write at 50 %) deterministically.
// Parts of the engine that wait for a deadline register a waker, which the
// clock calls whenever manual time moves on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class SimClock {
public:
    using Micros = int64_t;  // clock time in microseconds since the clock started

    // A clock that follows the steady system clock.
    static std::shared_ptr<SimClock> Real(double timeScale);
    // A clock that stands still until Advance() is called.
    static std::shared_ptr<SimClock> Manual(double timeScale = 1.0);

    Micros Now() const;

    // Clock time that `simMs` simulated milliseconds take.
    Micros Duration(double simMs) const;
    // The deadline `simMs` simulated milliseconds from now.
    Micros After(double simMs) const { return Now() + Duration(simMs); }

    bool IsManual() const { return manual_; }
    double TimeScale() const { return scale_; }

    // Manual clocks only: moves time on by `simMs` simulated milliseconds
    // (scaled) and wakes every waiter.
    void Advance(double simMs);
    // Manual clocks only: moves time on to `deadline` if it is not there yet.
    void AdvanceTo(Micros deadline);

    // Simulated milliseconds in `span` of clock time; at time scale 0 every
    // simulated duration is over at once, so any span is taken as endless.
    double SimulatedMs(Micros span) const;

    // Blocks until the clock reaches `deadline` or `stop()` turns true,
    // whichever comes first; `lock` is held around each test of `stop` and
    // released while waiting. Returns false when `stop()` ended the wait.
    // `cv` is the waiter's own condition variable: whoever changes what
    // `stop` tests notifies it, and a manual clock notifies it on Advance.
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Micros deadline,
                   const std::function<bool()>& stop);

    // Wakers are called after every Advance, under the clock's own lock: a
    // waker may take its owner's lock but must not call back into the clock.
    // Remove with the returned token before the waker's owner goes away.
    size_t AddWaker(std::function<void()> waker);
    void RemoveWaker(size_t token);

private:
    SimClock(bool manual, double timeScale);
    void WakeAll();

    const bool manual_;
    const double scale_;
    const std::chrono::steady_clock::time_point start_;

    std::atomic<Micros> manualNow_{0};
    std::mutex lock_;  // guards the wakers
    size_t nextToken_ = 1;
    std::vector<std::pair<size_t, std::function<void()>>> wakers_;
};
