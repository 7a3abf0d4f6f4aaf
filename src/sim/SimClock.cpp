/*
 * Turns simulated milliseconds into microsecond deadlines and blocks threads until they pass. A
 * real clock measures from its construction on the steady clock; a manual one reads an atomic
 * counter that only Advance() and AdvanceTo() move. Both store the new time first and then run the
 * wakers, so a woken waiter that tests Now() in WaitUntil() finds it. The counter needs no lock;
 * lock_ covers the waker list.
 */
#include "sim/SimClock.h"

#include <algorithm>
#include <cmath>
#include <limits>

SimClock::SimClock(bool manual, double timeScale)
    : manual_(manual), scale_(std::max(0.0, timeScale)), start_(std::chrono::steady_clock::now())
{
}

std::shared_ptr<SimClock> SimClock::Real(double timeScale)
{
    return std::shared_ptr<SimClock>(new SimClock(false, timeScale));
}

std::shared_ptr<SimClock> SimClock::Manual(double timeScale)
{
    return std::shared_ptr<SimClock>(new SimClock(true, timeScale));
}

SimClock::Micros SimClock::Now() const
{
    if (manual_)
        return manualNow_.load(std::memory_order_acquire);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
}

SimClock::Micros SimClock::Duration(double simMs) const
{
    // 500 simulated ms at scale 0.001 give 500 * 1000 * 0.001 = 500 microseconds.
    const double micros = simMs * 1000.0 * scale_;
    // Written as a negated test so that NaN also ends as 0, like negative input.
    if (!(micros > 0))
        return 0;
    constexpr double kLongest = 1e15;  // about 30 years; keeps deadlines from overflowing
    return static_cast<Micros>(std::llround(std::min(micros, kLongest)));
}

double SimClock::SimulatedMs(Micros span) const
{
    if (!(scale_ > 0))
        return std::numeric_limits<double>::infinity();
    return static_cast<double>(span) / (1000.0 * scale_);
}

void SimClock::Advance(double simMs)
{
    if (!manual_)
        return;
    manualNow_.fetch_add(Duration(simMs), std::memory_order_acq_rel);
    WakeAll();
}

void SimClock::AdvanceTo(Micros deadline)
{
    if (!manual_)
        return;
    Micros now = manualNow_.load(std::memory_order_acquire);
    // A failed exchange reloads now, so the loop ends once another thread has reached the
    // deadline; time never moves back.
    while (now < deadline && !manualNow_.compare_exchange_weak(now, deadline, std::memory_order_acq_rel)) {
    }
    WakeAll();
}

void SimClock::WakeAll()
{
    // Called under the lock so that RemoveWaker() returns only once no call
    // of that waker can still run.
    std::lock_guard guard(lock_);
    for (const auto& entry : wakers_)
        entry.second();
}

bool SimClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Micros deadline,
                         const std::function<bool()>& stop)
{
    if (manual_) {
        cv.wait(lock, [&] { return stop() || Now() >= deadline; });
        return !stop();
    }
    const auto until = start_ + std::chrono::microseconds(deadline);
    // stop() is tested before the deadline, so it wins when both hold.
    while (!stop()) {
        if (Now() >= deadline)
            return true;
        cv.wait_until(lock, until);
    }
    return false;
}

size_t SimClock::AddWaker(std::function<void()> waker)
{
    std::lock_guard guard(lock_);
    const size_t token = nextToken_++;
    wakers_.emplace_back(token, std::move(waker));
    return token;
}

void SimClock::RemoveWaker(size_t token)
{
    std::lock_guard guard(lock_);
    std::erase_if(wakers_, [token](const auto& entry) { return entry.first == token; });
}
