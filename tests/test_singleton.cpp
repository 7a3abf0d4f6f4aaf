// The single instances: a destroy holds the lock until the old instance is
// gone, a destructor may call back into its own class, and at exit the state
// says "released" before the instance's destructor runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "GateTestSupport.h"
#include "base/Singleton.h"

using namespace std::chrono_literals;

namespace {

// An instance whose destructor takes as long as the test says.
class SlowToGo : public Singleton<SlowToGo> {
public:
    static inline std::atomic<int> alive{0};
    static inline std::atomic<bool> overlapped{false};
    static inline Gate* inDestructor = nullptr;
    static inline Gate* mayFinish = nullptr;

    SlowToGo()
    {
        if (alive.fetch_add(1) != 0)
            overlapped = true;
    }
    ~SlowToGo() override
    {
        if (inDestructor != nullptr)
            inDestructor->Open();
        if (mayFinish != nullptr)
            mayFinish->Wait();
        alive.fetch_sub(1);
    }
};

TEST(Singleton, AnotherThreadsInstanceWaitsUntilTheDestroyedOneIsGone)
{
    SlowToGo::Instance();
    Gate inDestructor, mayFinish, created;
    SlowToGo::inDestructor = &inDestructor;
    SlowToGo::mayFinish = &mayFinish;

    std::thread destroyer([] { SlowToGo::Destroy(); });
    inDestructor.Wait();
    std::thread user([&] {
        SlowToGo::Instance();
        created.Open();
    });
    // The new instance cannot come while the old one's destructor runs;
    // give the user thread every chance to get there first.
    EXPECT_FALSE(created.WaitFor(200ms)) << "a second instance was built while the first was being destroyed";
    mayFinish.Open();
    destroyer.join();
    user.join();

    EXPECT_FALSE(SlowToGo::overlapped.load());
    EXPECT_EQ(SlowToGo::alive.load(), 1);
    SlowToGo::inDestructor = nullptr;
    SlowToGo::mayFinish = nullptr;
    SlowToGo::Destroy();
    EXPECT_EQ(SlowToGo::alive.load(), 0);
}

// A destructor that asks for its own class again, on the same thread.
class CallsBack : public Singleton<CallsBack> {
public:
    static inline bool sawNoInstance = false;
    ~CallsBack() override
    {
        sawNoInstance = Existing() == nullptr;
        Destroy();  // nothing left to destroy
    }
};

TEST(Singleton, ADestructorMayCallBackIntoItsOwnClass)
{
    CallsBack::Instance();
    Gate done;
    std::thread destroyer([&done] {
        CallsBack::Destroy();
        done.Open();
    });
    if (!done.WaitFor(10s)) {
        // A lock that is not re-entrant holds the destroying thread for good.
        destroyer.detach();
        FAIL() << "Destroy() deadlocked in a destructor that calls back";
    }
    destroyer.join();
    EXPECT_TRUE(CallsBack::sawNoInstance);
    EXPECT_EQ(CallsBack::Existing(), nullptr);
}

// The exit's destruction: "released" is already set when the destructor runs,
// so an abort sequence that destroys the instance meanwhile does nothing.
class GoesAtExit : public Singleton<GoesAtExit> {
public:
    static inline int destroyed = 0;
    static inline bool releasedSeen = false;
    ~GoesAtExit() override
    {
        ++destroyed;
        releasedSeen = ReleasedAtExit();
        Destroy();
    }
};

TEST(Singleton, AtExitTheStateIsSetBeforeTheInstanceGoes)
{
    GoesAtExit::Instance();
    EXPECT_FALSE(GoesAtExit::ReleasedAtExit());
    GoesAtExit::DestroyAtExit();
    EXPECT_TRUE(GoesAtExit::ReleasedAtExit());
    EXPECT_TRUE(GoesAtExit::releasedSeen);
    EXPECT_EQ(GoesAtExit::destroyed, 1);
    EXPECT_EQ(GoesAtExit::Existing(), nullptr);
}

TEST(Singleton, AfterDestroyTheNextInstanceIsNew)
{
    struct Fresh : Singleton<Fresh> {
        int value = 0;
    };
    Fresh::Instance().value = 7;
    Fresh::Destroy();
    EXPECT_EQ(Fresh::Existing(), nullptr);
    EXPECT_EQ(Fresh::Instance().value, 0);
    Fresh::Destroy();
}

}  // namespace
