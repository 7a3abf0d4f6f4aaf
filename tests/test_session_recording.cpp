// The session recorder, its reader and the replay of one call, in the
// process: whole buffers come back, a content is kept once, offers refused
// with RVAL_FULL become one call that the replay offers until its outcome
// (or as often as a sender that gave up), a series still open is written
// before what ended it, a recording edited or damaged is refused naming
// its line while one cut by a kill or a full disk is read to its last whole
// line, and what moves with time is told apart from what fails a replay.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QTemporaryDir>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "FakeJixBackend.h"
#include "LogTestSupport.h"
#include "base/OutputFailures.h"
#include "engine/Commands.h"
#include "engine/SessionRecorder.h"
#include "engine/SessionRecording.h"
#include "engine/SessionReplay.h"
#include "engine/SteadyBuffers.h"
#include "run/AppOptions.h"
#include "run/ReplayRun.h"
#include "sim/SimConfig.h"
#include "sim/SimEngine.h"

namespace {

// A lane that is full for the first `full` offers of every command, then
// answers `answer`.
class FullLane : public FakeJixBackend {
public:
    int full = 0;
    JixResult answer = RVAL_OK;
    int offers = 0;  // offers made in all

    JixResult SendLaneCommand(const uint32_t*, const LaneOptions*) override
    {
        ++offers;
        if (refusedInARow_ < full) {
            ++refusedInARow_;
            return RVAL_FULL;
        }
        refusedInARow_ = 0;
        return answer;
    }

private:
    int refusedInARow_ = 0;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

std::vector<RecordedCall> Calls(const SessionRecording& recording)
{
    std::vector<RecordedCall> calls(recording.CallCount());
    std::string error;
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_TRUE(recording.Call(i, calls[i], error)) << error;
    return calls;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(SessionRecording, CallsComeBackWholeAndReplayComparesTheirOutcome)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("session.jsonl").toStdString();

    std::vector<uint32_t> image(1002);
    image[0] = PCMD_IMAGE;
    image[1] = 1000;
    for (size_t i = 2; i < image.size(); ++i)
        image[i] = static_cast<uint32_t>(i * 2654435761u);
    PrinterStatus status{};
    status.numPlanes = 4;
    status.printCount1 = 7;

    auto lane = std::make_shared<FullLane>();
    lane->full = 3;
    lane->printerStatus = &status;
    std::string error;
    const auto recorder = SessionRecorder::Open(lane, path, "test", error);
    ASSERT_TRUE(recorder) << error;
    const LaneOptions options = MakeLaneOptions(2);
    for (int document = 0; document < 2; ++document)
        while (recorder->SendLaneCommand(image.data(), &options) == RVAL_FULL) {
        }
    // A sender that gives up after three offers to a lane that stays full.
    lane->full = 1000;
    const uint32_t endJob[] = {PCMD_ENDJOB, 0};
    for (int offer = 0; offer < 3; ++offer)
        EXPECT_EQ(recorder->SendLaneCommand(endJob, &options), RVAL_FULL);
    EXPECT_EQ(recorder->GetPrinterStatus(), &status);
    recorder->UpdateWaveform(1, 1, "the library's secret");
    recorder->Close();

    const std::string text = ReadAll(path);
    EXPECT_EQ(Count(text, "\"kind\":\"blob\""), 2u) << "the image once, the status once";
    EXPECT_EQ(text.find("secret"), std::string::npos);
    const std::optional<SessionRecording> recording = ParseSessionRecording(text, error);
    ASSERT_TRUE(recording) << error;
    EXPECT_TRUE(recording->ended);
    EXPECT_EQ(recording->uncheckedCalls, 0u) << "the end line's digest covers them";
    const std::vector<RecordedCall> calls = Calls(*recording);
    ASSERT_EQ(calls.size(), 5u);
    for (int i = 0; i < 2; ++i) {
        const RecordedCall& sent = calls[i];
        EXPECT_EQ(sent.op, JixOp::SendLaneCommand);
        EXPECT_EQ(sent.cmdName, "PCMD_IMAGE");
        EXPECT_EQ(sent.words, image);
        EXPECT_EQ(sent.lane, 2u);
        EXPECT_EQ(sent.offers, 4u);
        EXPECT_EQ(sent.ret, uint64_t{RVAL_OK});
    }
    const RecordedCall& gaveUp = calls[2];
    EXPECT_EQ(gaveUp.offers, 3u);
    EXPECT_EQ(gaveUp.ret, uint64_t{RVAL_FULL});
    const RecordedCall& polled = calls[3];
    ASSERT_TRUE(polled.out);
    EXPECT_EQ(polled.out->size(), sizeof(PrinterStatus));

    std::atomic<bool> stop{false};
    std::vector<SessionReplay::Difference> differences;
    {
        FullLane fuller;
        fuller.full = 5;  // fuller than then: still the same outcome
        SessionReplay(fuller, stop).Replay(calls[0], differences);
        EXPECT_TRUE(differences.empty()) << differences[0].text;
        EXPECT_EQ(fuller.offers, 6);
    }
    {
        // The sender gave up: offered as often as then, and no more.
        FullLane stillFull;
        stillFull.full = 1000;
        SessionReplay(stillFull, stop).Replay(gaveUp, differences);
        EXPECT_TRUE(differences.empty()) << differences[0].text;
        EXPECT_EQ(stillFull.offers, 3);
    }
    {
        FullLane refusing;
        refusing.answer = RVAL_BADPARAM;
        SessionReplay(refusing, stop).Replay(calls[0], differences);
        ASSERT_EQ(differences.size(), 1u);
        EXPECT_FALSE(differences[0].moving);
        EXPECT_EQ(SessionReplay::Describe(differences[0].call, differences, [](auto&) { return true; }),
                  "call 1 JixSendLaneCommand PCMD_IMAGE: recorded res:0 (RVAL_OK), now res:4 (RVAL_BADPARAM)");
    }
    {
        // A counter moves with time; the number of planes describes the
        // system; the heads' temperatures are never compared. One line
        // names every field that differed.
        PrinterStatus later = status;
        later.printCount1 = 9;
        FakeJixBackend engine;
        engine.printerStatus = &later;
        differences.clear();
        SessionReplay(engine, stop).Replay(polled, differences);
        ASSERT_EQ(differences.size(), 1u);
        EXPECT_TRUE(differences[0].moving) << differences[0].text;
        later.numPlanes = 2;
        later.pccsAttached = 1;
        differences.clear();
        SessionReplay(engine, stop).Replay(polled, differences);
        ASSERT_EQ(differences.size(), 3u);
        EXPECT_EQ(SessionReplay::Describe(differences[0].call, differences,
                                          [](const SessionReplay::Difference& d) { return !d.moving; }),
                  "call 4 JixGetPrinterStatus: printer status numPlanes recorded 4, now 2; "
                  "printer status pccsAttached recorded 0, now 1");
    }
}

// A page is read whole on every send, so a page refilled in place (or a new
// one made where a freed one was) is recorded as each send had it. Under its
// sender's promise that it stays (a lane sending a document's copies) it is
// read on its first send only.
TEST(SessionRecording, APageIsReadOnEverySendUnlessItsSenderPromisesItStays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("session.jsonl").toStdString();
    std::vector<uint32_t> page(4002, 0);
    page[0] = PCMD_IMAGE;
    page[1] = 4000;
    std::string error;
    const auto recorder = SessionRecorder::Open(std::make_shared<FakeJixBackend>(), path, "test", error);
    ASSERT_TRUE(recorder) << error;
    const LaneOptions options = MakeLaneOptions(1);
    std::vector<std::vector<uint32_t>> recorded;  // what each send should be recorded as
    auto send = [&](const std::vector<uint32_t>& as) {
        EXPECT_EQ(recorder->SendLaneCommand(page.data(), &options), RVAL_OK);
        recorded.push_back(as);
    };

    send(page);
    page[3000] = 1;  // far from the header and the start
    send(page);
    {
        SteadyBuffers promise;
        send(page);
        send(page);
    }
    page[3001] = 2;
    {
        SteadyBuffers promise;  // the next request's: read again
        send(page);
        const std::vector<uint32_t> firstRead = page;
        page[3002] = 3;  // a broken promise: the first reading stands
        send(firstRead);
    }
    recorder->Close();

    const std::string text = ReadAll(path);
    const std::optional<SessionRecording> recording = ParseSessionRecording(text, error);
    ASSERT_TRUE(recording) << error;
    const std::vector<RecordedCall> calls = Calls(*recording);
    ASSERT_EQ(calls.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i)
        EXPECT_EQ(calls[i].words, recorded[i]) << "send " << i;
    EXPECT_EQ(Count(text, "\"kind\":\"blob\""), 3u) << "one block per content";
}

// A lane that stays full, and an engine call that does not return until
// the test lets it.
class FullLaneThatHolds final : public FullLane {
public:
    JixResult SetParam(uint32_t, uint32_t) override
    {
        std::unique_lock guard(lock_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(guard, [this] { return released_; });
        return RVAL_OK;
    }
    void WaitUntilHeld()
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return held_; });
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
    bool held_ = false, released_ = false;
};

// A sender gives up on a lane that stays full, and the user aborts: the
// sender's offers are written before the abort, so a replay offers them
// while the lane is still full. A series still open when the recording
// closes is written too, and a call still inside the engine then is
// counted in the end line.
TEST(SessionRecording, OffersStillOpenAreWrittenBeforeWhatEndedThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("session.jsonl").toStdString();
    auto lane = std::make_shared<FullLaneThatHolds>();
    lane->full = 1000;
    std::string error;
    const auto recorder = SessionRecorder::Open(lane, path, "test", error);
    ASSERT_TRUE(recorder) << error;
    const LaneOptions options = MakeLaneOptions(1);
    const uint32_t startDocument[] = {PCMD_STARTFDOC, 1, 1000};
    const uint32_t endDocument[] = {PCMD_ENDDOC, 0};
    std::thread([&] {
        for (int offer = 0; offer < 3; ++offer)
            recorder->SendLaneCommand(startDocument, &options);
    }).join();
    recorder->Abort();
    std::thread([&] {
        for (int offer = 0; offer < 2; ++offer)
            recorder->SendLaneCommand(endDocument, &options);
    }).join();
    std::thread held([&] { recorder->SetParam(38, 1); });
    lane->WaitUntilHeld();
    recorder->Close();
    lane->Release();
    held.join();

    const std::optional<SessionRecording> recording = ParseSessionRecording(ReadAll(path), error);
    ASSERT_TRUE(recording) << error;
    const std::vector<RecordedCall> calls = Calls(*recording);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].cmdName, "PCMD_STARTFDOC");
    EXPECT_EQ(calls[0].offers, 3u);
    EXPECT_EQ(calls[0].ret, uint64_t{RVAL_FULL});
    EXPECT_EQ(calls[1].op, JixOp::Abort);
    EXPECT_EQ(calls[2].cmdName, "PCMD_ENDDOC");
    EXPECT_EQ(calls[2].offers, 2u);
    EXPECT_EQ(recording->unfinished, 1u);
}

// A recording is refused, naming the line, when a line of it was edited,
// added or lost; it is read to its last whole line when a kill or a full
// disk cut it; an older minor version without digests is read as it is.
using Edit = std::function<std::string(std::vector<std::string>)>;
using NamedLine = std::function<size_t(const std::vector<std::string>&)>;
struct Damage {
    const char* what;
    Edit edit;
    NamedLine named;   // the line the refusal names, from 1; null: taken
    const char* says;  // in the message; "cut" for a taken recording read to a cut
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.what; }

// The line of `lines` that holds `needle`, from 0.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& needle, size_t from = 0)
{
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos)
            return i;
    ADD_FAILURE() << "no line holds " << needle;
    return lines.size();
}

std::string Replaced(std::string line, const std::string& from, const std::string& to)
{
    for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
        line.replace(at, from.size(), to);
    return line;
}

std::string WithoutDigest(const std::string& line)
{
    const size_t at = line.find(",\"xxh3\"");
    return at == std::string::npos ? line : line.substr(0, at) + "}";
}

// The line that holds `needle` names itself.
NamedLine At(std::string needle)
{
    return [=](const std::vector<std::string>& lines) { return IndexOf(lines, needle) + 1; };
}
// The first digest at or after the line that holds `needle` names the
// lines before it. (The writer adds a digest after each write, so where
// they fall depends on the machine's pace.)
NamedLine DigestAfter(std::string needle)
{
    return [=](const std::vector<std::string>& lines) { return IndexOf(lines, "\"xxh3\"", IndexOf(lines, needle)) + 1; };
}

class DamagedRecording : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedRecording, IsRefusedNamingTheLineOrReadToItsLastWholeLine)
{
    const Damage& damage = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("session.jsonl").toStdString();
    PrinterStatus status{};
    auto engine = std::make_shared<FakeJixBackend>();
    engine->printerStatus = &status;
    std::string error;
    {
        const auto recorder = SessionRecorder::Open(engine, path, "test", error);
        ASSERT_TRUE(recorder) << error;
        recorder->Connect();
        recorder->GetPrinterStatus();
        recorder->SetParam(38, 1);
        recorder->SetHeadPower(1);
        recorder->Disconnect();
        recorder->Close();
    }
    const std::string text = damage.edit(Lines(ReadAll(path)));
    const std::optional<SessionRecording> recording = ParseSessionRecording(text, error);
    if (!damage.named) {
        ASSERT_TRUE(recording) << error;
        EXPECT_EQ(recording->cut, std::string(damage.says) == "cut");
        EXPECT_GE(recording->CallCount(), 4u);
        return;
    }
    ASSERT_FALSE(recording) << "taken";
    EXPECT_EQ(error.rfind("line " + std::to_string(damage.named(Lines(text))) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(damage.says), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Edits, DamagedRecording,
    ::testing::Values(
        Damage{"every result removed",
               [](std::vector<std::string> lines) {
                   for (std::string& line : lines)
                       line = Replaced(line, ",\"ret\":0", "");
                   return Joined(lines);
               },
               At("JixConnect"), "has no result \"ret\""},
        Damage{"a result changed",
               [](std::vector<std::string> lines) {
                   std::string& line = lines[IndexOf(lines, "JixSetParam")];
                   line = Replaced(line, "\"ret\":0", "\"ret\":1");
                   return Joined(lines);
               },
               DigestAfter("JixSetParam"), "do not match the digest"},
        Damage{"a key changed by one byte",
               [](std::vector<std::string> lines) {
                   std::string& line = lines[IndexOf(lines, "JixSetHeadPower")];
                   line = Replaced(line, "\"args\"", "\"argz\"");
                   return Joined(lines);
               },
               At("JixSetHeadPower"), "arguments"},
        Damage{"the last calls removed before the end line",
               [](std::vector<std::string> lines) {
                   lines.erase(lines.begin() + static_cast<long>(IndexOf(lines, "JixSetHeadPower")));
                   lines.erase(lines.begin() + static_cast<long>(IndexOf(lines, "JixDisconnect")));
                   return Joined(lines);
               },
               At("\"kind\":\"end\""), "calls"},
        Damage{"the last calls removed and the end line's count made to match",
               [](std::vector<std::string> lines) {
                   lines.erase(lines.begin() + static_cast<long>(IndexOf(lines, "JixSetHeadPower")));
                   lines.erase(lines.begin() + static_cast<long>(IndexOf(lines, "JixDisconnect")));
                   lines.back() = Replaced(lines.back(), "\"calls\":5", "\"calls\":3");
                   return Joined(lines);
               },
               DigestAfter("JixSetParam"), "do not match the digest"},
        Damage{"a line of an unknown kind added",
               [](std::vector<std::string> lines) {
                   lines.insert(lines.begin() + 2, "{\"kind\":\"note\"}");
                   return Joined(lines);
               },
               DigestAfter("\"note\""), "do not match the digest"},
        Damage{"the end line's digest removed",
               [](std::vector<std::string> lines) {
                   lines.back() = WithoutDigest(lines.back());
                   return Joined(lines);
               },
               At("\"kind\":\"end\""), "carries no digest"},
        Damage{"no calls",
               [](std::vector<std::string> lines) {
                   return Replaced(lines[0], "\"1.1\"", "\"1.0\"") + "\n{\"kind\":\"end\",\"calls\":0}\n";
               },
               At("\"kind\":\"end\""), "holds no engine calls"},
        Damage{"cut inside a line",
               [](std::vector<std::string> lines) {
                   lines.pop_back();
                   const std::string text = Joined(lines);
                   return text.substr(0, text.size() - 10);
               },
               nullptr, "cut"},
        Damage{"version 1.0, without digests",
               [](std::vector<std::string> lines) {
                   lines[0] = Replaced(lines[0], "\"version\":\"1.1\"", "\"version\":\"1.0\"");
                   std::vector<std::string> kept;
                   for (const std::string& line : lines)
                       if (line.find("\"kind\":\"check\"") == std::string::npos)
                           kept.push_back(WithoutDigest(line));
                   return Joined(kept);
               },
               nullptr, ""}),
    [](const ::testing::TestParamInfo<Damage>& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// A full disk refuses the recording at its start (nothing is written), or
// cuts it on the way: the calls go on, the failure is reported once for
// the run to fail, and the file is read to its last whole line.
TEST(SessionRecording, AFullDiskIsReportedAndCutsTheRecordingAtALine)
{
    CLogBase::Instance().Start();
    ClearOutputFailures();
    auto engine = std::make_shared<FakeJixBackend>();
    std::string error;
    if (std::ifstream("/dev/full")) {
        EXPECT_FALSE(SessionRecorder::Open(engine, "/dev/full", "test", error));
        EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("session.jsonl").toStdString();
    // The file system takes 4 KiB of it, then no more.
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        const auto recorder = SessionRecorder::Open(engine, path, "test", error);
        EXPECT_TRUE(recorder) << error;
        if (recorder) {
            for (int i = 0; i < 200; ++i)
                EXPECT_EQ(recorder->SetParam(38, static_cast<uint32_t>(i)), RVAL_OK);
            recorder->Close();
            EXPECT_EQ(recorder->RecordedCalls(), 200u);
        }
    }
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previous);

    const std::vector<OutputFailure> failures = OutputFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, path);
    EXPECT_EQ(failures[0].error, "cannot write " + path + ": File too large");
    const std::string text = ReadAll(path);
    EXPECT_EQ(text.size(), 4096u);
    const std::optional<SessionRecording> recording = ParseSessionRecording(text, error);
    ASSERT_TRUE(recording) << error;
    EXPECT_TRUE(recording->cut);
    EXPECT_FALSE(recording->ended);
    EXPECT_GT(recording->CallCount(), 10u);
    EXPECT_EQ(Calls(*recording).back().args[1].number, recording->CallCount() - 1);
    ClearOutputFailures();
}

// One writer per file: a second recorder on the file is refused while the
// first writes it. A FIFO is written as a stream, not replaced by a file.
TEST(SessionRecording, ASecondWriterIsRefusedAndAFifoIsWrittenAsItIs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("session.jsonl").toStdString();
    auto engine = std::make_shared<FakeJixBackend>();
    std::string error;
    {
        const auto first = SessionRecorder::Open(engine, path, "test", error);
        ASSERT_TRUE(first) << error;
        EXPECT_FALSE(SessionRecorder::Open(engine, path, "test", error));
        EXPECT_NE(error.find("is being written by another run"), std::string::npos) << error;
    }
    EXPECT_TRUE(SessionRecorder::Open(engine, path, "test", error)) << "free again once closed: " << error;

    const std::string fifo = dir.filePath("fifo").toStdString();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO nobody reads is refused: its reader opens first.
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    ASSERT_EQ(::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) & ~O_NONBLOCK), 0);
    const auto recorder = SessionRecorder::Open(engine, fifo, "test", error);
    ASSERT_TRUE(recorder) << error;
    // Read from the moment the recorder holds the writing end: until it
    // closes it.
    std::string read;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t n; (n = ::read(readEnd, chunk, sizeof chunk)) > 0;)
            read.append(chunk, static_cast<size_t>(n));
    });
    recorder->Connect();
    recorder->Close();
    reader.join();
    ::close(readEnd);
    const std::optional<SessionRecording> recording = ParseSessionRecording(read, error);
    ASSERT_TRUE(recording) << error;
    EXPECT_TRUE(recording->ended);
    EXPECT_EQ(recording->CallCount(), 1u);
    struct stat info {};
    ASSERT_EQ(stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// --replay-strict fails on a counter that moved, which the plain replay
// shows and passes; against the engine that made the recording, whose
// messages carry other time stamps now, strict passes too.
TEST(SessionRecording, StrictFailsOnAMovingCounterAndPassesAgainstTheEngineThatRecorded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CLogBase::Instance().Start();
    const auto replay = [&](const std::string& path, std::shared_ptr<JixBackend> engine, bool strict) {
        const std::shared_ptr<JixBackend> previous = JixInstallBackend(std::move(engine));
        AppOptions options;
        options.replayFile = path;
        options.replaySpeed = 0;
        options.replayStrict = strict;
        KeptLines sink;
        const int exitCode = RunReplay(options, sink, nullptr);
        JixInstallBackend(previous);
        return exitCode;
    };
    std::string error;

    PrinterStatus then{};
    then.printCount1 = 7;
    const std::string counted = dir.filePath("counted.jsonl").toStdString();
    {
        auto engine = std::make_shared<FakeJixBackend>();
        engine->printerStatus = &then;
        const auto recorder = SessionRecorder::Open(engine, counted, "test", error);
        ASSERT_TRUE(recorder) << error;
        recorder->GetPrinterStatus();
        recorder->Close();
    }
    PrinterStatus now = then;
    now.printCount1 = 8;
    auto moved = std::make_shared<FakeJixBackend>();
    moved->printerStatus = &now;
    EXPECT_EQ(replay(counted, moved, false), EXIT_OK);
    EXPECT_EQ(replay(counted, moved, true), EXIT_RUN_FAILED);

    // A session of the simulated engine on a clock that stands still: its
    // answers, texts and records come again, but not its time stamps.
    const auto session = [](JixBackend& engine) {
        engine.Connect();
        engine.SetHeadPower(1);
        engine.GetPrinterStatus();
        engine.GetHeadStatus(1, 1);
        char text[256];
        while (engine.GetLogMessage(text, sizeof text) == RVAL_OK) {
        }
        while (engine.GetEngineMessage(text, sizeof text) == RVAL_OK) {
        }
        engine.SetHeadPower(0);
        engine.Disconnect();
    };
    const std::string sim = dir.filePath("sim.jsonl").toStdString();
    {
        const auto recorder =
            SessionRecorder::Open(std::make_shared<SimEngine>(SimConfig{}, SimClock::Manual()), sim, "sim", error);
        ASSERT_TRUE(recorder) << error;
        session(*recorder);
        recorder->Close();
        ASSERT_NE(ReadAll(sim).find("\"text\":"), std::string::npos) << "messages to compare";
    }
    EXPECT_EQ(replay(sim, std::make_shared<SimEngine>(SimConfig{}, SimClock::Manual()), true), EXIT_OK);
}

TEST(SteadyBuffers, APromiseIsTheThreadsAndAnInnerOneIsPartOfTheOuter)
{
    EXPECT_EQ(SteadyBuffers::Current(), 0u);
    uint64_t outer = 0;
    {
        SteadyBuffers promise;
        outer = SteadyBuffers::Current();
        EXPECT_NE(outer, 0u);
        {
            SteadyBuffers inner;
            EXPECT_EQ(SteadyBuffers::Current(), outer);
        }
        EXPECT_EQ(SteadyBuffers::Current(), outer);
        std::thread([] { EXPECT_EQ(SteadyBuffers::Current(), 0u); }).join();
    }
    EXPECT_EQ(SteadyBuffers::Current(), 0u);
    SteadyBuffers next;
    EXPECT_NE(SteadyBuffers::Current(), outer);
}

}  // namespace
