// The simulated engine's print lanes: bounded queues, the order of
// commands, refused buffers, completed document ids, repeats and counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "SimTestSupport.h"

using namespace simtest;

namespace {

class SimLaneTest : public SimFixture {};

TEST_F(SimLaneTest, AFullQueueAnswersFullUntilTheWorkerMakesRoom)
{
    SimConfig config = TestConfig();
    config.queueCommands = 4;
    InstallConnected(config);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(1)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    // The worker holds the first document while its print time runs.
    ASSERT_TRUE(WaitUntil([] { return State() == PS_PRINTING; }));
    for (uint32_t id = 2; id < 4; ++id) {
        ASSERT_EQ(Lane(StartFdoc(id)), RVAL_OK);
        ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    }
    EXPECT_EQ(engine_->LaneStatus(1).queuedCommands, 4u);
    EXPECT_EQ(Lane(StartFdoc(4)), RVAL_FULL);
    EXPECT_EQ(Lane(StartFdoc(4)), RVAL_FULL);  // and again: nothing was taken
    Advance(100);                               // document 1 done, the worker takes more
    ASSERT_TRUE(WaitUntil([] { return Lane(StartFdoc(4)) == RVAL_OK; }));
    EXPECT_LE(engine_->LaneStatus(1).queuedCommands, 4u);
}

TEST_F(SimLaneTest, ByteCapacityBoundsTheQueueButAnEmptyQueueTakesAnyCommand)
{
    SimConfig config = TestConfig();
    config.queueBytes = 64 * 1024;
    InstallConnected(config);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(1)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    ASSERT_TRUE(WaitUntil([] { return State() == PS_PRINTING; }));
    ASSERT_EQ(Lane(StartFdoc(2)), RVAL_OK);
    const Words big = Image(1, 32 * 1024, 64);  // 256 KiB, four times the capacity
    EXPECT_EQ(Lane(big), RVAL_FULL);
    const Words fits = Image(1, 32 * 100, 40);  // 16 KiB
    EXPECT_EQ(Lane(fits), RVAL_OK);
    EXPECT_LE(engine_->LaneStatus(1).queuedBytes, config.queueBytes);
    // Once the queue has drained, the big image goes in on its own.
    Advance(100);
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(Lane(big), RVAL_OK);
}

struct OrderCase {
    const char* name;
    std::vector<Words> before;  // accepted first
    Words command;
    JixResult expected;
};

class SimOrderTest : public SimFixture, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(SimOrderTest, CommandsMustComeInJobAndDocumentOrder)
{
    InstallConnected(TestConfig(), false, 0.0);
    for (const auto& w : GetParam().before)
        ASSERT_EQ(Lane(w), RVAL_OK) << CommandName(w[0]);
    EXPECT_EQ(Lane(GetParam().command), GetParam().expected);
    if (GetParam().expected == RVAL_BADSEQ) {
        const auto log = LogMessages();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().rfind("*** lane 1 refused", 0), 0u) << log.back();
    }
}

const Words kImage = Image(1, 32, 2);
const Words kRepeat3 = Cmd(PCMD_REPEAT_START, {3});
const Words kRepeatEnd = Cmd(PCMD_REPEAT_END);
const Words kCardPrint = Cmd(PCMD_CARD_PRINT, {1, 1, 0, 100, 0});

INSTANTIATE_TEST_SUITE_P(
    Rows, SimOrderTest,
    ::testing::Values(
        OrderCase{"DocumentOutsideAJob", {}, StartFdoc(1), RVAL_BADSEQ},
        OrderCase{"PreloadOutsideAJob", {}, StartPdoc(2), RVAL_BADSEQ},
        OrderCase{"ImageOutsideADocument", {StartJob()}, kImage, RVAL_BADSEQ},
        OrderCase{"CardPrintOutsideADocument", {StartJob()}, kCardPrint, RVAL_BADSEQ},
        OrderCase{"EndDocWithoutDocument", {StartJob()}, EndDoc(), RVAL_BADSEQ},
        OrderCase{"SecondStartJob", {StartJob()}, StartJob(), RVAL_BADSEQ},
        OrderCase{"DocumentInsideADocument", {StartJob(), StartFdoc(1)}, StartFdoc(2), RVAL_BADSEQ},
        OrderCase{"EndJobInsideADocument", {StartJob(), StartFdoc(1)}, EndJob(), RVAL_BADSEQ},
        OrderCase{"EndJobWithoutJob", {}, EndJob(), RVAL_BADSEQ},
        OrderCase{"EndJobInsideARepeat", {StartJob(), kRepeat3}, EndJob(), RVAL_BADSEQ},
        OrderCase{"NestedRepeat", {StartJob(), kRepeat3}, kRepeat3, RVAL_BADSEQ},
        OrderCase{"RepeatEndWithoutRepeat", {StartJob()}, kRepeatEnd, RVAL_BADSEQ},
        OrderCase{"RepeatEndInsideADocument", {StartJob(), kRepeat3, StartFdoc(1)}, kRepeatEnd, RVAL_BADSEQ},
        OrderCase{"ImageInsideADocument", {StartJob(), StartFdoc(1)}, kImage, RVAL_OK},
        OrderCase{"CardPrintInsideADocument", {StartJob(), StartFdoc(1)}, kCardPrint, RVAL_OK},
        OrderCase{"RepeatAroundADocument", {StartJob(), kRepeat3, StartFdoc(1), EndDoc()}, kRepeatEnd, RVAL_OK},
        OrderCase{"SortAnyTime", {}, Cmd(PCMD_SORT, {1, 2}), RVAL_OK},
        OrderCase{"NewJobAfterTheEnd", {StartJob(), EndJob()}, StartJob(), RVAL_OK}),
    [](const auto& info) { return std::string(info.param.name); });

struct MalformedCase {
    const char* name;
    Words command;
    JixResult expected;
};

class SimMalformedTest : public SimFixture, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(SimMalformedTest, BuffersThatDoNotHoldTogetherAreRefused)
{
    SimConfig config = TestConfig();
    config.maxCommandBytes = 1 << 20;
    InstallConnected(config, false, 0.0);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(1)), RVAL_OK);
    EXPECT_EQ(Lane(GetParam().command), GetParam().expected);
    EXPECT_EQ(JixSendCommand(GetParam().command.data()), GetParam().expected);
    const auto log = LogMessages();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("refused"), std::string::npos) << log.back();
    // The lane goes on as before.
    EXPECT_EQ(Lane(EndDoc()), RVAL_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SimMalformedTest,
    ::testing::Values(
        MalformedCase{"UnknownIdentifier", Cmd(0x7A5535FF, {1}), RVAL_BADPARAM},
        MalformedCase{"NotACommand", Cmd(0x12345678, {}), RVAL_BADPARAM},
        MalformedCase{"StartFdocWithTwoWords", Cmd(PCMD_STARTFDOC, {1, 2}), RVAL_BADPARAM},
        MalformedCase{"EndDocWithAWord", Cmd(PCMD_ENDDOC, {0}), RVAL_BADPARAM},
        MalformedCase{"ImageWithoutParameters", Cmd(PCMD_IMAGE, {1, 0}), RVAL_BADPARAM},
        MalformedCase{"ImageOfWidthZero", Cmd(PCMD_IMAGE, {1, 0, 0, 0}, 4), RVAL_BADPARAM},
        MalformedCase{"ImageWithoutRows", Cmd(PCMD_IMAGE, {1, 0, 0, 64}), RVAL_BADPARAM},
        MalformedCase{"ImageWithAPartialRow", Cmd(PCMD_IMAGE, {1, 0, 0, 33}, 3), RVAL_BADPARAM},
        MalformedCase{"ImageOnPlaneZero", Cmd(PCMD_IMAGE, {0, 0, 0, 32}, 1), RVAL_BADPARAM},
        MalformedCase{"ImageOnPlaneFive", Cmd(PCMD_IMAGE, {5, 0, 0, 32}, 1), RVAL_BADPARAM},
        MalformedCase{"BigImageHeightMismatch", Cmd(PCMD_BIGIMAGE, {1, 0, 0, 32, 3}, 2), RVAL_BADPARAM},
        MalformedCase{"CardPrintOnPccThree", Cmd(PCMD_CARD_PRINT, {3, 1, 0, 10, 0}), RVAL_BADPARAM},
        MalformedCase{"CardPrintOnHeadNine", Cmd(PCMD_CARD_PRINT, {1, 9, 0, 10, 0}), RVAL_BADPARAM},
        MalformedCase{"HeadImageOnPccZero", Cmd(PCMD_HEADIMAGE, {0, 1, 0}, 4), RVAL_BADPARAM},
        MalformedCase{"RepeatZeroTimes", Cmd(PCMD_REPEAT_START, {0}), RVAL_BADPARAM},
        MalformedCase{"SortOutputSix", Cmd(PCMD_SORT, {1, 6}), RVAL_BADPARAM},
        MalformedCase{"PreloadWithNoCopies", Cmd(PCMD_STARTPDOC, {0}), RVAL_BADPARAM},
        MalformedCase{"FileImageWithoutPath", Cmd(PCMD_FILEIMAGE, {0x00010001, 0, 0, 0, 0}), RVAL_BADPARAM},
        MalformedCase{"FileDocWithoutPath", Cmd(PCMD_FILEDOC, {}, 32), RVAL_BADPARAM},
        MalformedCase{"LargerThanTheEngineTakes", Cmd(PCMD_IMAGE, {1, 0, 0, 32}, 300000), RVAL_CMD_TOO_BIG},
        // Word 1 claims nearly 16 GiB: refused from the header, never read.
        MalformedCase{"ImpossibleWordCount", Words{PCMD_IMAGE, 0xFFFFFFFF, 1, 0, 0, 32}, RVAL_CMD_TOO_BIG}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimLaneTest, LaneOptionsAndBuffersAreChecked)
{
    InstallConnected();
    const Words job = StartJob();
    EXPECT_EQ(JixSendLaneCommand(nullptr, nullptr), RVAL_BADPARAM);
    EXPECT_EQ(JixSendLaneCommand(job.data(), nullptr), RVAL_BADPARAM);
    const LaneOptions badSize{4, 1};
    EXPECT_EQ(JixSendLaneCommand(job.data(), &badSize), RVAL_BADPARAM);
    EXPECT_EQ(Lane(job, 2), RVAL_BADPARAM);  // a single-lane system
    EXPECT_EQ(Lane(job, 0), RVAL_BADPARAM);
    const LaneOptions one = MakeLaneOptions(1);
    EXPECT_EQ(JixSendLaneCommand(nullptr, &one), RVAL_BADPARAM);
    EXPECT_EQ(JixSendCommand(nullptr), RVAL_BADPARAM);
    EXPECT_EQ(JixHaltPrintLane(2), RVAL_BADPARAM);
}

TEST_F(SimLaneTest, CompletedIdsAreReportedOnceWithTheLaneMarked)
{
    SimConfig config = TestConfig();
    config.jobLanes = 2;
    InstallConnected(config, false, 0.0);
    EXPECT_EQ(JixGetPrinterConfig()->jobLaneCount, 2);
    for (uint32_t lane : {1u, 2u}) {
        ASSERT_EQ(Lane(StartJob(), lane), RVAL_OK);
        for (uint32_t id = 1000; id < 1003; ++id) {
            ASSERT_EQ(Lane(StartFdoc(id), lane), RVAL_OK);
            ASSERT_EQ(Lane(Image(lane, 32, 1), lane), RVAL_OK);
            ASSERT_EQ(Lane(EndDoc(), lane), RVAL_OK);
        }
    }
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    // A status query reports no ids: they stay for JixGetPrinterStatus.
    PrinterStatus queried{};
    ASSERT_EQ(JixQueryStatus(0, STATUS_PRINTER, &queried, sizeof queried), RVAL_OK);
    EXPECT_EQ(queried.completedDocCount, 0u);

    std::vector<uint32_t> ids = CollectIds(6);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{1000, 1001, 1002, 0x01000000 | 1000, 0x01000000 | 1001, 0x01000000 | 1002}));
    EXPECT_EQ(JixGetPrinterStatus()->completedDocCount, 0u);  // each id only once
    const PrinterStatus* s = JixGetPrinterStatus();
    EXPECT_EQ(s->printCount1, 3);
    EXPECT_EQ(s->printCount2, 3);
    EXPECT_EQ(s->fifoDocsSent, 6);
}

TEST_F(SimLaneTest, MoreThan64IdsArriveOverSeveralRecords)
{
    InstallConnected(TestConfig(), false, 0.0);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    for (uint32_t id = 1; id <= 100; ++id) {
        ASSERT_EQ(Lane(StartFdoc(id)), RVAL_OK);
        ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    }
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    const PrinterStatus* first = JixGetPrinterStatus();
    EXPECT_EQ(first->completedDocCount, 64u);
    EXPECT_EQ(first->completedDocIds[0], 1u);
    EXPECT_EQ(first->completedDocIds[63], 64u);
    const PrinterStatus* second = JixGetPrinterStatus();
    EXPECT_EQ(second->completedDocCount, 36u);
    EXPECT_EQ(second->completedDocIds[35], 100u);
}

TEST_F(SimLaneTest, RepeatPrintsTheEnclosedDocumentTheGivenNumberOfTimes)
{
    InstallConnected(TestConfig(), false, 0.0);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(Cmd(PCMD_REPEAT_START, {3})), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(1500)), RVAL_OK);
    ASSERT_EQ(Lane(Cmd(PCMD_CARD_PRINT, {1, 2, 0, 1000, 0})), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    ASSERT_EQ(Lane(Cmd(PCMD_REPEAT_END)), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(1501)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(CollectIds(4), (std::vector<uint32_t>{1500, 1500, 1500, 1501}));
    const PrinterStatus* s = JixGetPrinterStatus();
    EXPECT_EQ(s->printCount1, 4);
    EXPECT_EQ(s->fifoDocsSent, 2);
    EXPECT_EQ(s->documentsToGo, 0);
}

TEST_F(SimLaneTest, CountersFollowPreloadCopiesAndDocumentsToGo)
{
    InstallConnected();
    ASSERT_EQ(Lane(StartJob(JT_PRELOAD)), RVAL_OK);
    ASSERT_EQ(Lane(StartPdoc(5)), RVAL_OK);
    ASSERT_EQ(Lane(Image(1, 64, 4)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    ASSERT_EQ(Lane(StartPdoc(2)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);

    ASSERT_TRUE(WaitUntil([] { return State() == PS_PRINTING; }));
    const PrinterStatus* s = JixGetPrinterStatus();
    EXPECT_EQ(s->preloadDocsSent, 2);
    EXPECT_EQ(s->documentsToGo, 2);
    EXPECT_EQ(s->totalCopies, 5);
    EXPECT_EQ(s->copiesToGo, 5);
    EXPECT_EQ(s->currentDocument, 1);  // preload documents are numbered by the lane

    for (int copy = 1; copy <= 7; ++copy) {
        ASSERT_TRUE(WaitUntil([] { return State() == PS_PRINTING; }));
        Advance(100);
        ASSERT_TRUE(WaitUntil([&] { return JixGetPrinterStatus()->printCount1 == copy; }));
        if (copy == 2) {
            s = JixGetPrinterStatus();
            EXPECT_EQ(s->copiesToGo, 3);
            EXPECT_EQ(s->documentsToGo, 2);
        }
    }
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    s = JixGetPrinterStatus();
    EXPECT_EQ(s->documentsToGo, 0);
    EXPECT_EQ(s->totalCopies, 2);
    EXPECT_EQ(s->copiesToGo, 0);
    EXPECT_EQ(s->completedDocCount, 0u);  // preload documents carry no id
}

TEST_F(SimLaneTest, HaltEmptiesOneLaneOnly)
{
    SimConfig config = TestConfig();
    config.jobLanes = 2;
    InstallConnected(config);
    for (uint32_t lane : {1u, 2u}) {
        ASSERT_EQ(Lane(StartJob(), lane), RVAL_OK);
        ASSERT_EQ(Lane(StartFdoc(10 * lane), lane), RVAL_OK);
        ASSERT_EQ(Lane(EndDoc(), lane), RVAL_OK);
    }
    ASSERT_EQ(JixHaltPrintLane(1), RVAL_OK);
    EXPECT_EQ(Lane(StartFdoc(11), 1), RVAL_BADSEQ);  // the job on lane 1 is gone
    EXPECT_EQ(Lane(StartFdoc(21), 2), RVAL_OK);
    ASSERT_TRUE(WaitUntil([] { return State() == PS_PRINTING; }));
    Advance(100);
    EXPECT_EQ(CollectIds(1), std::vector<uint32_t>{0x01000000 | 20});
}

TEST_F(SimLaneTest, JobCommandsSentWithSendCommandGoToTheFirstLane)
{
    InstallConnected(TestConfig(), false, 0.0);
    ASSERT_EQ(JixSendCommand(StartJob().data()), RVAL_OK);
    ASSERT_EQ(JixSendCommand(StartFdoc(42).data()), RVAL_OK);
    ASSERT_EQ(JixSendCommand(Cmd(PCMD_HEADIMAGE, {1, 2, 0}, 100).data()), RVAL_OK);
    ASSERT_EQ(JixSendCommand(EndDoc().data()), RVAL_OK);
    EXPECT_EQ(Lane(StartJob()), RVAL_BADSEQ);  // the same lane
    EXPECT_EQ(CollectIds(1), std::vector<uint32_t>{42});
}

// Several threads send on one lane and read status at the same time, as the
// print thread, the user-interface thread and the spit thread do.
TEST_F(SimLaneTest, ConcurrentSendersAndReadersOnOneLane)
{
    SimConfig config = TestConfig();
    config.queueCommands = 16;
    InstallConnected(config, false, 0.0);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            while (!stop) {
                const PrinterStatus* s = JixGetPrinterStatus();
                const HeadStatus* h = JixGetHeadStatus(1, 1);
                reads += s->printerState + (h != nullptr ? 1 : 0);
                JixSetSignal(0x0000000B, 1);
                JixQueryStatus(EngineAddress(1), STATUS_CARD, nullptr, 0);
            }
        });
    // Two senders share the lane; each sends whole documents under a lock
    // of its own so that the order of commands holds.
    std::mutex order;
    std::atomic<uint32_t> nextId{1};
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                std::lock_guard guard(order);
                const uint32_t id = nextId++;
                for (const Words& w : {StartFdoc(id), Image(1, 256, 16), EndDoc()})
                    while (Lane(w) == RVAL_FULL) {
                    }
            }
        });
    for (auto& t : senders)
        t.join();
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(60)));
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(JixGetPrinterStatus()->printCount1, 400);
    EXPECT_GT(reads.load(), 0u);
}

}  // namespace
