// The simulated engine's print lanes: bounded queues, the order of
// commands, refused buffers, completed document ids, repeats and counters.
#include <gtest/gtest.h>

#include <ostream>

#include <QString>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "SimTestSupport.h"

using namespace simtest;

namespace {

// These tests feed commands to the simulated engine's print lanes and check what each send
// answers, then what the status records, engine messages and log report once the engine has
// worked. A send is checked when it is made, while a lane's worker takes queued commands and
// prints them afterwards. Tests that depend on timing therefore move the manual clock with
// AdvanceSettled, and others wait until the engine is settled or idle before they read results.
// Each lane carries its own open job and document, so the order in which a test sends its commands
// decides whether they are accepted.
class SimLaneTest : public SimFixture {};

// Document 1 must be in the worker's hands before the queue is filled, or its own commands would
// still count against the limit of 4. Documents 2 and 3 then bring two commands each, which fills
// the queue exactly, so the next StartFdoc is refused.
TEST_F(SimLaneTest, AFullQueueAnswersFullUntilTheWorkerMakesRoom)
{
    SimConfig config = TestConfig();
    config.queueCommands = 4;
    InstallPowered(config);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(1)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    // The worker holds the first document while its print time runs.
    ASSERT_TRUE(engine_->WaitUntilSettled());
    for (uint32_t id = 2; id < 4; ++id) {
        ASSERT_EQ(Lane(StartFdoc(id)), RVAL_OK);
        ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    }
    EXPECT_EQ(engine_->LaneStatus(1).queuedCommands, 4u);
    EXPECT_EQ(Lane(StartFdoc(4)), RVAL_FULL);
    EXPECT_EQ(Lane(StartFdoc(4)), RVAL_FULL);  // and again: nothing was taken
    // The first 10 ms are the engine's start-up and the next 100 ms the print time of document 1.
    // Only then does the worker return to the queue and free places, so a shorter advance would
    // leave it full.
    AdvanceSettled(10 + 100);                   // document 1 done, the worker takes more
    EXPECT_EQ(Lane(StartFdoc(4)), RVAL_OK);
    EXPECT_LE(engine_->LaneStatus(1).queuedCommands, 4u);
}

// The image of 32768 pixels takes 4096 bytes a row, and 64 rows make 256 KiB against a capacity of
// 64 KiB. It is refused while StartFdoc(2) is still waiting, but accepted later from an empty
// queue. Without that exception a sender that retries on RVAL_FULL would never get such an image
// through.
TEST_F(SimLaneTest, ByteCapacityBoundsTheQueueButAnEmptyQueueTakesAnyCommand)
{
    SimConfig config = TestConfig();
    config.queueBytes = 64 * 1024;
    InstallPowered(config);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(1)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    ASSERT_TRUE(engine_->WaitUntilSettled());
    ASSERT_EQ(Lane(StartFdoc(2)), RVAL_OK);
    const Words big = Image(1, 32 * 1024, 64);  // 256 KiB, four times the capacity
    EXPECT_EQ(Lane(big), RVAL_FULL);
    const Words fits = Image(1, 32 * 100, 40);  // 16 KiB
    EXPECT_EQ(Lane(fits), RVAL_OK);
    EXPECT_LE(engine_->LaneStatus(1).queuedBytes, config.queueBytes);
    // Once the queue has drained, the big image goes in on its own.
    AdvanceSettled(10 + 100);
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    // Document 2 was never ended, so the image still falls inside an open document and the order
    // check has nothing against it. What this line tests is the size rule alone.
    EXPECT_EQ(Lane(big), RVAL_OK);
}

// One row of the order table: the commands that bring the lane into a state, the command under
// test and the answer it must get. In dataPaths bit 0x1 admits FIFO documents and bit 0x2 preload
// documents. The default 0x3 admits both, so a row sets a mask only when the data path itself is
// the subject.
struct OrderCase {
    const char* name;
    std::vector<Words> before;  // accepted first
    Words command;
    JixResult expected;
    // A command the open job does not take: the engine's message (else a
    // refusal is the library's).
    const char* engineMessage = nullptr;
    uint32_t dataPaths = 0x3;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class SimOrderTest : public SimFixture, public ::testing::WithParamInterface<OrderCase> {};

// Two kinds of refusal are told apart. With an engineMessage, the engine must have reported
// exactly that one line since the messages were cleared. A plain RVAL_BADSEQ row instead looks for
// a refusal of lane 1 at the start of the last log line. Rows that expect RVAL_OK check only the
// answer.
TEST_P(SimOrderTest, CommandsMustComeInJobAndDocumentOrder)
{
    SimConfig config = TestConfig();
    config.dataPathMask = GetParam().dataPaths;
    InstallConnected(config, false, 0.0);
    for (const auto& w : GetParam().before)
        ASSERT_EQ(Lane(w), RVAL_OK) << CommandName(w[0]);
    // The worker reports what it took ("job ... started"); let it finish
    // before the messages are cleared, so only the refusal is left to see.
    ASSERT_TRUE(engine_->WaitUntilSettled());
    EngineMessages();
    EXPECT_EQ(Lane(GetParam().command), GetParam().expected);
    if (GetParam().engineMessage != nullptr) {
        EXPECT_EQ(EngineMessages(), std::vector<std::string>{GetParam().engineMessage});
    } else if (GetParam().expected == RVAL_BADSEQ) {
        const auto log = LogMessages();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().rfind("*** lane 1 refused", 0), 0u) << log.back();
    }
}

// These shared commands are well formed, so a refusal in the table comes from the order or the job
// type and not from their contents. In kBigImage, for example, 64 pixels need 2 words a row, and
// the stated height of 2 rows matches the 4 data words.
const Words kImage = Image(1, 32, 2);
const Words kRepeat3 = Cmd(PCMD_REPEAT_START, {3});
const Words kRepeatEnd = Cmd(PCMD_REPEAT_END);
const Words kCardPrint = Cmd(PCMD_CARD_PRINT, {1, 1, 0, 100, 0});
const Words kBigImage = Cmd(PCMD_BIGIMAGE, {1, 0, 0, 64, 2}, 4);
const Words kStatic = Cmd(PCMD_DMM_STATIC, {5, 0, 640});
const Words kStaticImage = Cmd(PCMD_DMM_STATICIMAGE, {5, 1, 0, 32}, 2);
const Words kScan = Cmd(PCMD_STARTSCAN, {0});

// The first rows cover nesting of jobs, repeats and documents, the next ones what each job type
// takes, and the last three the data path mask. Most refusals have an accepted counterpart, such
// as kImage outside and inside a document. The row names become test names, so they must be unique
// and hold only characters that googletest allows.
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
        OrderCase{"NewJobAfterTheEnd", {StartJob(), EndJob()}, StartJob(), RVAL_OK},
        // What each job type takes.
        OrderCase{"BigImageInAFifoDocument", {StartJob(), StartFdoc(1)}, kBigImage, RVAL_OK},
        OrderCase{"PreloadInAFifoJob", {StartJob()}, StartPdoc(2), RVAL_BADSEQ,
                  "*** lane 1 refused PCMD_STARTPDOC: a FIFO job takes no preload documents"},
        OrderCase{"ScanInAFifoJob", {StartJob()}, kScan, RVAL_BADSEQ,
                  "*** lane 1 refused PCMD_STARTSCAN: a FIFO job takes no scan documents"},
        OrderCase{"FifoInAPreloadJob", {StartJob(JT_PRELOAD)}, StartFdoc(1), RVAL_BADSEQ,
                  "*** lane 1 refused PCMD_STARTFDOC: a preload job takes no FIFO documents"},
        OrderCase{"RepeatInAPreloadJob", {StartJob(JT_PRELOAD)}, kRepeat3, RVAL_BADSEQ,
                  "*** lane 1 refused PCMD_REPEAT_START: a preload job takes no repeats (they repeat FIFO documents)"},
        OrderCase{"PreloadInAPreloadJob", {StartJob(JT_PRELOAD)}, StartPdoc(2), RVAL_OK},
        OrderCase{"FifoInAScanJob", {StartJob(JT_SCAN)}, StartFdoc(1), RVAL_BADSEQ,
                  "*** lane 1 refused PCMD_STARTFDOC: a scan job takes no FIFO documents"},
        OrderCase{"ScanInAScanJob", {StartJob(JT_SCAN)}, kScan, RVAL_OK},
        OrderCase{"FifoInAMixedJob", {StartJob(JT_MIXED)}, StartFdoc(1), RVAL_OK},
        OrderCase{"PreloadInAMixedJob", {StartJob(JT_MIXED)}, StartPdoc(2), RVAL_OK},
        OrderCase{"ScanInAMixedJob", {StartJob(JT_MIXED)}, kScan, RVAL_BADSEQ,
                  "*** lane 1 refused PCMD_STARTSCAN: a mixed job takes no scan documents"},
        OrderCase{"StaticInAMixedDocument", {StartJob(JT_MIXED), StartFdoc(1)}, kStatic, RVAL_OK},
        OrderCase{"StaticInAFifoDocument", {StartJob(), StartFdoc(1)}, kStatic, RVAL_BADSEQ,
                  "*** lane 1 refused PCMD_DMM_STATIC: a FIFO job takes no mixed-mode commands"},
        OrderCase{"StaticImageInAMixedJob", {StartJob(JT_MIXED)}, kStaticImage, RVAL_OK},
        OrderCase{"StaticImageInAFifoJob", {StartJob()}, kStaticImage, RVAL_BADSEQ,
                  "*** lane 1 refused PCMD_DMM_STATICIMAGE: a FIFO job takes no mixed-mode commands"},
        OrderCase{"StaticImageOutsideAJob", {}, kStaticImage, RVAL_BADSEQ,
                  "*** lane 1 refused PCMD_DMM_STATICIMAGE: PCMD_DMM_STATICIMAGE belongs to a mixed job; no job is "
                  "started"},
        // What the data path takes.
        OrderCase{"FifoWithoutTheFifoPath", {StartJob()}, StartFdoc(1), RVAL_BADSEQ,
                  "*** lane 1 refused PCMD_STARTFDOC: the data path takes no FIFO documents (data path mask 0x2)",
                  0x2},
        OrderCase{"PreloadWithoutThePreloadPath", {StartJob(JT_MIXED)}, StartPdoc(1), RVAL_BADSEQ,
                  "*** lane 1 refused PCMD_STARTPDOC: the data path takes no preload documents (data path mask 0x1)",
                  0x1},
        OrderCase{"FifoOnTheFifoPath", {StartJob(JT_MIXED)}, StartFdoc(1), RVAL_OK, nullptr, 0x1}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected answer separates contents that do not fit the command, RVAL_BADPARAM, from a size
// beyond what the engine takes, RVAL_CMD_TOO_BIG.
struct MalformedCase {
    const char* name;
    Words command;
    JixResult expected;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class SimMalformedTest : public SimFixture, public ::testing::WithParamInterface<MalformedCase> {};

// A job and a document are opened first, so that image and card commands stand where they are
// allowed and only their contents can be refused. Each buffer goes through both send functions,
// which must give the same answer. The EndDoc at the end proves that the document stayed open, so
// a refused buffer leaves the lane's state alone.
TEST_P(SimMalformedTest, BuffersThatDoNotHoldTogetherAreRefused)
{
    SimConfig config = TestConfig();
    // The limit of 1048576 bytes is set low so that the row with 300000 data words, about 1.2
    // million bytes, exceeds it without a huge allocation.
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

// Image data must fill whole rows of 32-bit words. A width of 33 pixels needs 2 words a row, so 3
// data words make one and a half rows and are refused. A big image also states its height: 2 words
// at 32 pixels wide are 2 rows, which contradicts the 3 it claims.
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

// The job command is valid throughout, so each refusal with it comes from the lane options:
// missing, with a first field of 4, or naming a lane that does not exist. Lanes count from 1,
// which makes 0 as wrong as 2 here. A null buffer is refused by both send functions, even with
// good options.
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

// Both lanes print the ids 1000 to 1002, which shows why a mark is needed: ids from lane 2 come
// back with 0x01000000 added, so 1000 becomes 0x01000000 | 1000. A caller that matches ids must
// allow for this bit or it will miss every document of the second lane.
TEST_F(SimLaneTest, CompletedIdsAreReportedOnceWithTheLaneMarked)
{
    SimConfig config = TestConfig();
    config.jobLanes = 2;
    InstallPowered(config, false, 0.0);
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

    // The two lanes finish independently, so the order in which their ids arrive is not fixed.
    // Sorting makes the comparison stable and puts the unmarked ids of lane 1 first.
    std::vector<uint32_t> ids = CollectIds(6);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{1000, 1001, 1002, 0x01000000 | 1000, 0x01000000 | 1001, 0x01000000 | 1002}));
    EXPECT_EQ(JixGetPrinterStatus()->completedDocCount, 0u);  // each id only once
    const PrinterStatus* s = JixGetPrinterStatus();
    // Each lane has its own print counter, whereas fifoDocsSent adds up both lanes: 3 and 3 give
    // 6.
    EXPECT_EQ(s->printCount1, 3);
    EXPECT_EQ(s->printCount2, 3);
    EXPECT_EQ(s->fifoDocsSent, 6);
}

// One status record has room for 64 completed ids. Of 100 documents the first read returns ids 1
// to 64 and the second the remaining 36, so the last one, 100, stands at index 35. Ids that do not
// fit are kept for the next read and stay in order.
TEST_F(SimLaneTest, MoreThan64IdsArriveOverSeveralRecords)
{
    InstallPowered(TestConfig(), false, 0.0);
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

// A repeat multiplies what is printed, not what is sent. Document 1500 prints three times and
// reports its id each time, and with 1501 that gives 4 prints and 4 ids. fifoDocsSent still counts
// 2, so it cannot be compared directly with the print counter.
TEST_F(SimLaneTest, RepeatPrintsTheEnclosedDocumentTheGivenNumberOfTimes)
{
    InstallPowered(TestConfig(), false, 0.0);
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

// The number given to StartPdoc is the count of copies, here 5 and then 2, which makes the 7
// prints of the loop at 100 ms each. totalCopies and copiesToGo describe only the document being
// printed, while documentsToGo counts a document until its last copy is done.
TEST_F(SimLaneTest, CountersFollowPreloadCopiesAndDocumentsToGo)
{
    InstallPowered();
    ASSERT_EQ(Lane(StartJob(JT_PRELOAD)), RVAL_OK);
    ASSERT_EQ(Lane(StartPdoc(5)), RVAL_OK);
    ASSERT_EQ(Lane(Image(1, 64, 4)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    ASSERT_EQ(Lane(StartPdoc(2)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);

    AdvanceSettled(10);  // the start-up: the first copy is under way
    const PrinterStatus* s = JixGetPrinterStatus();
    EXPECT_EQ(s->preloadDocsSent, 2);
    EXPECT_EQ(s->documentsToGo, 2);
    EXPECT_EQ(s->totalCopies, 5);
    EXPECT_EQ(s->copiesToGo, 5);
    EXPECT_EQ(s->currentDocument, 1);  // preload documents are numbered by the lane

    for (int copy = 1; copy <= 7; ++copy) {
        AdvanceSettled(100);
        EXPECT_EQ(JixGetPrinterStatus()->printCount1, copy);
        // After two of five copies 3 are left, and documentsToGo is still 2 because the first
        // document is not finished.
        if (copy == 2) {
            s = JixGetPrinterStatus();
            EXPECT_EQ(s->copiesToGo, 3);
            EXPECT_EQ(s->documentsToGo, 2);
        }
    }
    s = JixGetPrinterStatus();
    EXPECT_EQ(s->documentsToGo, 0);
    // The second document was the last one printed, so its 2 copies remain as the total even
    // though none are left to go.
    EXPECT_EQ(s->totalCopies, 2);
    EXPECT_EQ(s->copiesToGo, 0);
    EXPECT_EQ(s->completedDocCount, 0u);  // preload documents carry no id
}

// Halting lane 1 drops its job together with document 10, whose id never appears. Lane 2 keeps its
// job and takes document 21 without a new start. The advance covers the start-up and two print
// times of 100 ms, enough for documents 20 and 21.
TEST_F(SimLaneTest, HaltEmptiesOneLaneOnly)
{
    SimConfig config = TestConfig();
    config.jobLanes = 2;
    InstallPowered(config);
    for (uint32_t lane : {1u, 2u}) {
        ASSERT_EQ(Lane(StartJob(), lane), RVAL_OK);
        SendFdoc(10 * lane, lane);
    }
    ASSERT_EQ(JixHaltPrintLane(1), RVAL_OK);
    EXPECT_EQ(Lane(StartFdoc(11), 1), RVAL_BADSEQ);  // the job on lane 1 is gone
    EXPECT_EQ(Lane(StartJob(), 1), RVAL_OK);         // and a new one may start at once
    SendFdoc(21, 2);
    AdvanceSettled(10 + 200);
    EXPECT_EQ(TakeIds(), (std::vector<uint32_t>{0x01000000 | 20, 0x01000000 | 21}));
}

// A static image sent with JixSendCommand belongs to the mixed job on
// lane 1, as the static images the mixed-mode dialog writes.
TEST_F(SimLaneTest, StaticImagesGoToTheMixedJobOfTheFirstLane)
{
    InstallConnected(TestConfig(), false, 0.0);
    const Words image = Cmd(PCMD_DMM_STATICIMAGE, {5, 1, 0, 32}, 2);
    // The same buffer is sent before and after the job starts. The refusal comes first, so the
    // later success can only be due to the mixed job opened on lane 1.
    EXPECT_EQ(JixSendCommand(image.data()), RVAL_BADSEQ);
    ASSERT_EQ(Lane(StartJob(JT_MIXED)), RVAL_OK);
    ASSERT_EQ(JixSendCommand(image.data()), RVAL_OK);
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    const auto messages = EngineMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "static image 5 stored (32x2)"), messages.end());
}

// Only a document of the right kind prints from a file: a preload PDF is
// refused in a FIFO job like any preload document.
TEST_F(SimLaneTest, FileDocumentsFollowTheJobType)
{
    InstallConnected(TestConfig(), false, 0.0);
    const std::u16string pdf = (QString(PROBIX_FIXTURES) + "/sample-1page.pdf").toStdU16String();
    Words preload = Cmd(PCMD_FILEDOC, {}, 32);
    preload[6] = 1;
    preload[12] = 16;
    preload[14] = 2;
    // The two buffers differ only in word 12: with 16 the file counts as a preload document and
    // with 0 as a FIFO document. Each job type must accept one and refuse the other, and the first
    // job has to end before the second can start on the same lane.
    Words fifo = preload;
    fifo[12] = 0;
    const LaneOptions lane = MakeLaneOptions(1);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    EXPECT_EQ(JixSendLaneFile(preload.data(), pdf.c_str(), 0, &lane), RVAL_BADSEQ);
    EXPECT_EQ(JixSendLaneFile(fifo.data(), pdf.c_str(), 0, &lane), RVAL_OK);
    ASSERT_EQ(Lane(EndJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartJob(JT_PRELOAD)), RVAL_OK);
    EXPECT_EQ(JixSendLaneFile(fifo.data(), pdf.c_str(), 0, &lane), RVAL_BADSEQ);
    EXPECT_EQ(JixSendLaneFile(preload.data(), pdf.c_str(), 0, &lane), RVAL_OK);
    const auto messages = EngineMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "*** lane 1 refused PCMD_FILEDOC: a FIFO job takes no preload documents"),
              messages.end());
}

// JixSendCommand names no lane, so the test proves the destination indirectly: a second StartJob
// sent to lane 1 is refused because the job is already open there. The temporary buffers live
// until the end of each full expression, which is long enough for the call.
TEST_F(SimLaneTest, JobCommandsSentWithSendCommandGoToTheFirstLane)
{
    InstallPowered(TestConfig(), false, 0.0);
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
    // Two senders bring 400 documents of three commands each, 1200 in all, through 16 places. The
    // small queue makes them likely to meet RVAL_FULL while the readers are running.
    config.queueCommands = 16;
    InstallPowered(config, false, 0.0);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            // The loop ends only when stop is set, which has to happen before these threads are
            // joined. A pass counts as a read only if both status pointers were returned.
            while (!stop) {
                const PrinterStatus* s = JixGetPrinterStatus();
                const HeadStatus* h = JixGetHeadStatus(1, 1);
                if (s != nullptr && h != nullptr)
                    ++reads;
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
                // The lock is held for a whole document, including the retries on a full queue. If
                // it were released between commands, the other sender could put its StartFdoc
                // inside this document and be refused with RVAL_BADSEQ. Retrying under the lock is
                // possible because the worker empties the queue without needing it.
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
    // The readers must have overlapped the senders at least once each way
    // before they are told to stop; on a busy machine they may start late.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The deadline uses the real steady clock, since the engine's manual clock does not move by
    // itself. It keeps the test from hanging if the readers never count a pass.
    while (reads.load() < 2 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(JixGetPrinterStatus()->printCount1, 400);
    EXPECT_GT(reads.load(), 0u);
}

}  // namespace
