// The session recorder, its reader and the replay of one call, in the
// process: whole buffers come back, a content is kept once, offers refused
// with RVAL_FULL become one call that the replay offers until its outcome,
// and what moves with time is told apart from what fails a replay.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <thread>

#include "FakeJixBackend.h"
#include "LogTestSupport.h"
#include "engine/Commands.h"
#include "engine/SessionRecorder.h"
#include "engine/SessionRecording.h"
#include "engine/SessionReplay.h"
#include "engine/SteadyBuffers.h"

namespace {

// A lane that is full for the first `full` offers of every command, then
// answers `answer`.
class FullLane final : public FakeJixBackend {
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
    EXPECT_EQ(recorder->GetPrinterStatus(), &status);
    recorder->UpdateWaveform(1, 1, "the library's secret");
    recorder->Close();

    const std::string text = ReadAll(path);
    EXPECT_EQ(Count(text, "\"kind\":\"blob\""), 2u) << "the image once, the status once";
    EXPECT_EQ(text.find("secret"), std::string::npos);
    const std::optional<SessionRecording> recording = ParseSessionRecording(text, error);
    ASSERT_TRUE(recording) << error;
    EXPECT_TRUE(recording->ended);
    ASSERT_EQ(recording->calls.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        const RecordedCall& sent = recording->calls[i];
        EXPECT_EQ(sent.op, JixOp::SendLaneCommand);
        EXPECT_EQ(sent.cmdName, "PCMD_IMAGE");
        EXPECT_EQ(sent.words, image);
        EXPECT_EQ(sent.lane, 2u);
        EXPECT_EQ(sent.offers, 4u);
        EXPECT_EQ(sent.ret, uint64_t{RVAL_OK});
    }
    const RecordedCall& polled = recording->calls[2];
    ASSERT_TRUE(polled.out);
    EXPECT_EQ(polled.out->size(), sizeof(PrinterStatus));

    std::atomic<bool> stop{false};
    std::vector<SessionReplay::Difference> differences;
    {
        FullLane fuller;
        fuller.full = 5;  // fuller than then: still the same outcome
        SessionReplay(fuller, stop).Replay(recording->calls[0], differences);
        EXPECT_TRUE(differences.empty()) << differences[0].text;
        EXPECT_EQ(fuller.offers, 6);
    }
    {
        FullLane refusing;
        refusing.answer = RVAL_BADPARAM;
        SessionReplay(refusing, stop).Replay(recording->calls[0], differences);
        ASSERT_EQ(differences.size(), 1u);
        EXPECT_FALSE(differences[0].moving);
        EXPECT_EQ(differences[0].text,
                  "call 1 JixSendLaneCommand PCMD_IMAGE: recorded res:0 (RVAL_OK), now res:4 (RVAL_BADPARAM)");
    }
    {
        // A counter moves with time; the number of planes describes the system.
        PrinterStatus later = status;
        later.printCount1 = 9;
        FakeJixBackend engine;
        engine.printerStatus = &later;
        differences.clear();
        SessionReplay(engine, stop).Replay(polled, differences);
        ASSERT_EQ(differences.size(), 1u);
        EXPECT_TRUE(differences[0].moving) << differences[0].text;
        later.numPlanes = 2;
        differences.clear();
        SessionReplay(engine, stop).Replay(polled, differences);
        ASSERT_EQ(differences.size(), 1u);
        EXPECT_FALSE(differences[0].moving);
        EXPECT_EQ(differences[0].text, "call 3 JixGetPrinterStatus: printer status numPlanes recorded 4, now 2");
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
    ASSERT_EQ(recording->calls.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i)
        EXPECT_EQ(recording->calls[i].words, recorded[i]) << "send " << i;
    EXPECT_EQ(Count(text, "\"kind\":\"blob\""), 3u) << "one block per content";
}

// The recorder's own thread meets the full disk: the calls go on, the
// failure is told once, and closing does not wait for a disk that takes
// nothing.
TEST(SessionRecording, AFullDiskLosesTheRecordingNotTheCalls)
{
    if (!std::ifstream("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    CLogBase::Instance().Start();
    TakeLogTexts();
    auto engine = std::make_shared<FakeJixBackend>();
    std::string error;
    const auto recorder = SessionRecorder::Open(engine, "/dev/full", "test", error);
    ASSERT_TRUE(recorder) << error;
    std::vector<uint32_t> page(3 << 20, 7);  // more than the writer waits for
    page[0] = PCMD_IMAGE;
    page[1] = static_cast<uint32_t>(page.size() - 2);
    const LaneOptions options = MakeLaneOptions(1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(recorder->SendLaneCommand(page.data(), &options), RVAL_OK);
    recorder->Close();
    EXPECT_EQ(recorder->RecordedCalls(), 3u);

    const std::vector<std::string> lines = TakeLogTexts();
    ASSERT_EQ(lines.size(), 1u) << "told once";
    EXPECT_NE(lines[0].find("*** Writing the recording /dev/full failed: No space left on device"), std::string::npos)
        << lines[0];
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
