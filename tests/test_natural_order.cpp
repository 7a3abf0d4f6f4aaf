// The orders of folder print file names.
#include <gtest/gtest.h>

#include <ostream>

#include "job/folders/NaturalOrder.h"

namespace {

struct CompareCase {
    const char16_t* a;
    const char16_t* b;
    int natural;  // NaturalCompare(a, b)
    int plain;    // PlainCompare(a, b)
};
void PrintTo(const CompareCase& c, std::ostream* os)
{
    *os << QString::fromUtf16(c.a).toStdString() << " vs " << QString::fromUtf16(c.b).toStdString();
}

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
        CompareCase{u"p19", u"p21", -1, -1},                    // ... not the last one
        CompareCase{u"p91.bmp", u"p19.bmp", +1, +1},
        CompareCase{u"p1992", u"p2001", -1, -1},
        CompareCase{u"p200.bmp", u"p99.bmp", +1, -1},           // longer run is larger
        CompareCase{u"B.bmp", u"a.bmp", -1, -1},                // no case folding
        CompareCase{u"img", u"img1", -1, -1},                   // a prefix comes first
        CompareCase{u"", u"a", -1, -1},
        CompareCase{u"2b", u"2a", +1, +1},                      // equal runs: the rest decides
        CompareCase{u"\u00e9\u0032", u"\u00e9\u0031\u0030", -1, +1}));

// Names that differ only in a number without leading zeros are in the order
// of the numbers' values, wherever the number stands.
TEST(NaturalOrderCompare, NamesDifferingInANumberFollowItsValue)
{
    const uint64_t numbers[] = {0,   1,   2,   9,    10,   11,   19,   21,   91,    99,         100,
                                101, 109, 190, 901,  999,  1000, 1992, 2001, 12345, 4294967295, 4294967296};
    const char* const shapes[][2] = {{"img", ".bmp"}, {"", ".tif"}, {"scan ", ""}, {"a", "b7"}};
    for (const auto& shape : shapes) {
        for (uint64_t x : numbers) {
            for (uint64_t y : numbers) {
                const QString a = shape[0] + QString::number(x) + shape[1];
                const QString b = shape[0] + QString::number(y) + shape[1];
                const int expected = x < y ? -1 : (x > y ? +1 : 0);
                ASSERT_EQ(NaturalCompare(a, b), expected) << a.toStdString() << " vs " << b.toStdString();
            }
        }
    }
}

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
