// Numeric fields read as scanf's "%i", "%X", "%u" and "%d" read them.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "base/FieldText.h"

namespace {

// One text and its three readings. Negative numbers are held as their 32-bit pattern, so -1 is
// 0xFFFFFFFF; an empty optional means that no number could be read or that it does not fit.
struct FieldCase {
    const char* text;
    std::optional<uint32_t> asInt;
    std::optional<uint32_t> asHex;
    std::optional<uint32_t> asUnsigned;
};

// GoogleTest finds this by argument type and prints the text in place of the struct's bytes; the
// quotes make blanks visible.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FieldTextTest : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldTextTest, ReadsAsScanfWould)
{
    const FieldCase& c = GetParam();
    // The label after each check tells which of the three readings failed.
    EXPECT_EQ(ReadIntField(c.text), c.asInt) << "%i";
    EXPECT_EQ(ReadHexField(c.text), c.asHex) << "%X";
    EXPECT_EQ(ReadUnsignedField(c.text), c.asUnsigned) << "%u";
}

constexpr auto no = std::nullopt;

// "020" shows the three bases side by side: octal 16, hexadecimal 32, decimal 20. The long numbers
// fix the range for %i and %u alike, from -2147483648 to 4294967295. Read as hexadecimal, the same
// ten digits need more than 32 bits and are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldTextTest,
    testing::Values(FieldCase{"16", 16u, 0x16u, 16u},                     //
                    FieldCase{"0x10", 16u, 16u, 0u},                      // %u stops at the x
                    FieldCase{"020", 16u, 0x20u, 20u},                    // leading 0: octal
                    FieldCase{"08", 0u, 8u, 8u},                          // %i reads "0" and stops at 8
                    FieldCase{"-1", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},  //
                    FieldCase{"4294967295", 0xFFFFFFFFu, no, 0xFFFFFFFFu},   // hex overflow
                    FieldCase{"4294967296", no, no, no},                  // fits no 32-bit type
                    FieldCase{"-2147483648", 0x80000000u, no, 0x80000000u},
                    FieldCase{"-2147483649", no, no, no},                 //
                    FieldCase{"abc", no, 0xABCu, no},                     //
                    FieldCase{"", no, no, no},                            //
                    FieldCase{"   7 apples", 7u, 7u, 7u},                 // blanks, then stop at a blank
                    FieldCase{"3x", 3u, 3u, 3u},                          //
                    FieldCase{"+12", 12u, 0x12u, 12u},                    //
                    FieldCase{"-", no, no, no}));

// Signed, unlike FieldCase, so the upper limit is INT32_MAX.
struct DecimalCase {
    const char* text;
    std::optional<int32_t> value;
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// A fixture of its own, because a parameterized fixture has just one parameter type.
class DecimalFieldTest : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalFieldTest, ReadsAsScanfWould) { EXPECT_EQ(ReadDecimalField(GetParam().text), GetParam().value); }

// The values one past either limit are refused, not clamped or wrapped. The twenty nines exceed
// even 64 bits, so a wider intermediate type alone would not catch them.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalFieldTest,
    testing::Values(DecimalCase{"200", 200}, DecimalCase{" -5", -5}, DecimalCase{"+7", 7},
                    DecimalCase{"12abc", 12},        // stops at the first non-digit
                    DecimalCase{"0x10", 0},          // decimal only: reads the 0
                    DecimalCase{"010", 10},          // no octal
                    DecimalCase{"2147483647", INT32_MAX}, DecimalCase{"-2147483648", INT32_MIN},
                    DecimalCase{"2147483648", std::nullopt}, DecimalCase{"-2147483649", std::nullopt},
                    DecimalCase{"99999999999999999999", std::nullopt}, DecimalCase{"abc", std::nullopt},
                    DecimalCase{"", std::nullopt}, DecimalCase{"-", std::nullopt}));

}  // namespace
