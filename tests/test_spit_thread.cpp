// The auto-spit thread against the simulated engine, on a clock the test
// moves: when a cycle comes due, what it spits, and that the worker stops
// when asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "SimTestSupport.h"
#include "engine/Printer.h"
#include "job/spit/SpitThread.h"

namespace {

using namespace simtest;

constexpr auto kPatience = std::chrono::seconds(20);

bool AnyLineContains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

// ---- what the page's fields ask for ------------------------------------------

struct SettingsCase {
    const char* name;
    bool enabled;
    const char* interval;
    const char* count;
    int32_t wantInterval;
    int32_t wantCount;
    const char* wantLog;  // a line that must be logged, or ""
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SpitSettingsTest : public ::testing::TestWithParam<SettingsCase> {
protected:
    void SetUp() override
    {
        CLogBase::Instance().Start();
        TakeLogTexts();
    }
};

TEST_P(SpitSettingsTest, FieldsBecomeIntervalAndCount)
{
    const SettingsCase& c = GetParam();
    const TSpitThread::Settings s = TSpitThread::ReadSettings(c.enabled, c.interval, c.count);
    EXPECT_EQ(s.intervalMinutes, c.wantInterval);
    EXPECT_EQ(s.spitCount, c.wantCount);
    const std::vector<std::string> log = TakeLogTexts();
    if (*c.wantLog != '\0')
        EXPECT_TRUE(AnyLineContains(log, c.wantLog)) << "missing: " << c.wantLog;
    else
        EXPECT_TRUE(log.empty()) << log.front();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SpitSettingsTest,
    ::testing::Values(
        SettingsCase{"Two", true, "2", "50", 2, 50, ""},
        SettingsCase{"AnHourAndMore", true, "90", "", 90, 200, ""},
        SettingsCase{"ZeroIsOff", true, "0", "50", 0, 50, ""},
        SettingsCase{"NegativeIsOff", true, "-1", "50", 0, 50, "*** Auto Spit: interval '-1' is not a number"},
        SettingsCase{"TextIsOff", true, "abc", "50", 0, 50, "*** Auto Spit: interval 'abc' is not a number"},
        SettingsCase{"CountNotANumber", true, "20", "abc", 20, 200, "*** Error parsing spit count"},
        SettingsCase{"NegativeCount", true, "20", "-5", 20, 200, "*** Error parsing spit count"},
        SettingsCase{"DisabledIgnoresTheInterval", false, "abc", "abc", 0, 200, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the worker -------------------------------------------------------------------

// Two PCCs of four heads: PCC 1 has heads 1 and 3 active, PCC 2 head 2.
SimConfig SpitConfig()
{
    SimConfig config = TestConfig();
    config.activeHeads = {0b0101, 0b0010};
    return config;
}

class SpitThreadTest : public SimFixture {
protected:
    void SetUp() override
    {
        CLogBase::Instance().Start();
        TakeLogTexts();
        InstallConnected(SpitConfig());
        ASSERT_EQ(Printer::Instance().Connect(), RVAL_OK);
        // Heads spit only when powered.
        ASSERT_EQ(JixSetHeadPower(1), RVAL_OK);
        Advance(100);
        clock_ = std::make_shared<ManualSpitClock>();
        TSpitThread::UseClock(clock_);
    }
    void TearDown() override
    {
        TSpitThread::Destroy();
        TSpitThread::UseClock(nullptr);
        Printer::Instance().Disconnect();
        Printer::Instance().connected = false;
        SimFixture::TearDown();
        EXPECT_FALSE(AnyLineContains(TakeLogTexts(), "did not stop"));
    }

    // Moves the spit clock on and waits until the worker has looked at it.
    void Pass(int64_t seconds)
    {
        clock_->Advance(seconds);
        ASSERT_TRUE(TSpitThread::Existing()->WaitForPass(clock_->Seconds(), kPatience));
    }

    // Spit totals of every head, PCC 1 heads 1-4 then PCC 2 heads 1-4.
    std::vector<uint64_t> Totals() const
    {
        std::vector<uint64_t> totals;
        for (uint32_t pcc = 1; pcc <= 2; ++pcc)
            for (uint32_t head = 1; head <= 4; ++head)
                totals.push_back(engine_->Spits(pcc, head));
        return totals;
    }
    static std::vector<uint64_t> Cycles(uint64_t n, uint64_t count)
    {
        return {n * count, 0, n * count, 0, 0, n * count, 0, 0};
    }

    std::shared_ptr<ManualSpitClock> clock_;
};

class SpitIntervalTest : public SpitThreadTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(SpitIntervalTest, EveryActiveHeadSpitsOnceAnIntervalHasPassed)
{
    const int32_t minutes = GetParam();
    TSpitThread::Set({minutes, 50});
    Pass(int64_t{minutes} * 60 - 1);
    EXPECT_EQ(Totals(), Cycles(0, 50)) << "a second early";
    Pass(1);
    EXPECT_EQ(Totals(), Cycles(1, 50));
    // One signal per active head: PCC in bits 16-23, head in 8-15, signal 0x0B.
    EXPECT_EQ(engine_->SignalCount(0x0001010B), 1u);
    EXPECT_EQ(engine_->SignalCount(0x0001030B), 1u);
    EXPECT_EQ(engine_->SignalCount(0x0002020B), 1u);
    EXPECT_EQ(engine_->SignalCount(0x0001020B), 0u) << "an inactive head";
    EXPECT_EQ(engine_->SignalValue(0x0001010B), 50u);

    // The next cycle follows one interval after the last.
    Pass(int64_t{minutes} * 60 - 1);
    EXPECT_EQ(Totals(), Cycles(1, 50));
    Pass(1);
    EXPECT_EQ(Totals(), Cycles(2, 50));
    EXPECT_EQ(TSpitThread::Existing()->SpitCycles(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Minutes, SpitIntervalTest, ::testing::Values(2, 60, 90));

class SpitOffTest : public SpitThreadTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SpitOffTest, AnIntervalThatIsNotAPositiveNumberNeverSpits)
{
    TSpitThread::Set(TSpitThread::ReadSettings(true, GetParam(), "50"));
    for (int pass = 0; pass < 10; ++pass)
        Pass(365 * 24 * 3600);
    EXPECT_EQ(Totals(), Cycles(0, 50));
    EXPECT_TRUE(TSpitThread::Existing()->IsWorkerRunning());
}

INSTANTIATE_TEST_SUITE_P(Texts, SpitOffTest, ::testing::Values("0", "-1", "abc"));

TEST_F(SpitThreadTest, SwitchingOnAgainStartsTheIntervalThenChangingItKeepsTheLastSpit)
{
    TSpitThread::Set({2, 50});
    Pass(100);
    TSpitThread::Set({0, 50});  // "Enabled" cleared: off at once
    Pass(100);
    EXPECT_EQ(Totals(), Cycles(0, 50));

    TSpitThread::Set({2, 50});  // on again: two minutes from now
    Pass(119);
    EXPECT_EQ(Totals(), Cycles(0, 50));
    Pass(1);
    EXPECT_EQ(Totals(), Cycles(1, 50));

    // A new interval while on counts from the last spit.
    Pass(60);
    TSpitThread::Set({3, 50});
    Pass(119);
    EXPECT_EQ(Totals(), Cycles(1, 50));
    Pass(1);
    EXPECT_EQ(Totals(), Cycles(2, 50));
}

// Without a printer record a due cycle sends nothing and the interval
// starts again: the first cycle after a long disconnection comes a whole
// interval after the last due one, not at once.
TEST_F(SpitThreadTest, ACycleWithoutAPrinterRecordRestartsTheInterval)
{
    TSpitThread::Set({2, 50});
    ASSERT_EQ(Printer::Instance().Disconnect(), RVAL_OK);
    Pass(10 * 60);
    EXPECT_EQ(Totals(), Cycles(0, 50));
    EXPECT_EQ(TSpitThread::Existing()->LastSpitTime(), clock_->Seconds());
    EXPECT_EQ(TSpitThread::Existing()->SpitCycles(), 0u);
    ASSERT_EQ(Printer::Instance().Connect(), RVAL_OK);
    ASSERT_EQ(JixSetHeadPower(1), RVAL_OK);
    Advance(100);
    Pass(1);
    EXPECT_EQ(Totals(), Cycles(0, 50));
    Pass(118);
    EXPECT_EQ(Totals(), Cycles(0, 50));
    Pass(1);
    EXPECT_EQ(Totals(), Cycles(1, 50));
}

// Heads 1 to 8 of every PCC: the last head of a PCC of eight spits too.
TEST_F(SpitThreadTest, HeadEightOfAPccOfEightSpits)
{
    TSpitThread::Destroy();
    SimConfig config = TestConfig();
    config.headsPerPcc = 8;
    config.activeHeads = {0x80, 0x81};
    Printer::Instance().Disconnect();
    SimFixture::TearDown();
    InstallConnected(config);
    ASSERT_EQ(Printer::Instance().Connect(), RVAL_OK);
    ASSERT_EQ(JixSetHeadPower(1), RVAL_OK);
    Advance(100);
    TSpitThread::Set({2, 50});
    Pass(120);
    EXPECT_EQ(engine_->SignalCount(0x0001080B), 1u);
    EXPECT_EQ(engine_->SignalCount(0x0002080B), 1u);
    EXPECT_EQ(engine_->SignalCount(0x0002010B), 1u);
    EXPECT_EQ(engine_->Spits(1, 8), 50u);
}

TEST_F(SpitThreadTest, DestroyStopsTheWorkerWhileItWaits)
{
    TSpitThread::Set({2, 50});
    Pass(1);
    TSpitThread::Destroy();
    EXPECT_EQ(TSpitThread::Existing(), nullptr);
    // A fresh instance starts off.
    TSpitThread::Set({0, 200});
    EXPECT_EQ(TSpitThread::Existing()->IntervalMinutes(), 0);
    EXPECT_EQ(TSpitThread::Existing()->SpitCount(), 200);
}

}  // namespace
