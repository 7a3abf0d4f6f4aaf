// The print thread of a job lane: the commands of every request in order,
// the hand-over rule, retries on a full lane queue, faults, and stopping in
// time (Abort, Halt Lane).
#include <gtest/gtest.h>

#include <ostream>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeJixBackend.h"
#include "GateTestSupport.h"
#include "base/CrashGuard.h"
#include "base/LogBase.h"
#include "LogTestSupport.h"
#include "engine/CommandBuffer.h"
#include "engine/EngineCodes.h"
#include "engine/SteadyBuffers.h"
#include "job/lanes/PrintThread.h"
#include "job/lanes/PrintThreadArray.h"
#include "job/images/TestDocument.h"
#include "job/images/TestImage.h"
#include "sim/SimEngine.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The longest a wait may take before the test counts it as failed. Waits end as soon as their
// condition holds, so a passing test does not spend this time. IdleInTime also compares against it
// to tell a wake-up from a time-out.
constexpr auto kPatience = 30s;
const std::string kPlaneFile = std::string(PROBIX_FIXTURES) + "/halves-64x8-grey8.bmp";

// Not seen by the thread sanitizer: the fault is on purpose and writes nothing.
__attribute__((noinline, no_sanitize("thread"))) void WriteThroughBadPointer()
{
    volatile uintptr_t address = 16;  // not null, not a constant: a real fault
    *reinterpret_cast<volatile int*>(address) = 1;
}

bool AnyLineContains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

// Polls the condition about once a millisecond. It is tested before the first sleep, so one that
// already holds costs nothing. The condition may run many times and may have effects of its own:
// CompletedIds collects its ids inside it, and the script tests take the log lines in it.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::u16string ReadUtf16(const char16_t* text)
{
    // The text is copied while the sender's call is still running; a null pointer becomes an empty
    // string, so a check of the path fails by comparison and not by a fault.
    return text != nullptr ? std::u16string(text) : std::u16string();
}

// One command as the engine received it.
struct Sent {
    // The whole command: word 0 is the identifier, word 1 the number of parameter words, and the
    // parameters follow from word 2.
    std::vector<uint32_t> words;
    // Kept for comparing addresses only, see Documents::Holds. The document it points into may be
    // destroyed by the time a test looks at the record, so it must not be read through; the
    // contents are in words.
    const uint32_t* buffer = nullptr;  // the buffer the thread handed over
    LaneOptions options{};
    std::u16string path;   // PCMD_FILEIMAGE's file or JixSendLaneFile's, read during the call
    bool viaFile = false;  // came through JixSendLaneFile
    JixResult answer = RVAL_OK;
    uint64_t promise = 0;  // the sender's SteadyBuffers promise during the call
};

// A recording engine. Every lane command and lane file is noted with its
// words; the answer comes from `answer` (RVAL_OK by default). A closed gate
// holds senders (other than the test's own thread) until allowed through.
class LaneRecorder : public FakeJixBackend {
public:
    using Answer = std::function<JixResult(const Sent&)>;

    JixResult SendLaneCommand(const uint32_t* buffer, const LaneOptions* options) override
    {
        // Commands and files end in the same Take, so the gate, the scripted answers and the log
        // treat them alike, and the log keeps their common order.
        return Take(buffer, options, nullptr, false);
    }
    JixResult SendLaneFile(const uint32_t* buffer, const char16_t* path, uint32_t, const LaneOptions* options) override
    {
        return Take(buffer, options, path, true);
    }
    JixResult SetStringEx(uint32_t pool, uint32_t index, const char* text, uint32_t zero) override
    {
        // String calls go into a list of their own. They neither pass the gate nor count in
        // Attempts, and their result is set apart from the command answers, so a test can let the
        // command succeed and the string call fail.
        std::lock_guard guard(lock_);
        stringCalls_.push_back({pool, index, text, zero});
        return stringResult.load();
    }

    // Atomic because the worker reads it in Take before it has the lock, while the test's thread
    // sets and clears it.
    std::atomic<bool> faultOnSend{false};
    std::atomic<JixResult> stringResult{RVAL_OK};

    struct StringCall {
        uint32_t pool, index;
        std::string text;
        uint32_t zero;
    };

    // Replaces the rule for all later answers; an empty function means RVAL_OK. The function is
    // called with lock_ held, so it must not call back into the recorder: the mutex is not
    // recursive and the call would block for good.
    void SetAnswer(Answer answer)
    {
        std::lock_guard guard(lock_);
        answer_ = std::move(answer);
    }
    // The next answers, in order; RVAL_OK after them.
    void AnswerInTurn(std::vector<JixResult> answers)
    {
        // The position lives behind a shared pointer because the lambda is stored in a copyable
        // std::function and its own captures are constant. Take calls it under lock_, so two
        // senders cannot get the same entry. With {RVAL_FULL, RVAL_FULL, RVAL_OK} the third offer
        // is taken, and so is every later one.
        auto next = std::make_shared<size_t>(0);
        SetAnswer([answers, next](const Sent&) { return *next < answers.size() ? answers[(*next)++] : RVAL_OK; });
    }

    // Also clears what is left of an earlier allowance, so Allow has to come after CloseGate.
    // Close the gate before queueing the request; otherwise the worker may already have sent.
    void CloseGate()
    {
        std::lock_guard guard(lock_);
        gateClosed_ = true;
        allowance_ = 0;
    }
    // Lets that many further sends through a closed gate. All waiters are woken because senders
    // and the test's own waits share one condition variable; waking just one could pick a thread
    // whose condition is still false.
    void Allow(size_t sends)
    {
        {
            std::lock_guard guard(lock_);
            allowance_ += sends;
        }
        changed_.notify_all();
    }
    void OpenGate()
    {
        {
            std::lock_guard guard(lock_);
            gateClosed_ = false;
        }
        changed_.notify_all();
    }
    // True once that many senders are blocked at the gate. A sender that may pass at once raises
    // and lowers held_ without letting go of the lock, so it is not seen here. A held sender has
    // not been logged yet.
    bool WaitHeld(size_t senders = 1)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kPatience, [&] { return held_ >= senders; });
    }
    // Counts offers, those answered RVAL_FULL included, which makes it the way to know that a
    // worker is retrying. Lanes are numbered from 1 here; 0 counts the offers of all lanes
    // together.
    bool WaitAttempts(size_t attempts, uint32_t lane = 0)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kPatience, [&] { return AttemptsLocked(lane) >= attempts; });
    }

    // The commands the engine took (every answer but RVAL_FULL).
    std::vector<Sent> Accepted() const
    {
        // Returns copies, so a test can go through them without the lock while workers go on
        // sending. A command answered with an error such as RVAL_BADSEQ is included: it was
        // answered for good and is not offered again.
        std::lock_guard guard(lock_);
        std::vector<Sent> accepted;
        for (const Sent& sent : log_)
            if (sent.answer != RVAL_FULL)
                accepted.push_back(sent);
        return accepted;
    }
    size_t Attempts(uint32_t lane = 0) const
    {
        std::lock_guard guard(lock_);
        return AttemptsLocked(lane);
    }
    std::vector<StringCall> StringCalls() const
    {
        std::lock_guard guard(lock_);
        return stringCalls_;
    }

private:
    // Handles one offer in three stages: it copies what the sender handed over, waits at the gate,
    // then takes the answer and logs the offer. The copy is made before the lock, while the
    // sender's buffer and path are valid. Answer and log entry are made under one hold of the
    // lock, so the log has the order in which the answers were given. An offer still held at the
    // gate is in neither Attempts nor Accepted.
    JixResult Take(const uint32_t* buffer, const LaneOptions* options, const char16_t* path, bool viaFile)
    {
        if (faultOnSend.load())
            WriteThroughBadPointer();  // before any lock: the guard abandons this call

        Sent sent;
        // Read here because it has to be the value on the sending thread during the call; the
        // test's own thread has 0 at the same time.
        sent.promise = SteadyBuffers::Current();
        sent.buffer = buffer;
        sent.viaFile = viaFile;
        if (options != nullptr)
            sent.options = *options;
        // Word 1 counts the parameters without the two leading words: a start job with 4
        // parameters is copied as 6 words.
        if (buffer != nullptr)
            sent.words.assign(buffer, buffer + 2 + buffer[1]);
        // A file image carries its path as a 64-bit address, low half in word 5 and high half in
        // word 6, after the three parameters in words 2 to 4. Low 0x00001000 and high 0x00007f12
        // give 0x7f1200001000. The size check keeps a shorter command from being read past its
        // end. The text is read now, which is when the engine would read it.
        if (viaFile)
            sent.path = ReadUtf16(path);
        else if (buffer != nullptr && buffer[0] == PCMD_FILEIMAGE && sent.words.size() >= 7)
            sent.path = ReadUtf16(reinterpret_cast<const char16_t*>(
                static_cast<uintptr_t>(sent.words[5] | (static_cast<uint64_t>(sent.words[6]) << 32))));

        std::unique_lock guard(lock_);
        // The test's own thread is the one that opens the gate, so holding it here would block the
        // test until nobody could release it. The nozzle compensation test depends on this: it
        // sends while a worker is held.
        if (std::this_thread::get_id() != testThread_) {
            // Announced before the wait so that WaitHeld can return. The wait gives up the lock,
            // which lets the test look at the recorder or open the gate in the meantime.
            ++held_;
            changed_.notify_all();
            changed_.wait(guard, [&] { return !gateClosed_ || allowance_ > 0; });
            --held_;
            // An allowed send uses up one of the allowance. With the gate open nothing is taken
            // off, so the allowance cannot fall below zero.
            if (gateClosed_)
                --allowance_;
        }
        sent.answer = answer_ ? answer_(sent) : RVAL_OK;
        log_.push_back(sent);
        changed_.notify_all();
        return sent.answer;
    }

    // The caller must hold lock_. WaitAttempts uses it inside its wait, where taking the lock
    // again would deadlock.
    size_t AttemptsLocked(uint32_t lane) const
    {
        return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [&](const Sent& sent) {
            return lane == 0 || sent.options.lane == lane;
        }));
    }

    // Set when the recorder is made, which the fixture does in SetUp on the thread that runs the
    // test.
    const std::thread::id testThread_ = std::this_thread::get_id();
    mutable std::mutex lock_;
    std::condition_variable changed_;
    Answer answer_;
    bool gateClosed_ = false;
    size_t allowance_ = 0;
    size_t held_ = 0;
    std::vector<Sent> log_;
    std::vector<StringCall> stringCalls_;
};

// A prepared plane that tells when it is destroyed.
class TrackedPlane : public ITestDataFile {
public:
    // Moves a small image command for the given plane into the object. The counter is shared with
    // the test, because it has to be readable after the plane is gone.
    TrackedPlane(uint32_t plane, std::shared_ptr<std::atomic<int>> destroyed)
        : buffer_(std::move(*CommandBuffer::Image(plane, 0, 0, 32, 1, 1))), destroyed_(std::move(destroyed))
    {
    }
    // May run on the print thread, for a sent document, or on the caller's, for a refused one;
    // hence the atomic counter.
    ~TrackedPlane() override { ++*destroyed_; }
    const uint32_t* data() const override { return buffer_.data(); }

private:
    CommandBuffer buffer_;
    std::shared_ptr<std::atomic<int>> destroyed_;
};

// Documents made of the fixture image at XLeft 200, YTop 0, 1 bpp, one
// plane per number given; remembers every plane's buffer.
class Documents {
public:
    // The first plane makes the document and the others are added behind it, so they stand in the
    // order given and not in order of plane number. An empty list gives a null pointer.
    std::unique_ptr<TTestDocument> Make(std::initializer_list<uint32_t> planes)
    {
        std::unique_ptr<TTestDocument> document;
        for (uint32_t plane : planes) {
            auto image = TTestImage::DrawBitmap(200, kPlaneFile, 1, plane, 0);
            EXPECT_NE(image, nullptr);
            if (!image)
                return nullptr;
            // Noted before the image is moved into the document. Moving the unique_ptr leaves the
            // image where it is, so the address stays the one the print thread will hand to the
            // engine.
            buffers_.push_back(image->data());
            if (!document)
                document = std::make_unique<TTestDocument>(std::move(image));
            else
                document->AddFile(std::move(image));
        }
        return document;
    }
    // Tells by address whether a command came from one of these documents. A copy with the same
    // words would not pass, which is how the tests show that pages are sent without being copied.
    bool Holds(const uint32_t* buffer) const
    {
        return std::find(buffers_.begin(), buffers_.end(), buffer) != buffers_.end();
    }

private:
    std::vector<const uint32_t*> buffers_;
};

// An expected command: the identifier and its parameter words. Image
// commands compare only their header (plane, x, y, width) and must be the
// document's own buffer; file images compare their first three parameters
// and the file path read through the address.
struct Cmd {
    uint32_t id;
    std::vector<uint32_t> params;
    std::u16string path;
};

// The first parameter is what QueueStartJob sends; a start job from a script has 0 there, see
// ScriptRunsOnTheThreadAndSendsOnItsLane. The length is the 3507 that the rows pass in.
Cmd StartJob(uint32_t jobType) { return {PCMD_STARTJOB, {0x5555, jobType, RES_HIGH, 3507}, {}}; }
Cmd StartFdoc(uint32_t id) { return {PCMD_STARTFDOC, {id}, {}}; }
Cmd StartPdoc(uint32_t copies) { return {PCMD_STARTPDOC, {copies}, {}}; }
// The direction is 0 for forward and 1 for reverse, as the scan rows of the table expect.
Cmd StartScan(uint32_t direction) { return {PCMD_STARTSCAN, {direction}, {}}; }
// The values 200 and 0 are the position Documents::Make asks for, and 64 is the width of its
// fixture image. A change there has to be made here too.
Cmd Image(uint32_t plane) { return {PCMD_IMAGE, {plane, 200, 0, 64}, {}}; }
Cmd FileImage(uint32_t x, uint32_t y, std::u16string path) { return {PCMD_FILEIMAGE, {0x00010001, x, y}, path}; }
const Cmd kEndDoc{PCMD_ENDDOC, {}, {}};
const Cmd kEndJob{PCMD_ENDJOB, {}, {}};

// Compares the commands pairwise, in order. The fatal checks leave only this function, not the
// calling test, but they stop it before it reads entries or words that are not there. None of the
// commands may have come through JixSendLaneFile.
void ExpectCommands(const std::vector<Sent>& sent, const std::vector<Cmd>& expected, const Documents& documents)
{
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE("command " + std::to_string(i));
        const std::vector<uint32_t>& words = sent[i].words;
        const Cmd& want = expected[i];
        ASSERT_GE(words.size(), 2u);
        EXPECT_EQ(words[0], want.id) << CommandName(words[0]) << " instead of " << CommandName(want.id);
        EXPECT_FALSE(sent[i].viaFile);
        // These two carry more than the table can state: the pixels of an image, or an address
        // that changes from run to run. Only their leading parameters are compared, and the
        // image's buffer or the file's path is checked separately below.
        const bool header = want.id == PCMD_IMAGE || want.id == PCMD_FILEIMAGE;
        const std::vector<uint32_t> params(words.begin() + 2, words.end());
        if (!header) {
            EXPECT_EQ(params, want.params);
            continue;
        }
        ASSERT_GE(params.size(), want.params.size());
        EXPECT_EQ(std::vector<uint32_t>(params.begin(), params.begin() + want.params.size()), want.params);
        if (want.id == PCMD_IMAGE)
            EXPECT_TRUE(documents.Holds(sent[i].buffer)) << "the image was not sent from its own buffer";
        else
            EXPECT_EQ(sent[i].path, want.path);
    }
}

// Gives each test a recorder as the engine and owns the lane threads it makes. Threads come either
// from NewThread or from TPrintThreadArray, and TearDown ends both kinds before the previous
// engine returns.
class PrintThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLogBase::Instance().Start();
        // Throws away lines left from an earlier test, so that the log checks see what this test
        // caused.
        TakeLogTexts();
        engine_ = std::make_shared<LaneRecorder>();
        previous_ = JixInstallBackend(engine_);
    }

    void TearDown() override
    {
        if (!engine_)
            return;  // skipped before SetUp
        // The order matters. A worker held at the gate could not end, so the gate opens first.
        // Then the threads of both kinds go, and only after that is the previous engine put back,
        // when no worker is left to call the recorder.
        engine_->OpenGate();
        threads_.clear();
        TPrintThreadArray::Destroy();
        JixInstallBackend(previous_);
    }

    // Makes a thread outside the array, for the engine's lane number, which begins at 1. The
    // reference stays good when more threads are added, because the vector holds pointers; it ends
    // with DeleteThread or TearDown.
    TPrintThread& NewThread(uint32_t lane = 1)
    {
        threads_.push_back(std::make_unique<TPrintThread>(lane));
        EXPECT_TRUE(threads_.back()->IsStarted());
        return *threads_.back();
    }
    // Destroys the thread now instead of at TearDown, so a test can look at what stopping it
    // logged. The reference passed in must not be used afterwards.
    void DeleteThread(TPrintThread& thread)
    {
        std::erase_if(threads_, [&](const auto& owned) { return owned.get() == &thread; });
    }

    std::shared_ptr<LaneRecorder> engine_;
    std::shared_ptr<JixBackend> previous_;
    std::vector<std::unique_ptr<TPrintThread>> threads_;
};

// Queues a request that must be taken and waits until the lane is idle.
// Waits until the thread is idle. The lane wakes its waiters when it goes
// idle: a wait that runs into its time-out counts as a failure even when
// the lane is idle by then.
bool IdleInTime(TPrintThread& thread)
{
    const auto start = std::chrono::steady_clock::now();
    const bool idle = thread.WaitUntilIdle(kPatience);
    const bool woken = std::chrono::steady_clock::now() - start < kPatience;
    EXPECT_TRUE(woken) << "the wait ended by its time-out, not by a wake-up";
    return idle && woken;
}

// Waits for the request to be done.
void Settle(TPrintThread& thread, bool queued)
{
    // The request is queued while the argument is worked out, so it has been handed over before
    // the wait begins. Waiting between requests is needed because a busy lane refuses the next
    // one. Both checks are non-fatal: a refused request shows up again as commands that do not
    // match.
    EXPECT_TRUE(queued);
    EXPECT_TRUE(IdleInTime(thread));
}

// ---- Every request's commands, in order ------------------------------------

struct SequenceCase {
    // One row: what to queue on a new lane 1 thread, and the commands the engine must then have
    // taken. The name becomes the test's name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    std::function<void(TPrintThread&, Documents&)> queue;
    std::vector<Cmd> expected;
};
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

// The same path in UTF-16, as the engine gets it, and in UTF-8, as the callers give it. The
// characters outside ASCII make a byte-by-byte widening fail the comparison.
const std::u16string kTifPath = u"/images/Größe ☃ page.tif";
const std::string kTifPathUtf8 = "/images/Größe ☃ page.tif";

using Kind = TPrintThread::DocumentKind;

const SequenceCase kSequences[] = {
    {"FifoJobWithRepeat2",
     [](TPrintThread& t, Documents& d) {
         // A FIFO repeat is made by the thread: count 2 sends the complete document twice, with
         // ids 1000 and 1001.
         Settle(t, t.QueueStartJob(JT_FIFO, RES_HIGH, 3507));
         Settle(t, t.QueueImageDocument(d.Make({1}), 2, Kind::Fifo));
         Settle(t, t.QueueEndJob());
     },
     {StartJob(JT_FIFO), StartFdoc(1000), Image(1), kEndDoc, StartFdoc(1001), Image(1), kEndDoc, kEndJob}},
    {"PreloadJobWithCopies5",
     [](TPrintThread& t, Documents& d) {
         // Preload copies are made by the engine: the 5 goes into the start command and the page
         // is sent once.
         Settle(t, t.QueueStartJob(JT_PRELOAD, RES_HIGH, 3507));
         Settle(t, t.QueueImageDocument(d.Make({1}), 5, Kind::Preload));
         Settle(t, t.QueueEndJob());
     },
     {StartJob(JT_PRELOAD), StartPdoc(5), Image(1), kEndDoc, kEndJob}},
    {"FifoRemaining3AfterStartJob",
     [](TPrintThread& t, Documents& d) {
         Settle(t, t.QueueStartJob(JT_FIFO, RES_HIGH, 3507));
         Settle(t, t.QueueImageDocument(d.Make({1}), 3, Kind::Fifo));
     },
     {StartJob(JT_FIFO), StartFdoc(1000), Image(1), kEndDoc, StartFdoc(1001), Image(1), kEndDoc, StartFdoc(1002),
      Image(1), kEndDoc}},
    {"EveryStartJobRestartsTheDocumentIds",
     [](TPrintThread& t, Documents& d) {
         // The first job uses ids 1000 and 1001. The second start job sets the counter back, so
         // its document is 1000 again and not 1002.
         Settle(t, t.QueueStartJob(JT_FIFO, RES_HIGH, 3507));
         Settle(t, t.QueueImageDocument(d.Make({1}), 2, Kind::Fifo));
         Settle(t, t.QueueStartJob(JT_FIFO, RES_HIGH, 3507));
         Settle(t, t.QueueImageDocument(d.Make({1}), 1, Kind::Fifo));
     },
     {StartJob(JT_FIFO), StartFdoc(1000), Image(1), kEndDoc, StartFdoc(1001), Image(1), kEndDoc, StartJob(JT_FIFO),
      StartFdoc(1000), Image(1), kEndDoc}},
    {"FifoBeforeAnyStartJobBeginsAt1001",
     [](TPrintThread& t, Documents& d) { Settle(t, t.QueueImageDocument(d.Make({1}), 1, Kind::Fifo)); },
     {StartFdoc(1001), Image(1), kEndDoc}},
    {"PlanesInSlotOrder",
     [](TPrintThread& t, Documents& d) { Settle(t, t.QueueImageDocument(d.Make({3, 1, 2}), 1, Kind::Fifo)); },
     {StartFdoc(1001), Image(3), Image(1), Image(2), kEndDoc}},
    {"CountZeroSendsOneDocument",
     [](TPrintThread& t, Documents& d) { Settle(t, t.QueueImageDocument(d.Make({1}), 0, Kind::Fifo)); },
     {StartFdoc(1001), Image(1), kEndDoc}},
    {"ScanForward",
     [](TPrintThread& t, Documents& d) { Settle(t, t.QueueImageDocument(d.Make({1}), 2, Kind::ScanForward)); },
     {StartScan(0), Image(1), kEndDoc, StartScan(0), Image(1), kEndDoc}},
    {"ScanReverse",
     [](TPrintThread& t, Documents& d) { Settle(t, t.QueueImageDocument(d.Make({1}), 1, Kind::ScanReverse)); },
     {StartScan(1), Image(1), kEndDoc}},
    {"Sort", [](TPrintThread& t, Documents&) { Settle(t, t.QueueSort(3, 5)); }, {{PCMD_SORT, {3, 5}, {}}}},
    {"EndJob", [](TPrintThread& t, Documents&) { Settle(t, t.QueueEndJob()); }, {kEndJob}},
    {"RawPlanes", [](TPrintThread& t, Documents& d) { Settle(t, t.QueueRawPlanes(d.Make({1, 2}))); },
     {Image(1), Image(2)}},
    {"StaticImage", [](TPrintThread& t, Documents& d) { Settle(t, t.QueueStaticImage(d.Make({1}))); }, {Image(1)}},
    {"MixedModeDocuments",
     [](TPrintThread& t, Documents& d) { Settle(t, t.QueueMixedDocument(d.Make({1}), 2, 500, 7, 100, 640)); },
     {StartFdoc(500), Image(1), {PCMD_DMM_STATIC, {7, 100, 640}, {}}, kEndDoc, StartFdoc(501), Image(1),
      {PCMD_DMM_STATIC, {7, 100, 640}, {}}, kEndDoc}},
    {"MixedModeRepeat0SendsNothing",
     [](TPrintThread& t, Documents& d) { Settle(t, t.QueueMixedDocument(d.Make({1}), 0, 500, 7, 100, 640)); },
     {}},
    {"Rotate", [](TPrintThread& t, Documents&) { Settle(t, t.RotateImage(1.5, 2, 3, 256, 128)); },
     {{PCMD_ROTATE, {15000000, 2, 3, 256, 128}, {}}}},
    {"FileDocumentFifo",
     [](TPrintThread& t, Documents&) { Settle(t, t.SendFileDoc(kTifPathUtf8, 10, 20, 2, 0)); },
     {StartFdoc(1001), FileImage(10, 20, kTifPath), kEndDoc, StartFdoc(1002), FileImage(10, 20, kTifPath), kEndDoc}},
    {"FileDocumentPreload",
     [](TPrintThread& t, Documents&) {
         // With both flags set preload wins: the document opens with the preload start and the
         // copies, and no scan start is sent.
         Settle(t, t.SendFileDoc(kTifPathUtf8, 10, 20, 4, TPrintThread::kDocPreload | TPrintThread::kDocScan));
     },
     {StartPdoc(4), FileImage(10, 20, kTifPath), kEndDoc}},
    {"FileDocumentScanForward",
     [](TPrintThread& t, Documents&) {
         // Without kDocForward the same call gives a reverse scan, as the next row shows.
         Settle(t, t.SendFileDoc(kTifPathUtf8, 0, 0, 1, TPrintThread::kDocScan | TPrintThread::kDocForward));
     },
     {StartScan(0), FileImage(0, 0, kTifPath), kEndDoc}},
    {"FileDocumentScanReverse",
     [](TPrintThread& t, Documents&) { Settle(t, t.SendFileDoc(kTifPathUtf8, 0, 0, 1, TPrintThread::kDocScan)); },
     {StartScan(1), FileImage(0, 0, kTifPath), kEndDoc}},
    {"ImageDocumentAfterFileDocument",
     [](TPrintThread& t, Documents& d) {
         // Documents sent by path and documents sent as images draw on one id counter: 1001 for
         // the file, then 1002 for the image.
         Settle(t, t.SendFileDoc(kTifPathUtf8, 0, 0, 1, 0));
         Settle(t, t.QueueImageDocument(d.Make({2}), 1, Kind::Fifo));
     },
     {StartFdoc(1001), FileImage(0, 0, kTifPath), kEndDoc, StartFdoc(1002), Image(2), kEndDoc}},
};

class PrintThreadSequence : public PrintThreadTest, public ::testing::WithParamInterface<SequenceCase> {};

// Runs one row on a new thread and checks three things: the commands themselves, that the thread
// is idle with nothing remaining, and that its word count agrees with what the engine received.
TEST_P(PrintThreadSequence, SendsTheRequestsCommandsInOrder)
{
    const SequenceCase& row = GetParam();
    TPrintThread& thread = NewThread();
    Documents documents;
    row.queue(thread, documents);

    const std::vector<Sent> sent = engine_->Accepted();
    ExpectCommands(sent, row.expected, documents);
    for (const Sent& command : sent) {
        EXPECT_EQ(command.options.size, 8u);
        EXPECT_EQ(command.options.lane, 1u);
    }
    EXPECT_FALSE(thread.IsBusy());
    EXPECT_EQ(thread.Request(), PREQ_IDLE);
    EXPECT_EQ(thread.Remaining(), 0u);

    // Command words: word 1 of everything sent since the last start job.
    uint32_t words = 0;
    // The start job's own words count: the sum is cleared first and then 4 is added. In
    // FifoJobWithRepeat2 each document adds 1 for its start, the image's parameter words, and 0
    // for its end; the end job adds 0.
    for (const Sent& command : sent) {
        if (command.words[0] == PCMD_STARTJOB)
            words = 0;
        words += command.words[1];
    }
    EXPECT_EQ(thread.CommandWords(), words);
}

INSTANTIATE_TEST_SUITE_P(Requests, PrintThreadSequence, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// The pages of one request are sent under one promise that they stay as they
// are (a session recorder then reads each page once per request); the next
// request makes its own, and commands outside document requests have none.
TEST_F(PrintThreadTest, ARequestsPagesGoOutUnderOnePromise)
{
    TPrintThread& thread = NewThread();
    Documents documents;
    Settle(thread, thread.QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    Settle(thread, thread.QueueImageDocument(documents.Make({1, 2}), 3, Kind::Fifo));
    Settle(thread, thread.QueueImageDocument(documents.Make({1}), 1, Kind::Fifo));
    Settle(thread, thread.QueueEndJob());

    const std::vector<Sent> sent = engine_->Accepted();
    // One start job, three times start, two images and end for the first request, three commands
    // for the second, and one end job: 17 in all. So entries 1 to 12 belong to the first request
    // and 13 to 15 to the second.
    ASSERT_EQ(sent.size(), 3u * 4 + 3 + 2);
    EXPECT_EQ(sent.front().promise, 0u) << "start job";
    EXPECT_EQ(sent.back().promise, 0u) << "end job";
    const uint64_t first = sent[1].promise;
    EXPECT_NE(first, 0u);
    for (size_t i = 1; i <= 12; ++i)
        EXPECT_EQ(sent[i].promise, first) << "command " << i << " of the first request";
    EXPECT_NE(sent[13].promise, 0u);
    EXPECT_NE(sent[13].promise, first) << "the second request";
    EXPECT_EQ(SteadyBuffers::Current(), 0u) << "the test's own thread";
}

TEST_F(PrintThreadTest, StartJobSetsJobTypeAndDocumentIds)
{
    TPrintThread& thread = NewThread();
    EXPECT_EQ(thread.Lane(), 1u);
    // The values before any start job. Request kinds that number their documents begin at 1001
    // then, while the start job below sets the next id to 1000.
    EXPECT_EQ(thread.NextDocumentId(), 1001u);
    EXPECT_EQ(thread.JobType(), 0u);
    Settle(thread, thread.QueueStartJob(JT_SCAN, RES_LOW, 1234));
    EXPECT_EQ(thread.JobType(), static_cast<uint32_t>(JT_SCAN));
    EXPECT_EQ(thread.NextDocumentId(), 1000u);
    const std::vector<Sent> sent = engine_->Accepted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].words, (std::vector<uint32_t>{PCMD_STARTJOB, 4, 0x5555, JT_SCAN, RES_LOW, 1234}));
}

// The engine reads a by-path document's file through the address in the
// buffer: the thread's own copy must stay valid after the caller's string
// is gone.
TEST_F(PrintThreadTest, FileDocumentPathOutlivesTheCallersString)
{
    TPrintThread& thread = NewThread();
    // The start command is held here, so the caller's string has been overwritten before the file
    // image is built or sent. The new text has the same length and stays in the same storage, so a
    // thread that still pointed at it would deliver a row of x.
    engine_->CloseGate();
    {
        std::string path = kTifPathUtf8;
        EXPECT_TRUE(thread.SendFileDoc(path, 1, 2, 1, 0));
        path.assign(path.size(), 'x');
    }
    engine_->OpenGate();
    ASSERT_TRUE(IdleInTime(thread));
    const std::vector<Sent> sent = engine_->Accepted();
    ASSERT_EQ(sent.size(), 3u);
    // Entry 1 is the file image, between the document's start and its end.
    EXPECT_EQ(sent[1].path, kTifPath);
}

// ---- PDF documents -----------------------------------------------------------

struct PdfCase {
    // One row: the count and flags given to SendPdfDoc, how many files the engine must receive,
    // and the two words of the command that depend on them.
    const char* name;
    uint32_t count;
    uint32_t flags;
    size_t sends;
    uint32_t word12;
    uint32_t word14;  // copies of a preload document, repeats of a FIFO document
};
void PrintTo(const PdfCase& c, std::ostream* os) { *os << c.name; }

class PrintThreadPdf : public PrintThreadTest, public ::testing::WithParamInterface<PdfCase> {};

// A PDF goes out as one JixSendLaneFile call whatever the count, because the engine makes the
// repeats or copies from word 14. That differs from SendFileDoc, where the thread sends a FIFO
// document again for each repeat.
TEST_P(PrintThreadPdf, EngineRendersTheFile)
{
    const PdfCase& row = GetParam();
    TPrintThread& thread = NewThread();
    const std::u16string path = u"/docs/Übersicht.pdf";
    Settle(thread, thread.SendPdfDoc("/docs/Übersicht.pdf", 30, 40, row.count, row.flags));

    const std::vector<Sent> sent = engine_->Accepted();
    ASSERT_EQ(sent.size(), row.sends);
    for (const Sent& file : sent) {
        EXPECT_TRUE(file.viaFile);
        EXPECT_EQ(file.path, path);
        EXPECT_EQ(file.options.lane, 1u);
        // Two leading words and 32 parameters.
        ASSERT_EQ(file.words.size(), 34u);
        EXPECT_EQ(file.words[0], static_cast<uint32_t>(PCMD_FILEDOC));
        EXPECT_EQ(file.words[6], 1u);
        EXPECT_EQ(file.words[7], 30u);
        EXPECT_EQ(file.words[8], 40u);
        EXPECT_EQ(file.words[12], row.word12);
        EXPECT_EQ(file.words[13], 2000u);
        // A count of 0 goes out as 1, so the document is printed once, as with image documents.
        EXPECT_EQ(file.words[14], row.word14);
    }
    EXPECT_EQ(thread.Remaining(), 0u);
    EXPECT_EQ(thread.CommandWords(), 0u);  // files do not go through SendCommand
}

INSTANTIATE_TEST_SUITE_P(Documents, PrintThreadPdf,
                         ::testing::Values(PdfCase{"Fifo3", 3, 0, 1, 0, 3},
                                           PdfCase{"Preload5Copies", 5, TPrintThread::kDocPreload, 1, 16, 5},
                                           PdfCase{"FifoCount0PrintsOnce", 0, 0, 1, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrintThreadTest, PdfPathLongerThan259CharactersIsRefused)
{
    TPrintThread& thread = NewThread();
    // One slash, 254 letters and 4 for the extension make 259, the longest length that passes. One
    // letter more makes 260.
    const std::string fits = "/" + std::string(254, 'a') + ".pdf";  // 259 characters
    const std::string tooLong = "/" + std::string(255, 'a') + ".pdf";
    // 258 characters and one that takes two UTF-16 units: 260 units.
    const std::string wideTooLong = "/" + std::string(253, 'a') + "\xF0\x9F\x98\x80.pdf";

    // The refusal comes before the hand-over: the thread stays idle and the engine is offered
    // nothing. The second path has 259 characters but 260 UTF-16 units, so it is refused only if
    // the units are counted.
    for (const std::string& path : {tooLong, wideTooLong}) {
        EXPECT_FALSE(thread.SendPdfDoc(path, 0, 0, 1, 0));
        EXPECT_EQ(thread.Request(), PREQ_IDLE);
        EXPECT_FALSE(thread.IsBusy());
        EXPECT_TRUE(AnyLineContains(TakeLogTexts(), "*** PDF path too long (260 characters): /aaaa"));
    }
    EXPECT_EQ(engine_->Attempts(), 0u);

    Settle(thread, thread.SendPdfDoc(fits, 0, 0, 1, 0));
    const std::vector<Sent> sent = engine_->Accepted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path.size(), 259u);
}

TEST_F(PrintThreadTest, PdfFullLaneIsOfferedAgain)
{
    // The file call has the same retry as a command: two offers are turned down and the third is
    // taken, which gives three attempts and one accepted file.
    engine_->AnswerInTurn({RVAL_FULL, RVAL_FULL, RVAL_OK});
    TPrintThread& thread = NewThread();
    Settle(thread, thread.SendPdfDoc("/docs/a.pdf", 0, 0, 1, 0));
    EXPECT_EQ(engine_->Attempts(), 3u);
    EXPECT_EQ(engine_->Accepted().size(), 1u);
}

// ---- Full lane queue, other results -----------------------------------------

TEST_F(PrintThreadTest, FullLaneIsOfferedAgainUntilAccepted)
{
    // Five full answers and then RVAL_OK: six offers of one command, of which Accepted shows the
    // last.
    engine_->AnswerInTurn({RVAL_FULL, RVAL_FULL, RVAL_FULL, RVAL_FULL, RVAL_FULL, RVAL_OK});
    TPrintThread& thread = NewThread();
    Settle(thread, thread.QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    EXPECT_EQ(engine_->Attempts(), 6u);
    Documents none;
    ExpectCommands(engine_->Accepted(), {StartJob(JT_FIFO)}, none);
    EXPECT_EQ(thread.CommandWords(), 4u);  // counted once, not per offer
}

TEST_F(PrintThreadTest, OtherResultsAreNotRetriedAndTheStepGoesOn)
{
    // Each command is answered with an error other than RVAL_FULL. Two documents of three commands
    // give six attempts, so nothing was offered twice and the first error did not end the request.
    engine_->SetAnswer([](const Sent&) { return RVAL_BADSEQ; });
    TPrintThread& thread = NewThread();
    Documents documents;
    Settle(thread, thread.QueueImageDocument(documents.Make({1}), 2, Kind::Fifo));
    EXPECT_EQ(engine_->Attempts(), 6u);
    ExpectCommands(engine_->Accepted(),
                   {StartFdoc(1001), Image(1), kEndDoc, StartFdoc(1002), Image(1), kEndDoc}, documents);
}

TEST_F(PrintThreadTest, FullForeverEndsPromptlyWhenTheThreadIsDeleted)
{
    // The worker cannot get past its first command. After 50 offers it is surely inside the retry,
    // and deleting the thread has to break that loop; a worker that outlasts the stop time-out
    // would show up in the log as one that did not stop.
    engine_->SetAnswer([](const Sent&) { return RVAL_FULL; });
    TPrintThread& thread = NewThread();
    Documents documents;
    ASSERT_TRUE(thread.QueueImageDocument(documents.Make({1}), 1000, Kind::Fifo));
    ASSERT_TRUE(engine_->WaitAttempts(50));
    EXPECT_EQ(thread.Request(), PREQ_FIFO_DOC);
    EXPECT_TRUE(engine_->Accepted().empty());

    DeleteThread(thread);
    EXPECT_FALSE(AnyLineContains(TakeLogTexts(), "did not stop"));
}

TEST_F(PrintThreadTest, SendCommandOnceStoppedSendsNothing)
{
    TPrintThread& thread = NewThread();
    const CommandBuffer endJob = CommandBuffer::EndJob();
    // SendCommand is called on the test's thread here. Once a stop is requested it returns
    // RVAL_CLOSING without making an offer. The null buffer gets RVAL_BADPARAM even now, so that
    // check comes before the one for the stop.
    thread.RequestStop();
    EXPECT_TRUE(thread.IsStopRequested());
    EXPECT_EQ(thread.SendCommand(endJob.data()), static_cast<JixResult>(RVAL_CLOSING));
    EXPECT_EQ(thread.SendCommand(nullptr), static_cast<JixResult>(RVAL_BADPARAM));
    EXPECT_EQ(engine_->Attempts(), 0u);
}

// ---- Hand-over -----------------------------------------------------------------

TEST_F(PrintThreadTest, RequestsGivenWhileBusyAreDroppedAndTheirDocumentsDiscarded)
{
    TPrintThread& thread = NewThread();
    // Holding the start job at the gate keeps the thread busy for as long as the test needs,
    // without relying on timing.
    engine_->CloseGate();
    ASSERT_TRUE(thread.QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    ASSERT_TRUE(engine_->WaitHeld());
    EXPECT_TRUE(thread.IsBusy());
    EXPECT_EQ(thread.Request(), PREQ_START_JOB);

    auto destroyed = std::make_shared<std::atomic<int>>(0);
    auto document = std::make_unique<TTestDocument>(std::make_unique<TrackedPlane>(1, destroyed));
    // The call takes over the document even when it refuses the request, so the plane is already
    // destroyed when it returns. A caller that wants to try again has to make a new document.
    EXPECT_FALSE(thread.QueueImageDocument(std::move(document), 1, Kind::Fifo));
    EXPECT_EQ(destroyed->load(), 1);
    EXPECT_FALSE(thread.QueueEndJob());
    EXPECT_FALSE(thread.QueueSort(1, 1));
    EXPECT_FALSE(thread.SendFileDoc("/a.tif", 0, 0, 1, 0));
    EXPECT_FALSE(thread.SendPdfDoc("/a.pdf", 0, 0, 1, 0));
    EXPECT_FALSE(thread.RotateImage(1, 0, 0, 0, 0));
    EXPECT_FALSE(thread.QueueScript("/a.txt", 1));
    EXPECT_EQ(thread.Request(), PREQ_START_JOB);

    // With the gate open only the start job arrives: the refused requests were dropped, not kept
    // for later.
    engine_->OpenGate();
    ASSERT_TRUE(IdleInTime(thread));
    Documents none;
    ExpectCommands(engine_->Accepted(), {StartJob(JT_FIFO)}, none);
}

TEST_F(PrintThreadTest, SentDocumentIsDestroyedByTheThread)
{
    // Three repeats use the same two planes, so these may be destroyed only after the last repeat;
    // by the time the lane is idle both are gone. The engine gets 3 times start, two images and
    // end, which is 12 commands.
    TPrintThread& thread = NewThread();
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    auto document = std::make_unique<TTestDocument>(std::make_unique<TrackedPlane>(1, destroyed));
    document->AddFile(std::make_unique<TrackedPlane>(2, destroyed));
    Settle(thread, thread.QueueImageDocument(std::move(document), 3, Kind::Fifo));
    EXPECT_EQ(destroyed->load(), 2);
    EXPECT_EQ(engine_->Accepted().size(), 3u * 4u);
}

TEST_F(PrintThreadTest, BusyWhileDocumentsRemain)
{
    TPrintThread& thread = NewThread();
    Documents documents;
    engine_->CloseGate();
    engine_->Allow(3);  // the first document: start, image, end
    ASSERT_TRUE(thread.QueueImageDocument(documents.Make({1}), 3, Kind::Fifo));
    EXPECT_EQ(thread.Total(), 3u);
    // Three logged offers mean the first document is complete, and the sender then held has the
    // second document's start. Hence 2 remaining. The next id is already 1003: 1001 was sent and
    // 1002 is in the waiting command.
    ASSERT_TRUE(engine_->WaitAttempts(3));
    ASSERT_TRUE(engine_->WaitHeld());  // the second document's start
    EXPECT_TRUE(thread.IsBusy());
    EXPECT_EQ(thread.Remaining(), 2u);
    EXPECT_EQ(thread.Total(), 3u);
    EXPECT_EQ(thread.NextDocumentId(), 1003u);

    engine_->OpenGate();
    ASSERT_TRUE(IdleInTime(thread));
    EXPECT_FALSE(thread.IsBusy());
    EXPECT_EQ(thread.Remaining(), 0u);
    EXPECT_EQ(engine_->Accepted().size(), 9u);
}

// ---- Lanes, Abort, Halt Lane ----------------------------------------------------

TEST_F(PrintThreadTest, LaneThreadsOfTheArray)
{
    // The array's index begins at 0 and the engine's lane number at 1. GetLaneThread makes the
    // thread on first use and returns the same one later; ExistingLaneThread only looks. An index
    // outside the two lanes gives a null pointer.
    TPrintThreadArray& array = TPrintThreadArray::Instance();
    EXPECT_EQ(array.ExistingLaneThread(0), nullptr);
    TPrintThread* lane1 = array.GetLaneThread(0);
    TPrintThread* lane2 = array.GetLaneThread(1);
    ASSERT_NE(lane1, nullptr);
    ASSERT_NE(lane2, nullptr);
    EXPECT_EQ(array.GetLaneThread(0), lane1);
    EXPECT_EQ(array.ExistingLaneThread(1), lane2);
    EXPECT_EQ(lane1->Lane(), 1u);
    EXPECT_EQ(lane2->Lane(), 2u);
    EXPECT_EQ(lane2->NextDocumentId(), 1001u);
    EXPECT_EQ(array.GetLaneThread(2), nullptr);
    EXPECT_EQ(array.GetLaneThread(-1), nullptr);

    // Lane 2 is settled before lane 1 gets its request, so the order of the two log entries is
    // fixed.
    Settle(*lane2, lane2->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    Settle(*lane1, lane1->QueueEndJob());
    const std::vector<Sent> sent = engine_->Accepted();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].words[0], static_cast<uint32_t>(PCMD_STARTJOB));
    EXPECT_EQ(sent[0].options.size, 8u);
    EXPECT_EQ(sent[0].options.lane, 2u);
    EXPECT_EQ(sent[1].words[0], static_cast<uint32_t>(PCMD_ENDJOB));
    EXPECT_EQ(sent[1].options.lane, 1u);
}

TEST_F(PrintThreadTest, AbortStopsBothLanesWhileTheySend)
{
    engine_->SetAnswer([](const Sent&) { return RVAL_FULL; });
    TPrintThreadArray& array = TPrintThreadArray::Instance();
    Documents documents;
    ASSERT_TRUE(array.GetLaneThread(0)->QueueImageDocument(documents.Make({1}), 100, Kind::Fifo));
    ASSERT_TRUE(array.GetLaneThread(1)->SendFileDoc("/a.tif", 0, 0, 100, 0));
    // These are lane numbers, not indexes. Ten offers on each show that both workers are retrying
    // when the abort comes.
    ASSERT_TRUE(engine_->WaitAttempts(10, 1));
    ASSERT_TRUE(engine_->WaitAttempts(10, 2));

    // The abort flag is set on the first lane only; destroying the array has to stop both workers
    // within their time-out. The new array made afterwards must not inherit the flag.
    array.GetLaneThread(0)->RequestAbort();
    TPrintThreadArray::Destroy();
    EXPECT_EQ(TPrintThreadArray::Existing(), nullptr);
    EXPECT_FALSE(AnyLineContains(TakeLogTexts(), "did not stop"));

    // A fresh array starts from scratch.
    engine_->SetAnswer(nullptr);
    TPrintThread* lane1 = TPrintThreadArray::Instance().GetLaneThread(0);
    ASSERT_NE(lane1, nullptr);
    EXPECT_FALSE(lane1->IsBusy());
    EXPECT_FALSE(lane1->IsAbortRequested());
}

TEST_F(PrintThreadTest, HaltLaneStopsOnlyThatLane)
{
    // Lane 2 is full for good and lane 1 takes everything, so Accepted can hold only commands of
    // lane 1.
    engine_->SetAnswer([](const Sent& sent) { return sent.options.lane == 2 ? RVAL_FULL : RVAL_OK; });
    TPrintThreadArray& array = TPrintThreadArray::Instance();
    TPrintThread* lane1 = array.GetLaneThread(0);
    ASSERT_TRUE(array.GetLaneThread(1)->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    ASSERT_TRUE(engine_->WaitAttempts(10, 2));

    array.DeleteLaneThread(1);
    EXPECT_EQ(array.ExistingLaneThread(1), nullptr);
    EXPECT_FALSE(AnyLineContains(TakeLogTexts(), "did not stop"));

    // The other lane still works after the halt. The single accepted command is this end job,
    // since the start job of lane 2 was turned down each time.
    Settle(*lane1, lane1->QueueEndJob());
    EXPECT_EQ(engine_->Accepted().size(), 1u);

    TPrintThread* fresh = array.GetLaneThread(1);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->Lane(), 2u);
    EXPECT_EQ(fresh->Request(), PREQ_IDLE);
    EXPECT_EQ(fresh->NextDocumentId(), 1001u);
}

// ---- Nozzle compensation ------------------------------------------------------

TEST_F(PrintThreadTest, NozzleCompensationIsSentAtOnceEvenWhileBusy)
{
    // The worker is held with a start job while the test's own thread sends the compensation,
    // which the gate lets through. The command therefore goes directly to the engine and not
    // through the hand-over that a busy thread refuses.
    TPrintThread& thread = NewThread(2);
    engine_->CloseGate();
    ASSERT_TRUE(thread.QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    ASSERT_TRUE(engine_->WaitHeld());

    CommandBuffer::NozzleComp values;
    values.plane = 3;
    values.enable = 1;
    values.sampleExtentVertical = 4;
    values.sampleExtentHorizontal = 5;
    values.densityOffset = 1.25;
    values.maxGreyLevel = 9;
    values.maxGreyDelta = 2;
    // Only the string call fails. SendNozzleComp still returns the command's own result, RVAL_OK,
    // and reports the failed string with a log line.
    engine_->stringResult = RVAL_BADPARAM;
    EXPECT_EQ(thread.SendNozzleComp(values, "1,2,17"), static_cast<JixResult>(RVAL_OK));

    std::vector<Sent> sent = engine_->Accepted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].options.lane, 2u);
    // 14 parameters: plane, enable, the vertical and the horizontal extent, the density offset in
    // hundredths (1.25 becomes 125), four zeros, the two grey limits and three zeros.
    EXPECT_EQ(sent[0].words, (std::vector<uint32_t>{PCMD_NOZZLECOMP, 14, 3, 1, 4, 5, 125, 0, 0, 0, 0, 9, 2, 0, 0, 0}));
    const auto calls = engine_->StringCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pool, 19u);
    EXPECT_EQ(calls[0].index, 2u);
    EXPECT_EQ(calls[0].text, "1,2,17");
    EXPECT_EQ(calls[0].zero, 0u);
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(), "*** Failed to set disabled nozzles with JixSetStringEx() res:4"));
    // Words are counted when the command is first offered, not when the engine answers: the held
    // start job adds its 4 before it is in the log. A lane that is asked for its count meanwhile
    // shows 18.
    EXPECT_EQ(thread.CommandWords(), 4u + 14u);  // the held start job counted already

    engine_->OpenGate();
    ASSERT_TRUE(IdleInTime(thread));
    sent = engine_->Accepted();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].words[0], static_cast<uint32_t>(PCMD_STARTJOB));
}

// The user-interface thread sends it: a lane that stays full must not hold
// that thread for good.
TEST_F(PrintThreadTest, NozzleCompensationGivesUpOnALaneThatStaysFull)
{
    TPrintThread& thread = NewThread();
    engine_->SetAnswer([](const Sent&) { return RVAL_FULL; });
    CommandBuffer::NozzleComp values;
    values.plane = 2;

    // The call runs on a second thread so that one that does not return shows as a failure and
    // does not hang the test program.
    std::atomic<JixResult> result{RVAL_OK};
    Gate returned;
    std::thread ui([&] {
        result = thread.SendNozzleComp(values, "", 20ms);
        returned.Open();
    });
    if (!returned.WaitFor(kPatience)) {
        // The thread must be joined before FAIL leaves the function: destroying a joinable
        // std::thread ends the program. The stop request makes the retry give up, so the join can
        // finish.
        thread.RequestStop();  // lets the retry end so that the test can
        ui.join();
        FAIL() << "SendNozzleComp kept offering to a full lane";
    }
    ui.join();
    EXPECT_EQ(result.load(), static_cast<JixResult>(RVAL_FULL));
    // More than one offer shows that it used its 20 ms to retry, instead of giving up at the first
    // full answer.
    EXPECT_GT(engine_->Attempts(), 1u);
    EXPECT_TRUE(AnyLineContains(TakeLogTexts(), "*** Nozzle compensation not sent: lane 1 still full after 20 ms, "
                                                "JixSendLaneCommand() res:9 (RVAL_FULL)"));
}

// ---- Command scripts ----------------------------------------------------------------

// Script files in a temporary folder.
class ScriptFiles {
public:
    // The X characters are replaced in place with a name that is not yet taken, so the pattern has
    // to be a writable array.
    ScriptFiles()
    {
        char pattern[] = "/tmp/probix-scripts-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            directory_ = pattern;
    }
    ~ScriptFiles()
    {
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }
    std::string Write(const std::string& name, const std::string& text) const
    {
        const fs::path path = directory_ / name;
        FILE* file = std::fopen(path.c_str(), "w");
        if (file != nullptr) {
            std::fputs(text.c_str(), file);
            std::fclose(file);
        }
        return path.string();
    }

private:
    fs::path directory_;
};

TEST_F(PrintThreadTest, ScriptRunsOnTheThreadAndSendsOnItsLane)
{
    ScriptFiles files;
    // Four script lines become five commands: the script does not open a document itself, so a
    // FIFO start with id 1000 is sent ahead of the first image.
    const std::string script = files.Write("job.txt", "STARTJOB,JT_FIFO,RES_HIGH,3507\nIMAGE,1,200,0," + kPlaneFile +
                                                          "\nENDDOC\nENDJOB\n");
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(1);
    ASSERT_NE(thread, nullptr);
    thread->RequestAbort();  // meant for an earlier script: queueing clears it
    Settle(*thread, thread->QueueScript(script, 1));
    EXPECT_FALSE(thread->IsAbortRequested());
    EXPECT_EQ(thread->ScriptRunCount(), 1u);
    EXPECT_TRUE(thread->LastScriptResult());

    const std::vector<Sent> sent = engine_->Accepted();
    ASSERT_EQ(sent.size(), 5u);
    const std::vector<uint32_t> ids = {PCMD_STARTJOB, PCMD_STARTFDOC, PCMD_IMAGE, PCMD_ENDDOC, PCMD_ENDJOB};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].words[0], ids[i]);
        EXPECT_EQ(sent[i].options.lane, 2u);
    }
    // The first parameter is 0 for a job started by a script, where QueueStartJob sends 0x5555.
    EXPECT_EQ(sent[0].words, (std::vector<uint32_t>{PCMD_STARTJOB, 4, 0, JT_FIFO, RES_HIGH, 3507}));
    EXPECT_EQ(sent[1].words[2], 1000u);
    EXPECT_EQ(std::vector<uint32_t>(sent[2].words.begin() + 2, sent[2].words.begin() + 6),
              (std::vector<uint32_t>{1, 200, 0, 64}));
}

TEST_F(PrintThreadTest, ScriptThatCannotBeOpenedEndsTheRequest)
{
    TPrintThread& thread = NewThread();
    // Queueing succeeds because the file is opened later, on the thread. The attempt counts as a
    // run, its result is false, and the lane becomes idle as after any other request.
    Settle(thread, thread.QueueScript("/nonexistent/probix/script.txt", 1));
    EXPECT_EQ(thread.ScriptRunCount(), 1u);
    EXPECT_FALSE(thread.LastScriptResult());
    EXPECT_EQ(engine_->Attempts(), 0u);
}

// A script waiting 100 x 10 s: the Job page's Abort ends it at once, Halt
// Lane stops its thread in time.
TEST_F(PrintThreadTest, AbortEndsAWaitingScript)
{
    ScriptFiles files;
    const std::string script = files.Write("wait.txt", "LOOP,99\nWAIT,10000\nENDLOOP\nENDJOB\n");
    TPrintThread& thread = NewThread();
    ASSERT_TRUE(thread.QueueScript(script, 1));
    // Waits until the script is really inside its wait, so the abort has something to interrupt.
    // Each poll takes the lines logged so far, which is why the search is part of the condition.
    ASSERT_TRUE(WaitFor([] { return AnyLineContains(TakeLogTexts(), "Sleeping for 10000 ms"); }));
    EXPECT_EQ(thread.Request(), PREQ_SCRIPT);

    thread.RequestAbort();
    ASSERT_TRUE(IdleInTime(thread));
    EXPECT_TRUE(thread.LastScriptResult());  // ended by the abort before the next line
    EXPECT_EQ(engine_->Attempts(), 0u);      // ENDJOB never came
}

// Ctrl-C or Abort while the lane stays full: the script's offer is given up
// and the script ends; the next request is not aborted.
TEST_F(PrintThreadTest, AbortEndsAScriptWhoseLaneStaysFull)
{
    ScriptFiles files;
    const std::string script = files.Write("full.txt", "STARTJOB,JT_FIFO,RES_HIGH,3507\nENDJOB\n");
    engine_->SetAnswer([](const Sent&) { return RVAL_FULL; });
    TPrintThread& thread = NewThread();
    ASSERT_TRUE(thread.QueueScript(script, 1));
    // Three offers of the first command show that the script is stuck in the retry and not just
    // starting.
    ASSERT_TRUE(engine_->WaitAttempts(3));

    thread.RequestAbort();
    ASSERT_TRUE(IdleInTime(thread));
    EXPECT_TRUE(engine_->Accepted().empty());
    EXPECT_EQ(thread.RefusedCommands(), 0u) << "a full lane refuses nothing";

    // The abort ended with the script it was meant for: an end job queued next is sent as usual,
    // with no need to clear anything first.
    engine_->SetAnswer([](const Sent&) { return RVAL_OK; });
    Settle(thread, thread.QueueEndJob());
    ASSERT_EQ(engine_->Accepted().size(), 1u);
    EXPECT_EQ(engine_->Accepted()[0].words[0], static_cast<uint32_t>(PCMD_ENDJOB));
}

// What a headless run reports at its end: the commands the engine refused and
// the script's errors, also those after which the script went on.
TEST_F(PrintThreadTest, RefusedCommandsAndScriptErrorsAreCounted)
{
    ScriptFiles files;
    // The first image cannot be opened, which is a script error and sends no image. The second is
    // sent and refused, the end of the document is taken, and the end job is refused: one script
    // error and two refused commands.
    const std::string script = files.Write("job.txt", "STARTJOB,JT_FIFO,RES_HIGH,3507\nIMAGE,1,0,0,missing.bmp\n"
                                                      "IMAGE,1,0,0," + kPlaneFile + "\nENDDOC\nENDJOB\n");
    engine_->SetAnswer([](const Sent& sent) {
        return sent.words[0] == PCMD_IMAGE ? RVAL_BADPARAM : sent.words[0] == PCMD_ENDJOB ? RVAL_BADSEQ : RVAL_OK;
    });
    TPrintThread& thread = NewThread();
    Settle(thread, thread.QueueScript(script, 1));
    // The result is true although there were errors, since the script was run to its end. Whoever
    // needs to know whether all went well has to look at both counters too.
    EXPECT_TRUE(thread.LastScriptResult());
    EXPECT_EQ(thread.LastScriptErrors(), 1u);
    EXPECT_EQ(thread.RefusedCommands(), 2u);
    EXPECT_EQ(thread.LastRefusal().command, static_cast<uint32_t>(PCMD_ENDJOB));
    EXPECT_EQ(thread.LastRefusal().result, static_cast<JixResult>(RVAL_BADSEQ));

    const std::string clean = files.Write("clean.txt", "STARTJOB,JT_FIFO,RES_HIGH,3507\n");
    Settle(thread, thread.QueueScript(clean, 1));
    EXPECT_EQ(thread.LastScriptErrors(), 0u);
    // The two counters differ: script errors begin again with each script, while refused commands
    // add up over the thread's life. The second script has no refusal, so the number stays at 2.
    EXPECT_EQ(thread.RefusedCommands(), 2u);
}

TEST_F(PrintThreadTest, HaltLaneStopsAWaitingScript)
{
    ScriptFiles files;
    const std::string script = files.Write("wait.txt", "LOOP,99\nWAIT,10000\nENDLOOP\nENDJOB\n");
    TPrintThreadArray& array = TPrintThreadArray::Instance();
    ASSERT_TRUE(array.GetLaneThread(1)->QueueScript(script, 1));
    ASSERT_TRUE(WaitFor([] { return AnyLineContains(TakeLogTexts(), "Sleeping for 10000 ms"); }));

    // The worker is inside a wait of 10 s, so it ends in time only if the stop request wakes it.
    array.DeleteLaneThread(1);
    EXPECT_FALSE(AnyLineContains(TakeLogTexts(), "did not stop"));
    EXPECT_EQ(engine_->Attempts(), 0u);
}

// ---- A fault inside the worker ----------------------------------------------------

class PrintThreadFaultTest : public PrintThreadTest {
protected:
    void SetUp() override
    {
        // The skips come before the base SetUp, so engine_ is still null and directory_ empty.
        // Both TearDown functions test for that, because TearDown runs after a skipped SetUp too.
        if (CrashGuard::DebuggerAttached())
            GTEST_SKIP() << "a debugger is attached: it should see faults first";
#if defined(__SANITIZE_ADDRESS__)
        const char* options = std::getenv("ASAN_OPTIONS");
        if (options == nullptr || std::string(options).find("handle_segv=0") == std::string::npos)
            GTEST_SKIP() << "AddressSanitizer takes SIGSEGV unless ASAN_OPTIONS has handle_segv=0";
#endif
        PrintThreadTest::SetUp();
        previousDirectory_ = fs::current_path();
        char pattern[] = "/tmp/probix-printthread-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        fs::current_path(directory_);  // the dump file goes here
    }
    void TearDown() override
    {
        // The base goes first, so the lane threads have ended before their working directory is
        // taken away. The process then returns to its old directory, since it should not be left
        // in one that is removed.
        PrintThreadTest::TearDown();
        if (directory_.empty())
            return;
        fs::current_path(previousDirectory_);
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    fs::path previousDirectory_;
    fs::path directory_;
};

TEST_F(PrintThreadFaultTest, FaultEndsTheWorkerAndKeepsTheLaneBusyUntilDeleted)
{
    TPrintThreadArray& array = TPrintThreadArray::Instance();
    TPrintThread* thread = array.GetLaneThread(0);
    ASSERT_NE(thread, nullptr);
    // The worker faults in Take before the lock is taken, so the recorder's mutex is not left
    // locked and stays usable for the new thread later. The flag is cleared once the worker is
    // gone, or the new thread would fault as well.
    engine_->faultOnSend = true;
    ASSERT_TRUE(thread->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    ASSERT_TRUE(WaitFor([&] { return !thread->IsWorkerRunning(); }));
    engine_->faultOnSend = false;

    EXPECT_TRUE(AnyLineContains(TakeLogTexts(), "*** FATAL ERROR: PLEASE RESTART PRINT ENGINE"));
    // The request stays as it was when the worker died. That keeps the lane busy, so later
    // requests are refused instead of being queued for a worker that no longer exists.
    EXPECT_EQ(thread->Request(), PREQ_START_JOB);
    EXPECT_TRUE(thread->IsBusy());
    EXPECT_FALSE(thread->QueueEndJob());

    // Deleting the thread is the way back: it does not wait for the dead worker, and the next
    // GetLaneThread makes one that works.
    array.DeleteLaneThread(0);
    EXPECT_FALSE(AnyLineContains(TakeLogTexts(), "did not stop"));
    TPrintThread* fresh = array.GetLaneThread(0);
    ASSERT_NE(fresh, nullptr);
    Settle(*fresh, fresh->QueueEndJob());
    EXPECT_EQ(engine_->Accepted().size(), 1u);
}

// ---- Against the simulated engine ---------------------------------------------

class PrintThreadSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLogBase::Instance().Start();
        TakeLogTexts();
    }
    void TearDown() override
    {
        // The print threads go first so that nothing new is sent. The abort has to come before the
        // wait: a document with a long print time would otherwise keep the engine from becoming
        // idle. Without a call of Install there is nothing to put back.
        TPrintThreadArray::Destroy();
        if (!engine_)
            return;
        JixAbort();  // drops whatever still waits on the lanes
        EXPECT_TRUE(engine_->WaitIdle(kPatience));
        JixInstallBackend(previous_);
    }

    // Two lanes; without a print time everything happens at once.
    void Install(SimConfig config = {})
    {
        config.jobLanes = 2;
        // A test that sets a print time also chooses its own time scale; for the others the scale
        // is 0, so that documents take no time.
        if (!config.documentPrintMs)
            config.timeScale = 0;
        engine_ = std::make_shared<SimEngine>(config);
        previous_ = JixInstallBackend(engine_);
        ASSERT_EQ(JixConnect(), static_cast<JixResult>(RVAL_OK));
        ASSERT_EQ(JixSetHeadPower(1), static_cast<JixResult>(RVAL_OK));  // nothing prints without it
    }

    // The completed document ids the printer status records hand out.
    std::vector<uint32_t> CompletedIds(size_t count)
    {
        // Each poll adds the ids of the current status record to those already collected, so the
        // ids may arrive spread over several records. If too few come within the patience, the
        // shorter list is returned and the caller's comparison fails.
        std::vector<uint32_t> ids;
        WaitFor([&] {
            if (const PrinterStatus* status = JixGetPrinterStatus())
                for (uint32_t i = 0; i < status->completedDocCount && i < 64; ++i)
                    ids.push_back(status->completedDocIds[i]);
            return ids.size() >= count;
        });
        return ids;
    }

    std::shared_ptr<SimEngine> engine_;
    std::shared_ptr<JixBackend> previous_;
};

TEST_F(PrintThreadSimTest, FifoDocumentsPrintWithTheirIdsOnEachLane)
{
    Install();
    for (uint32_t lane : {1u, 2u}) {
        SCOPED_TRACE("lane " + std::to_string(lane));
        TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(static_cast<int>(lane) - 1);
        ASSERT_NE(thread, nullptr);
        Documents documents;
        Settle(*thread, thread->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
        Settle(*thread, thread->QueueImageDocument(documents.Make({lane}), 3, Kind::Fifo));
        Settle(*thread, thread->QueueEndJob());
        ASSERT_TRUE(engine_->WaitIdle(kPatience));
        EXPECT_EQ(engine_->LaneStatus(lane).printCount, 3);
        // A completed id has the lane, counted from 0, above its lower 24 bits. Document 1000 is
        // 0x3E8 on lane 1 and 0x010003E8 on lane 2, so equal document numbers on the two lanes can
        // be told apart.
        const uint32_t laneBits = (lane - 1) << 24;
        EXPECT_EQ(CompletedIds(3), (std::vector<uint32_t>{laneBits | 1000, laneBits | 1001, laneBits | 1002}));
    }
}

TEST_F(PrintThreadSimTest, FileAndPdfDocumentsAreReadByTheEngine)
{
    Install();
    const std::string pdf = std::string(PROBIX_FIXTURES) + "/sample-2pages.pdf";
    const std::string tif = std::string(PROBIX_FIXTURES) + "/mono-g4-200x100.tif";

    TPrintThread* lane1 = TPrintThreadArray::Instance().GetLaneThread(0);
    Settle(*lane1, lane1->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    // Each repeat of the PDF prints its two pages, so a count of 2 gives 4 documents; the image
    // file with its 2 repeats brings the lane to 6.
    Settle(*lane1, lane1->SendPdfDoc(pdf, 0, 0, 2, 0));
    Settle(*lane1, lane1->SendFileDoc(tif, 100, 0, 2, 0));
    Settle(*lane1, lane1->QueueEndJob());
    ASSERT_TRUE(engine_->WaitIdle(kPatience));
    // The PDF's two pages each printed twice, and two images.
    EXPECT_EQ(engine_->LaneStatus(1).printCount, 2 * 2 + 2);
    EXPECT_EQ(engine_->LaneStatus(1).fifoDocsSent, 2 * 2 + 2);

    TPrintThread* lane2 = TPrintThreadArray::Instance().GetLaneThread(1);
    Settle(*lane2, lane2->QueueStartJob(JT_PRELOAD, RES_HIGH, 3507));
    Settle(*lane2, lane2->SendPdfDoc(pdf, 0, 0, 3, TPrintThread::kDocPreload));
    Settle(*lane2, lane2->QueueEndJob());
    ASSERT_TRUE(engine_->WaitIdle(kPatience));
    EXPECT_EQ(engine_->LaneStatus(2).preloadDocsSent, 2);  // one send of two pages; the engine makes the copies

    char message[JIX_MESSAGE_SIZE];
    // Reads the engine's messages until there are no more; none of them may speak of a refusal,
    // which the print counts alone might not show.
    while (JixGetLogMessage(message, sizeof message) == RVAL_OK)
        EXPECT_EQ(std::string(message).find("refused"), std::string::npos) << message;
}

// Halt Lane and Abort while the workers retry on full lanes: each stops
// within the stop time-out, and the other lane goes on until aborted.
TEST_F(PrintThreadSimTest, HaltLaneAndAbortStopWorkersOnFullLanes)
{
    SimConfig config;
    config.timeScale = 1;
    config.documentPrintMs = 600000;  // the first document holds the lane
    // The queue holds 8 commands while each lane has 1000 documents of three commands to send, so
    // both workers soon meet a full lane and keep retrying.
    config.queueCommands = 8;
    Install(config);

    TPrintThreadArray& array = TPrintThreadArray::Instance();
    Documents documents;
    for (int index : {0, 1}) {
        TPrintThread* thread = array.GetLaneThread(index);
        Settle(*thread, thread->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
        ASSERT_TRUE(thread->QueueImageDocument(documents.Make({static_cast<uint32_t>(index + 1)}), 1000, Kind::Fifo));
    }
    // Waits until both queues are full, so the halt below meets a worker that cannot get its
    // command accepted.
    for (uint32_t lane : {1u, 2u})
        ASSERT_TRUE(WaitFor([&] { return engine_->LaneStatus(lane).queuedCommands >= 8; }));

    array.DeleteLaneThread(1);
    EXPECT_EQ(array.ExistingLaneThread(1), nullptr);
    TPrintThread* lane1 = array.ExistingLaneThread(0);
    ASSERT_NE(lane1, nullptr);
    EXPECT_TRUE(lane1->IsBusy());
    // With room for just 8 commands, only a few of the 1000 documents can have gone out. More than
    // 900 remaining shows that lane 1 is still at its request and was not ended along with lane 2.
    EXPECT_GT(lane1->Remaining(), 900u);

    TPrintThreadArray::Destroy();
    EXPECT_FALSE(AnyLineContains(TakeLogTexts(), "did not stop"));
}

}  // namespace
