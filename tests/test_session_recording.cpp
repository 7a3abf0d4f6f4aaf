// The session recorder, its reader and the replay of one call, in the
// process: whole buffers come back, a content is kept once, offers refused
// with RVAL_FULL become one call that the replay offers until its outcome,
// and what moves with time is told apart from what fails a replay.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>

#include "FakeJixBackend.h"
#include "engine/Commands.h"
#include "engine/SessionRecorder.h"
#include "engine/SessionRecording.h"
#include "engine/SessionReplay.h"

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

}  // namespace
