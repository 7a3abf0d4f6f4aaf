// The data loading soak test step by step against a scripted engine: the
// command order over PCCs and active heads, a lane kept fed until it is full,
// every result rule, the restarts and the abort when the box is cleared with
// a document half sent.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "RecordingBackend.h"
#include "engine/StatusRecords.h"
#include "job/soak/DataLoadingSoak.h"

namespace {

using Lines = std::vector<std::string>;
using Soak = TDataLoadingSoak;

const std::string kScanFwd = "JixSendCommand PCMD_STARTSCAN fwd";
const std::string kScanRev = "JixSendCommand PCMD_STARTSCAN rev";
const std::string kEndDoc = "JixSendCommand PCMD_ENDDOC";
const std::string kStartJob = "JixSendCommand PCMD_STARTJOB 0 4 1 0";  // job 0, JT_SCAN, RES_HIGH, width 0

std::string HeadData(uint32_t pcc, uint32_t head)
{
    return "JixSendCommand PCMD_HEADIMAGE " + std::to_string(pcc) + " " + std::to_string(head);
}

// A forward and a reverse document with the given heads' data.
Lines DocumentPair(const std::vector<std::pair<uint32_t, uint32_t>>& heads)
{
    Lines lines{kScanFwd};
    for (const auto& [pcc, head] : heads)
        lines.push_back(HeadData(pcc, head));
    lines.push_back(kEndDoc);
    lines.push_back(kScanRev);
    for (const auto& [pcc, head] : heads)
        lines.push_back(HeadData(pcc, head));
    lines.push_back(kEndDoc);
    return lines;
}

// What a step offers when the lane takes `taken` and then is full: those,
// and the next one, which the lane refuses.
Lines Fed(Lines taken, const std::string& refused = kScanFwd)
{
    taken.push_back(refused);
    return taken;
}

class DataLoadingSoakTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLogBase::Instance().Start();
        TakeLogTexts();
        status_.printerState = PS_PRINTING;
        status_.pccsAttached = 1;
        status_.headPower = 2;
        engine_->SetActiveHeads({{1, 1}, {1, 2}});
    }

    // One step with the box checked; returns the calls it made. The lane
    // has drained since the last step and takes laneRoom_ commands.
    Lines Step(bool scanning = true, bool connected = true, bool withStatus = true)
    {
        engine_->ClearLines();
        engine_->SetLaneRoom(laneRoom_);
        soak_.Step(scanning, connected, withStatus ? &status_ : nullptr);
        return engine_->Lines();
    }
    // Checks the box and takes the abort and start job steps.
    void StartRunning()
    {
        ASSERT_EQ(Step(), Lines{"JixAbort"});
        ASSERT_EQ(soak_.CurrentState(), Soak::State::Starting);
        ASSERT_EQ(Step(), Lines{kStartJob});
        ASSERT_EQ(soak_.CurrentState(), Soak::State::Running);
    }

    // Busy pauses short and a time slice no step here reaches: what each
    // step sends follows from the answers and the lane's room alone.
    static Soak::Limits TestLimits()
    {
        Soak::Limits limits;
        limits.busyPause = std::chrono::milliseconds(1);
        limits.sendSlice = std::chrono::hours(1);
        return limits;
    }

    ScopedRecordingBackend engine_;
    int laneRoom_ = 8;  // one pair of documents with two heads
    PrinterStatus status_{};
    Soak soak_{TestLimits()};
};

TEST_F(DataLoadingSoakTest, AbortsThenStartsAScanJobThenStreamsDocumentPairs)
{
    EXPECT_EQ(soak_.CurrentState(), Soak::State::Off);
    EXPECT_EQ(Step(false), Lines{});
    StartRunning();
    // Heads 1 and 2 of PCC 1 are active, head 3 is not: two head data
    // commands per document. The lane takes a pair per step here.
    const Lines pair = DocumentPair({{1, 1}, {1, 2}});
    EXPECT_EQ(Step(), Fed(pair));
    EXPECT_EQ(Step(), Fed(pair));
    EXPECT_EQ(soak_.NextKind(), Soak::Kind::ScanForward);
}

// The step does not stop at the end of a pair: it keeps the lane fed for
// as long as the engine takes commands, and the next step goes on with the
// command the full lane refused.
TEST_F(DataLoadingSoakTest, AStepFillsTheLaneBeyondOnePairOfDocuments)
{
    StartRunning();
    const Lines pair = DocumentPair({{1, 1}, {1, 2}});
    laneRoom_ = 19;  // two pairs and three commands of a third
    Lines taken = pair;
    taken.insert(taken.end(), pair.begin(), pair.end());
    taken.insert(taken.end(), pair.begin(), pair.begin() + 3);
    EXPECT_EQ(Step(), Fed(taken, kEndDoc));
    EXPECT_EQ(soak_.NextKind(), Soak::Kind::EndForward);
    laneRoom_ = 5;
    EXPECT_EQ(Step(), Fed(Lines(pair.begin() + 3, pair.end())));
    EXPECT_TRUE(TakeLogTexts().empty());
}

TEST_F(DataLoadingSoakTest, HeadDataCommandIsPreparedOnceAndOnlyItsAddressChanges)
{
    StartRunning();
    const uint32_t* words = soak_.HeadDataWords();
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words[0], uint32_t(PCMD_HEADIMAGE));
    EXPECT_EQ(words[1], 2932891u);
    EXPECT_EQ(words[4], 0u);  // x
    EXPECT_TRUE(std::all_of(words + 5, words + 5 + Soak::kHeadDataWords, [](uint32_t w) { return w == 0; }));
    Step();
    EXPECT_EQ(soak_.HeadDataWords(), words);
}

struct HeadCase {
    const char* name;
    int32_t pccsAttached;
    std::set<std::pair<uint32_t, uint32_t>> active;
    std::vector<std::pair<uint32_t, uint32_t>> sent;  // head data of one document, in order
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class SoakHeadOrderTest : public DataLoadingSoakTest, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(SoakHeadOrderTest, HeadOneOfEveryPccThenFurtherHeadsWhileActive)
{
    status_.pccsAttached = GetParam().pccsAttached;
    engine_->SetActiveHeads(GetParam().active);
    laneRoom_ = static_cast<int>(DocumentPair(GetParam().sent).size());
    StartRunning();
    EXPECT_EQ(Step(), Fed(DocumentPair(GetParam().sent)));
}

INSTANTIATE_TEST_SUITE_P(
    Heads, SoakHeadOrderTest,
    ::testing::Values(
        HeadCase{"OnePccTwoActive", 1, {{1, 1}, {1, 2}}, {{1, 1}, {1, 2}}},
        HeadCase{"TwoPccs", 2, {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}}, {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}}},
        HeadCase{"HeadOneEvenWhenInactive", 2, {}, {{1, 1}, {2, 1}}},
        HeadCase{"AGapEndsThePcc", 1, {{1, 1}, {1, 3}}, {{1, 1}}},
        HeadCase{"NoPccsReportedStillSendsPccOne", 0, {{1, 2}}, {{1, 1}, {1, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataLoadingSoakTest, FullEndsTheStepAndTheNextStepSendsTheSameCommand)
{
    StartRunning();
    engine_->ScriptSends({RVAL_OK, RVAL_FULL});
    EXPECT_EQ(Step(), (Lines{kScanFwd, HeadData(1, 1)}));
    laneRoom_ = 7;
    const Lines pair = DocumentPair({{1, 1}, {1, 2}});
    EXPECT_EQ(Step(), Fed(Lines(pair.begin() + 1, pair.end())));
    EXPECT_TRUE(TakeLogTexts().empty());
}

TEST_F(DataLoadingSoakTest, BusyIsOfferedAgainTenTimesThenTheStepEnds)
{
    StartRunning();
    engine_->ScriptSends({RVAL_BUSY, RVAL_BUSY, RVAL_BUSY, RVAL_BUSY, RVAL_BUSY, RVAL_BUSY, RVAL_BUSY, RVAL_BUSY,
                          RVAL_BUSY, RVAL_BUSY, RVAL_BUSY});
    EXPECT_EQ(Step(), Lines(11, kScanFwd));
    EXPECT_EQ(Step(), Fed(DocumentPair({{1, 1}, {1, 2}})));

    // Ten busy answers and then success: the step goes on.
    engine_->ScriptSends({RVAL_OK, RVAL_BUSY, RVAL_BUSY, RVAL_BUSY, RVAL_BUSY, RVAL_BUSY, RVAL_BUSY, RVAL_BUSY,
                          RVAL_BUSY, RVAL_BUSY, RVAL_BUSY});
    Lines expected = DocumentPair({{1, 1}, {1, 2}});
    expected.insert(expected.begin() + 1, 10, HeadData(1, 1));
    EXPECT_EQ(Step(), Fed(expected));
}

TEST_F(DataLoadingSoakTest, FaultIsLoggedAndTheNextStepGoesOn)
{
    StartRunning();
    engine_->ScriptSends({RVAL_OK, RVAL_OK, RVAL_FAULT});
    EXPECT_EQ(Step(), (Lines{kScanFwd, HeadData(1, 1), HeadData(1, 2)}));
    EXPECT_EQ(TakeLogTexts(), Lines{"*** Error in JixSendCommand"});
    EXPECT_EQ(Step().front(), HeadData(1, 2));
    EXPECT_EQ(soak_.CurrentState(), Soak::State::Running);
}

TEST_F(DataLoadingSoakTest, AnUnknownResultEndsTheStepAndStartsOverFromAnAbort)
{
    StartRunning();
    engine_->ScriptSends({RVAL_BADSEQ});
    EXPECT_EQ(Step(), Lines{kScanFwd});
    EXPECT_EQ(TakeLogTexts(), Lines{"*** JixSendCommand() res:5"});
    EXPECT_EQ(soak_.CurrentState(), Soak::State::Aborting);
    EXPECT_EQ(Step(), Lines{"JixAbort"});
    EXPECT_EQ(Step(), Lines{kStartJob});
    EXPECT_EQ(Step(), Fed(DocumentPair({{1, 1}, {1, 2}})));
}

// A restart while head 2's data is offered begins its first document with
// head 1 again.
TEST_F(DataLoadingSoakTest, ARestartBeginsAgainWithHeadOneOfPccOne)
{
    status_.pccsAttached = 2;
    engine_->SetActiveHeads({{1, 1}, {1, 2}, {2, 1}, {2, 2}});
    StartRunning();
    engine_->ScriptSends({RVAL_OK, RVAL_OK, RVAL_OK, RVAL_OK, RVAL_FULL});
    status_.printerState = PS_READY;
    EXPECT_EQ(Step(), (Lines{kScanFwd, HeadData(1, 1), HeadData(1, 2), HeadData(2, 1), HeadData(2, 2)}));
    ASSERT_EQ(soak_.CurrentHead(), 2u);
    ASSERT_EQ(soak_.CurrentPcc(), 2u);
    status_.printerState = PS_PRINTING;
    EXPECT_EQ(Step(), Lines{"JixAbort"});
    EXPECT_EQ(Step(), Lines{kStartJob});
    laneRoom_ = 12;
    EXPECT_EQ(Step(), Fed(DocumentPair({{1, 1}, {1, 2}, {2, 1}, {2, 2}})));
}

// Without the memory of the head data command nothing is sent, and the
// "***" line comes once for each time the box is checked, not every step.
TEST_F(DataLoadingSoakTest, MissingHeadDataMemoryIsLoggedOncePerStart)
{
    Soak::Limits limits = TestLimits();
    limits.headDataWords = UINT32_MAX;  // more than a command can carry
    soak_ = Soak(limits);
    const Lines missing{"*** Data loading soak test: not enough memory for its head data command"};
    for (int start = 0; start < 2; ++start) {
        EXPECT_EQ(Step(), Lines{"JixAbort"});
        EXPECT_EQ(Step(), Lines{});
        EXPECT_EQ(TakeLogTexts(), missing);
        EXPECT_EQ(Step(), Lines{});
        EXPECT_EQ(Step(), Lines{});
        EXPECT_TRUE(TakeLogTexts().empty());
        EXPECT_EQ(soak_.CurrentState(), Soak::State::Starting);
        Step(false);
    }
}

// Without head power nothing prints and the first document waits for good:
// a line says how to switch the power on, once for each check of the box.
TEST_F(DataLoadingSoakTest, HeadPowerOffIsToldOncePerStartWithHowToSwitchItOn)
{
    status_.headPower = 0;
    // "Start Job" is disabled while the soak's scan job runs: the hint goes
    // the way round that works (the window test follows it).
    const Lines hint{"*** Data loading soak test: nothing prints while head power is off: clear \"Scanning Doc\", "
                     "press \"Abort\" and then \"Start Job\" on the Job page (which powers the heads), then check "
                     "\"Scanning Doc\" again"};
    for (int start = 0; start < 2; ++start) {
        StartRunning();
        EXPECT_EQ(TakeLogTexts(), hint);
        Step();
        Step();
        EXPECT_TRUE(TakeLogTexts().empty());
        Step(false);
    }
    status_.headPower = 2;
    StartRunning();
    EXPECT_TRUE(TakeLogTexts().empty());
}

TEST_F(DataLoadingSoakTest, AStartJobThatFailsIsSentAgainAtTheNextStep)
{
    ASSERT_EQ(Step(), Lines{"JixAbort"});
    engine_->ScriptSends({RVAL_FULL});
    EXPECT_EQ(Step(), Lines{kStartJob});
    EXPECT_EQ(soak_.CurrentState(), Soak::State::Starting);
    EXPECT_EQ(Step(), Lines{kStartJob});
    EXPECT_EQ(soak_.CurrentState(), Soak::State::Running);
}

TEST_F(DataLoadingSoakTest, ReadyPrinterRestartsAtTheNextStep)
{
    StartRunning();
    status_.printerState = PS_READY;
    EXPECT_EQ(Step(), Fed(DocumentPair({{1, 1}, {1, 2}})));  // this step still streams
    EXPECT_EQ(soak_.CurrentState(), Soak::State::Aborting);
    status_.printerState = PS_PRINTING;
    EXPECT_EQ(Step(), Lines{"JixAbort"});
    EXPECT_EQ(Step(), Lines{kStartJob});
}

TEST_F(DataLoadingSoakTest, NothingIsSentWithoutAPrinterStatus)
{
    ASSERT_EQ(Step(), Lines{"JixAbort"});
    EXPECT_EQ(Step(true, true, false), Lines{});
    EXPECT_EQ(Step(), Lines{kStartJob});
    EXPECT_EQ(Step(true, true, false), Lines{});
}

TEST_F(DataLoadingSoakTest, CheckingWhileDisconnectedDoesNotAbort)
{
    EXPECT_EQ(Step(true, false), Lines{});
    EXPECT_EQ(soak_.CurrentState(), Soak::State::Starting);
}

struct ClearCase {
    const char* name;
    std::vector<JixResult> sends;  // answers while running, before the box is cleared
    bool aborts;
};

void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

class SoakClearTest : public DataLoadingSoakTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(SoakClearTest, ClearingAbortsOnceOnlyWithADocumentHalfSent)
{
    StartRunning();
    for (JixResult r : GetParam().sends)
        engine_->ScriptSends({r});
    Step();
    EXPECT_EQ(Step(false), GetParam().aborts ? Lines{"JixAbort"} : Lines{});
    EXPECT_EQ(soak_.CurrentState(), Soak::State::Off);
    EXPECT_EQ(Step(false), Lines{});
    // Checked again: an abort first, then a fresh job.
    EXPECT_EQ(Step(), Lines{"JixAbort"});
    EXPECT_EQ(Step(), Lines{kStartJob});
}

INSTANTIATE_TEST_SUITE_P(Clear, SoakClearTest,
                         ::testing::Values(ClearCase{"HalfSent", {RVAL_OK, RVAL_FULL}, true},
                                           ClearCase{"EndSentNextNotStarted", {}, false},
                                           ClearCase{"ReverseStartedOnly",
                                                     {RVAL_OK, RVAL_OK, RVAL_OK, RVAL_OK, RVAL_OK, RVAL_FULL},
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataLoadingSoakTest, TheSendLoopEndsWithItsTimeSlice)
{
    Soak::Limits limits = TestLimits();
    limits.sendSlice = std::chrono::milliseconds(0);  // spent by the first command sent
    soak_ = Soak(limits);
    StartRunning();
    EXPECT_EQ(Step(), Lines{kScanFwd});
    EXPECT_EQ(Step(), Lines{HeadData(1, 1)});
    EXPECT_EQ(Step(), Lines{HeadData(1, 2)});
    EXPECT_EQ(Step(), Lines{kEndDoc});
}

TEST_F(DataLoadingSoakTest, BusyWaitsAreBounded)
{
    Soak::Limits limits;
    limits.idleWait = std::chrono::milliseconds(40);
    limits.idlePoll = std::chrono::milliseconds(5);
    Soak soak(limits);
    engine_->busy = 1;
    soak.Step(true, true, &status_);  // the abort: an engine that stays busy does not hold the step
    const auto calls = engine_->Calls();
    EXPECT_GE(std::count(calls.begin(), calls.end(), "JixIsBusy"), 1);
    soak.Step(true, true, &status_);  // the start job: the same
    EXPECT_EQ(soak.CurrentState(), Soak::State::Running);
}

}  // namespace
