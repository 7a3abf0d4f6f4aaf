// Card printing, the card write test and the SD soak test on the print
// thread: the exact command words they send, their refusals and clamps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <algorithm>
#include <functional>
#include <vector>

#include "FakeJixBackend.h"
#include "LogTestSupport.h"
#include "base/LogBase.h"
#include "engine/Commands.h"
#include "engine/Printer.h"
#include "job/cards/SdSoakPlan.h"
#include "job/lanes/PrintThread.h"

using namespace std::chrono_literals;
using Words = std::vector<uint32_t>;

namespace {

// Upper bound on each wait in these tests, not a delay: a wait returns as soon as its condition
// holds, and running out shows up as a failed assertion.
constexpr auto kPatience = 30s;

// Notes every lane command and every JixSendCommand (header words only for
// card writes: their payload is megabytes); JixSendCommand answers from a
// script, then RVAL_OK.
class CardRecorder : public FakeJixBackend {
public:
    // The command is recorded first, then the hook runs, then a card print may be held. So when
    // WaitHeld returns true, the held print is already in Lane(). The hook is called without
    // lock_, so it may call back into the print thread, or block, without stopping the recorder's
    // other methods.
    JixResult SendLaneCommand(const uint32_t* buffer, const LaneOptions*) override
    {
        Record(buffer, false);
        if (onLaneCommand)
            onLaneCommand(buffer);
        if (buffer[0] == PCMD_CARD_PRINT) {
            std::unique_lock guard(lock_);
            if (holdCardPrints_) {
                ++held_;
                changed_.notify_all();
                // Waiting gives up lock_, so a test can still read Lane() and the other records
                // while the sender is held here.
                changed_.wait(guard, [&] { return !holdCardPrints_; });
            }
        }
        return RVAL_OK;
    }
    // Holds the sender of the next card prints until Release.
    void HoldCardPrints()
    {
        std::lock_guard guard(lock_);
        holdCardPrints_ = true;
        // Cleared so that a later WaitHeld waits for a new print and is not satisfied by one held
        // in an earlier round.
        held_ = 0;
    }
    bool WaitHeld()
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kPatience, [&] { return held_ > 0; });
    }
    void Release()
    {
        {
            std::lock_guard guard(lock_);
            holdCardPrints_ = false;
        }
        // One condition variable serves held senders, WaitHeld and WaitSendCalls, so every waiter
        // is woken and each checks its own condition again.
        changed_.notify_all();
    }
    // Each call is recorded before it is counted, so once WaitSendCalls(n) succeeds, Direct()
    // holds at least n entries. Refused sends are recorded and counted like accepted ones, which
    // is how the tests see repeats.
    JixResult SendCommand(const uint32_t* buffer) override
    {
        Record(buffer, true);
        std::lock_guard guard(lock_);
        ++sendCalls_;
        changed_.notify_all();
        if (answers_.empty())
            return RVAL_OK;
        const JixResult r = answers_.front();
        answers_.pop_front();
        return r;
    }
    const HeadStatus* GetHeadStatus(uint32_t pcc, uint32_t head) override
    {
        // One record per thread keeps the returned pointer valid after the call and free of races
        // between threads. The next call on the same thread overwrites it.
        static thread_local HeadStatus record{};
        record = HeadStatus{};
        // Only heads 1 and 3 of PCC 1 report this status bit. The soak tests rely on it: they
        // expect reads on those two heads and no others.
        record.statusBits = (pcc == 1 && (head == 1 || head == 3)) ? 0x1000000u : 0u;
        return &record;
    }

    // Called with each lane command, on the sending thread; set before
    // the commands start.
    std::function<void(const uint32_t*)> onLaneCommand;

    // Replaces whatever is left of the earlier script. Each SendCommand uses up one answer, so set
    // the script before queueing the write it is meant for.
    void Answer(std::deque<JixResult> answers)
    {
        std::lock_guard guard(lock_);
        answers_ = std::move(answers);
    }
    // Counts from the creation of the recorder and is never reset, so n is the total for the whole
    // test, not the number of calls from now on.
    bool WaitSendCalls(size_t n)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kPatience, [&] { return sendCalls_ >= n; });
    }
    // Lane commands as words (card writes: header only), and direct sends.
    std::vector<Words> Lane() const
    {
        std::lock_guard guard(lock_);
        return lane_;
    }
    std::vector<Words> Direct() const
    {
        std::lock_guard guard(lock_);
        return direct_;
    }
    // The two ends of a directly sent card write's payload, enough to check the fill without
    // storing the payload itself.
    struct DirectFill {
        uint32_t firstPayloadWord;
        uint32_t lastPayloadWord;
    };
    std::vector<DirectFill> Fills() const
    {
        std::lock_guard guard(lock_);
        return fills_;
    }

private:
    // Word 0 is the command and word 1 the number of words that follow it, so a whole command is 2
    // + buffer[1] words. For a card write only the first four are kept: command, count, PCC and
    // block address.
    void Record(const uint32_t* buffer, bool direct)
    {
        const bool cardWrite = buffer[0] == PCMD_CARD_WRITE;
        const size_t count = cardWrite ? 4 : 2 + buffer[1];
        Words words(buffer, buffer + count);
        std::lock_guard guard(lock_);
        (direct ? direct_ : lane_).push_back(std::move(words));
        // A count of 2 covers just the PCC and address, so there is a payload only above that.
        // With a count of 262146 the payload runs from word 4 to word 262147, which is 262144
        // words or 1 MiB.
        if (direct && cardWrite && buffer[1] > 2)
            fills_.push_back({buffer[4], buffer[2 + buffer[1] - 1]});
    }

    // Mutable so that the const readers can lock it too.
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<JixResult> answers_;
    size_t sendCalls_ = 0;
    bool holdCardPrints_ = false;
    size_t held_ = 0;
    std::vector<Words> lane_;
    std::vector<Words> direct_;
    std::vector<DirectFill> fills_;
};

Words W(std::initializer_list<uint32_t> words) { return Words(words); }
Words Fdoc(uint32_t id) { return W({PCMD_STARTFDOC, 1, id}); }
// The word carries the number of copies here, where Fdoc carries a document id.
Words Pdoc(uint32_t copies) { return W({PCMD_STARTPDOC, 1, copies}); }
// The order of these words is what the soak tests index into: 2 is the PCC, 3 the head, 4 the x
// start, 5 the length and 6 the block address.
Words Print(uint32_t pcc, uint32_t head, uint32_t x, uint32_t len, uint32_t block)
{
    return W({PCMD_CARD_PRINT, 5, pcc, head, x, len, block});
}
const Words kEndDoc = W({PCMD_ENDDOC, 0});
const Words kEndJob = W({PCMD_ENDJOB, 0});

// Gives each test its own recorder and print thread. The recorder is installed before the thread
// is created, and the thread is destroyed before the previous backend returns, so the thread runs
// only while the recorder is in place.
class CardRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLogBase::Instance().Start();
        // The result is dropped on purpose: lines logged before this test must not satisfy its
        // LogContains checks.
        TakeLogTexts();
        engine_ = std::make_shared<CardRecorder>();
        previous_ = JixInstallBackend(engine_);
        thread_ = std::make_unique<TPrintThread>(1);
    }
    void TearDown() override
    {
        thread_.reset();
        JixInstallBackend(previous_);
    }
    // Marks how many lane commands exist once the start job has gone out, so LaneAfterStart
    // returns only what came later. The wait must come first, or the start job could be recorded
    // after the mark. A failed ASSERT here leaves only this helper, not the calling test.
    void StartJob(uint32_t type)
    {
        ASSERT_TRUE(thread_->QueueStartJob(type, RES_HIGH, 3507));
        ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
        lanePrefix_ = engine_->Lane().size();
    }
    // Whether a line containing `text` was logged since the test began.
    bool LogContains(const std::string& text)
    {
        // Lines are moved into log_ as they are taken, so a line found once can be found again by
        // later calls. A test that wants to forget earlier lines clears log_.
        for (std::string& line : TakeLogTexts())
            log_.push_back(std::move(line));
        for (const std::string& line : log_)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<Words> LaneAfterStart() const
    {
        // Lane() returns a new copy on each call, so both iterators must come from this one local
        // vector.
        const auto all = engine_->Lane();
        return {all.begin() + static_cast<std::ptrdiff_t>(lanePrefix_), all.end()};
    }

    std::shared_ptr<CardRecorder> engine_;
    std::shared_ptr<JixBackend> previous_;
    std::unique_ptr<TPrintThread> thread_;
    size_t lanePrefix_ = 0;
    std::vector<std::string> log_;
};

// ---- card print ---------------------------------------------------------------

struct CardPrintCase {
    // Becomes part of the test's name, so it must be unique among the cases and use only letters
    // and digits.
    const char* name;
    // A head of 0 asks for all eight heads. Copies of 0 is allowed and is expected to print one.
    uint32_t jobType, head, xLength, copies, repeat;
    std::vector<Words> expected;
    uint32_t pcc = 1, xStart = 0, block = 0;
};

// Where the stored image is: PCC, x start and block address.
struct At {
    uint32_t pcc = 1, xStart = 0, block = 0;
};

// Expected words of one all-heads document. Every head gets a chunk before any head gets the next,
// and x start and block address are the same in all chunks. A preload document uses copies and
// ignores firstId; a FIFO document does the reverse.
std::vector<Words> AllHeads(uint32_t firstId, std::initializer_list<uint32_t> chunks, bool preload = false,
                            uint32_t copies = 1, At at = {})
{
    std::vector<Words> out{preload ? Pdoc(copies) : Fdoc(firstId)};
    for (uint32_t chunk : chunks)
        for (uint32_t head = 1; head <= 8; ++head)
            out.push_back(Print(at.pcc, head, at.xStart, chunk, at.block));
    out.push_back(kEndDoc);
    return out;
}

std::vector<CardPrintCase> CardPrintCases()
{
    const Words repeat3 = W({PCMD_REPEAT_START, 1, 3});
    const Words repeatEnd = W({PCMD_REPEAT_END, 0});
    std::vector<CardPrintCase> cases;
    // In FIFO each copy is a document of its own with the next id, 1000 then 1001, and each is
    // wrapped in its own repeat of 3.
    cases.push_back({"OneHeadRepeatedInFifo", JT_FIFO, 2, 1000, 2, 3,
                     {repeat3, Fdoc(1000), Print(1, 2, 0, 1000, 0), kEndDoc, repeatEnd,
                      repeat3, Fdoc(1001), Print(1, 2, 0, 1000, 0), kEndDoc, repeatEnd}});
    // In preload the two copies become the count in the start document command, so the document is
    // sent once, and the repeat of 3 produces no repeat commands.
    cases.push_back({"OneHeadNoRepeatInPreload", JT_PRELOAD, 2, 1000, 2, 3,
                     {Pdoc(2), Print(1, 2, 0, 1000, 0), kEndDoc}});
    cases.push_back({"NoCopiesSendOne", JT_FIFO, 2, 1000, 0, 1, {Fdoc(1000), Print(1, 2, 0, 1000, 0), kEndDoc}});
    // A chunk is at most 14200 columns, so 30000 becomes 14200 + 14200 + 1600. The next two cases
    // sit on the edge: 14200 stays whole, 14201 leaves a chunk of a single column.
    cases.push_back({"AllHeads30000InThreeChunks", JT_FIFO, 0, 30000, 1, 1, AllHeads(1000, {14200, 14200, 1600})});
    cases.push_back({"AllHeadsExactlyOneChunk", JT_FIFO, 0, 14200, 1, 1, AllHeads(1000, {14200})});
    cases.push_back({"AllHeadsOneColumnOver", JT_FIFO, 0, 14201, 1, 1, AllHeads(1000, {14200, 1})});
    cases.push_back({"AllHeadsPreloadIsOneWholeDocument", JT_PRELOAD, 0, 30000, 5, 1,
                     AllHeads(1000, {14200, 14200, 1600}, true, 5)});
    // No copies asked still makes one, on every path.
    cases.push_back({"AllHeadsPreloadNoCopiesMakesOne", JT_PRELOAD, 0, 14200, 0, 1, AllHeads(1000, {14200}, true, 1)});
    cases.push_back({"OneHeadPreloadNoCopiesMakesOne", JT_PRELOAD, 2, 1000, 0, 1,
                     {Pdoc(1), Print(1, 2, 0, 1000, 0), kEndDoc}});
    // PCC, x start and block address each reach their own word, also for
    // every chunk of an all-heads print.
    cases.push_back({"OneHeadElsewhere", JT_FIFO, 3, 1000, 1, 1, {Fdoc(1000), Print(2, 3, 5, 1000, 7), kEndDoc}, 2, 5,
                     7});
    cases.push_back({"AllHeadsElsewhere", JT_FIFO, 0, 14201, 1, 1, AllHeads(1000, {14200, 1}, false, 1, {2, 5, 7}), 2,
                     5, 7});
    {
        std::vector<Words> twice = AllHeads(1000, {14200});
        // The second copy repeats the whole document with id 1001, where a preload job would send
        // one document with a copy count.
        const auto second = AllHeads(1001, {14200});
        twice.insert(twice.end(), second.begin(), second.end());
        cases.push_back({"AllHeadsTwoCopies", JT_FIFO, 0, 14200, 2, 1, twice});
    }
    return cases;
}

class CardPrintSequence : public CardRequestTest, public ::testing::WithParamInterface<CardPrintCase> {};

TEST_P(CardPrintSequence, SendsTheseWords)
{
    const CardPrintCase& c = GetParam();
    // Must come before the print: the job type set here decides between FIFO and preload
    // documents.
    StartJob(c.jobType);
    ASSERT_TRUE(thread_->PrintCardImage(c.pcc, c.head, c.xStart, c.xLength, c.block, c.copies, c.repeat));
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
    EXPECT_EQ(LaneAfterStart(), c.expected);
    EXPECT_FALSE(thread_->IsBusy()) << "remaining must reach 0";
}

INSTANTIATE_TEST_SUITE_P(Cards, CardPrintSequence, ::testing::ValuesIn(CardPrintCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- card write ---------------------------------------------------------------

constexpr uint32_t kMark1 = 1u << 28;
// The marks share the word with the block address. The first block of a write carries kMark1 and
// the last kMark2, so a write of a single block carries both.
constexpr uint32_t kMark2 = 1u << 29;
// 1 MiB in words of four bytes: 1048576 / 4.
constexpr uint32_t kMiBWords = 262144;

struct CardWriteCase {
    const char* name;
    // In order: block size in MiB, address step per block, total bytes, first address, whether to
    // set marks, and the fill byte.
    TPrintThread::CardWriteRequest request;
    // Answers to successive sends, not to successive blocks: a busy block uses up one for every
    // time it is offered.
    std::deque<JixResult> answers;
    std::vector<Words> expected;  // header words of each JixSendCommand
    const char* logged;           // a line that must appear ("" for none)
};

std::vector<CardWriteCase> CardWriteCases()
{
    // In the first case 3 MiB in blocks of 2 MiB gives a full block at address 100 and a 1 MiB
    // rest at 100 + 65536 = 65636. Busy offers the same address again, a bad parameter goes on to
    // the next block, and a fault ends the write, so the third block of the last case is never
    // sent.
    return {
        {"ThreeMiBInTwoMiBBlocksWithMarks", {2, 65536, 3ull << 20, 100, true, 0xAB}, {},
         {W({PCMD_CARD_WRITE, 2 * kMiBWords + 2, 1, 100 | kMark1}),
          W({PCMD_CARD_WRITE, kMiBWords + 2, 1, 65636 | kMark2})}, ""},
        {"OneBlockCarriesBothMarks", {4, 8, 1ull << 20, 0, true, 0}, {},
         {W({PCMD_CARD_WRITE, kMiBWords + 2, 1, kMark1 | kMark2})}, ""},
        {"NoMarksWhenUnchecked", {1, 10, 2ull << 20, 5, false, 0xFF}, {},
         {W({PCMD_CARD_WRITE, kMiBWords + 2, 1, 5}), W({PCMD_CARD_WRITE, kMiBWords + 2, 1, 15})}, ""},
        {"BusyIsOfferedAgainThenOk", {1, 10, 1ull << 20, 0, false, 0}, {RVAL_BUSY, RVAL_BUSY},
         {W({PCMD_CARD_WRITE, kMiBWords + 2, 1, 0}), W({PCMD_CARD_WRITE, kMiBWords + 2, 1, 0}),
          W({PCMD_CARD_WRITE, kMiBWords + 2, 1, 0})}, ""},
        {"BadParamMovesOn", {1, 10, 2ull << 20, 0, false, 0}, {RVAL_BADPARAM},
         {W({PCMD_CARD_WRITE, kMiBWords + 2, 1, 0}), W({PCMD_CARD_WRITE, kMiBWords + 2, 1, 10})}, ""},
        {"AFaultEndsTheWrite", {1, 10, 3ull << 20, 0, false, 0}, {RVAL_OK, RVAL_FAULT},
         {W({PCMD_CARD_WRITE, kMiBWords + 2, 1, 0}), W({PCMD_CARD_WRITE, kMiBWords + 2, 1, 10})},
         "*** PCMD_CARD_WRITE failed error RVAL_FAULT"},
    };
}

class CardWriteSequence : public CardRequestTest, public ::testing::WithParamInterface<CardWriteCase> {};

TEST_P(CardWriteSequence, SendsBlocksStraightToTheEngine)
{
    const CardWriteCase& c = GetParam();
    engine_->Answer(c.answers);
    ASSERT_TRUE(thread_->QueueCardWrite(c.request));
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
    EXPECT_EQ(engine_->Direct(), c.expected);
    EXPECT_TRUE(engine_->Lane().empty()) << "card write blocks are not lane commands";
    EXPECT_EQ(thread_->CommandWords(), 0u);
    for (const auto& fill : engine_->Fills()) {
        // The multiplication copies the fill byte into all four bytes of a word: 0xAB becomes
        // 0xABABABAB.
        const uint32_t word = c.request.fill * 0x01010101u;
        EXPECT_EQ(fill.firstPayloadWord, word);
        EXPECT_EQ(fill.lastPayloadWord, word);
    }
    if (*c.logged != '\0') {
        EXPECT_TRUE(LogContains(c.logged));
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, CardWriteSequence, ::testing::ValuesIn(CardWriteCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardRequestTest, StopWhileTheCardIsBusyEndsTheWrite)
{
    // The long script keeps the card busy until the abort. Were it to run out, later sends would
    // get RVAL_OK and the write would go on.
    engine_->Answer(std::deque<JixResult>(100000, RVAL_BUSY));
    ASSERT_TRUE(thread_->QueueCardWrite({1, 10, 4ull << 20, 0, false, 0}));
    // The second call is the first block being offered again, so the abort arrives while the write
    // is in its busy retry.
    ASSERT_TRUE(engine_->WaitSendCalls(2));
    thread_->RequestAbort();
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
    EXPECT_TRUE(LogContains("*** Card write stopped"));
    // Word 3 is the address. The step is 10, so a second block would show 10 here.
    for (const Words& sent : engine_->Direct())
        EXPECT_EQ(sent[3], 0u) << "no block after the first was tried";
}

// The progress display's figures: bytes the engine took of the total, while
// the write runs; a busy card holds it after the second of four blocks.
TEST_F(CardRequestTest, CardWriteReportsBytesWrittenOfTotal)
{
    std::deque<JixResult> answers{RVAL_OK, RVAL_OK};
    answers.insert(answers.end(), 100000, RVAL_BUSY);
    engine_->Answer(answers);
    EXPECT_FALSE(thread_->CardWriteDone().running);
    ASSERT_TRUE(thread_->QueueCardWrite({1, 10, 4ull << 20, 0, false, 0}));
    // Calls 1 and 2 are accepted, call 3 is refused, and call 4 offers the third block again. By
    // then both accepted blocks are in the figures and the count stands still at 2 MiB.
    ASSERT_TRUE(engine_->WaitSendCalls(4));
    const TPrintThread::CardWriteProgress during = thread_->CardWriteDone();
    EXPECT_TRUE(during.running);
    EXPECT_EQ(during.written, 2ull << 20);
    EXPECT_EQ(during.total, 4ull << 20);
    thread_->RequestAbort();
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
    EXPECT_FALSE(thread_->CardWriteDone().running);
    // The count stays at what the engine took after the write has been stopped; only running
    // changes.
    EXPECT_EQ(thread_->CardWriteDone().written, 2ull << 20);
}

// ---- SD soak test ---------------------------------------------------------------

class SoakTest : public CardRequestTest {
protected:
    void SetUp() override
    {
        // Must run first, because it creates the engine_ that the status records are attached to
        // below.
        CardRequestTest::SetUp();
        cards_.count = 2;
        cards_.cardWords[0] = CARD_PRESENT;
        cards_.cardWords[1] = CARD_PRESENT;
        // Counted in blocks of 512 bytes, 2048 to the MiB: 15523840 / 2048 = 7580.
        cards_.smallestCardSize = 15523840;  // 7580 MiB
        printer_.wordsPerColumn = 16;
        // The recorder gets pointers to the fixture's own members, so a test can change cards_ or
        // printer_ afterwards and the soak test will see it. TearDown ends the print thread before
        // these members are destroyed.
        engine_->cardStatus = &cards_;
        engine_->printerStatus = &printer_;
    }
    // The same image sizes every time: 2 and 3 x 1024 blocks, then 42.
    static TSdSoakPlan::Random Sizes()
    {
        // The counter is shared so that copies of the returned function continue one sequence.
        // Each call of Sizes() starts a new sequence at 2, which lets a test rebuild the same
        // plan.
        auto next = std::make_shared<size_t>(0);
        return [next] {
            static constexpr uint32_t kValues[] = {2, 3, 0};
            return kValues[(*next)++ % 3];
        };
    }
    CardStatus cards_{};
    PrinterStatus printer_{};
};

struct SoakRefusal {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture. They are given the
    // records because the table is built before any fixture exists.
    void (*arrange)(CardStatus& cards, PrinterStatus& printer, CardRecorder& engine);
    const char* logged;
};

class SoakRefusals : public SoakTest, public ::testing::WithParamInterface<SoakRefusal> {};

TEST_P(SoakRefusals, NothingStarts)
{
    GetParam().arrange(cards_, printer_, *engine_);
    EXPECT_FALSE(thread_->SdSoakTest(64, Sizes()));
    EXPECT_TRUE(LogContains(GetParam().logged));
    EXPECT_FALSE(thread_->SoakActive());
    EXPECT_FALSE(thread_->IsBusy());
    // A refusal comes before anything is sent: not even the start job may appear.
    EXPECT_TRUE(engine_->Lane().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cards, SoakRefusals,
    ::testing::Values(
        SoakRefusal{"NoCardRecord", [](CardStatus&, PrinterStatus&, CardRecorder& e) { e.cardStatus = nullptr; },
                    "*** SdSoakTest, no card status"},
        SoakRefusal{"NoSdCard", [](CardStatus& c, PrinterStatus&, CardRecorder&) { c.smallestCardSize = 0; },
                    "*** SdSoakTest, no SD card detected"},
        SoakRefusal{"NoPrinterRecord",
                    [](CardStatus&, PrinterStatus&, CardRecorder& e) { e.printerStatus = nullptr; },
                    "*** SdSoakTest, no printer status"},
        SoakRefusal{"NoWordsPerColumn", [](CardStatus&, PrinterStatus& p, CardRecorder&) { p.wordsPerColumn = 0; },
                    "reports 0 words per column"},
        SoakRefusal{"NegativeWordsPerColumn",
                    [](CardStatus&, PrinterStatus& p, CardRecorder&) { p.wordsPerColumn = -4; },
                    "reports -4 words per column"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SdSoakPlan, SizesAreClampedAndAddressesFollowTheRule)
{
    uint32_t next = 0;
    // Chosen around the limits of the value modulo 16: 0 and 16 both give the 42 block image, 1
    // the smallest multiple of 1024 and 15 the largest.
    const uint32_t values[] = {0, 1, 15, 16};
    const auto random = [&] { return values[next++ % 4]; };
    const TSdSoakPlan plan = TSdSoakPlan::Build(64, 16, random);
    ASSERT_FALSE(plan.Empty());
    uint64_t address = 0;
    for (const TSoakImage& image : plan.Images()) {
        EXPECT_EQ(image.blockAddress, address);
        EXPECT_TRUE(image.sizeBlocks == 42 || image.sizeBlocks % 1024 == 0);
        // A block holds 128 words, so at 16 words per column an image of 42 blocks has 42 * 128 /
        // 16 = 336 columns and 5376 data words.
        EXPECT_EQ(image.columns, image.sizeBlocks * 128 / 16);
        EXPECT_EQ(image.dataWords, image.columns * 16);
        address += image.sizeBlocks + 1024;
        // Checked after the gap is added, so the 1024 blocks behind the last image must fit in the
        // 64 MiB as well.
        EXPECT_LE(address, 64u * 2048);
    }
    // 16 % 16 is 0: an image of 42 blocks, not an empty one.
    EXPECT_EQ(plan.Images()[3].sizeBlocks, 42u);
    // With 0 words per column no column count can be worked out, so the plan must come back empty.
    EXPECT_TRUE(TSdSoakPlan::Build(64, 0, random).Empty());
    // A card bigger than the marks allow: no image reaches bit 28.
    const TSdSoakPlan big = TSdSoakPlan::Build(INT32_MAX, 16, [] { return 15u; });
    ASSERT_FALSE(big.Empty());
    // Block addresses share their word with the marks in bits 28 and 29, so the end of the last
    // image has to stay below 1 << 28.
    EXPECT_LT(uint64_t{big.Images().back().blockAddress} + big.Images().back().sizeBlocks, 1ull << 28);
}

TEST_F(SoakTest, SizeIsClampedToTheCardAndToTheLargestImage)
{
    cards_.smallestCardSize = 2048 * 20;  // 20 MiB
    // The largest image is 15 * 1024 blocks. With its gap of 1024 that makes 16384 blocks, or 8
    // MiB, the size the log line names.
    EXPECT_TRUE(thread_->SdSoakTest(4, Sizes()));
    EXPECT_TRUE(LogContains("*** SdSoakTest, 4MB is smaller than the maximum size of an individual image, setting to 8MB"));
    // Each run has to finish before the next size is tried, so that the next call does not meet a
    // test still in progress.
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
    EXPECT_TRUE(thread_->SdSoakTest(100, Sizes()));
    EXPECT_TRUE(LogContains("*** SdSoakTest, 100MB is greater than the smallest SD card in the system, setting to 20MB"));
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
    EXPECT_TRUE(thread_->SdSoakTest(-5, Sizes()));
    EXPECT_TRUE(LogContains("*** SdSoakTest, -5MB is smaller than the maximum size of an individual image, setting to 8MB"));
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
}

TEST_F(SoakTest, WritesEveryImageToEveryCardThenReadsThemBack)
{
    ASSERT_TRUE(thread_->SdSoakTest(16, Sizes()));
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
    EXPECT_FALSE(thread_->SoakActive());
    // 16 MiB = 32768 blocks: images of 2048 (at 0), 3072 (at 3072), 42 (at 7168),
    // 2048 (at 8234), 3072 (at 11306), 42 (at 15402), ...
    const auto lane = engine_->Lane();
    ASSERT_GE(lane.size(), 3u);
    EXPECT_EQ(lane[0], W({PCMD_STARTJOB, 4, 0x5555, JT_FIFO, RES_HIGH, 2097152 / 16 + 1000}));
    EXPECT_EQ(lane[1], W({PCMD_CARD_WRITE, 2048 * 128 + 2, 1, 0}));
    EXPECT_EQ(lane[2], W({PCMD_CARD_WRITE, 2048 * 128 + 2, 2, 0}));
    EXPECT_EQ(lane[3], W({PCMD_CARD_WRITE, 3072 * 128 + 2, 1, 3072}));
    // Every image's writes come before its reads; reads print the active
    // heads (1 and 3 of PCC 1) at x 1.
    std::vector<uint32_t> written;
    size_t reads = 0;
    for (const Words& w : lane) {
        if (w[0] == PCMD_CARD_WRITE && w[2] == 1)
            written.push_back(w[3]);
        if (w[0] == PCMD_CARD_PRINT) {
            ++reads;
            EXPECT_NE(std::find(written.begin(), written.end(), w[6]), written.end()) << "read before write";
            EXPECT_TRUE(w[3] == 1 || w[3] == 3);
            EXPECT_EQ(w[2], 1u);
            EXPECT_EQ(w[4], 1u);
        }
    }
    EXPECT_EQ(reads, written.size() * 2);
    EXPECT_EQ(lane.back(), kEndJob);
    // The progress reaches its total: the bytes its images hold, a little
    // less than the size asked.
    uint64_t planned = 0;
    const TSdSoakPlan plan = TSdSoakPlan::Build(16, 16, Sizes());
    for (const TSoakImage& image : plan.Images())
        planned += uint64_t{image.dataWords} * 4;
    const TPrintThread::SoakProgress progress = thread_->SoakDone();
    EXPECT_EQ(progress.planned, planned);
    EXPECT_EQ(progress.written, planned);
    EXPECT_LT(planned, 16u << 20);
    EXPECT_TRUE(LogContains("Images have been written, starting read sequence"));
    EXPECT_TRUE(LogContains("read commands have been sent, read/write queues empty"));
    EXPECT_TRUE(LogContains("Ending SdSoakTest"));
}

TEST_F(SoakTest, WaitsForBusyCardsBeforeReadingAndStopsWhenAsked)
{
    cards_.cardWords[1] = CARD_PRESENT | CARD_IN_PROGRESS;  // PCC 2 still writing
    ASSERT_TRUE(thread_->SdSoakTest(16, Sizes()));
    // Every image written to both cards, none read while a card is busy.
    const size_t images = TSdSoakPlan::Build(16, 16, Sizes()).Count();
    const auto writes = [&] {
        size_t n = 0;
        for (const Words& w : engine_->Lane())
            n += w[0] == PCMD_CARD_WRITE;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Polls because the recorder signals nothing for lane writes. The deadline turns a lost write
    // into a failed assertion instead of an endless loop.
    while (writes() < 2 * images && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(writes(), 2 * images);
    for (const Words& w : engine_->Lane())
        EXPECT_NE(w[0], PCMD_CARD_PRINT) << "read while a card was busy";
    // All writes are out, yet the test remains active because it is waiting for the card on PCC 2.
    // That card never becomes idle here, so only the stop can end the wait.
    EXPECT_TRUE(thread_->SoakActive());
    thread_->StopSoakTest();
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
    EXPECT_FALSE(thread_->SoakActive());
    EXPECT_EQ(engine_->Lane().back(), kEndJob);
    EXPECT_TRUE(LogContains("Ending SdSoakTest"));
}

// An abort or Halt Lane stops the thread between two soak steps: the test
// ends with a line that says so, as the Print Test's does.
TEST_F(SoakTest, AStoppedThreadEndsTheTestWithALine)
{
    cards_.cardWords[1] = CARD_PRESENT | CARD_IN_PROGRESS;  // the test waits for the card
    ASSERT_TRUE(thread_->SdSoakTest(16, Sizes()));
    ASSERT_TRUE(thread_->SoakActive());
    thread_.reset();
    EXPECT_TRUE(LogContains("SdSoakTest ended: the lane-1 print thread was aborted or halted, "));
}

}  // namespace

namespace {

// Counts in the half-open range from `from` up to but not including `to`; the defaults cover the
// whole lane.
size_t Count(const std::vector<Words>& lane, uint32_t id, size_t from = 0, size_t to = SIZE_MAX)
{
    size_t n = 0;
    for (size_t i = from; i < lane.size() && i < to; ++i)
        n += lane[i][0] == id;
    return n;
}

TEST_F(SoakTest, WritesInBatchesOfAHundredAndResetsAfterAStopWhileReading)
{
    const auto tiny = [] { return 0u; };  // every image 42 blocks: thousands of them
    // Set before the test starts so that the very first read is caught, which keeps the rest of
    // the read sequence from running past the checks.
    engine_->HoldCardPrints();
    ASSERT_TRUE(thread_->SdSoakTest(2000, tiny));
    ASSERT_TRUE(engine_->WaitHeld());
    // A hundred images to each of the two cards, then the first read.
    const auto lane = engine_->Lane();
    size_t firstRead = 0;
    // The loop has no end check. It relies on WaitHeld above, which proves that a card print has
    // been recorded.
    while (lane[firstRead][0] != PCMD_CARD_PRINT)
        ++firstRead;
    EXPECT_EQ(Count(lane, PCMD_CARD_WRITE, 0, firstRead), 200u);
    EXPECT_EQ(lane[firstRead - 1], Fdoc(0xAAAA)) << "the start FDOC goes unchanged";
    EXPECT_TRUE(LogContains("100 Images have been written, starting read sequence"));
    // Each image lies 1024 blocks after the end of the one before.
    EXPECT_EQ(lane[1], W({PCMD_CARD_WRITE, 42 * 128 / 16 * 16 + 2, 1, 0}));
    // An image of 42 blocks has 336 columns of 16 words, 5376 in all, and the count adds 2 for PCC
    // and address. The second image starts at 42 + 1024 = 1066.
    EXPECT_EQ(lane[3], W({PCMD_CARD_WRITE, 42 * 128 / 16 * 16 + 2, 1, 1066}));

    // The stop is asked for while the print is still held. Released first, the sender could go on
    // reading before the stop arrived.
    thread_->StopSoakTest();
    engine_->Release();
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
    EXPECT_FALSE(thread_->SoakActive());
    EXPECT_TRUE(LogContains("Ending SdSoakTest"));
    EXPECT_FALSE(LogContains("resetting queue count"));

    // The next test first ends the read sequence the stop left - its own
    // count starts from 0 - then writes a whole batch.
    const size_t before = engine_->Lane().size();
    // The first test logged the same lines, so they are dropped here. The LogContains calls above
    // have already taken every line of that test into log_.
    log_.clear();
    engine_->HoldCardPrints();
    ASSERT_TRUE(thread_->SdSoakTest(2000, tiny));
    ASSERT_TRUE(engine_->WaitHeld());
    EXPECT_TRUE(LogContains("0 read commands have been sent, resetting queue count"));
    // Needed beside the check above, because "100 read commands" contains the text "0 read
    // commands" and would satisfy it as well.
    EXPECT_FALSE(LogContains("100 read commands have been sent, resetting queue count"));
    const auto after = engine_->Lane();
    EXPECT_EQ(after[before][0], PCMD_STARTJOB);
    EXPECT_EQ(after[before + 1][0], PCMD_CARD_WRITE);
    // The search starts at the second test's first command, as the first test's reads are still in
    // the lane.
    size_t read = before;
    while (after[read][0] != PCMD_CARD_PRINT)
        ++read;
    EXPECT_EQ(Count(after, PCMD_CARD_WRITE, before, read), 200u);
    EXPECT_TRUE(LogContains("100 Images have been written, starting read sequence"));
    thread_->StopSoakTest();
    engine_->Release();
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
}

// A test stopped while writing leaves the next one a whole first batch.
TEST_F(SoakTest, AStopWhileWritingLeavesTheNextTestAWholeBatch)
{
    const auto tiny = [] { return 0u; };
    std::atomic<int> writes{0};
    engine_->onLaneCommand = [&](const uint32_t* buffer) {
        // Two writes per image: 60 complete thirty images, so number 61 is the thirty-first image
        // on its first card. The count passes 61 only once, so the hook, which stays set, does not
        // stop the second test.
        if (buffer[0] == PCMD_CARD_WRITE && writes.fetch_add(1) + 1 == 61)
            thread_->StopSoakTest();  // in the thirty-first image
    };
    ASSERT_TRUE(thread_->SdSoakTest(2000, tiny));
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
    EXPECT_FALSE(thread_->SoakActive());
    EXPECT_FALSE(LogContains("Images have been written"));

    const size_t before = engine_->Lane().size();
    engine_->HoldCardPrints();
    ASSERT_TRUE(thread_->SdSoakTest(2000, tiny));
    ASSERT_TRUE(engine_->WaitHeld());
    const auto lane = engine_->Lane();
    size_t read = before;
    while (lane[read][0] != PCMD_CARD_PRINT)
        ++read;
    EXPECT_EQ(Count(lane, PCMD_CARD_WRITE, before, read), 200u);
    EXPECT_TRUE(LogContains("100 Images have been written, starting read sequence"));
    thread_->StopSoakTest();
    engine_->Release();
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
}

// Only a start job request sets the job type that card prints follow; the
// soak test's own start job does not.
TEST_F(SoakTest, LeavesTheJobTypeAsTheLastStartJobSetIt)
{
    StartJob(JT_PRELOAD);
    ASSERT_TRUE(thread_->QueueEndJob());  // the soak test starts no job beside an open one
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
    ASSERT_TRUE(thread_->SdSoakTest(16, Sizes()));
    EXPECT_EQ(thread_->JobType(), static_cast<uint32_t>(JT_PRELOAD));
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
    EXPECT_EQ(thread_->JobType(), static_cast<uint32_t>(JT_PRELOAD));
}

// A hand-over that fails (here another request taken while the start job
// went out) leaves no soak test active.
TEST_F(SoakTest, AFailedHandOverLeavesNoTestActive)
{
    // The end job request is held in the engine until the soak test's
    // hand-over has been tried: done sooner, it would leave the lane idle.
    std::mutex gateLock;
    std::condition_variable gate;
    bool handOverTried = false;
    engine_->onLaneCommand = [&](const uint32_t* buffer) {
        // Word 3 of a start job is the job type. Queueing the end job from inside the send puts
        // another request in place before the soak test can hand over its own.
        if (buffer[0] == PCMD_STARTJOB && buffer[3] == JT_FIFO) {
            EXPECT_TRUE(thread_->QueueEndJob());
        } else if (buffer[0] == PCMD_ENDJOB) {
            std::unique_lock guard(gateLock);
            // Blocks the sender with a time limit, so a hand-over that never returns fails the
            // test instead of hanging it.
            EXPECT_TRUE(gate.wait_for(guard, kPatience, [&] { return handOverTried; }));
        }
    };
    EXPECT_FALSE(thread_->SdSoakTest(16, Sizes()));
    {
        // Set under the lock the waiting hook uses, so the change cannot fall between its check
        // and its wait and be missed.
        std::lock_guard guard(gateLock);
        handOverTried = true;
    }
    gate.notify_all();
    EXPECT_FALSE(thread_->SoakActive());
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
    EXPECT_FALSE(thread_->SoakActive());
    // Removed only when the thread is idle, so nothing is calling it. Left in place, it would
    // queue another end job at the next start job and make the new test fail too.
    engine_->onLaneCommand = nullptr;
    EXPECT_TRUE(thread_->SdSoakTest(16, Sizes())) << "a new test may start";
    thread_->StopSoakTest();
    ASSERT_TRUE(thread_->WaitUntilIdle(kPatience));
}

}  // namespace
