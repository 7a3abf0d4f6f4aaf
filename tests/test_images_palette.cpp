// Grey palettes and the colour-to-ink-level table: the lookup on r + g + b
// must give exactly the nearest palette entry by RGB distance (ties to the
// lower index) for every colour.
#include <gtest/gtest.h>

#include <QImage>

#include <set>

#include "image_test_support.h"
#include "job/images/GreyPalette.h"

using namespace imagetest;

namespace {

// The depths that have a palette. TablesAndDepths checks that a handful of other values get an
// empty one.
const uint32_t kBpps[] = {1, 2, 3, 4, 8};

TEST(GreyPalette, TablesAndDepths)
{
    // begin and end come from two separate calls, so both must refer to the same lasting storage.
    const std::vector<uint8_t> p1(GreyPalette(1).begin(), GreyPalette(1).end());
    EXPECT_EQ(p1, (std::vector<uint8_t>{0x00, 0xFF}));
    const uint8_t ramp2[] = {0x00, 0x55, 0xAA, 0xFF};
    const auto p2 = GreyPalette(2);
    // Four greys fill sixteen entries, so the ramp repeats: entry 6 holds ramp2[2], 0xAA.
    ASSERT_EQ(p2.size(), 16u);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(p2[i], ramp2[i % 4]);
    // Steps of 0x24, except that the last entry is 0xFF where an even step would give 0xFC, so
    // white stays pure.
    const uint8_t ramp3[] = {0x00, 0x24, 0x48, 0x6C, 0x90, 0xB4, 0xD8, 0xFF};
    const auto p3 = GreyPalette(3);
    ASSERT_EQ(p3.size(), 16u);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(p3[i], ramp3[i % 8]);
    const auto p4 = GreyPalette(4);
    ASSERT_EQ(p4.size(), 16u);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(p4[i], i * 0x11);
    const auto p8 = GreyPalette(8);
    ASSERT_EQ(p8.size(), 256u);
    for (size_t i = 0; i < 256; ++i)
        EXPECT_EQ(p8[i], i);

    for (uint32_t bpp : {0u, 5u, 6u, 7u, 16u, 32u})
        EXPECT_TRUE(GreyPalette(bpp).empty()) << bpp;
    EXPECT_EQ(PaletteDepth(1), 1u);
    EXPECT_EQ(PaletteDepth(2), 4u);
    // The 2 and 3 bpp palettes hold 16 entries, so their depth is 4, as at 4 bpp.
    EXPECT_EQ(PaletteDepth(3), 4u);
    EXPECT_EQ(PaletteDepth(4), 4u);
    EXPECT_EQ(PaletteDepth(8), 8u);
}

TEST(GreyPalette, BlackIsFullInkAndWhiteNone)
{
    // Indexed by bpp, with 2^bpp - 1 at the depths tested; the zeros at 0, 5, 6 and 7 only fill
    // the gaps.
    const uint8_t fullInk[] = {0, 1, 3, 7, 15, 0, 0, 0, 255};
    for (uint32_t bpp : kBpps) {
        const InkLevelMap map(GreyPalette(bpp), bpp);
        EXPECT_EQ(map.ByColour(0, 0, 0), fullInk[bpp]) << bpp;
        EXPECT_EQ(map.ByColour(255, 255, 255), 0) << bpp;
        EXPECT_EQ(map.PaddingLevel(), fullInk[bpp]) << bpp;
    }
    // Ink runs opposite to grey: at 8 bpp grey 128 gives level 255 - 128 = 127.
    EXPECT_EQ(InkLevelMap(GreyPalette(8), 8).ByColour(0x80, 0x80, 0x80), 0x7F);
}

// Counts the colours whose looked-up level differs from the brute-force
// search's, reporting the first few.
class BruteForceCheck {
public:
    explicit BruteForceCheck(uint32_t bpp) : bpp_(bpp), map_(GreyPalette(bpp), bpp) {}

    void Check(int r, int g, int b)
    {
        ++checked_;
        // The search yields a palette index while the map yields an ink level, so the index is
        // converted before the two are compared.
        const uint32_t nearest = BruteForceNearest(GreyPalette(bpp_), r, g, b);
        // The mismatch test must stay left of &&, so that wrong_ rises only for a wrong colour; it
        // goes on counting after the fifth, when the messages stop.
        if (map_.ByColour(uint8_t(r), uint8_t(g), uint8_t(b)) != InkLevelOfIndex(bpp_, nearest) && ++wrong_ <= 5)
            ADD_FAILURE() << "bpp " << bpp_ << " colour " << r << "," << g << "," << b;
    }
    // The total is checked when the object goes out of scope, which is why the tests create one
    // inside the loop for each bpp.
    ~BruteForceCheck() { EXPECT_EQ(wrong_, 0u) << "of " << checked_ << " colours at " << bpp_ << " bpp"; }

private:
    uint32_t bpp_;
    InkLevelMap map_;
    uint32_t checked_ = 0;
    uint32_t wrong_ = 0;
};

// Every colour of every sample image, and every bpp.
TEST(GreyPalette, SumLookupIsTheNearestEntryForEveryFixtureColour)
{
    // The set drops repeats, and masking off alpha below merges pixels that differ only in it.
    std::set<QRgb> colours;
    for (const char* name : {"colour-24x12-rgb24.bmp", "gradient-33x5-rgb24.bmp", "grey80-8x4-rgb24.bmp",
                             "halves-64x8-grey8.bmp", "mono-40x10.bmp", "pal4-15x9.bmp", "rle8-20x6.bmp",
                             "grey-300x200-lzw.tif", "mono-g4-200x100.tif", "rgb-tiled-256x128.tif",
                             "grey16-64x64.tif"}) {
        const QImage image(QString::fromStdString(Fixture(name)));
        ASSERT_FALSE(image.isNull()) << name;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                colours.insert(image.pixel(x, y) & 0xFFFFFF);
    }
    // Keeps the test from passing on next to no colours.
    ASSERT_GT(colours.size(), 100u);
    for (uint32_t bpp : kBpps) {
        BruteForceCheck check(bpp);
        for (QRgb c : colours)
            check.Check(qRed(c), qGreen(c), qBlue(c));
    }
}

// A grid over the whole colour cube, every grey, and the colours next to
// each boundary between two entries (where a rounding slip would show).
TEST(GreyPalette, SumLookupIsTheNearestEntryAcrossTheColourCube)
{
    for (uint32_t bpp : kBpps) {
        BruteForceCheck check(bpp);
        // Step 5 reaches both 0 and 255, giving 52 values per channel and 140,608 colours.
        for (int r = 0; r < 256; r += 5)
            for (int g = 0; g < 256; g += 5)
                for (int b = 0; b < 256; b += 5)
                    check.Check(r, g, b);
        for (int v = 0; v < 256; ++v)
            check.Check(v, v, v);
        const auto palette = GreyPalette(bpp);
        for (size_t i = 1; i < palette.size(); ++i) {
            // For 0x00 and 0x55 this is 42; the true boundary is 42.5, so d from -2 to 2 tests 40
            // to 44, on both sides of it.
            const int mid = (palette[i - 1] + palette[i]) / 2;
            for (int d = -2; d <= 2; ++d)
                for (int spread = 0; spread <= 60; spread += 20) {
                    // Adding the spread to r and taking it from g leaves the sum alone unless a
                    // channel is clamped: 42,42,42 and 62,22,42 both give 126, so both must get
                    // the same level.
                    const int r = std::clamp(mid + d + spread, 0, 255);
                    const int g = std::clamp(mid + d - spread, 0, 255);
                    const int b = std::clamp(mid + d, 0, 255);
                    check.Check(r, g, b);
                }
        }
    }
}

TEST(GreyPalette, RepeatedEntriesResolveToTheLowerIndex)
{
    // 2 and 3 bpp palettes repeat their values; the first copy must win.
    for (uint32_t bpp : {2u, 3u}) {
        const auto palette = GreyPalette(bpp);
        // The limit is the length of the ramp before it repeats. At 2 bpp black sits at 0, 4, 8
        // and 12, and only index 0 passes.
        for (uint32_t s = 0; s < InkLevelMap::kSums; ++s)
            EXPECT_LT(InkLevelMap::NearestIndex(palette, s), bpp == 2 ? 4u : 8u);
    }
}

}  // namespace
