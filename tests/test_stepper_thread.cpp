// The stepper drive's worker: its control word, a move that runs to its end
// on the simulated engine's clock, a move ended by an abort, and a move the
// engine does not end, which the stop leaves after its bounded wait.
#include <gtest/gtest.h>

#include <ostream>

#include <condition_variable>
#include <mutex>

#include "FakeJixBackend.h"
#include "LogTestSupport.h"
#include "SimTestSupport.h"
#include "job/stepper/StepperThread.h"

using namespace simtest;

namespace {

struct ControlCase {
    uint32_t rate;
    bool direction, stepper1, stepper2;
    uint32_t count;
    uint32_t control;
};

// Cases read as what they set, not as bytes, in test names.
void PrintTo(const ControlCase& c, std::ostream* os)
{
    *os << "rate " << c.rate << (c.direction ? " reverse" : " forward") << (c.stepper1 ? " stepper1" : "")
        << (c.stepper2 ? " stepper2" : "") << " count " << c.count;
}

class StepperControlWordTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(StepperControlWordTest, PacksRateFlagsAndCount)
{
    const ControlCase& c = GetParam();
    EXPECT_EQ(TStepperThread::ControlWord(c.rate, c.direction, c.stepper1, c.stepper2, c.count), c.control);
}

INSTANTIATE_TEST_SUITE_P(Words, StepperControlWordTest,
                         ::testing::Values(ControlCase{1000, true, true, false, 200, 0x00C80FE8},
                                           ControlCase{1, false, false, true, 0, 0x00001001},
                                           ControlCase{500, true, true, true, 65535, 0xFFFF1DF4},
                                           // The rate keeps its low ten bits only.
                                           ControlCase{1024 + 7, false, false, false, 1, 0x00010007}));

class StepperThreadTest : public SimFixture {
protected:
    void TearDown() override
    {
        TStepperThread::StopMove(true);
        TStepperThread::Instance().TakeResult();
        SimFixture::TearDown();
    }
    // Waits for the move's result (the simulated engine moves a manual clock
    // on by the move's time itself).
    static std::optional<JixResult> RunToEnd()
    {
        std::optional<JixResult> result;
        WaitUntil([&] {
            result = TStepperThread::Instance().TakeResult();
            return result.has_value();
        });
        return result;
    }
};

TEST_F(StepperThreadTest, AMoveRunsOnItsWorkerToItsEnd)
{
    InstallConnected();
    TStepperThread& stepper = TStepperThread::Instance();
    ASSERT_TRUE(stepper.Start(TStepperThread::ControlWord(100, false, true, false, 50)));  // half a second
    EXPECT_TRUE(stepper.Moving());
    EXPECT_EQ(RunToEnd(), std::optional<JixResult>(RVAL_OK));
    EXPECT_FALSE(stepper.Moving());
    EXPECT_EQ(engine_->StepperPosition(), 50);
    EXPECT_EQ(stepper.TakeResult(), std::nullopt);  // taken once

    ASSERT_TRUE(stepper.Start(TStepperThread::ControlWord(100, true, true, false, 20)));
    EXPECT_EQ(RunToEnd(), std::optional<JixResult>(RVAL_OK));
    EXPECT_EQ(engine_->StepperPosition(), 30);
}

// On the engine's real clock: a manual clock would let the move run its
// time at once.
TEST_F(StepperThreadTest, AnAbortEndsALongMove)
{
    InstallConnected(TestConfig(), false);
    TStepperThread& stepper = TStepperThread::Instance();
    ASSERT_TRUE(stepper.Start(TStepperThread::ControlWord(1, false, true, false, 65535)));
    EXPECT_TRUE(TStepperThread::StopMove(true));
    EXPECT_EQ(stepper.TakeResult(), std::optional<JixResult>(RVAL_ABORTED));
    EXPECT_EQ(engine_->StepperPosition(), 0);
    EXPECT_TRUE(TStepperThread::StopMove(true));  // nothing left to stop
}

TEST_F(StepperThreadTest, AMoveNoOneTookDoesNotBlockTheNext)
{
    InstallConnected();
    TStepperThread& stepper = TStepperThread::Instance();
    ASSERT_TRUE(stepper.Start(TStepperThread::ControlWord(1000, false, false, true, 0)));
    ASSERT_TRUE(TStepperThread::StopMove(false));  // ended by itself: no steps
    ASSERT_TRUE(stepper.Start(TStepperThread::ControlWord(1000, false, false, true, 10)));
    EXPECT_EQ(RunToEnd(), std::optional<JixResult>(RVAL_OK));
}

// An engine whose move ignores aborts until the test lets it go.
class StuckStepper : public FakeJixBackend {
public:
    JixResult MoveStepper(uint32_t, uint32_t, uint32_t) override
    {
        std::unique_lock lock(lock_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        return RVAL_OK;
    }
    void WaitEntered()
    {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void Release()
    {
        std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

TEST(StepperThreadStuckTest, AStopWaitsABoundedTimeThenLeavesTheMove)
{
    CLogBase::Instance().Start();
    TakeLogTexts();
    auto engine = std::make_shared<StuckStepper>();
    auto previous = JixInstallBackend(engine);
    TStepperThread& stepper = TStepperThread::Instance();
    ASSERT_TRUE(stepper.Start(TStepperThread::ControlWord(1, false, true, false, 100)));
    engine->WaitEntered();

    EXPECT_FALSE(stepper.Start(TStepperThread::ControlWord(1, false, true, false, 1)));  // one move at a time
    EXPECT_FALSE(TStepperThread::StopMove(true, std::chrono::milliseconds(30)));
    EXPECT_TRUE(stepper.Moving());
    const auto calls = engine->Calls();
    EXPECT_GE(std::count(calls.begin(), calls.end(), "JixAbort"), 1);
    const auto lines = TakeLogTexts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "*** The stepper is still moving 30 ms after the abort");
    EXPECT_EQ(stepper.TakeResult(), std::nullopt);

    engine->Release();
    EXPECT_TRUE(TStepperThread::StopMove(false));
    EXPECT_EQ(stepper.TakeResult(), std::optional<JixResult>(RVAL_OK));
    JixInstallBackend(previous);
}

}  // namespace
