// DrawBitmap: image files packed into PCMD_IMAGE / PCMD_DMM_STATICIMAGE at
// every bits per pixel, checked against the packing rule written out
// literally (reference in image_test_support.h) and against the cases the
// engine's layout fixes by hand.
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include <QImage>

#include "image_test_support.h"
#include "job/images/GreyPalette.h"
#include "job/images/RowPacker.h"
#include "job/images/TestImage.h"

using namespace imagetest;

namespace {

std::vector<uint32_t> Payload(const TTestImage& image)
{
    const CommandBuffer& b = image.Buffer();
    return std::vector<uint32_t>(b.payload(), b.payload() + b.payloadWords());
}

// ------------------------------------------------ every fixture, every bpp --

struct FixtureCase {
    const char* file;
    uint32_t bpp;
};
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file << " at " << c.bpp << " bpp"; }

std::string CaseName(const testing::TestParamInfo<FixtureCase>& info)
{
    std::string name = std::string(info.param.file) + "_" + std::to_string(info.param.bpp) + "bpp";
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class PackFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(PackFixture, MatchesThePackingRule)
{
    const auto [file, bpp] = GetParam();
    const std::string path = Fixture(file);
    const QImage decoded(QString::fromStdString(path));
    ASSERT_FALSE(decoded.isNull());

    auto image = TTestImage::DrawBitmap(200, path, bpp, 3, 17);
    ASSERT_TRUE(image);
    const CommandBuffer& b = image->Buffer();
    const uint32_t fieldBits = bpp == 3 ? 4 : bpp;
    const uint32_t wordsPerRow = (uint32_t(decoded.width()) * fieldBits + 31) / 32;
    const uint32_t n = wordsPerRow * uint32_t(decoded.height());
    ASSERT_EQ(b.totalWords(), n + 6);
    EXPECT_EQ(b.words()[0], 0x7A5535A4u);
    EXPECT_EQ(b.words()[1], n + 4);
    EXPECT_EQ(b.words()[2], 3u);    // plane
    EXPECT_EQ(b.words()[3], 200u);  // x
    EXPECT_EQ(b.words()[4], 17u);   // y
    EXPECT_EQ(b.words()[5], uint32_t(decoded.width()));
    EXPECT_EQ(image->width, decoded.width());
    EXPECT_EQ(image->height, decoded.height());
    EXPECT_EQ(image->data(), b.data());
    EXPECT_EQ(Payload(*image), ReferencePack(decoded, bpp));
}

std::vector<FixtureCase> AllFixtureCases()
{
    std::vector<FixtureCase> cases;
    for (const char* file : {"halves-64x8-grey8.bmp", "grey80-8x4-rgb24.bmp", "gradient-33x5-rgb24.bmp",
                             "pal4-15x9.bmp", "mono-40x10.bmp", "rle8-20x6.bmp", "colour-24x12-rgb24.bmp",
                             "grey-300x200-lzw.tif", "mono-g4-200x100.tif", "rgb-tiled-256x128.tif",
                             "grey16-64x64.tif"})
        for (uint32_t bpp : {1u, 2u, 3u, 4u, 8u})
            cases.push_back({file, bpp});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PackFixture, testing::ValuesIn(AllFixtureCases()), CaseName);

// -------------------------------------------------------- hand-made cases --

TEST(PackBitmap, BlackLeftHalfSetsBitsFrom31Down)
{
    auto image = TTestImage::DrawBitmap(0, Fixture("halves-64x8-grey8.bmp"), 1, 1, 0);
    ASSERT_TRUE(image);
    const auto words = Payload(*image);
    ASSERT_EQ(words.size(), 16u);
    for (size_t row = 0; row < 8; ++row) {
        EXPECT_EQ(words[2 * row], 0xFFFFFFFFu);
        EXPECT_EQ(words[2 * row + 1], 0x00000000u);
    }
}

TEST(PackBitmap, MidGreyAt8BppIs0x7F)
{
    auto image = TTestImage::DrawBitmap(0, Fixture("grey80-8x4-rgb24.bmp"), 8, 1, 0);
    ASSERT_TRUE(image);
    const auto words = Payload(*image);
    ASSERT_EQ(words.size(), 8u);
    for (uint32_t w : words)
        EXPECT_EQ(w, 0x7F7F7F7Fu);
}

struct RowCase {
    const char* what;
    int32_t width;
    uint32_t colour;  // every pixel
    uint32_t bpp;
    std::vector<uint32_t> row;  // the words of each row
};
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.what; }

class PackRow : public testing::TestWithParam<RowCase> {};

TEST_P(PackRow, EveryRowIs)
{
    const RowCase& c = GetParam();
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/row.bmp").toStdString();
    BmpShape shape;
    shape.width = c.width;
    shape.height = 3;
    shape.pixel = [&](int32_t, int32_t) { return c.colour; };
    WriteFile(path, MakeBmp(shape));

    auto image = TTestImage::DrawBitmap(0, path, c.bpp, 1, 0);
    ASSERT_TRUE(image);
    std::vector<uint32_t> expected;
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), c.row.begin(), c.row.end());
    EXPECT_EQ(Payload(*image), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, PackRow,
    testing::Values(
        // Width 3 at 3 bpp: the padding nibble (index 0) is full ink, 7.
        RowCase{"white3at3bpp", 3, 0xFFFFFF, 3, {0x00070000}},
        RowCase{"black3at3bpp", 3, 0x000000, 3, {0x77770000}},
        RowCase{"white3at4bpp", 3, 0xFFFFFF, 4, {0x000F0000}},
        RowCase{"white3at2bpp", 3, 0xFFFFFF, 2, {0x03000000}},
        RowCase{"black3at2bpp", 3, 0x000000, 2, {0xFF000000}},
        // Odd widths at 1 and 8 bpp have no padding nibble.
        RowCase{"white3at1bpp", 3, 0xFFFFFF, 1, {0x00000000}},
        RowCase{"black3at1bpp", 3, 0x000000, 1, {0xE0000000}},
        RowCase{"black3at8bpp", 3, 0x000000, 8, {0xFFFFFF00}},
        // Width 33 at 1 bpp: two words per row, bits 30 to 0 of the second 0.
        RowCase{"black33at1bpp", 33, 0x000000, 1, {0xFFFFFFFF, 0x80000000}},
        // Width 8 at 3 bpp: one word, eight fields 0 to 7.
        RowCase{"black8at3bpp", 8, 0x000000, 3, {0x77777777}},
        RowCase{"grey8at3bpp", 8, 0x6C6C6C, 3, {0x44444444}},
        // Odd width that ends a word exactly on the last pixel plus padding.
        RowCase{"white15at4bpp", 15, 0xFFFFFF, 4, {0x00000000, 0x0000000F}},
        RowCase{"white31at2bpp", 31, 0xFFFFFF, 2, {0x00000000, 0x00000003}}),
    [](const testing::TestParamInfo<RowCase>& info) { return std::string(info.param.what); });

TEST(PackBitmap, DmmStaticImageHeader)
{
    auto image = TTestImage::DrawBitmap(5, Fixture("gradient-33x5-rgb24.bmp"), 2, 7, 9, PCMD_DMM_STATICIMAGE, 0xABCD);
    ASSERT_TRUE(image);
    const auto words = image->Buffer().words();
    const uint32_t n = 3 * 5;  // 33 pixels at 2 bits: 3 words per row
    ASSERT_EQ(words.size(), n + 6);
    EXPECT_EQ(words[0], 0x7A5535BBu);
    EXPECT_EQ(words[1], n + 4);
    EXPECT_EQ(words[2], 0xABCDu);  // reference
    EXPECT_EQ(words[3], 7u);       // plane
    EXPECT_EQ(words[4], 9u);       // y
    EXPECT_EQ(words[5], 33u);      // width
    const QImage decoded(QString::fromStdString(Fixture("gradient-33x5-rgb24.bmp")));
    EXPECT_EQ(Payload(*image), ReferencePack(decoded, 2));
}

TEST(PackBitmap, UnsupportedBppOrCommandGivesNoImage)
{
    PromptsScope prompts;
    for (uint32_t bpp : {0u, 5u, 6u, 7u, 16u})
        EXPECT_FALSE(TTestImage::DrawBitmap(0, Fixture("grey80-8x4-rgb24.bmp"), bpp, 1, 0)) << bpp;
    EXPECT_FALSE(TTestImage::DrawBitmap(0, Fixture("grey80-8x4-rgb24.bmp"), 1, 1, 0, PCMD_BIGIMAGE));
    EXPECT_TRUE(prompts.Shown().empty());
}

}  // namespace

// ------------------------------------------------ packing by the step --

namespace {

// Every step a 1-bpp table of sums can have (both levels, any position,
// none), widths around whole and half words, random pixels: the step gives
// the table's words, including the zero bits after a row's last pixel.
TEST(PackByStep, GivesTheTablesWords)
{
    std::mt19937 random(11);
    std::vector<std::vector<uint8_t>> tables;
    const InkLevelMap palette(GreyPalette(1), 1);
    tables.emplace_back(palette.SumTable(), palette.SumTable() + InkLevelMap::kSums);
    for (uint32_t key : {0u, 1u, 2u, 382u, 383u, 765u, 766u})
        for (uint8_t below : {0, 1})
            for (uint8_t upper : {0, 1}) {
                std::vector<uint8_t> t(InkLevelMap::kSums);
                for (uint32_t s = 0; s < t.size(); ++s)
                    t[s] = s < key ? below : upper;
                tables.push_back(std::move(t));
            }
    for (const auto& table : tables) {
        const RowPacker packer(1, PixelLayout::Sum3, table.data(), 0);
        for (uint32_t width : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 63u, 64u, 65u, 100u, 1001u}) {
            std::vector<uint8_t> pixels(size_t(width) * 3);
            for (uint8_t& p : pixels)
                p = uint8_t(random() % 3 == 0 ? random() % 256 : 120 + random() % 16);
            std::vector<uint32_t> byStep((width + 31) / 32, 0xDEADBEEF), byTable(byStep.size(), 0xDEADBEEF);
            packer.Pack(pixels.data(), width, byStep.data());
            packer.PackByTable(pixels.data(), width, byTable.data());
            EXPECT_EQ(byStep, byTable) << "width " << width;
        }
    }
}

// Not a step (two changes, or a level above 1): packed by the table.
TEST(PackByStep, OnlyForAStep)
{
    std::vector<uint8_t> table(InkLevelMap::kSums, 0);
    table[100] = 1;
    EXPECT_FALSE(RowPacker(1, PixelLayout::Sum3, table.data(), 0).PacksByStep());
    const InkLevelMap palette(GreyPalette(2), 2);
    EXPECT_FALSE(RowPacker(2, PixelLayout::Sum3, palette.SumTable(), 0).PacksByStep());
}

}  // namespace
