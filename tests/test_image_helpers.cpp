// The kept threads that help image loads: woken for a load, waited for by
// it, kept for the next one, and never holding up a load while they are
// busy with another.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "job/images/ImageHelpers.h"

namespace {

// A condition to wait for, with a bound only a broken build reaches.
class Gate {
public:
    void Add()
    {
        const std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool WaitFor(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= count; });
    }
    int Count()
    {
        const std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

}  // namespace

TEST(ImageHelpers, HelpersAreWokenWaitedForKeptAndNeverHoldALoadUp)
{
    // Three helpers take the work while the caller's own part waits for
    // them; the call returns only once each has left it.
    const uint32_t before = ImageHelperCount();  // other tests of the process may have made some
    Gate entered, released;
    std::atomic<int> left{0};
    bool allCame = false;
    RunWithImageHelpers(
        3,
        [&] {
            entered.Add();
            released.WaitFor(1);
            ++left;
        },
        [&] {
            allCame = entered.WaitFor(3);
            released.Add();
        });
    EXPECT_TRUE(allCame);
    EXPECT_EQ(left.load(), 3);
    const uint32_t kept = ImageHelperCount();
    EXPECT_EQ(kept, std::max(before, 3u));

    // While another load holds every helper, a load goes on alone: it
    // returns without them, and its work is never started late.
    Gate busy, freed;
    const int all = int(kept);
    std::thread other([&] {
        RunWithImageHelpers(
            kept, [&] { busy.Add(); freed.WaitFor(1); }, [&] { busy.WaitFor(all); freed.WaitFor(1); });
    });
    const bool allBusy = busy.WaitFor(all);
    std::atomic<int> taken{0};
    if (allBusy)
        RunWithImageHelpers(kept, [&] { ++taken; }, [] {});
    freed.Add();
    other.join();
    ASSERT_TRUE(allBusy);
    EXPECT_EQ(taken.load(), 0);
    EXPECT_EQ(ImageHelperCount(), kept);  // the same threads, not new ones
}
