// MPC byte strings: how typed and file lines become payload bytes, how the
// bytes are packed into message words, and how a message file is split.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "job/mpc/MpcMessage.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

// n bytes as typed: "00 01 02 ...", wrapping at 0xFF.
std::string TypedBytes(size_t n)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += kHex[(i >> 4) & 0xF];
        text += kHex[i & 0xF];
        text += ' ';
    }
    return text;
}

// The bytes that TypedBytes(n) spells out, as the expected result; the cast wraps at 0xFF in the
// same way.
Bytes Counting(size_t n)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

struct ParseCase {
    std::string name;
    std::string text;
    Bytes bytes;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class MpcBytesTest : public testing::TestWithParam<ParseCase> {};

TEST_P(MpcBytesTest, ParsesAsTheEngineExpects)
{
    EXPECT_EQ(ParseMpcBytes(GetParam().text), GetParam().bytes);
}

// Digits are paired from the left, and a blank ends a byte early, so "123" gives 0x12 and 0x03.
// Any other character counts as a digit 0: in "1\t2" the tab completes 0x10 and the 2 stands
// alone. No length limit applies here; 256 bytes are refused only when a file is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, MpcBytesTest,
    testing::Values(ParseCase{"pairs", "01 02 0A", {0x01, 0x02, 0x0A}},
                    ParseCase{"single digits", "1 2 3", {0x01, 0x02, 0x03}},
                    ParseCase{"third digit starts a byte", "123", {0x12, 0x03}},
                    ParseCase{"pairs without blanks", "0102", {0x01, 0x02}},
                    ParseCase{"empty", "", {}},
                    ParseCase{"blanks only", "   ", {}},
                    ParseCase{"blanks around and between", "  ff   A  ", {0xFF, 0x0A}},
                    ParseCase{"upper and lower case", "aB Cd", {0xAB, 0xCD}},
                    ParseCase{"non-digits read as 0", "zz", {0x00}},
                    ParseCase{"non-digit in a pair", "1z z1", {0x10, 0x01}},
                    ParseCase{"a tab is no blank", "1\t2", {0x10, 0x02}},
                    ParseCase{"a carriage return is a digit 0", "01\r", {0x01, 0x00}},
                    ParseCase{"255 bytes", TypedBytes(255), Counting(255)},
                    ParseCase{"256 bytes are all read", TypedBytes(256), Counting(256)}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so the case names must still
        // differ after the replacement. The cast matters because isalnum is undefined for negative
        // values.
        std::string name;
        for (char c : info.param.name)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// The expected words include the two that precede the payload.
struct WordsCase {
    size_t bytes;
    Words words;
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.bytes << " bytes"; }

class MpcWordsTest : public testing::TestWithParam<WordsCase> {};

// Payload bytes 0x11, 0x22, 0x33, 0x44, 0x55, ... go in little-endian.
TEST_P(MpcWordsTest, PacksPayloadFourBytesAWord)
{
    Bytes payload;
    for (size_t i = 0; i < GetParam().bytes; ++i)
        payload.push_back(static_cast<uint8_t>(0x11 * (i + 1)));
    EXPECT_EQ(MpcMessageWords(1001, 0x01000000, payload), GetParam().words);
}

// With five bytes the first four fill 0x44332211, the first byte lowest, and the fifth starts a
// new word whose unused bytes are 0.
INSTANTIATE_TEST_SUITE_P(Cases, MpcWordsTest,
                         testing::Values(WordsCase{0, {1001, 0x01000000}},
                                         WordsCase{1, {1001, 0x01000000, 0x00000011}},
                                         WordsCase{4, {1001, 0x01000000, 0x44332211}},
                                         WordsCase{5, {1001, 0x01000000, 0x44332211, 0x00000055}}));

TEST(MpcWords, CountIsTwoPlusWholeWords)
{
    // Adding 3 before dividing rounds up: 5 bytes need (5 + 3) / 4 = 2 payload words, 4 words in
    // all.
    for (size_t n = 0; n <= kMpcMaxPayload; ++n)
        EXPECT_EQ(MpcMessageWords(kMpcEncoderUpdateMessageId, 7, Bytes(n)).size(), 2 + (n + 3) / 4) << n;
    // A message without payload still has its two leading words.
    EXPECT_EQ(MpcMessageWords(kMpcEncoderUpdateMessageId, 7, {})[0], 1002u);
}

// tooLongLine counts from 1, and 0 means that no line was too long. A refused file gives no
// payloads at all.
struct FileCase {
    std::string name;
    std::string content;
    std::vector<Bytes> payloads;
    size_t tooLongLine;
    size_t tooLongBytes;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class MpcFileTest : public testing::TestWithParam<FileCase> {};

TEST_P(MpcFileTest, OneMessagePerLineOrNone)
{
    const FileCase& c = GetParam();
    const MpcFileMessages file = ParseMpcFile(c.content);
    EXPECT_EQ(file.payloads, c.payloads);
    EXPECT_EQ(file.tooLongLine, c.tooLongLine);
    EXPECT_EQ(file.tooLongBytes, c.tooLongBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MpcFileTest,
    testing::Values(
        FileCase{"empty line in the middle", "01 02\n\n0A\n", {{0x01, 0x02}, {}, {0x0A}}, 0, 0},
        FileCase{"Windows line ends", "01 02\r\n\r\n0A\r\n", {{0x01, 0x02}, {}, {0x0A}}, 0, 0},
        FileCase{"carriage returns alone", "01\r02\r", {{0x01}, {0x02}}, 0, 0},
        FileCase{"no line end after the last line", "01\n02", {{0x01}, {0x02}}, 0, 0},
        FileCase{"empty file", "", {}, 0, 0},
        FileCase{"one empty line", "\n", {{}}, 0, 0},
        FileCase{"255 bytes fit", "01\n" + TypedBytes(255) + "\n", {{0x01}, Counting(255)}, 0, 0},
        FileCase{"over-long line refuses the file", "01\n" + TypedBytes(256) + "\n02\n" + TypedBytes(300), {}, 2,
                 256},
        FileCase{"very long line read whole", std::string(100000, '1'), {}, 1, 50000}),
    [](const auto& info) {
        std::string name;
        for (char c : info.param.name)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

}  // namespace
