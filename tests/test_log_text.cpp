// Which part of a log line is shown, and which lines are errors.
#include <gtest/gtest.h>

#include <ostream>

#include "base/LogText.h"

namespace {

struct ShownCase {
    const char* line;
    const char* shown;
};
void PrintTo(const ShownCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class ShownLogTextTest : public ::testing::TestWithParam<ShownCase> {};

// The stamp holds two blanks, one after the date and one after the time, so dropping everything
// through the second blank leaves the message.
TEST_P(ShownLogTextTest, DropsUpToTheSecondBlank)
{
    EXPECT_EQ(ShownLogText(GetParam().line), GetParam().shown);
}

// With fewer than two blanks the line is shown whole. Neighbouring blanks count one by one, so "a
// b" gives "b", and a second blank at the very end leaves nothing. The overflow notice starts with
// two groups of hashes that are dropped as date and time would be.
INSTANTIATE_TEST_SUITE_P(Lines, ShownLogTextTest,
                         ::testing::Values(ShownCase{"07-03-2021 14:05:09.042 Connected", "Connected"},
                                           ShownCase{"07-03-2021 14:05:09.042 two words", "two words"},
                                           ShownCase{"", ""}, ShownCase{"whole", "whole"},
                                           ShownCase{"one blank", "one blank"}, ShownCase{"a  b", "b"},
                                           ShownCase{"a b ", ""}, ShownCase{"  x", "x"},
                                           ShownCase{"### ### #########  MsgQ overflow: some log messages lost #########",
                                                     "#########  MsgQ overflow: some log messages lost #########"}));

// The three asterisks must be adjacent, but may stand at the start, in the middle or at the end.
TEST(IsErrorLogLine, ThreeAsterisksAnywhere)
{
    EXPECT_TRUE(IsErrorLogLine("*** JixSetParamEx() res:4"));
    EXPECT_TRUE(IsErrorLogLine("Send Fdoc ***failed"));
    EXPECT_TRUE(IsErrorLogLine("end***"));
    EXPECT_FALSE(IsErrorLogLine("** two"));
    EXPECT_FALSE(IsErrorLogLine("* * *"));
    EXPECT_FALSE(IsErrorLogLine(""));
}

}  // namespace
