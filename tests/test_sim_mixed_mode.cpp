// Mixed-mode jobs on the simulated engine: static images kept by reference
// 0..31, documents printing the static image of their reference at its x
// in plane 1, and what the engine tells about an unknown reference or a
// width that does not match; the nozzle compensation message shows every
// word it got.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "SimTestSupport.h"

using namespace simtest;

namespace {

// These tests store static images under a reference, send documents that name one, and check the
// result in the engine's messages and in the page image it writes. A document carries only the
// reference, the x position and the expected width, so the engine looks up the stored image when
// it prints. SimMixedModeTest opens the mixed job first and then sends whole documents, and the
// clock must be advanced before their messages can be read. Problems are recognised by "***" in a
// message, which is why several tests search for that text or for its absence.
bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// A 1-bpp static image of `width` x `rows`, every pixel ink.
Words StaticImage(uint32_t reference, uint32_t width, uint32_t rows)
{
    // Rows are padded to whole 32-bit words: 64 pixels take 2 words and 33 would take 2 as well.
    // The data must be an exact multiple of this, because the engine derives the number of rows
    // from it.
    const size_t perRow = (width + 31) / 32;
    return Cmd(PCMD_DMM_STATICIMAGE, {reference, 1, 0, width}, perRow * rows, 0xFFFFFFFFu);
}

Words DmmStatic(uint32_t reference, uint32_t x, uint32_t width)
{
    return Cmd(PCMD_DMM_STATIC, {reference, x, width});
}

class SimMixedModeTest : public SimFixture {
protected:
    void StartMixedJob(SimConfig config = TestConfig())
    {
        InstallPowered(std::move(config));
        ASSERT_EQ(Lane(StartJob(JT_MIXED, 400)), RVAL_OK);
        // This takes the engine past its start-up, and the read that follows discards the messages
        // so far. A test then sees only what its own commands cause.
        AdvanceSettled(20);
        EngineMessages();
    }
    // One document: a 32 x 4 variable image at x 0, then the static image
    // of `reference` at `x` with `width`.
    void SendDocument(uint32_t id, uint32_t reference, uint32_t x, uint32_t width)
    {
        ASSERT_EQ(Lane(StartFdoc(id)), RVAL_OK);
        ASSERT_EQ(Lane(Image(1, 32, 4)), RVAL_OK);
        ASSERT_EQ(Lane(DmmStatic(reference, x, width)), RVAL_OK);
        ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    }
};

struct ReferenceCase {
    const char* name;
    Words command;
};

class SimStaticReferenceTest : public SimMixedModeTest, public ::testing::WithParamInterface<ReferenceCase> {};

// Both commands are sent with no document open, yet the answer is RVAL_BADPARAM and not
// RVAL_BADSEQ. Reference 32 is the first one out of range, and the drawing test uses 31, the last
// valid one.
TEST_P(SimStaticReferenceTest, ReferenceBeyond31IsRefused)
{
    StartMixedJob();
    EXPECT_EQ(Lane(GetParam().command), RVAL_BADPARAM);
    EXPECT_TRUE(Contains(LogMessages(), "static reference 32 is not in 0..31"));
}

INSTANTIATE_TEST_SUITE_P(Commands, SimStaticReferenceTest,
                         ::testing::Values(ReferenceCase{"StaticImage", StaticImage(32, 32, 1)},
                                           ReferenceCase{"DmmStatic", DmmStatic(32, 0, 32)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimMixedModeTest, StaticImageIsDrawnAtItsXInPlaneOne)
{
    QTemporaryDir out;
    SimConfig config = TestConfig();
    config.outputFolder = out.path().toStdString();
    StartMixedJob(config);
    ASSERT_EQ(Lane(StaticImage(31, 64, 2)), RVAL_OK);
    SendDocument(1000, 31, 100, 64);
    AdvanceSettled(200);
    const auto messages = EngineMessages();
    EXPECT_TRUE(Contains(messages, "static image 31 stored (64x2)"));
    EXPECT_TRUE(Contains(messages, "document 1000 printed on lane 1"));
    EXPECT_FALSE(Contains(messages, "***"));

    const QStringList files = QDir(out.path()).entryList({"*_doc1000_plane1.png"});
    ASSERT_EQ(files.size(), 1);
    const QImage page = QImage(QDir(out.path()).filePath(files[0])).convertToFormat(QImage::Format_Grayscale8);
    // The page is as large as its contents: the static image starts at x 100 and is 64 wide, which
    // gives 164, and the variable image has 4 rows. The pixels checked below lie on the edges of
    // both images, so a shift by one would show.
    ASSERT_EQ(page.size(), QSize(164, 4));
    EXPECT_EQ(qGray(page.pixel(0, 3)), 0);     // the variable image
    EXPECT_EQ(qGray(page.pixel(31, 0)), 0);
    EXPECT_EQ(qGray(page.pixel(32, 0)), 255);  // between the two
    EXPECT_EQ(qGray(page.pixel(99, 0)), 255);
    EXPECT_EQ(qGray(page.pixel(100, 0)), 0);   // the static image
    EXPECT_EQ(qGray(page.pixel(163, 1)), 0);
    EXPECT_EQ(qGray(page.pixel(163, 2)), 255);  // two rows only
}

// Neither mistake is refused when the document is sent, as SendDocument expects RVAL_OK for every
// command. Reference 4 was never stored, and image 3 is 640 wide where the document says 600. Both
// are reported while printing, and the documents still complete.
TEST_F(SimMixedModeTest, UnknownReferenceAndOtherWidthAreTold)
{
    StartMixedJob();
    ASSERT_EQ(Lane(StaticImage(3, 640, 1)), RVAL_OK);
    SendDocument(1000, 4, 0, 640);
    SendDocument(1001, 3, 0, 600);
    AdvanceSettled(300);
    const auto messages = EngineMessages();
    EXPECT_TRUE(Contains(messages, "*** PCMD_DMM_STATIC on lane 1: no static image under reference 4"));
    EXPECT_TRUE(Contains(messages, "*** PCMD_DMM_STATIC on lane 1: static image 3 is 640 pixels wide, the "
                                   "document says 600"));
    // Both documents still print.
    EXPECT_TRUE(Contains(messages, "document 1000 printed on lane 1"));
    EXPECT_TRUE(Contains(messages, "document 1001 printed on lane 1"));
}

// The document states the width of the second image, 96. If the first one, 32 wide, were still
// stored, the engine would report a width mismatch, so the absence of "***" proves the
// replacement.
TEST_F(SimMixedModeTest, WritingAReferenceAgainReplacesItsImage)
{
    StartMixedJob();
    ASSERT_EQ(Lane(StaticImage(0, 32, 1)), RVAL_OK);
    ASSERT_EQ(Lane(StaticImage(0, 96, 1)), RVAL_OK);
    SendDocument(1000, 0, 0, 96);
    AdvanceSettled(200);
    EXPECT_FALSE(Contains(EngineMessages(), "***"));
}

TEST_F(SimMixedModeTest, NozzleCompensationMessageShowsEveryWord)
{
    InstallPowered();
    // Words are numbered from the start of the buffer, where the identifier and the word count
    // take 0 and 1. The parameters 9, 10 and 11 therefore appear as words 13 to 15. The offset is
    // sent as an unsigned word but must be shown signed, as -1.
    const Words command = Cmd(PCMD_NOZZLECOMP, {2, 1, 3, 4, static_cast<uint32_t>(-1), 100, 5, 250, 150, 7, 8,
                                                9, 10, 11});
    ASSERT_EQ(JixSendCommand(command.data()), RVAL_OK);
    ASSERT_TRUE(engine_->WaitUntilSettled());
    EXPECT_TRUE(Contains(EngineMessages(),
                         "nozzle compensation of plane 2 enabled: sample extent 3 vertical, 4 horizontal; density "
                         "offset -1, gain 100; alt density offset 5, gain 250; interplane threshold 150; max grey "
                         "level 7, delta 8; words 13-15: 9 10 11"));
}

}  // namespace
