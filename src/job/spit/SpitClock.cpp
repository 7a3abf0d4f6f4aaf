/*
 * Two monotonic counters of seconds for the spit worker: a steady one whose waker calls do
 * nothing, and a manual one that keeps its wakers under a lock and calls them when time is
 * advanced.
 */
#include "job/spit/SpitClock.h"

#include <algorithm>
#include <chrono>

namespace {

class SteadySpitClock final : public TSpitClock {
public:
    int64_t Seconds() const override
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

size_t TSpitClock::AddWaker(std::function<void()>) { return 0; }

void TSpitClock::RemoveWaker(size_t) {}

std::shared_ptr<TSpitClock> TSpitClock::Steady() { return std::make_shared<SteadySpitClock>(); }

size_t ManualSpitClock::AddWaker(std::function<void()> waker)
{
    std::lock_guard guard(lock_);
    wakers_.emplace_back(nextToken_, std::move(waker));
    return nextToken_++;
}

void ManualSpitClock::RemoveWaker(size_t token)
{
    std::lock_guard guard(lock_);
    wakers_.erase(std::remove_if(wakers_.begin(), wakers_.end(), [token](const auto& w) { return w.first == token; }),
                  wakers_.end());
}

// Time moves before the wakers run, so a woken thread reads the new value. They run with the lock
// held, so a waker that called AddWaker or RemoveWaker would deadlock.
void ManualSpitClock::Advance(int64_t seconds)
{
    seconds_.fetch_add(seconds);
    std::lock_guard guard(lock_);
    for (const auto& waker : wakers_)
        waker.second();
}
