// Bad input and sizes that cannot be had (the "Can't alloc memory for
// image" message and no image), the synthetic big image, the card head
// image and its field reversal.
#include <gtest/gtest.h>

#include <ostream>

#include <QCoreApplication>
#include <QImage>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/LogBase.h"
#include "LogTestSupport.h"
#include "image_test_support.h"
#include "job/images/ImageMemory.h"
#include "job/images/BigImageDraw.h"
#include "job/images/TestImage.h"

using namespace imagetest;

namespace {

// Copies the words that follow the command's header, so tests can compare the packed pixels
// without knowing how long each header is.
std::vector<uint32_t> Payload(const TTestImage& image)
{
    const CommandBuffer& b = image.Buffer();
    return std::vector<uint32_t>(b.payload(), b.payload() + b.payloadWords());
}

// A 24-bit BMP whose header claims the size but holds no pixels.
std::vector<uint8_t> BmpHeaderOnly(int32_t width, int32_t height, uint16_t bits = 24)
{
    // Starts from a complete 1x1 file and overwrites just the two size fields, so the rest of the
    // header stays as MakeBmp wrote it.
    BmpShape shape;
    shape.width = 1;
    shape.height = 1;
    shape.bitCount = bits;
    if (bits <= 8)
        shape.palette = {0x000000, 0xFFFFFF};
    std::vector<uint8_t> bytes = MakeBmp(shape);
    // BMP fields are little-endian: the lowest byte goes first.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(v >> (8 * i));
    };
    // The width is at byte 18 and the height at byte 22 of a BMP file. The casts keep the bit
    // pattern of a negative height, which marks a top-down image.
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    return bytes;
}

// A PNG whose header claims the size, with one small IDAT chunk.
std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Appends one PNG chunk: big-endian length, four-letter type, data, checksum. The length
    // counts the data alone.
    auto chunk = [&](const char* type, std::vector<uint8_t> data) {
        for (int i = 3; i >= 0; --i)
            b.push_back(uint8_t(data.size() >> (8 * i)));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        // The checksum covers the type and the data but not the length. It has to be right, or a
        // decoder could reject the header for its checksum before it looks at the size.
        const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
        b.insert(b.end(), body.begin(), body.end());
        for (int i = 3; i >= 0; --i)
            b.push_back(uint8_t(crc >> (8 * i)));
    };
    std::vector<uint8_t> header;
    for (uint32_t v : {width, height})
        for (int i = 3; i >= 0; --i)
            header.push_back(uint8_t(v >> (8 * i)));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    chunk("IHDR", header);
    std::vector<uint8_t> raw(16, 0);
    std::vector<uint8_t> packed(64);
    // compress() reads this as the room available and writes back the bytes used, which is why the
    // buffer is cut to it afterwards. 64 bytes are ample for 16 bytes of input.
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    packed.resize(packedSize);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return b;
}

// A little-endian TIFF whose directory claims the size; one LZW strip.
std::vector<uint8_t> TiffHeaderOnly(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // The strip follows the 8-byte file header, the 2-byte entry count, nine entries of 12 bytes
    // and the 4-byte link to the next directory: 8 + 2 + 108 + 4 = 122. Adding an entry means
    // changing the 9 here and in the count written below.
    const uint32_t dataAt = 8 + 2 + 9 * 12 + 4;
    // TIFF wants the tags in ascending order. Type 3 is a 16-bit value and type 4 a 32-bit one; in
    // a little-endian file a short value sits in the first bytes of its field, so both can be
    // written as 32 bits.
    const Entry entries[] = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, 5}, {262, 3, 1, 1},
        {273, 4, 1, dataAt}, {277, 3, 1, 1}, {278, 4, 1, height}, {279, 4, 1, 4},
    };
    Put16(b, 9);
    for (const Entry& e : entries) {
        Put16(b, e.tag);
        Put16(b, e.type);
        Put32(b, e.count);
        Put32(b, e.value);
    }
    // A zero link says that no further directory follows.
    Put32(b, 0);
    // Four bytes, to agree with the strip length given under tag 279.
    b.insert(b.end(), {0x80, 0x00, 0x20, 0x00});
    return b;
}

// ------------------------------------------------------ bad input: files --

struct BadFileCase {
    // Also used as the name of the test case, so it may hold letters, digits and underscores only.
    const char* what;
    // A function, so that fixtures are read and files built when the test runs and not while the
    // table is being set up.
    std::function<std::vector<uint8_t>()> bytes;
    bool tooBig;  // gives the message; otherwise just no image
};
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.what; }

class BadFile : public testing::TestWithParam<BadFileCase> {};

TEST_P(BadFile, GivesNoImage)
{
    const BadFileCase& c = GetParam();
    QTemporaryDir dir;
    // The name has no extension, so nothing but the content tells the formats apart.
    const std::string path = (dir.path() + "/bad").toStdString();
    WriteFile(path, c.bytes());
    // A refusal is prompted only in a windowed program; without this scope it would go to the log
    // and the list of shown messages would stay empty.
    WindowedProgramScope windowed;
    PromptsScope prompts;
    for (uint32_t bpp : {1u, 8u})
        EXPECT_FALSE(TTestImage::DrawBitmap(0, path, bpp, 1, 0)) << bpp;
    EXPECT_FALSE(TTestImage::DrawCfHdBitmap(1, 0, 1280, 2, GreyPalette(2), path));

    const auto shown = prompts.Shown();
    // A file that cannot be decoded is refused silently; the message is kept for sizes that cannot
    // be had.
    if (!c.tooBig) {
        EXPECT_TRUE(shown.empty());
        return;
    }
    // Two DrawBitmap calls, one per bpp, and then one DrawCfHdBitmap call, which is also the order
    // of the captions.
    ASSERT_EQ(shown.size(), 3u);
    for (const ShownMessage& m : shown)
        EXPECT_EQ(m.text, "Can't alloc memory for image");
    EXPECT_EQ(shown[0].caption, "TestImage::DrawBitmap");
    EXPECT_EQ(shown[1].caption, "TestImage::DrawBitmap");
    EXPECT_EQ(shown[2].caption, "TestImage::DrawCfHdBitmap");
}

// The claimed size decides whether there is a message. At 1 bpp, 20000x20000 needs 625 * 20000 =
// 12,500,000 words, which fits, so the file merely counts as unreadable. 1000000x1000000 needs
// 31250 * 1000000 = 31,250,000,000 words, more than 32 bits can count, so the message appears.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadFile,
    testing::Values(
        BadFileCase{"not_an_image", [] { return ReadFile(Fixture("not-an-image.bmp")); }, false},
        BadFileCase{"truncated_header", [] { return ReadFile(Fixture("truncated.bmp")); }, false},
        BadFileCase{"empty", [] { return std::vector<uint8_t>{}; }, false},
        BadFileCase{"bmp_pixels_cut_short",
                    [] {
                        // Half of the file still contains the whole header, so the size is
                        // readable and the pixel rows are what runs out.
                        const auto b = ReadFile(Fixture("gradient-33x5-rgb24.bmp"));
                        return std::vector<uint8_t>(b.begin(), b.begin() + std::ptrdiff_t(b.size() / 2));
                    },
                    false},
        BadFileCase{"bmp_claims_large_but_holds_nothing", [] { return BmpHeaderOnly(20000, 20000); }, false},
        // Payload words beyond 32 bits at every bpp, or rows past what a
        // command can carry.
        BadFileCase{"bmp_overflowing_width_and_height", [] { return BmpHeaderOnly(INT32_MAX, INT32_MAX); }, true},
        BadFileCase{"bmp_overflowing_top_down", [] { return BmpHeaderOnly(INT32_MAX, -INT32_MAX, 8); }, true},
        BadFileCase{"tiff_overflowing", [] { return TiffHeaderOnly(0x10000000u, 0x10000000u); }, true},
        BadFileCase{"png_overflowing", [] { return PngHeaderOnly(1000000, 1000000); }, true}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.what); });

// Words that fit the count but not the memory the machine has.
TEST(ImageMemoryLimit, ImageBeyondTheMachinesMemoryIsRefusedBeforeAllocating)
{
    // 1 bpp, width 2^31 - 1: 67108864 words per row; 63 rows fit 32 bits.
    const uint64_t bytes = uint64_t(67108864) * 63 * 4;
    // 63 rows make 4,227,858,432 words, just under 2^32, or about 16.9 GB; a 64th row would reach
    // 2^32 and exercise the overflow check instead. Where the limit is at least that high the
    // refusal cannot be expected, so the test is skipped.
    if (bytes <= ImageMemoryLimit())
        GTEST_SKIP() << "this machine could hold the image";
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/big.bmp").toStdString();
    WriteFile(path, BmpHeaderOnly(INT32_MAX, 63, 1));
    WindowedProgramScope windowed;
    PromptsScope prompts;
    EXPECT_FALSE(TTestImage::DrawBitmap(0, path, 1, 1, 0));
    ASSERT_EQ(prompts.Shown().size(), 1u);
    EXPECT_EQ(prompts.Shown()[0].caption, "TestImage::DrawBitmap");
}

// ------------------------------------------------------------ big image --

TEST(DrawBigImage, SmallestImageIsEightWords)
{
    // The constructor takes x, y and width, and the first two turn up in words 3 and 4. Word 1
    // counts the words after itself: 8 in all, less 2, gives 6.
    TTestImage image(12, 34, 1);
    ASSERT_TRUE(image.DrawBigImage(1, 1, 1));
    const auto words = image.Buffer().words();
    EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.end()),
              (std::vector<uint32_t>{0x7A5535B4, 6, 1, 12, 34, 1, 1, 0xC8C8C8C8}));
    // data() points into the command buffer itself; it is not a second copy of the words.
    EXPECT_EQ(image.data(), words.data());
}

struct BigImageCase {
    uint32_t width, height, bpp, payloadWords;
};
void PrintTo(const BigImageCase& c, std::ostream* os)
{
    *os << c.width << "x" << c.height << " at " << c.bpp << " bpp: " << c.payloadWords << " payload words";
}

class BigImageLayout : public testing::TestWithParam<BigImageCase> {};

TEST_P(BigImageLayout, HeaderAndFill)
{
    const BigImageCase c = GetParam();
    // A negative x checks that the header keeps its two's complement bits: -5 is stored as
    // 0xFFFFFFFB.
    TTestImage image(-5, 7, int32_t(c.width));
    ASSERT_TRUE(image.DrawBigImage(c.width, c.height, c.bpp));
    const auto words = image.Buffer().words();
    ASSERT_EQ(words.size(), c.payloadWords + 7);
    EXPECT_EQ(words[0], 0x7A5535B4u);
    EXPECT_EQ(words[1], c.payloadWords + 5);
    EXPECT_EQ(words[2], 1u);
    EXPECT_EQ(words[3], uint32_t(-5));
    EXPECT_EQ(words[4], 7u);
    EXPECT_EQ(words[5], c.width);
    EXPECT_EQ(words[6], c.height);
    // The fill covers whole words, including the bits after a row's last pixel, so no padding has
    // to be masked out here.
    for (size_t i = 7; i < words.size(); ++i)
        ASSERT_EQ(words[i], 0xC8C8C8C8u) << i;
}

// Rows are rounded up to whole words: 100 pixels at 2 bpp are 200 bits, so 7 words, and 10 rows
// make 70. 3 bpp takes 4-bit fields, so 9x4 needs 8 words at 3 bpp as at 4. 5 bpp is not widened:
// 6 pixels take 30 bits and fit one word, 7 take 35 and need two.
INSTANTIATE_TEST_SUITE_P(Sizes, BigImageLayout,
                         testing::Values(BigImageCase{100, 10, 2, 70},  // word 1 = 75
                                         BigImageCase{33, 3, 1, 6}, BigImageCase{9, 4, 3, 8},
                                         BigImageCase{9, 4, 4, 8}, BigImageCase{5, 2, 8, 4},
                                         BigImageCase{3507, 2, 1, 220},
                                         // Any value of the engine's mask, in its own field width.
                                         BigImageCase{7, 3, 5, 6}, BigImageCase{6, 2, 5, 2},
                                         BigImageCase{10, 1, 16, 5}, BigImageCase{3, 2, 31, 6}),
                         [](const testing::TestParamInfo<BigImageCase>& info) {
                             const BigImageCase& c = info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "_at_" +
                                    std::to_string(c.bpp) + "bpp";
                         });

TEST(DrawBigImage, TooBigGivesTheMessageAndNoBuffer)
{
    WindowedProgramScope windowed;
    PromptsScope prompts;
    TTestImage image(0, 0);
    // One row alone is about 2^35 bits, and the image close to 2^62 words, so the size must be
    // worked out in 64 bits. In 32 bits it could wrap to a small number and pass.
    EXPECT_FALSE(image.DrawBigImage(0xFFFFFFFF, 0xFFFFFFFF, 8));
    EXPECT_FALSE(image.HasBuffer());
    EXPECT_EQ(image.data(), nullptr);
    ASSERT_EQ(prompts.Shown().size(), 1u);
    EXPECT_EQ(prompts.Shown()[0].text, "Can't alloc memory for image");
    // This caption begins with "TTestImage", while those of DrawBitmap and DrawCfHdBitmap begin
    // with "TestImage"; the tests compare the exact text.
    EXPECT_EQ(prompts.Shown()[0].caption, "TTestImage::DrawBigImage");
}

// "Mixed" (0) has no single value to pack, and no engine reports more than
// 31: each is a log line, not a prompt, and the image keeps no buffer.
TEST(DrawBigImage, MixedOrTooManyBitsPerPixelIsALoggedRefusal)
{
    CLogBase& log = CLogBase::Instance();
    log.Start();
    // Taking the lines also removes them. This first call throws away what the log already holds,
    // so that the count below covers this test alone.
    TakeLogTexts(log);
    PromptsScope prompts;
    TTestImage image(0, 0);
    // A successful draw comes first, so the image owns a buffer when the refusal arrives and the
    // test can see that it is dropped rather than left with the old picture.
    ASSERT_TRUE(image.DrawBigImage(4, 4, 1));
    EXPECT_FALSE(image.DrawBigImage(4, 4, 0));
    EXPECT_FALSE(image.HasBuffer());
    EXPECT_FALSE(image.DrawBigImage(4, 4, 32));
    EXPECT_FALSE(image.HasBuffer());
    EXPECT_TRUE(prompts.Shown().empty());
    const std::vector<std::string> lines = TakeLogTexts(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "*** TTestImage::DrawBigImage: no image for \"Mixed\" bits per pixel; choose one value");
    EXPECT_EQ(lines[1], "*** TTestImage::DrawBigImage: 32 bits per pixel is not supported");
    log.Stop();
}

// Workers never prompt, and a run without an application object (headless)
// has no window to prompt in: there the failure is a "***" log line.
TEST(DrawBigImage, TooBigWithoutAWindowIsLoggedNotPrompted)
{
    CLogBase& log = CLogBase::Instance();
    log.Start();
    TakeLogTexts(log);
    // Builds its own image, so the same code can run on the test's thread and on a worker without
    // sharing anything but the log.
    auto tooBig = [] {
        TTestImage image(0, 0);
        EXPECT_FALSE(image.DrawBigImage(0xFFFFFFFF, 0xFFFFFFFF, 1));
    };
    // Each call empties the log, so the second check counts the worker's line and not the headless
    // one again.
    auto loggedOnce = [&] {
        const std::vector<std::string> lines = TakeLogTexts(log);
        return std::count(lines.begin(), lines.end(), "*** TTestImage::DrawBigImage: Can't alloc memory for image");
    };
    PromptsScope prompts;
    {
        SCOPED_TRACE("headless: no application object");
        // A precondition for the whole process: the headless part means nothing if an earlier test
        // has left an application object alive.
        ASSERT_EQ(QCoreApplication::instance(), nullptr);
        tooBig();
        EXPECT_EQ(loggedOnce(), 1);
    }
    {
        SCOPED_TRACE("a worker of the windowed program");
        // The application object now exists, so the thread is the only thing that can keep the
        // prompt away.
        WindowedProgramScope windowed;
        std::thread worker(tooBig);
        // Joined before the log is read, so the worker's refusal has already happened.
        worker.join();
        EXPECT_EQ(loggedOnce(), 1);
    }
    EXPECT_TRUE(prompts.Shown().empty());
    log.Stop();
}

// ------------------------------------------------------- card head image --

uint32_t ReverseFieldsReference(uint32_t word, uint32_t g)
{
    // Takes field k from the top of the word and puts it k places from the bottom. With g = 4,
    // 0x12345678 has 1 as field 0, which lands in the lowest nibble, and the result is 0x87654321.
    // g must divide 32 and be less than 32, as the mask shifts by g.
    uint32_t out = 0;
    for (uint32_t k = 0; k < 32 / g; ++k) {
        const uint32_t field = (word >> (32 - g * (k + 1))) & ((1u << g) - 1);
        out |= field << (g * k);
    }
    return out;
}

// The card image built step by step from the decoded source: transposed,
// white below the source's height, packed, fields reversed.
std::vector<uint32_t> ReferenceCardImage(const QImage& source, uint32_t nozzles, uint32_t bpp,
                                         std::span<const uint8_t> palette)
{
    const uint32_t white = BruteForceNearest(palette, 255, 255, 255);
    std::vector<std::vector<uint8_t>> rows;
    // Each column of the source becomes one row of the card image, so the row length is the number
    // of nozzles and the row count is the source's width.
    for (int c = 0; c < source.width(); ++c) {
        // Every nozzle starts out white; those beyond the source's height are not written again.
        std::vector<uint8_t> row(nozzles, uint8_t(white));
        // Both limits matter: a source taller than the nozzle count loses its lower rows, and a
        // shorter one must not be read past its end.
        for (uint32_t j = 0; j < nozzles && int(j) < source.height(); ++j) {
            const QRgb p = source.pixel(c, int(j));
            row[j] = uint8_t(BruteForceNearest(palette, qRed(p), qGreen(p), qBlue(p)));
        }
        rows.push_back(row);
    }
    std::vector<uint32_t> words = ReferencePackIndices(rows, nozzles, bpp);
    // The reversal works on 4-bit groups at 2 and 3 bpp. At 2 bpp that moves two pixels together,
    // and at 3 bpp a field is 4 bits wide anyway.
    for (uint32_t& w : words)
        w = ReverseFieldsReference(w, bpp == 2 || bpp == 3 ? 4 : bpp);
    return words;
}

struct CardCase {
    const char* what;
    const char* file;
    uint32_t nozzles;
    uint32_t bpp;
};
void PrintTo(const CardCase& c, std::ostream* os) { *os << c.what << " (" << c.file << ")"; }

class CardImage : public testing::TestWithParam<CardCase> {};

TEST_P(CardImage, IsTheTransposedReversedSource)
{
    const CardCase& c = GetParam();
    const std::string path = Fixture(c.file);
    // Decoded separately through QImage, so the expected words do not depend on the drawing code
    // under test.
    const QImage source(QString::fromStdString(path));
    ASSERT_FALSE(source.isNull());
    auto image = TTestImage::DrawCfHdBitmap(3, 0x1234, c.nozzles, c.bpp, GreyPalette(c.bpp), path);
    ASSERT_TRUE(image);
    const uint32_t fieldBits = c.bpp == 3 ? 4 : c.bpp;
    // For 256 nozzles at 1 bpp a row is 8 words; a source 33 pixels wide gives 33 rows and n =
    // 264. The header has 4 words, so the command has 268 and word 1 says 266.
    const uint32_t n = (fieldBits * c.nozzles + 31) / 32 * uint32_t(source.width());
    const auto words = image->Buffer().words();
    ASSERT_EQ(words.size(), n + 4);
    EXPECT_EQ(words[0], 0x7A5535B2u);
    EXPECT_EQ(words[1], n + 2);
    EXPECT_EQ(words[2], 3u);
    EXPECT_EQ(words[3], 0x1234u);
    // The card command has no position or width in its header, so these are checked on the image:
    // position 0, 0 and the nozzle count as width.
    EXPECT_EQ(image->x, 0);
    EXPECT_EQ(image->y, 0);
    EXPECT_EQ(image->width, int32_t(c.nozzles));
    EXPECT_EQ(Payload(*image), ReferenceCardImage(source, c.nozzles, c.bpp, GreyPalette(c.bpp)));
}

// The sources are shorter than the head in some cases and taller in others: with 7 nozzles, a
// source of 12 rows loses its last 5. 5 nozzles at 3 bpp leave a padding field at the end of the
// row, and 9 at 4 bpp take 36 bits and spill into a second word.
INSTANTIATE_TEST_SUITE_P(
    Heads, CardImage,
    testing::Values(CardCase{"spectra_short_source", "gradient-33x5-rgb24.bmp", 256, 1},
                    CardCase{"hss_short_source", "pal4-15x9.bmp", 1024, 3},
                    CardCase{"rg5_short_source", "colour-24x12-rgb24.bmp", 1280, 2},
                    CardCase{"tall_source_loses_rows", "colour-24x12-rgb24.bmp", 7, 2},
                    CardCase{"tall_source_1bpp", "mono-40x10.bmp", 6, 1},
                    CardCase{"odd_nozzles_3bpp", "gradient-33x5-rgb24.bmp", 5, 3},
                    CardCase{"four_bpp", "halves-64x8-grey8.bmp", 9, 4}),
    [](const testing::TestParamInfo<CardCase>& info) { return std::string(info.param.what); });

// Worked by hand: at 1 bpp the bit order of each word is reversed; at 2 bpp
// the two pixels of a 4-bit group keep their order.
TEST(CardImage, HandWorkedWords)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/col.bmp").toStdString();
    BmpShape shape;
    shape.width = 2;
    shape.height = 3;
    // Column 0: black, white, black. Column 1: white, black, black.
    shape.pixel = [](int32_t x, int32_t y) {
        const bool black = x == 0 ? y != 1 : y != 0;
        return black ? 0x000000u : 0xFFFFFFu;
    };
    WriteFile(path, MakeBmp(shape));

    // 4 nozzles: levels 1,0,1,(white)0 -> 0xA0000000 -> reversed 0x00000005.
    auto one = TTestImage::DrawCfHdBitmap(1, 0, 4, 1, GreyPalette(1), path);
    ASSERT_TRUE(one);
    // Column 1 has levels 0,1,1 and a white 0: 0x60000000 before the reversal, 0x00000006 after
    // it.
    EXPECT_EQ(Payload(*one), (std::vector<uint32_t>{0x00000005, 0x00000006}));

    // 2 nozzles at 2 bpp: column 0 = levels 3, 0 -> group 0xC in the top
    // nibble -> moved to the bottom nibble unchanged.
    auto two = TTestImage::DrawCfHdBitmap(1, 0, 2, 2, GreyPalette(2), path);
    ASSERT_TRUE(two);
    // With 2 nozzles the third source row is dropped. Column 1 has levels 0, 3, which is group
    // 0x3, again moved down unchanged.
    EXPECT_EQ(Payload(*two), (std::vector<uint32_t>{0x0000000C, 0x00000003}));

    // 3 nozzles at 2 bpp (odd): the padding field after the last pixel is
    // full ink: column 0 = 3, 0, 3, pad 3 -> 0xCF000000 -> 0x000000FC.
    auto odd = TTestImage::DrawCfHdBitmap(1, 0, 3, 2, GreyPalette(2), path);
    ASSERT_TRUE(odd);
    // Column 1 is 0, 3, 3 and pad 3: 0x3F000000, whose nibbles 3 and F change places to give
    // 0x000000F3.
    EXPECT_EQ(Payload(*odd), (std::vector<uint32_t>{0x000000FC, 0x000000F3}));
}

TEST(CardImage, RefusesWhatItCannotBuild)
{
    PromptsScope prompts;
    const std::string path = Fixture("gradient-33x5-rgb24.bmp");
    // In turn: no bits per pixel, 8 bpp (which DrawBitmap accepts but the card image does not), no
    // nozzles, an empty palette, and a palette too large for the depth. The 8 bpp call gets a
    // matching palette, so the depth is the reason for its refusal.
    EXPECT_FALSE(TTestImage::DrawCfHdBitmap(1, 0, 256, 0, GreyPalette(1), path));
    EXPECT_FALSE(TTestImage::DrawCfHdBitmap(1, 0, 256, 8, GreyPalette(8), path));
    EXPECT_FALSE(TTestImage::DrawCfHdBitmap(1, 0, 0, 1, GreyPalette(1), path));
    EXPECT_FALSE(TTestImage::DrawCfHdBitmap(1, 0, 256, 1, {}, path));
    EXPECT_FALSE(TTestImage::DrawCfHdBitmap(1, 0, 256, 1, GreyPalette(2), path));  // 16 entries, 1-bit bitmap
    EXPECT_TRUE(prompts.Shown().empty());
}

TEST(CardImage, ReverseFields)
{
    EXPECT_EQ(ReverseFields(0x80000000, 1), 0x00000001u);
    EXPECT_EQ(ReverseFields(0x12345678, 4), 0x87654321u);
    EXPECT_EQ(ReverseFields(0x11223344, 8), 0x44332211u);
    // In groups of 2 the pair of top bits moves to the bottom as a unit; single bits would give
    // the same answer here, so the loop below adds words with uneven patterns.
    EXPECT_EQ(ReverseFields(0xC0000000, 2), 0x00000003u);
    for (uint32_t w : {0x01234567u, 0xDEADBEEFu, 0x80000001u})
        for (uint32_t g : {1u, 2u, 4u, 8u})
            EXPECT_EQ(ReverseFields(w, g), ReverseFieldsReference(w, g));
}

}  // namespace

// The page takes the image from the call its `done` posts, which may arrive
// before the worker thread has returned from its body: the result is there
// for the taking as soon as `done` has run.
TEST(BigImageDraw, TheResultCanBeTakenAsSoonAsDoneHasRun)
{
    TBigImageDraw draw;
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    // The callback captures the locals by reference, so they have to stay alive until it has run;
    // the wait below sees to that.
    ASSERT_TRUE(draw.Start(64, 8, 1, [&] {
        // The flag is set under the lock that the waiting thread holds while it tests it, so the
        // change cannot slip in between that test and the start of the wait.
        std::lock_guard guard(lock);
        done = true;
        changed.notify_all();
    }));
    {
        std::unique_lock guard(lock);
        // The condition is tested before waiting, so a callback that has already run is not
        // missed. The 30 seconds turn a callback that never comes into a failure instead of a
        // hang.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return done; }));
    }
    // There are two things to check: the optional says whether a result was ready, and the pointer
    // inside it whether there is an image.
    std::optional<std::unique_ptr<TTestImage>> taken = draw.Take();
    ASSERT_TRUE(taken.has_value());
    EXPECT_NE(taken->get(), nullptr);
    // Once the result is taken the object must count as idle, even if the worker thread has yet to
    // return from its body.
    EXPECT_FALSE(draw.Busy());
}
