// The EEPROM dialogs' texts: the typed hex dump and its token rules, the
// dump of items read, the change hash and the engine's JSON re-indented.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "pages/EepromDlgText.h"

namespace {

// The text is a std::string so that a case can carry a NUL in its middle. Token numbers count from
// 1; cases that parse leave failingToken at 0, which is not compared.
struct DumpCase {
    const char* name;
    std::string text;
    bool ok;
    std::vector<uint16_t> items;  // when ok
    int failingToken;             // when not
    const char* logLine;          // when not
};

// GoogleTest finds this by argument lookup and shows the case's name in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class ParseHexDumpLineTest : public testing::TestWithParam<DumpCase> {
protected:
    // Lines from starting the log are discarded, because the test compares the whole log with what
    // the parser wrote.
    void SetUp() override
    {
        CLogBase::Instance().Start();
        TakeLogTexts();
    }
};

TEST_P(ParseHexDumpLineTest, Tokens)
{
    const DumpCase& c = GetParam();
    std::vector<uint16_t> items;
    // No token has the number -1, so finding it unchanged after a success shows that no failure
    // was reported.
    int failing = -1;
    EXPECT_EQ(ParseHexDumpLine(c.text, items, failing), c.ok);
    const std::vector<std::string> log = TakeLogTexts();
    if (c.ok) {
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(failing, -1);
        EXPECT_TRUE(log.empty());
    } else {
        // The items are not compared after a failure, so this test promises nothing about what the
        // vector then holds.
        EXPECT_EQ(failing, c.failingToken);
        EXPECT_EQ(log, std::vector<std::string>{c.logLine});
    }
}

// One character more than the longest token that is still extracted. 32 characters fail one stage
// later, with a message that quotes the token; at 33 only its number is given.
const std::string k33Chars(33, 'A');

// A token is one to four hex digits, with or without 0x or 0X, so "12" is 0x0012 and not twelve.
// The NUL case passes its length of 5 explicitly: were the text read past the NUL, "zz" would be
// refused as a token.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHexDumpLineTest,
    testing::Values(
        DumpCase{"comma_blank_and_semicolon", "0x1234, ABCD;12", true, {0x1234, 0xABCD, 0x0012}, 0, ""},
        DumpCase{"every_separator_in_runs", " \t,;\r\n1 \r\n2\t\t3,,;4 ", true, {1, 2, 3, 4}, 0, ""},
        DumpCase{"upper_prefix_and_lower_digits", "0XBEEF 0xbeef f", true, {0xBEEF, 0xBEEF, 0xF}, 0, ""},
        DumpCase{"nothing_but_separators", " ,;\r\n", true, {}, 0, ""},
        DumpCase{"empty", "", true, {}, 0, ""},
        DumpCase{"four_digits_after_zero_x", "0x0000", true, {0}, 0, ""},
        DumpCase{"text_ends_at_nul", std::string("12\0zz", 5), true, {0x12}, 0, ""},
        DumpCase{"five_digits", "12345 1", false, {}, 1,
                 "*** ParseHexDumpLine() Error processing token number:1, '12345'"},
        DumpCase{"prefix_alone", "0x12 0x", false, {}, 2,
                 "*** ParseHexDumpLine() Error processing token number:2, '0x'"},
        DumpCase{"not_hex", "1 2 G1", false, {}, 3, "*** ParseHexDumpLine() Error processing token number:3, 'G1'"},
        DumpCase{"prefix_with_five_digits", "0x12345", false, {}, 1,
                 "*** ParseHexDumpLine() Error processing token number:1, '0x12345'"},
        DumpCase{"six_digits_without_prefix", "ABCDEF", false, {}, 1,
                 "*** ParseHexDumpLine() Error processing token number:1, 'ABCDEF'"},
        DumpCase{"sign", "-1", false, {}, 1, "*** ParseHexDumpLine() Error processing token number:1, '-1'"},
        DumpCase{"format_text_is_shown_as_typed", "%s%n", false, {}, 1,
                 "*** ParseHexDumpLine() Error processing token number:1, '%s%n'"},
        DumpCase{"token_of_33_characters", "1 2 " + k33Chars, false, {}, 3,
                 "*** ParseHexDumpLine() Error extracting token number:3"},
        DumpCase{"token_of_32_characters_is_read_then_refused", std::string(32, 'B'), false, {}, 1,
                 "*** ParseHexDumpLine() Error processing token number:1, 'BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB'"}));

TEST(EepromDump, EightItemsPerLine)
{
    std::vector<uint16_t> items(12);
    // Each item shows its index in the first and last digit, for example 0xA00A for item 10, so a
    // misplaced item is easy to spot.
    for (size_t i = 0; i < items.size(); ++i)
        items[i] = static_cast<uint16_t>(0x1000 * (i % 16) + i);
    // Every item is followed by a blank, but only the eighth of a line by CR LF, so the unfinished
    // second line has no line end.
    EXPECT_EQ(EepromDumpText(items.data(), items.size()).toStdString(),
              "0000 1001 2002 3003 4004 5005 6006 7007 \r\n8008 9009 A00A B00B ");
    EXPECT_EQ(EepromDumpText(items.data(), 8).toStdString(), "0000 1001 2002 3003 4004 5005 6006 7007 \r\n");
    EXPECT_EQ(EepromDumpText(items.data(), 0).toStdString(), "");
}

TEST(EepromDump, StateTexts)
{
    EXPECT_EQ(EepromStateText(0).toStdString(), " Idle(0)");
    EXPECT_EQ(EepromStateText(1).toStdString(), " Busy(1)");
    EXPECT_EQ(EepromStateText(2).toStdString(), " Failed(2)");
    EXPECT_EQ(EepromStateText(7).toStdString(), " Unknown(7)");
}

TEST(EepromHash, TableIsAPermutation)
{
    // A set drops duplicates, and a byte has only 256 values, so a size of 256 means that none is
    // missing. The hash test below relies on this.
    const std::set<uint8_t> values(kEepromHashTable.begin(), kEepromHashTable.end());
    EXPECT_EQ(values.size(), 256u);
}

TEST(EepromHash, NoticesAnyChangedByteAfterTheFirst)
{
    EXPECT_EQ(EepromTextHash(""), 0);
    // Each half runs its bytes through the permutation in turn, so a byte
    // changed anywhere after the first always changes the hash.
    const std::string text = R"({"SerialNumber":210101,"Head":1})";
    const uint16_t original = EepromTextHash(text);
    // Starts at 1 because the guarantee does not cover the first byte.
    for (size_t i = 1; i < text.size(); ++i) {
        // Masks for the lowest bit, the lower seven, the top one and all eight. None is zero, so
        // the byte really changes each time.
        for (const char other : {'\x01', '\x7f', '\x80', '\xff'}) {
            std::string changed = text;
            changed[i] = static_cast<char>(changed[i] ^ other);
            EXPECT_NE(EepromTextHash(changed), original) << i;
        }
    }
}

TEST(EepromJson, ReindentedByTwoBlanksWithCrLf)
{
    EXPECT_EQ(EepromJsonText(R"({"a":1})").toStdString(), "{\r\n  \"a\" : 1\r\n}");
    // A nested array or object starts on its own line, which leaves the blank after the colon at
    // the end of the line before. The text "b" is three levels deep, hence six blanks.
    EXPECT_EQ(EepromJsonText(R"({"a":[1,{"b":"x"}]})").toStdString(),
              "{\r\n  \"a\" : \r\n  [\r\n    1,\r\n    {\r\n      \"b\" : \"x\"\r\n    }\r\n  ]\r\n}");
    EXPECT_EQ(EepromJsonText("3").toStdString(), "3");
}

// Bytes that are no UTF-8 (an engine's uninitialised EEPROM) are shown
// escaped as U+FFFD; no member is dropped, and the shown text formats to
// itself from then on.
TEST(EepromJson, NamesAndTextsThatAreNoUtf8AreShownEscaped)
{
    // Two bad bytes in a name and two in a value, followed by an intact member that must survive
    // them.
    const std::string text = "{\"\xff\xefz\":1,\"a\":\"x\xf2\xf2\",\"b\":[2]}";
    const std::string shown = EepromJsonText(text).toStdString();
    EXPECT_NE(shown, kJsonParsingError);
    // The search is for the typed-out escape, a backslash and "ufffd", once for each bad byte, and
    // not for the character itself.
    EXPECT_NE(shown.find("\\ufffd\\ufffdz\" : 1"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"a\" : \"x"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"b\" : "), std::string::npos) << shown;
    // Formatting is compared from the second pass on: the third must equal it.
    const std::string again = EepromJsonText(shown).toStdString();
    EXPECT_EQ(EepromJsonText(again).toStdString(), again);
}

TEST(EepromJson, WhatIsNotJsonIsAParsingError)
{
    // Besides wrong and cut-off text, 4096 open brackets must also end in the error text, so the
    // nesting depth of the input must not exhaust the stack. Only 20 characters are shown on
    // failure to keep the message short.
    for (const std::string& text : {std::string("not json"), std::string("{\"a\":"), std::string("{]"),
                                    std::string(4096, '['), std::string(4096, '{')})
        EXPECT_EQ(EepromJsonText(text).toStdString(), kJsonParsingError) << text.substr(0, 20);
}

}  // namespace
