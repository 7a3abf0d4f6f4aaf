// Documents of prepared planes, and the bits per pixel a plane image is
// converted at for each head type.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>

#include "engine/EngineCodes.h"
#include "image_test_support.h"
#include "job/images/PlaneImage.h"
#include "job/images/TestDocument.h"

using namespace imagetest;

namespace {

// A prepared plane that counts its own destruction.
class CountedFile final : public ITestDataFile {
public:
    // The counter is borrowed: the destructor writes through this pointer, so the int must outlive
    // every CountedFile built on it.
    explicit CountedFile(int* destroyed) : destroyed_(destroyed) {}
    ~CountedFile() override { ++*destroyed_; }
    const uint32_t* data() const override { return &word_; }

private:
    int* destroyed_;
    // data() hands out the address of this member, so the pointer it returns is valid just as long
    // as the object lives.
    uint32_t word_ = 0;
};

TEST(TestDocument, FillsSlotsInOrderAndRefusesThe33rd)
{
    int destroyed = 0;
    {
        // The constructor puts its file in slot 0, so the loop starts at 1 and AddFile has to
        // answer 1 for the second file.
        TTestDocument document(std::make_unique<CountedFile>(&destroyed));
        EXPECT_EQ(document.count(), 1u);
        for (uint32_t i = 1; i < 32; ++i) {
            auto file = std::make_unique<CountedFile>(&destroyed);
            // Taken before the move, because `file` is empty afterwards; it proves that the slot
            // holds this very object.
            ITestDataFile* raw = file.get();
            EXPECT_EQ(document.AddFile(std::move(file)), i);
            EXPECT_EQ(document.file(i), raw);
            EXPECT_EQ(document.count(), i + 1);
        }
        // Slots run from 0 to 31, so 32 can never be a slot and serves as the answer for a
        // refusal.
        EXPECT_EQ(document.AddFile(std::make_unique<CountedFile>(&destroyed)), 32u);
        EXPECT_EQ(document.count(), 32u);
        EXPECT_EQ(destroyed, 1);  // the refused file
        EXPECT_EQ(document.file(32), nullptr);
    }
    EXPECT_EQ(destroyed, 33);  // the document deletes its 32 files
}

TEST(TestDocument, NullFileIsNotStored)
{
    int destroyed = 0;  // outlives the document, which deletes the file
    TTestDocument document(nullptr);
    EXPECT_EQ(document.count(), 0u);
    // The document is still empty here, so 32 means "not stored" and not just "full". Neither null
    // used up a slot: the next real file gets slot 0.
    EXPECT_EQ(document.AddFile(nullptr), 32u);
    EXPECT_EQ(document.AddFile(std::make_unique<CountedFile>(&destroyed)), 0u);
    EXPECT_EQ(document.count(), 1u);
}

// ------------------------------------------------------ bits per pixel --

struct BppCase {
    uint32_t headType;
    uint32_t listValue;  // 0 = "Mixed"
    int32_t configBpp;   // plane 1 of the configuration record
    int32_t expected;
};
void PrintTo(const BppCase& c, std::ostream* os)
{
    *os << "head type " << c.headType << ", list " << c.listValue << ", plane 1 at " << c.configBpp << " bpp -> "
        << c.expected << " bpp";
}

class PlaneBpp : public testing::TestWithParam<BppCase> {};

TEST_P(PlaneBpp, ByHeadType)
{
    const BppCase c = GetParam();
    PrinterConfig config;
    std::memset(&config, 0, sizeof config);
    // Plane numbers start at 1 and the array at 0, so plane 1 reads entry 0.
    config.bppByPlane[0] = c.configBpp;
    EXPECT_EQ(PlaneBitsPerPixel(1, c.listValue, c.headType, &config), c.expected)
        << HeadTypeName(c.headType) << " list " << c.listValue;
}

// Some heads ignore the request: HT_HSS gives 3 for list value 1 as well as for a configured 8.
// Others set an upper limit: HT_K1200 turns 8 into 4 but leaves 2 alone. List value 0 takes the
// plane's configured value first, as when HT_KM1280I turns a configured 8 into 4.
INSTANTIATE_TEST_SUITE_P(
    HeadTypes, PlaneBpp,
    testing::Values(BppCase{HT_SPECTRA, 8, 0, 1}, BppCase{HT_XJ500, 4, 0, 1}, BppCase{HT_HSS, 1, 0, 3},
                    BppCase{HT_HSS, 0, 8, 3},  // "Mixed", plane 1 at 8 bpp, HSS heads: still 3
                    BppCase{HT_SPT_508GS, 8, 0, 2}, BppCase{HT_SPT_254GS, 1, 0, 2}, BppCase{HT_SPT_RC512, 4, 0, 2},
                    BppCase{HT_K1200, 8, 0, 4}, BppCase{HT_K1200, 2, 0, 2}, BppCase{HT_TTEC_CF3, 8, 0, 4},
                    BppCase{HT_TTEC_CK3, 3, 0, 3}, BppCase{HT_KM1280I, 0, 8, 4}, BppCase{HT_DLase96, 8, 0, 8},
                    BppCase{HT_DLase96, 0, 2, 2}, BppCase{HT_RG5, 8, 0, 3}, BppCase{HT_RG5, 2, 0, 2},
                    BppCase{HT_NONE, 0, 1, 1}, BppCase{999, 4, 0, 3}));

TEST(PlaneBpp, MixedReadsThePlanesEntry)
{
    PrinterConfig config;
    std::memset(&config, 0, sizeof config);
    // Entry 31 differs from the rest, so plane 32 gives 4 only if the index is the plane number
    // minus 1.
    for (int p = 0; p < 32; ++p)
        config.bppByPlane[p] = 2;
    config.bppByPlane[31] = 4;
    EXPECT_EQ(PlaneBitsPerPixel(32, 0, HT_K1200, &config), 4);
    EXPECT_EQ(PlaneBitsPerPixel(5, 0, HT_K1200, &config), 2);
    // Plane numbers outside 1 to 32, or no record: 1.
    EXPECT_EQ(PlaneBitsPerPixel(0, 0, HT_K1200, &config), 1);
    EXPECT_EQ(PlaneBitsPerPixel(33, 0, HT_K1200, &config), 1);
    EXPECT_EQ(PlaneBitsPerPixel(-1, 0, HT_K1200, &config), 1);
    EXPECT_EQ(PlaneBitsPerPixel(1, 0, HT_K1200, nullptr), 1);
}

TEST(LoadPlaneImage, PacksAtTheHeadsBppWithXYAndPlane)
{
    PrinterStatus status;
    std::memset(&status, 0, sizeof status);
    status.headType = HT_HSS;
    PrinterConfig config;
    std::memset(&config, 0, sizeof config);
    // This is the entry of plane 2, the plane loaded below with list value 0. The head must still
    // bring it down to 3: at 8 bpp a row of 33 pixels would take 9 words instead of 5.
    config.bppByPlane[1] = 8;

    // The position is passed as y, then x, while the header stores x first. Two different values
    // expose a swap.
    auto image = LoadPlaneImage(2, Fixture("gradient-33x5-rgb24.bmp"), 40, 200, 0, &status, &config);
    ASSERT_TRUE(image);
    const auto words = image->Buffer().words();
    // 33 pixels at 3 bpp (4-bit fields): 5 words per row.
    ASSERT_EQ(words.size(), 5u * 5 + 6);
    EXPECT_EQ(words[0], 0x7A5535A4u);
    EXPECT_EQ(words[2], 2u);    // plane
    EXPECT_EQ(words[3], 200u);  // x
    EXPECT_EQ(words[4], 40u);   // y
    EXPECT_EQ(words[5], 33u);
}

TEST(LoadPlaneImage, NoImageWithoutStatusOrAtAnUnsupportedBpp)
{
    const std::string path = Fixture("gradient-33x5-rgb24.bmp");
    EXPECT_FALSE(LoadPlaneImage(1, path, 0, 0, 1, nullptr, nullptr));
    PrinterStatus status;
    std::memset(&status, 0, sizeof status);
    status.headType = HT_DLase96;
    // A null configuration does no harm while the list value is not 0, since no plane entry is
    // needed; the call with 8 below succeeds the same way.
    EXPECT_FALSE(LoadPlaneImage(1, path, 0, 0, 6, &status, nullptr));
    EXPECT_TRUE(LoadPlaneImage(1, path, 0, 0, 8, &status, nullptr));
}

TEST(LoadPlaneImage, XLeftIsReadAsDecimal)
{
    // Leading spaces and one sign are accepted, and reading stops at the first character that is
    // not a digit: "0x10" ends at the x and gives 0. Text without digits gives 0 as well.
    EXPECT_EQ(ParseDecimalField("200"), 200);
    EXPECT_EQ(ParseDecimalField("  -12mm"), -12);
    EXPECT_EQ(ParseDecimalField("+7"), 7);
    EXPECT_EQ(ParseDecimalField("0x10"), 0);
    EXPECT_EQ(ParseDecimalField("abc"), 0);
    EXPECT_EQ(ParseDecimalField(""), 0);
    EXPECT_EQ(ParseDecimalField("-"), 0);
    // Values outside the 32-bit range stop at its ends instead of wrapping round.
    EXPECT_EQ(ParseDecimalField("99999999999"), INT32_MAX);
    EXPECT_EQ(ParseDecimalField("-99999999999"), INT32_MIN);
}

}  // namespace
