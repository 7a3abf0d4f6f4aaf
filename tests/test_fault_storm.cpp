// Fault storms: the simulated engine answers one failure result on every
// call of one operation while a FIFO job runs on both lanes. Whatever fails,
// nothing crashes, every failure reaches the log with the operation's and
// the result's names, and Abort ends every worker within its stop time-out,
// also while every lane answers RVAL_FULL for good.
//
// The engine works instantly (time scale 0), so the whole table runs in a
// few seconds; waits are on conditions, guarded by long time-outs that only
// a hang reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "base/LogBase.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/JixBackend.h"
#include "engine/Printer.h"
#include "job/images/TestDocument.h"
#include "job/images/TestImage.h"
#include "job/lanes/PrintThread.h"
#include "job/lanes/PrintThreadArray.h"
#include "sim/SimConfig.h"
#include "sim/SimEngine.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 30s;
constexpr uint32_t kRepeat = 5;
constexpr uint32_t kBppParam = 38;
// Polls of the busy flag after the abort before the test gives up, as the
// Job page gives up after its time limit.
constexpr int kAbortBusyPolls = 10000;
const std::string kPlaneFile = std::string(PROBIX_FIXTURES) + "/halves-64x8-grey8.bmp";

struct StormCase {
    SimOp op;
    uint32_t result;
};

std::string CaseName(const StormCase& c)
{
    std::string name = std::string(SimOpName(c.op)) + "_" + ResultName(c.result);
    std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
}
void PrintTo(const StormCase& c, std::ostream* os) { *os << CaseName(c); }

// The operations a FIFO job on two lanes goes through: the Job page's
// start (bits per pixel, head power), the workers' sends, the main timer's
// status and message polls, and the abort.
std::vector<StormCase> StormCases()
{
    std::vector<StormCase> cases;
    for (SimOp op : {SimOp::SendLaneCommand, SimOp::SetParam, SimOp::SetHeadPower, SimOp::GetPrinterStatus,
                     SimOp::GetEngineMessage, SimOp::Abort})
        for (uint32_t result : {RVAL_FAULT, RVAL_FULL, RVAL_NOMEM, RVAL_BUSY})
            cases.push_back({op, result});
    return cases;
}

bool AnyContains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class FaultStorm : public ::testing::TestWithParam<StormCase> {
protected:
    void SetUp() override
    {
        CLogBase::Instance().Start();
        TakeLogTexts();
        const StormCase& c = GetParam();
        SimConfig config;
        config.jobLanes = 2;
        config.timeScale = 0;
        SimFaultRule rule;
        rule.op = c.op;
        rule.result = c.result;
        rule.firstCall = 1;
        rule.lastCall = UINT64_MAX;
        config.faults.push_back(rule);
        engine_ = std::make_shared<SimEngine>(config);
        previous_ = JixInstallBackend(engine_);
        ASSERT_EQ(Printer::Instance().Connect(), static_cast<JixResult>(RVAL_OK));
    }
    void TearDown() override
    {
        TPrintThreadArray::Destroy();
        Printer::Instance().Disconnect();
        Printer::Instance().connected = false;
        JixInstallBackend(previous_);
    }

    // One tick of the main timer: the status record and the engine's
    // message queues, whose lines go to the log.
    void Tick()
    {
        Printer::Instance().GetStatus();
        char message[JIX_MESSAGE_SIZE];
        for (int i = 0; i < 10 && JixGetLogMessage(message, sizeof message) == RVAL_OK; ++i)
            engineLines_.emplace_back(message);
        for (int i = 0; i < 10 && JixGetEngineMessage(message, sizeof message) == RVAL_OK; ++i)
            engineLines_.emplace_back(message);
    }

    // Ticks until `condition` holds; false only when it never does (a hang).
    template <typename Condition>
    bool TickUntil(Condition condition)
    {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            Tick();
            std::this_thread::yield();
        }
        return true;
    }

    std::unique_ptr<TTestDocument> Document(uint32_t plane)
    {
        auto image = TTestImage::DrawBitmap(200, kPlaneFile, 1, plane, 0);
        EXPECT_NE(image, nullptr);
        return image ? std::make_unique<TTestDocument>(std::move(image)) : nullptr;
    }

    // The Job page's Abort: the workers are stopped first, then the engine.
    void Abort()
    {
        for (int index : {0, 1})
            if (TPrintThread* thread = TPrintThreadArray::Instance().ExistingLaneThread(index))
                thread->RequestAbort();
        TPrintThreadArray::Destroy();
        JixAbort();
        for (int polls = 0; (JixIsBusy() & 0xFF) != 0 && polls < kAbortBusyPolls; ++polls)
            Tick();
        JixSetHeadPower(0);
    }

    std::vector<std::string> AllLines()
    {
        std::vector<std::string> lines = TakeLogTexts();
        char message[JIX_MESSAGE_SIZE];
        while (JixGetLogMessage(message, sizeof message) == RVAL_OK)
            engineLines_.emplace_back(message);
        lines.insert(lines.end(), engineLines_.begin(), engineLines_.end());
        return lines;
    }

    std::shared_ptr<SimEngine> engine_;
    std::shared_ptr<JixBackend> previous_;
    std::vector<std::string> engineLines_;
};

TEST_P(FaultStorm, FifoJobOnBothLanesSurvivesAndAbortEndsEveryWorker)
{
    const StormCase& c = GetParam();
    const bool lanesStayFull = c.op == SimOp::SendLaneCommand && c.result == RVAL_FULL;

    // Start Job on both lanes, then the documents.
    JixSetParam(kBppParam, 1);
    JixSetHeadPower(1);
    TPrintThreadArray& array = TPrintThreadArray::Instance();
    for (int index : {0, 1}) {
        TPrintThread* thread = array.GetLaneThread(index);
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(thread->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    }
    for (int index : {0, 1}) {
        TPrintThread* thread = array.GetLaneThread(index);
        if (!lanesStayFull)
            ASSERT_TRUE(thread->WaitUntilIdle(kPatience)) << "lane " << index + 1 << " never took its start";
        else
            continue;  // the worker is still offering the start job
        ASSERT_TRUE(thread->QueueImageDocument(Document(static_cast<uint32_t>(index + 1)), kRepeat,
                                               TPrintThread::DocumentKind::Fifo));
    }
    for (int tick = 0; tick < 20; ++tick)
        Tick();
    if (!lanesStayFull) {
        for (int index : {0, 1}) {
            TPrintThread* thread = array.GetLaneThread(index);
            ASSERT_TRUE(thread->WaitUntilIdle(kPatience)) << "lane " << index + 1 << " never finished";
            ASSERT_TRUE(thread->QueueEndJob());
            ASSERT_TRUE(thread->WaitUntilIdle(kPatience));
        }
    } else {
        // Both workers are offering their start job to a lane that stays full.
        ASSERT_TRUE(TickUntil([&] {
            return array.GetLaneThread(0)->CommandWords() > 0 && array.GetLaneThread(1)->CommandWords() > 0 &&
                   AnyContains(engineLines_, "injected fault");
        }));
        for (int index : {0, 1})
            EXPECT_TRUE(array.GetLaneThread(index)->IsBusy());
    }

    Abort();
    const std::vector<std::string> lines = AllLines();
    EXPECT_FALSE(AnyContains(lines, "did not stop")) << "a worker outlived its stop time-out";
    // Every failure is in the log by name: the engine names the failed
    // operation, and a worker names every command the engine did not take.
    const std::string named = std::string("(") + ResultName(c.result) + ")";
    EXPECT_TRUE(AnyContains(lines, std::string("*** ") + SimOpName(c.op) + ": injected fault, result " +
                                       std::to_string(c.result) + " " + named));
    if (c.op == SimOp::SendLaneCommand && !lanesStayFull) {
        EXPECT_TRUE(AnyContains(lines, "JixSendLaneCommand() 0x"));
        EXPECT_TRUE(AnyContains(lines, "res:" + std::to_string(c.result) + " " + named));
    }
    for (const std::string& line : lines) {
        if (line.find("injected fault") == std::string::npos && line.find("res:") != std::string::npos) {
            EXPECT_NE(line.find(" ("), std::string::npos) << "a failure without its name: " << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OperationsAndResults, FaultStorm, ::testing::ValuesIn(StormCases()),
                         [](const ::testing::TestParamInfo<StormCase>& info) { return CaseName(info.param); });

}  // namespace
