// The orders of folder print file names.
#include <gtest/gtest.h>

#include "job/folders/NaturalOrder.h"

namespace {

struct CompareCase {
    const char16_t* a;
    const char16_t* b;
    int natural;  // NaturalCompare(a, b)
    int plain;    // PlainCompare(a, b)
};

class NaturalOrderCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(NaturalOrderCompare, BothOrdersAndTheirMirror)
{
    const CompareCase& c = GetParam();
    const QString a = QString::fromUtf16(c.a);
    const QString b = QString::fromUtf16(c.b);
    EXPECT_EQ(NaturalCompare(a, b), c.natural);
    EXPECT_EQ(NaturalCompare(b, a), -c.natural);
    EXPECT_EQ(PlainCompare(a, b), c.plain);
    EXPECT_EQ(PlainCompare(b, a), -c.plain);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NaturalOrderCompare,
    ::testing::Values(
        CompareCase{u"img2.bmp", u"img10.bmp", -1, +1},         // numbers, not characters
        CompareCase{u"img10.bmp", u"img10.bmp", 0, 0},
        CompareCase{u"a 1.bmp", u"a1.bmp", 0, -1},              // blanks are skipped
        CompareCase{u"x01.bmp", u"x1.bmp", -1, -1},             // leading zero: digit by digit
        CompareCase{u"x01.bmp", u"x009.bmp", +1, +1},           // like fractions: .01 > .009
        CompareCase{u"x007.bmp", u"x07.bmp", -1, -1},
        CompareCase{u"p123.bmp", u"p124.bmp", -1, -1},          // equal length: first difference
        CompareCase{u"p200.bmp", u"p99.bmp", +1, -1},           // longer run is larger
        CompareCase{u"B.bmp", u"a.bmp", -1, -1},                // no case folding
        CompareCase{u"img", u"img1", -1, -1},                   // a prefix comes first
        CompareCase{u"", u"a", -1, -1},
        CompareCase{u"2b", u"2a", +1, +1},                      // equal runs: the rest decides
        CompareCase{u"\u00e9\u0032", u"\u00e9\u0031\u0030", -1, +1}));

TEST(NaturalOrderSort, KeepsEqualNamesInTheirOrder)
{
    QStringList names{"img10.bmp", "a1.bmp", "img2.bmp", "a 1.bmp", "img1.tif"};
    SortFileNames(names, true);
    EXPECT_EQ(names, (QStringList{"a1.bmp", "a 1.bmp", "img1.tif", "img2.bmp", "img10.bmp"}));

    QStringList plain{"img10.bmp", "img2.bmp", "Img3.bmp", "img1.tif"};
    SortFileNames(plain, false);
    EXPECT_EQ(plain, (QStringList{"Img3.bmp", "img1.tif", "img10.bmp", "img2.bmp"}));
}

TEST(NaturalOrderSort, EmptyAndSingle)
{
    QStringList none;
    SortFileNames(none, true);
    EXPECT_TRUE(none.isEmpty());
    QStringList one{"x.bmp"};
    SortFileNames(one, false);
    EXPECT_EQ(one, QStringList{"x.bmp"});
}

}  // namespace
