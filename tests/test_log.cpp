// The log facility: line format, the message ring and its overflow rule,
// start and stop, and writers on several threads.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC 12 warns falsely inside <regex> (std::function in its automaton) when
// the sanitizers are on; it must be silenced before any library header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/LogBase.h"
#include "engine/EngineCodes.h"

namespace {

// A private facility, so tests do not disturb the process-wide one.
class TestLog : public CLogBase {
public:
    TestLog() = default;
};

// Takes lines until none is left. A notice appears in the list as "<notice>", so a test can check
// its place among the lines. The counter is added to and not reset, so one counter can run over
// several drains.
std::vector<std::string> Drain(CLogBase& log, int* notices = nullptr)
{
    std::vector<std::string> lines;
    char buffer[CLogBase::kLineSize];
    for (;;) {
        const CLogBase::Take take = log.TakeLine(buffer);
        if (take == CLogBase::Take::Nothing)
            break;
        if (take == CLogBase::Take::OverflowNotice) {
            EXPECT_STREQ(buffer, kMsgQueueOverflowNotice);
            if (notices != nullptr)
                ++*notices;
            lines.push_back("<notice>");
            continue;
        }
        lines.emplace_back(buffer);
    }
    return lines;
}

// Strips the 24-character stamp. Shorter entries, such as the 8 characters of "<notice>", come
// back whole, since substr would throw on a start beyond the end.
std::string Text(const std::string& line)
{
    return line.size() >= CLogBase::kStampLength ? line.substr(CLogBase::kStampLength) : line;
}

// Builds the va_list that FormatLine takes. The buffer is a reference to an array, so only one of
// exactly kLineSize compiles; format must stay the last named parameter, as va_start requires.
size_t Format(char (&buffer)[CLogBase::kLineSize], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const size_t length = CLogBase::FormatLine(buffer, format, args);
    va_end(args);
    return length;
}

// Ten characters of date, a blank, twelve of time and a closing blank: the 24 characters of
// kStampLength.
const std::regex kStamp(R"(^\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}\.\d{3} )");

}  // namespace

// ---------------------------------------------------------------- line format

struct CutCase {
    size_t textLength;
    size_t lineLength;
    bool cut;
};
void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.textLength << " characters of text: a line of " << c.lineLength << (c.cut ? ", cut" : "");
}

class LineCut : public ::testing::TestWithParam<CutCase> {};

// The alphabet repeats through the text, so a line that lost or shifted characters would not
// match.
TEST_P(LineCut, WholeBelow255CharactersOtherwise255EndingInDots)
{
    const CutCase c = GetParam();
    std::string text;
    for (size_t i = 0; i < c.textLength; ++i)
        text += static_cast<char>('a' + i % 26);
    char buffer[CLogBase::kLineSize];
    const size_t length = Format(buffer, "%s", text.c_str());

    EXPECT_EQ(length, c.lineLength);
    EXPECT_EQ(std::strlen(buffer), c.lineLength);
    EXPECT_TRUE(std::regex_search(buffer, kStamp)) << buffer;
    const std::string line(buffer);
    if (c.cut) {
        // A cut line keeps 252 characters, 24 of stamp and 228 of text, and the three dots bring
        // it to 255.
        EXPECT_EQ(line.substr(252), "...");
        EXPECT_EQ(line.substr(24, 228), text.substr(0, 228));
    } else {
        EXPECT_EQ(Text(line), text);
    }
}

// The edge lies between 230 and 231 characters of text. 24 + 230 = 254 stays whole, while 24 + 231
// = 255 is already cut although it would just fit, so a line of full length always ends in dots.
INSTANTIATE_TEST_SUITE_P(Edges, LineCut,
                         ::testing::Values(CutCase{0, 24, false}, CutCase{229, 253, false},
                                           CutCase{230, 254, false}, CutCase{231, 255, true},
                                           CutCase{232, 255, true}, CutCase{1000, 255, true}));

TEST(LogFormat, StampIsDayMonthYearWithMilliseconds)
{
    struct Row {
        time_t seconds;
        long nanoseconds;
        long utcOffset;
        const char* stamp;
    };
    // Milliseconds are cut off, not rounded: 999999999 ns gives .999 and leaves the second alone.
    // The offset is in seconds and is added before the date is worked out, so -1 at midnight of 7
    // March gives the last second of 6 March.
    const Row rows[] = {
        {1615125909, 42000000, 0, "07-03-2021 14:05:09.042 "},
        {1615125909, 999999999, 3600, "07-03-2021 15:05:09.999 "},
        {1615075200, 0, -1, "06-03-2021 23:59:59.000 "},         // offset crosses midnight back
        {1709164800 + 86399, 5000000, 0, "29-02-2024 23:59:59.005 "},  // leap day
        {0, 0, 0, "01-01-1970 00:00:00.000 "},
    };
    for (const Row& row : rows) {
        // One zeroed byte more than the stamp, so the string has an end even if only the stamp's
        // own characters are written.
        char stamp[CLogBase::kStampLength + 1] = {};
        CLogBase::FormatStamp(stamp, timespec{row.seconds, row.nanoseconds}, row.utcOffset);
        EXPECT_STREQ(stamp, row.stamp);
    }
}

TEST(LogFormat, StampIsTheLocalTime)
{
    char buffer[CLogBase::kLineSize];
    // The log reads CLOCK_REALTIME; time() reads the kernel's coarse copy of
    // it, which may still show the second before, so the bounds come from
    // the log's own clock.
    const auto realSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    };
    // The clock is read on both sides of the formatting, so the test holds even when the second
    // changes in between.
    const time_t before = realSeconds();
    Format(buffer, "x");
    const time_t after = realSeconds();
    tm stamped{};
    // The milliseconds are not read, which matches the whole seconds of the two bounds.
    ASSERT_EQ(sscanf(buffer, "%2d-%2d-%4d %2d:%2d:%2d", &stamped.tm_mday, &stamped.tm_mon, &stamped.tm_year,
                     &stamped.tm_hour, &stamped.tm_min, &stamped.tm_sec),
              6);
    // tm counts months from 0 and years from 1900.
    stamped.tm_mon -= 1;
    stamped.tm_year -= 1900;
    // A negative value makes mktime find out for itself whether daylight saving applies at that
    // local time.
    stamped.tm_isdst = -1;
    const time_t seconds = mktime(&stamped);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

// ---------------------------------------------------------------- queue

TEST(MsgQueue, PutRefusesBadParameters)
{
    auto queue = std::make_unique<CMsgQueue>();
    // Four characters and no terminator within the size that is passed.
    char noNul[4] = {'a', 'b', 'c', 'd'};
    char tooLong[CMsgQueue::kMaxMessageSize + 1];
    std::memset(tooLong, 'x', sizeof tooLong);
    tooLong[sizeof tooLong - 1] = '\0';
    // 255 characters and the NUL, the largest message accepted; tooLong has one byte more.
    char exactlyMax[CMsgQueue::kMaxMessageSize];
    std::memset(exactlyMax, 'y', sizeof exactlyMax);
    exactlyMax[sizeof exactlyMax - 1] = '\0';

    // The size counts the terminating NUL. A null pointer, a size of 0 and a text without NUL
    // inside its size are bad parameters, while a message that is merely too long has a code of
    // its own.
    EXPECT_EQ(queue->Put(nullptr, 4), RVAL_BADPARAM);
    EXPECT_EQ(queue->Put("abc", 0), RVAL_BADPARAM);
    EXPECT_EQ(queue->Put(noNul, sizeof noNul), RVAL_BADPARAM);
    EXPECT_EQ(queue->Put(tooLong, sizeof tooLong), RVAL_FAULT);
    EXPECT_EQ(queue->MessageCount(), 0u);

    EXPECT_EQ(queue->Put("", 1), RVAL_OK);  // empty: accepted, nothing stored
    EXPECT_EQ(queue->MessageCount(), 0u);
    EXPECT_EQ(queue->Put(exactlyMax, sizeof exactlyMax), RVAL_OK);
    // Six bytes are offered, but only "ab" and its NUL are kept, which is the 3 in the byte count
    // below.
    EXPECT_EQ(queue->Put("ab\0cd", 6), RVAL_OK);  // stored up to the first NUL
    EXPECT_EQ(queue->MessageCount(), 2u);
    EXPECT_EQ(queue->BytesUsed(), 256u + 3u);

    char buffer[CMsgQueue::kMaxMessageSize];
    ASSERT_TRUE(queue->Get(buffer));
    EXPECT_STREQ(buffer, exactlyMax);
    ASSERT_TRUE(queue->Get(buffer));
    EXPECT_STREQ(buffer, "ab");
    // A Get that finds nothing empties the buffer, so the previous message cannot be mistaken for
    // a new one.
    EXPECT_FALSE(queue->Get(buffer));
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(queue->BytesUsed(), 0u);
}

TEST(MsgQueue, MessagesSurviveWrappingAroundTheRing)
{
    auto queue = std::make_unique<CMsgQueue>();
    // Keep the ring about two thirds full while several laps go round.
    uint32_t written = 0;
    uint32_t read = 0;
    // The text can be rebuilt from its number alone, and its changing length makes messages meet
    // the end of the ring at different places.
    auto message = [](uint32_t n) {
        return "message " + std::to_string(n) + " " + std::string(n % 200, static_cast<char>('A' + n % 26));
    };
    char buffer[CMsgQueue::kMaxMessageSize];
    // A message takes at most 213 bytes, so 300 of them are under 64000: the Gets cannot run dry
    // after a fill to 170000, and the ring does not fill up either. 8000 messages come to roughly
    // 900000 bytes, more than three laps.
    while (read < 8000) {
        while (queue->BytesUsed() < 170000) {
            const std::string m = message(written++);
            ASSERT_EQ(queue->Put(m.c_str(), static_cast<uint32_t>(m.size() + 1)), RVAL_OK);
        }
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(queue->Get(buffer));
            ASSERT_EQ(buffer, message(read++));
        }
    }
    EXPECT_FALSE(queue->Overflowed());
}

TEST(MsgQueue, FullRingRefusesThenAcceptsAndFlagsOverflowUntilDrained)
{
    auto queue = std::make_unique<CMsgQueue>();
    std::string big(CMsgQueue::kMaxMessageSize - 1, 'b');
    // 1024 messages of 256 bytes fill the ring to its last byte; no byte is held back to tell full
    // from empty.
    for (uint32_t i = 0; i < CMsgQueue::kRingSize / CMsgQueue::kMaxMessageSize; ++i)
        ASSERT_EQ(queue->Put(big.c_str(), 256), RVAL_OK);
    EXPECT_EQ(queue->BytesUsed(), CMsgQueue::kRingSize);
    EXPECT_EQ(queue->Put("x", 2), RVAL_FULL);
    EXPECT_EQ(queue->TryPut("x", 2), RVAL_FULL);
    EXPECT_TRUE(queue->Overflowed());
    EXPECT_FALSE(queue->TakeOverflowNotice());  // not while messages wait

    char buffer[CMsgQueue::kMaxMessageSize];
    // Taking one message frees 256 bytes, enough for the next Put. That success does not clear the
    // overflow mark, as the notice after the drain shows.
    ASSERT_TRUE(queue->Get(buffer));
    EXPECT_EQ(queue->Put("fits", 5), RVAL_OK);
    while (queue->Get(buffer)) {
    }
    EXPECT_STREQ(buffer, "");
    // The notice is due once the ring is empty, and taking it clears it.
    EXPECT_TRUE(queue->TakeOverflowNotice());
    EXPECT_FALSE(queue->TakeOverflowNotice());
}

TEST(MsgQueue, ClosedQueueDropsAndReopens)
{
    auto queue = std::make_unique<CMsgQueue>();
    ASSERT_EQ(queue->Put("before", 7), RVAL_OK);
    // Closing throws away what is still waiting, so "before" does not come back after Reopen.
    queue->Close();
    EXPECT_FALSE(queue->IsOpen());
    EXPECT_EQ(queue->MessageCount(), 0u);
    EXPECT_EQ(queue->Put("while closed", 13), RVAL_CLOSING);
    EXPECT_EQ(queue->TryPut("while closed", 13), RVAL_CLOSING);
    queue->Reopen();
    EXPECT_EQ(queue->Put("after", 6), RVAL_OK);
    char buffer[CMsgQueue::kMaxMessageSize];
    ASSERT_TRUE(queue->Get(buffer));
    EXPECT_STREQ(buffer, "after");
}

// ---------------------------------------------------------------- facility

TEST(LogFacility, LinesBeforeStartAndAfterStopAreDropped)
{
    TestLog log;
    EXPECT_FALSE(log.IsStarted());
    // The return value is the length of the formatted line, 24 + 14 for "before start 1", even
    // though the line is dropped.
    EXPECT_EQ(log.Write("before start %d", 1), static_cast<int>(CLogBase::kStampLength + 14));
    EXPECT_TRUE(Drain(log).empty());

    log.Start();
    EXPECT_TRUE(log.IsStarted());
    std::vector<std::string> lines = Drain(log);
    ASSERT_FALSE(lines.empty());
    // Only the first line is compared, because further start-up lines may follow it.
    EXPECT_EQ(Text(lines.front()), "----- Logging started -----");

    log.Write("queued then stopped");
    log.Stop();
    EXPECT_FALSE(log.IsStarted());
    log.Write("after stop");
    EXPECT_TRUE(Drain(log).empty());

    log.Start();  // reopens, with the start-up lines again
    log.Start();  // already started: nothing more
    log.Write("after restart");
    lines = Drain(log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Text(lines.front()), "----- Logging started -----");
    EXPECT_EQ(Text(lines.back()), "after restart");
    int starts = 0;
    for (const std::string& line : lines)
        starts += Text(line) == "----- Logging started -----";
    EXPECT_EQ(starts, 1);
}

TEST(LogFacility, OverflowNoticeFollowsTheLastQueuedLineOnce)
{
    TestLog log;
    log.Start();
    // Removes the start-up lines, so the byte counts below begin with an empty ring.
    Drain(log);

    // 1023 lines of 255 characters (256 bytes each) leave 256 bytes free.
    const std::string fill(CLogBase::kLineSize - 1 - CLogBase::kStampLength, 'f');
    for (int i = 0; i < 1023; ++i)
        log.Write("%s", fill.c_str());
    log.Write("short A");            // 32 bytes: 224 left
    log.Write("%s", fill.c_str());   // 256 bytes: refused
    log.Write("short B");            // fits again

    int notices = 0;
    const std::vector<std::string> lines = Drain(log, &notices);
    // The 1023 long lines, the two short ones and the notice; the refused line is missing.
    ASSERT_EQ(lines.size(), 1023u + 3u);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(Text(lines[1022]), fill.substr(0, 228) + "...");  // 255 characters are always marked
    EXPECT_EQ(Text(lines[1023]), "short A");
    EXPECT_EQ(Text(lines[1024]), "short B");
    // The notice comes after "short B", although the loss happened before that line was written,
    // because it waits until the ring is empty.
    EXPECT_EQ(lines[1025], "<notice>");

    log.Write("later");
    // The same counter is passed again, so its staying at 1 proves that no second notice came.
    const std::vector<std::string> after = Drain(log, &notices);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(Text(after[0]), "later");
    EXPECT_EQ(notices, 1);
}

TEST(LogFacility, AsyncSafeWriteIsStampedAndCut)
{
    TestLog log;
    EXPECT_FALSE(log.WriteAsyncSafe("not started"));
    log.Start();
    Drain(log);
    EXPECT_TRUE(log.WriteAsyncSafe("*** from a handler"));
    // 300 characters take the path for long text, which must cut and mark the line just as the
    // ordinary write does.
    EXPECT_TRUE(log.WriteAsyncSafe(std::string(300, 'z').c_str()));
    const std::vector<std::string> lines = Drain(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_search(lines[0], kStamp));
    EXPECT_EQ(Text(lines[0]), "*** from a handler");
    EXPECT_EQ(lines[1].size(), 255u);
    EXPECT_EQ(lines[1].substr(252), "...");
}

TEST(LogFacility, ConcurrentWritersLoseAndTearNothing)
{
    TestLog log;
    log.Start();
    Drain(log);

    constexpr int kWriters = 4;
    constexpr int kLinesEach = 1000;  // about 180 KB: always room in the ring
    std::atomic<bool> writing{true};
    std::vector<std::string> taken;
    std::thread consumer([&] {
        char buffer[CLogBase::kLineSize];
        for (;;) {
            // The flag is read before the ring is emptied. Once it is false every line has been
            // written, so the drain that follows is complete; read afterwards, lines written
            // between the drain and the check could be lost.
            const bool last = !writing.load();
            while (log.TakeLine(buffer) != CLogBase::Take::Nothing)
                taken.emplace_back(buffer);
            if (last)
                break;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&log, w] {
            for (int i = 0; i < kLinesEach; ++i)
                log.Write("writer %d line %04d payload %s", w, i, "0123456789");
        });
    // The writers must be joined before the flag is cleared, because the consumer takes a cleared
    // flag to mean that no more lines will come.
    for (std::thread& t : writers)
        t.join();
    writing = false;
    consumer.join();

    ASSERT_EQ(taken.size(), static_cast<size_t>(kWriters * kLinesEach));
    // The number expected next from each writer. Lines of different writers may mix in any order,
    // but each writer's own must count up without a gap.
    int next[kWriters] = {};
    const std::regex shape(R"(^\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}\.\d{3} writer (\d) line (\d{4}) payload 0123456789$)");
    for (const std::string& line : taken) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int w = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[w]++);  // each writer's lines in order
    }
}

TEST(LogFacility, StopWhileOthersWriteIsSafe)
{
    TestLog log;
    std::atomic<bool> running{true};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&log, &running, w] {
            while (running.load())
                log.Write("racing %d", w);
        });
    char buffer[CLogBase::kLineSize];
    for (int round = 0; round < 200; ++round) {
        log.Start();
        // At most one line is taken per round, so Stop can meet a ring that still holds lines.
        log.TakeLine(buffer);
        log.Stop();
    }
    // The writers go on past the last Stop, so the checks below also cover writes that arrive at a
    // stopped log.
    running = false;
    for (std::thread& t : writers)
        t.join();
    EXPECT_FALSE(log.IsStarted());
    EXPECT_EQ(log.TakeLine(buffer), CLogBase::Take::Nothing);
}

// With a line sink, the lines that still reach the queue (a crash report,
// written from a signal handler) come out before any line written after
// them, also while another thread moves queued lines to the same sink.
TEST(LogFacility, QueuedLinesReachTheSinkBeforeLaterLines)
{
    class KeptLines final : public LogLineSink {
    public:
        void Line(const char* line, size_t length) override
        {
            std::lock_guard guard(lock);
            lines.push_back(Text(std::string(line, length)));
        }
        std::mutex lock;
        std::vector<std::string> lines;
    } sink;
    TestLog log;
    log.Start();
    log.SetLineSink(&sink);
    std::atomic<bool> writing{true};
    std::thread pump([&] {
        const CLogBase::Deliver deliver = [](const char* line, void* to) {
            static_cast<LogLineSink*>(to)->Line(line, std::strlen(line));
        };
        while (writing.load())
            log.MoveLine(deliver, &sink);
    });
    constexpr int kRounds = 300;
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_TRUE(log.WriteAsyncSafe(("report " + std::to_string(i) + " a").c_str()));
        EXPECT_TRUE(log.WriteAsyncSafe(("report " + std::to_string(i) + " b").c_str()));
        log.Write("fatal %d", i);
    }
    writing = false;
    pump.join();
    log.SetLineSink(nullptr);

    std::map<std::string, size_t> at;
    for (size_t n = 0; n < sink.lines.size(); ++n)
        at[sink.lines[n]] = n;
    for (int i = 0; i < kRounds; ++i) {
        const std::string round = std::to_string(i);
        ASSERT_EQ(at.count("report " + round + " a") + at.count("report " + round + " b") + at.count("fatal " + round),
                  3u);
        EXPECT_LT(at["report " + round + " a"], at["report " + round + " b"]);
        EXPECT_LT(at["report " + round + " b"], at["fatal " + round]) << "round " << i;
    }
}
