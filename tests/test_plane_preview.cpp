// The Planes page's preview: the packer's own words drawn back as grey, its
// size in pixels and bytes, and why a file cannot be packed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "job/images/PlanePreview.h"
#include "job/images/TestImage.h"

namespace {

std::string Fixture(const char* name) { return std::string(PROBIX_FIXTURES) + "/" + name; }

struct PreviewCase {
    const char* file;
    uint32_t bpp;
};
void PrintTo(const PreviewCase& c, std::ostream* os) { *os << c.file << " at " << c.bpp << " bpp"; }

class PlanePreviewTest : public ::testing::TestWithParam<PreviewCase> {};

// Every pixel of the preview is the grey of the field the packer wrote for
// it, read here straight from DrawBitmap's words.
TEST_P(PlanePreviewTest, DrawsThePackersWordsBack)
{
    // The assertions in this test are fatal where later lines depend on them: the size checks have
    // to hold before the loops use the preview's width and height to index the packer's words.
    const PreviewCase& c = GetParam();
    const PlanePreview preview = MakePlanePreview(Fixture(c.file), c.bpp);
    ASSERT_TRUE(preview.packed) << preview.why;
    const auto image = TTestImage::DrawBitmap(0, Fixture(c.file), c.bpp, 1, 0);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(preview.width, uint32_t(image->width));
    ASSERT_EQ(preview.height, uint32_t(image->height));
    EXPECT_EQ(preview.bytes, image->Buffer().payloadWords() * 4);
    ASSERT_EQ(preview.grey.width(), image->width);
    ASSERT_EQ(preview.grey.format(), QImage::Format_Grayscale8);

    // Pixels at 3 bpp sit in 4-bit fields, so a 32-bit word holds 8 of them. A row starts on a new
    // word: a width of 33 takes (33 + 7) / 8 = 5 words, with a single pixel in the last.
    const uint32_t field = c.bpp == 3 ? 4 : c.bpp;
    const uint32_t perWord = 32 / field;
    const uint32_t wordsPerRow = (preview.width + perWord - 1) / perWord;
    const uint32_t* words = image->Buffer().payload();
    // Differences are counted and checked once after the loops, so a wrong preview gives one
    // failure instead of one per pixel.
    int differing = 0;
    for (uint32_t y = 0; y < preview.height; ++y) {
        for (uint32_t x = 0; x < preview.width; ++x) {
            const uint32_t word = words[y * wordsPerRow + x / perWord];
            // The leftmost pixel has the highest bits. With 4-bit fields, x = 0 is shifted down by
            // 28 and x = 7 by 0; the mask then keeps 4 bits, though the grey is worked out for 3
            // bpp.
            const uint32_t level = (word >> (32 - field * (x % perWord + 1))) & ((1u << field) - 1);
            if (qGray(preview.grey.pixel(int(x), int(y))) != PreviewGrey(level, c.bpp))
                ++differing;
        }
    }
    EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlanePreviewTest,
                         ::testing::Values(PreviewCase{"halves-64x8-grey8.bmp", 1},
                                           PreviewCase{"halves-64x8-grey8.bmp", 2},
                                           PreviewCase{"gradient-33x5-rgb24.bmp", 3},
                                           PreviewCase{"pal4-15x9.bmp", 4},
                                           PreviewCase{"grey-300x200-lzw.tif", 8}));

TEST(PlanePreview, GreyRunsFromWhiteToBlack)
{
    EXPECT_EQ(PreviewGrey(0, 1), 255);
    EXPECT_EQ(PreviewGrey(1, 1), 0);
    EXPECT_EQ(PreviewGrey(0, 3), 255);
    EXPECT_EQ(PreviewGrey(7, 3), 0);
    // Level 0 is white and the highest level is black, with even steps between: at 2 bpp level 1
    // of 3 gives 255 - 255 / 3 = 170.
    EXPECT_EQ(PreviewGrey(1, 2), 170);
    EXPECT_EQ(PreviewGrey(255, 8), 0);
}

TEST(PlanePreview, SaysWhyAFileCannotBePacked)
{
    for (const std::string& path : {Fixture("not-an-image.bmp"), Fixture("no-such-file.bmp")}) {
        const PlanePreview preview = MakePlanePreview(path, 1);
        EXPECT_FALSE(preview.packed) << path;
        EXPECT_FALSE(preview.why.empty()) << path;
        EXPECT_TRUE(preview.grey.isNull());
    }
    // A depth the packer does not offer is refused as well, and the reason has to name the depth
    // that was asked for.
    const PlanePreview odd = MakePlanePreview(Fixture("mono-40x10.bmp"), 5);
    EXPECT_FALSE(odd.packed);
    EXPECT_NE(odd.why.find("5"), std::string::npos) << odd.why;
}

}  // namespace
