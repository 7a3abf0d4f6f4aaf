// What the simulated engine writes as printed output: pixel payloads decoded
// at their bits per pixel, PNG files per plane, images and PDF pages printed
// from files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <sstream>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "FileSizeLimit.h"
#include "LogTestSupport.h"
#include "SimTestSupport.h"
#include "base/OutputFailures.h"
#include "sim/SimOutput.h"
#include "sim/SimPdf.h"

using namespace simtest;

namespace {

// One row of packed pixels and the grey each should give. The words must cover the row rounded up
// to whole 32-bit words, so 33 pixels at 1 bit need two of them.
struct DecodeCase {
    const char* name;
    uint32_t bpp;
    uint32_t width;
    std::vector<uint32_t> words;    // one row
    std::vector<int> expectedGrey;  // every pixel of the row
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of dumping its raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class SimDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SimDecodeTest, PixelsDecodeFromTheMostSignificantBitsDown)
{
    const auto& c = GetParam();
    const QImage image = SimOutput::DecodePixels(c.words.data(), c.width, 1, c.bpp);
    // Fatal, because a null image has no scan line for the loop below to read.
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.width(), static_cast<int>(c.width));
    // Indexing the scan line by x takes one byte per pixel, so this also relies on the image being
    // 8-bit grey.
    for (uint32_t x = 0; x < c.width; ++x)
        EXPECT_EQ(image.constScanLine(0)[x], c.expectedGrey[x]) << "pixel " << x;
}

// The round brackets matter: braces would build a vector of the two elements n and value instead
// of n copies.
std::vector<int> Repeat(int value, size_t n) { return std::vector<int>(n, value); }

std::vector<int> OneBppWidth33()
{
    std::vector<int> row = Repeat(0, 32);  // first word all ink
    row.push_back(0);                      // bit 31 of the second word
    return row;
}

// At a depth whose largest level is m, level v is expected as 255 - v * 255 / m in integer
// division. 0x1B is 00 01 10 11, giving 255, 170, 85, 0. At 3 bits each pixel sits in four bits
// and m is 7: level 2 gives 255 - 72 = 183, where rounding to nearest would give 182. The names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, SimDecodeTest,
    ::testing::Values(
        DecodeCase{"OneBppFullInkIsBlack", 1, 4, {0xA0000000}, {0, 255, 0, 255}},
        DecodeCase{"OneBppRowOfTwoWords", 1, 33, {0xFFFFFFFF, 0x80000000}, OneBppWidth33()},
        DecodeCase{"TwoBppLevels", 2, 4, {0x1B000000}, {255, 170, 85, 0}},
        DecodeCase{"ThreeBppInFourBitFields", 3, 8, {0x01234567}, {255, 219, 183, 146, 110, 73, 37, 0}},
        DecodeCase{"FourBpp", 4, 2, {0xF8000000}, {0, 119}},
        DecodeCase{"EightBpp", 8, 4, {0x00FF7F01}, {255, 0, 128, 254}}),
    [](const auto& info) { return std::string(info.param.name); });

// The word itself is valid in both calls, so it is the depth of 5 in the first and the zero width
// in the second that lead to a null image.
TEST(SimDecode, UnprintableInputGivesNoImage)
{
    const uint32_t word = 0;
    EXPECT_TRUE(SimOutput::DecodePixels(&word, 1, 1, 5).isNull());
    EXPECT_TRUE(SimOutput::DecodePixels(&word, 0, 1, 1).isNull());
}

class SimOutputTest : public SimFixture {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    SimConfig OutputConfig()
    {
        SimConfig config = TestConfig();
        config.outputFolder = dir_.filePath("printed").toStdString();
        config.pdfDpi = 20;
        return config;
    }
    void SendFdocAndWait(uint32_t id)
    {
        ASSERT_EQ(Lane(StartFdoc(id)), RVAL_OK);
        ASSERT_EQ(Lane(Image(1, 32, 1)), RVAL_OK);
        ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
        ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    }
    QImage Printed(const QString& name) { return QImage(QDir(dir_.filePath("printed")).filePath(name)); }
    QStringList Files() { return QDir(dir_.filePath("printed")).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir dir_;
};

TEST_F(SimOutputTest, EveryPlaneOfAPrintedDocumentBecomesAPng)
{
    InstallPowered(OutputConfig(), false, 0.0);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(1000)), RVAL_OK);
    // Plane 1 at x 8: 64 x 2, left half ink. Plane 2: 32 x 1, no ink.
    EXPECT_EQ(Lane(Cmd(PCMD_IMAGE, {1, 8, 0, 64})), RVAL_BADPARAM);  // no rows
    // 64 pixels at one bit take two words a row, so four words make two rows. The pixels start at
    // index 6: words 6 and 7 are the first row, 8 and 9 the second, and filling 6 and 8 inks the
    // left 32 pixels of both.
    Words plane1 = Cmd(PCMD_IMAGE, {1, 8, 0, 64}, 4);
    plane1[6] = plane1[8] = 0xFFFFFFFF;
    ASSERT_EQ(Lane(plane1), RVAL_OK);
    ASSERT_EQ(Lane(Image(2, 32, 1, false)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    // The files may only be looked at once the engine is idle, since its worker writes them on its
    // own time.
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));

    // The exact list also shows that the refused image above left no file behind.
    EXPECT_EQ(Files(), (QStringList{"lane1_job21845-1_doc1000_plane1.png", "lane1_job21845-1_doc1000_plane2.png"}));
    const QImage page = Printed("lane1_job21845-1_doc1000_plane1.png");
    // The width counts from x 0: 8 pixels of margin plus 64 of image. Ink therefore covers x 8 to
    // 39, and 40 to 71 stays white.
    ASSERT_EQ(page.size(), QSize(72, 2));
    EXPECT_EQ(qGray(page.pixel(0, 0)), 255);   // the margin left of x 8
    EXPECT_EQ(qGray(page.pixel(8, 1)), 0);     // ink
    EXPECT_EQ(qGray(page.pixel(39, 1)), 0);
    EXPECT_EQ(qGray(page.pixel(40, 1)), 255);  // the right half has none
    EXPECT_EQ(qGray(Printed("lane1_job21845-1_doc1000_plane2.png").pixel(5, 0)), 255);
}

// The lane's worker writes the pages after the engine's time has printed
// them; a disconnect once the job is over waits for the pages rather than
// refusing, and none is lost.
TEST_F(SimOutputTest, ADisconnectAfterTheJobWaitsForTheLastPages)
{
    InstallPowered(OutputConfig());
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    for (uint32_t id = 1000; id < 1004; ++id) {
        ASSERT_EQ(Lane(StartFdoc(id)), RVAL_OK);
        ASSERT_EQ(Lane(Image(1, 4096, 64)), RVAL_OK);
        ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    }
    ASSERT_EQ(Lane(EndJob()), RVAL_OK);
    Advance(60000);  // the engine's time is past the job; the worker just woke up
    EXPECT_EQ(JixGetPrinterStatus()->printerState, PS_IDLE);
    EXPECT_EQ(JixDisconnect(), RVAL_OK);
    // Nothing waits for idle before this count, so the disconnect itself must have held on until
    // the fourth page was written.
    EXPECT_EQ(Files().size(), 4);
}

TEST_F(SimOutputTest, AFileImageIsReadFromItsPathAndPrinted)
{
    InstallPowered(OutputConfig(), false, 0.0);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(5)), RVAL_OK);
    // The command carries the path's address as two 32-bit words, low half first: 0x7F1234567890
    // goes as 0x34567890 and 0x7F12. It is widened to 64 bits before the shift because shifting a
    // 32-bit value by 32 is undefined. The string must outlive the call that sends it.
    const auto fileImage = [](const std::u16string& path) {
        const auto address = reinterpret_cast<uintptr_t>(path.c_str());
        return Cmd(PCMD_FILEIMAGE, {0x00010001, 0, 0, static_cast<uint32_t>(address),
                                    static_cast<uint32_t>(uint64_t{address} >> 32)});
    };
    std::u16string missing = u"/no/such/file.tif";
    EXPECT_EQ(Lane(fileImage(missing)), RVAL_NOFILE);
    std::u16string path = QString(PROBIX_FIXTURES "/halves-64x8-grey8.bmp").toStdU16String();
    ASSERT_EQ(Lane(fileImage(path)), RVAL_OK);
    // The length stays the same, so the buffer is not moved and the address already sent now leads
    // to these letters.
    path.assign(path.size(), u'x');  // the engine keeps its own copy of the path
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    const QImage page = Printed("lane1_job21845-1_doc5_plane1.png");
    ASSERT_EQ(page.size(), QSize(64, 8));
    EXPECT_EQ(qGray(page.pixel(0, 0)), 0);
    EXPECT_EQ(qGray(page.pixel(63, 7)), 255);
}

TEST_F(SimOutputTest, APdfFilePrintsEachPageAsADocument)
{
    InstallPowered(OutputConfig(), false, 0.0);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    Words fileDoc = Cmd(PCMD_FILEDOC, {}, 32);
    fileDoc[6] = 1;
    fileDoc[7] = 0;
    fileDoc[13] = 2000;
    fileDoc[14] = 2;  // each page twice
    const LaneOptions lane = MakeLaneOptions(1);
    const std::u16string missing = u"/no/such.pdf";
    EXPECT_EQ(JixSendLaneFile(fileDoc.data(), missing.c_str(), 0, &lane), RVAL_NOFILE);
    const std::u16string notPdf = QString(PROBIX_FIXTURES "/mono-40x10.bmp").toStdU16String();
    // A file that exists but is no PDF gets the same result as a missing one.
    EXPECT_EQ(JixSendLaneFile(fileDoc.data(), notPdf.c_str(), 0, &lane), RVAL_NOFILE);
    // Here the command is of the wrong kind and the file is no PDF either; the result is the one
    // for the command.
    EXPECT_EQ(JixSendLaneFile(StartFdoc(1).data(), notPdf.c_str(), 0, &lane), RVAL_BADPARAM);
    const std::u16string pdf = QString(PROBIX_FIXTURES "/sample-2pages.pdf").toStdU16String();
    ASSERT_EQ(JixSendLaneFile(fileDoc.data(), pdf.c_str(), 0, &lane), RVAL_OK);
    // Two pages printed twice make four documents, and the refused calls above added none.
    EXPECT_EQ(JixGetPrinterStatus()->fifoDocsSent, 4);
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(60)));

    EXPECT_EQ(JixGetPrinterStatus()->printCount1, 4);
    // Copies share their page's file: four documents are printed but only two files appear.
    EXPECT_EQ(Files(), (QStringList{"lane1_job21845-1_page1_plane1.png", "lane1_job21845-1_page2_plane1.png"}));
    const QImage page = Printed("lane1_job21845-1_page1_plane1.png");
    EXPECT_NEAR(page.width(), 8.27 * 20, 2);  // A4 at 20 dpi
    EXPECT_NEAR(page.height(), 11.69 * 20, 2);
}

// A page that cannot be written is said with one "***" line naming it and
// kept as an output failure, which fails the run; nothing is left of it,
// and the next page is written.
TEST_F(SimOutputTest, APageThatCannotBeWrittenIsReported)
{
    struct Case {
        const char* what;
        uint32_t x, y;        // where the image goes on its page
        rlim_t fileSizeLimit;  // RLIM_INFINITY: the disk has room
        const char* says;
    };
    const Case cases[] = {
        {"a full disk", 0, 0, 16, ": File too large"},
        {"a page over the size limit", 30000, 30000, RLIM_INFINITY,
         ": the page of 30032 x 30001 pixels is larger than the 536870912 pixels an output page may have"},
    };
    CLogBase::Instance().Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TakeLogTexts();
        ClearOutputFailures();
        ASSERT_TRUE(QDir(dir_.filePath("printed")).removeRecursively());
        InstallPowered(OutputConfig(), false, 0.0);
        ASSERT_EQ(Lane(StartJob()), RVAL_OK);
        {
            const FileSizeLimit disk(c.fileSizeLimit);
            ASSERT_EQ(Lane(StartFdoc(1000)), RVAL_OK);
            Words image = Image(1, 32, 1);
            image[3] = c.x;
            image[4] = c.y;
            ASSERT_EQ(Lane(image), RVAL_OK);
            ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
            ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
        }
        const std::string page =
            QDir(dir_.filePath("printed")).filePath("lane1_job21845-1_doc1000_plane1.png").toStdString();
        const std::vector<OutputFailure> failures = OutputFailures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].path, page);
        EXPECT_EQ(failures[0].error, "cannot write " + page + c.says);
        const std::vector<std::string> lines = TakeLogTexts();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "*** " + failures[0].error), 1)
            << ::testing::PrintToString(lines);
        EXPECT_TRUE(Files().isEmpty()) << Files().join(' ').toStdString();

        SendFdocAndWait(1001);
        EXPECT_EQ(Files(), QStringList{"lane1_job21845-1_doc1001_plane1.png"});
        ClearOutputFailures();
    }
}

TEST_F(SimOutputTest, NoFolderNoFiles)
{
    SimConfig config = OutputConfig();
    config.outputFolder.clear();
    InstallPowered(config, false, 0.0);
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(1)), RVAL_OK);
    ASSERT_EQ(Lane(Image(1, 32, 1)), RVAL_OK);
    ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    // Checks the folder rather than its contents: without an output folder not even the directory
    // is made.
    EXPECT_FALSE(QDir(dir_.filePath("printed")).exists());
}

// Poppler is not linked into the program: it is mapped when the first PDF is
// opened (ctest runs each test in a process of its own).
bool PopplerMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::ostringstream text;
    text << maps.rdbuf();
    return text.str().find("libpoppler") != std::string::npos;
}

TEST(SimPdfPlugin, PopplerIsLoadedWithTheFirstPdf)
{
    if (PopplerMapped())
        GTEST_SKIP() << "a PDF was opened before in this process";
    const auto pdf = SimPdf::Open(PROBIX_FIXTURES "/sample-2pages.pdf");
    ASSERT_TRUE(pdf) << SimPdf::PluginError();
    EXPECT_EQ(pdf->Pages(), 2);
    EXPECT_FALSE(pdf->Render(1, 20).isNull());
    EXPECT_TRUE(PopplerMapped());
    EXPECT_EQ(SimPdf::PluginError(), "");
    EXPECT_FALSE(SimPdf::Open(PROBIX_FIXTURES "/mono-40x10.bmp"));
}

}  // namespace
