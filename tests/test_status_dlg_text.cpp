// The status dialogs' texts of the engine's records: printer states, head
// power, versions, the PCC bitmap, document ids, raw voltages and card lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "engine/EngineCodes.h"
#include "engine/StatusRecords.h"
#include "pages/StatusDlgText.h"

namespace {

// Feeds raw values from the engine's status records to the text functions of the status dialogs
// and compares the whole text that comes back. The simple functions are driven by tables of value
// and text inside their tests; voltages and card lines have parameterized suites, whose case
// structs carry the input together with the expected text. S turns a QString into a std::string,
// which gtest can compare and print. Input values are extreme on purpose, since a damaged or newer
// engine record must still give a readable, bounded text.
std::string S(const QString& text) { return text.toStdString(); }

TEST(PrinterStatusText, StatesByNameAndOthersByNumber)
{
    // 9 is the first state without a name. Such values are printed unsigned, so 0xFFFFFFFF gives
    // 4294967295.
    const std::pair<uint32_t, const char*> rows[] = {
        {0, "Disconnected"}, {1, "Connected"}, {2, "Idle"},  {3, "Ready"},      {4, "Printing"},
        {5, "Init"},         {6, "Startup"},   {7, "Fault"}, {8, "Loading"},    {9, "9"},
        {0xFFFFFFFF, "4294967295"},
    };
    for (const auto& [state, text] : rows)
        EXPECT_EQ(S(PrinterStateText(state)), text) << state;
}

TEST(PrinterStatusText, HeadPowerByNameAndOthersByNumber)
{
    // Unlike the printer state, an unnamed head power is printed signed: 0xFFFFFFFF gives -1.
    const std::pair<uint32_t, const char*> rows[] = {
        {0, "Off"}, {1, "HDCs powered"}, {2, "Heads powered"}, {3, "3"}, {0xFFFFFFFF, "-1"},
    };
    for (const auto& [power, text] : rows)
        EXPECT_EQ(S(HeadPowerText(power)), text) << power;
}

TEST(PrinterStatusText, EngineVersionIsReadUnsigned)
{
    EXPECT_EQ(S(EngineVersionText(312, 7)), "3.12 r7");
    EXPECT_EQ(S(EngineVersionText(5, 0)), "0.5 r0");
    // -1 is read as 4294967295 and split at the hundreds: 42949672 before the point, 95 after it.
    EXPECT_EQ(S(EngineVersionText(-1, 4294967295u)), "42949672.95 r4294967295");
    EXPECT_EQ(S(EngineVersionText(INT32_MIN, 1)), "21474836.48 r1");
}

TEST(PrinterStatusText, PccBitmapReadsFromBit255DownToBit0)
{
    // words[0] holds bits 0 to 31 and is printed last.
    uint32_t words[8] = {};
    words[0] = 1;
    EXPECT_EQ(S(PccBitmapText(words)), "00000000-00000000-00000000-00000000-00000000-00000000-00000000-00000001");
    // The top bit of words[7] is bit 255 and leads the text; 0x10 in words[6] is bit 196, from 6 *
    // 32 + 4.
    const uint32_t mixed[8] = {0x3, 0, 0, 0, 0, 0, 0x10, 0x80000000};
    EXPECT_EQ(S(PccBitmapText(mixed)), "80000000-00000010-00000000-00000000-00000000-00000000-00000000-00000003");
}

TEST(PrinterStatusText, DocumentIdsWithTheirLane)
{
    // The low 24 bits are the id and the top byte is the lane counted from 0. A top byte of 0 gets
    // no lane text; 0xFF gives lane 255 + 1 = 256.
    const std::pair<uint32_t, const char*> rows[] = {
        {100, "100"},
        {0x01000000u | 100, "100 [Lane 2]"},
        {0x00FFFFFF, "16777215"},
        {0xFF000001u, "1 [Lane 256]"},
    };
    for (const auto& [id, text] : rows)
        EXPECT_EQ(S(DocIdText(id)), text) << id;
}

TEST(HeadStatusText, KyoceraHeadsShowWaveformStates)
{
    for (uint32_t type = 0; type <= HT_COUNT; ++type) {
        const bool kyocera = type == HT_K1200 || type == HT_K300 || type == HT_K600 || type == HT_K150;
        EXPECT_EQ(UsesWaveformLabels(type), kyocera) << HeadTypeName(type);
    }
    // Plain numbers pin the values themselves: renumbering the head types would pass the loop
    // above but fail here.
    EXPECT_TRUE(UsesWaveformLabels(24));
    EXPECT_FALSE(UsesWaveformLabels(26));
}

// ---- Raw voltages ----

struct VoltageCase {
    const char* name;
    std::vector<std::pair<int, int32_t>> channels;  // channel, tenths of a volt
    std::string expected;
};

// gtest finds this by the argument's namespace, so it must stay beside VoltageCase.
void PrintTo(const VoltageCase& c, std::ostream* os) { *os << c.name; }

class RawVoltagesTest : public testing::TestWithParam<VoltageCase> {};

TEST_P(RawVoltagesTest, Text)
{
    // Channels that a case doesn't name stay 0, and a channel at 0 gets no line. Channel numbers
    // must be below 32, as nothing checks the index.
    int32_t raw[32] = {};
    for (const auto& [channel, value] : GetParam().channels)
        raw[channel] = value;
    const std::string text = RawVoltagesText(raw);
    EXPECT_EQ(text, GetParam().expected);
    // The limit covers the closing "..." too.
    EXPECT_LE(text.size(), kRawVoltagesMaxChars);
}

// 32 lines "V[n] = 12.50\r\n": 14 characters for channels 0 to 9, 15 beyond.
std::string Lines(int from, int to, const char* value)
{
    // The line for from is included and the one for to is not, so Lines(0, 10) and Lines(10, 20)
    // join without a gap or a repeat.
    std::string text;
    for (int i = from; i < to; ++i)
        text += "V[" + std::to_string(i) + "] = " + value + "\r\n";
    return text;
}

std::vector<std::pair<int, int32_t>> All(int32_t value, int count = 32)
{
    std::vector<std::pair<int, int32_t>> channels;
    for (int i = 0; i < count; ++i)
        channels.emplace_back(i, value);
    return channels;
}

// Tenths are printed with two decimals. -5 must keep its sign although its whole part is 0, and
// INT32_MIN has a magnitude that doesn't fit an int32_t. In long_negative ten lines of 19 and five
// of 20 characters make 290; a sixteenth would reach 310.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawVoltagesTest,
    testing::Values(
        VoltageCase{"none", {}, ""},
        VoltageCase{"positive_and_negative", {{0, 125}, {3, -15}}, "V[0] = 12.50\r\nV[3] = -1.50\r\n"},
        VoltageCase{"below_one_volt", {{1, -5}, {2, 5}}, "V[1] = -0.50\r\nV[2] = 0.50\r\n"},
        VoltageCase{"extremes", {{30, INT32_MIN}, {31, INT32_MAX}},
                    "V[30] = -214748364.80\r\nV[31] = 214748364.70\r\n"},
        // 10 lines of 14 and 10 of 15 characters make 290; the 21st would
        // pass 300, and "..." must fit after the kept lines.
        VoltageCase{"all_32_channels", All(125), Lines(0, 10, "12.50") + Lines(10, 20, "12.50") + "..."},
        // 20 lines are exactly 290 characters: all shown, nothing cut.
        VoltageCase{"twenty_fit", All(125, 20), Lines(0, 10, "12.50") + Lines(10, 20, "12.50")},
        // 21 lines of long values: whole lines only, then "...".
        VoltageCase{"long_negative", All(-1234567, 32),
                    Lines(0, 10, "-123456.70") + Lines(10, 15, "-123456.70") + "..."}));

// Lines of 14 characters for channels 0 to 19 and one of 20 make exactly 300.
TEST(HeadStatusText, RawVoltagesAtTheLimit)
{
    int32_t raw[32] = {};
    std::fill(raw, raw + 10, 125);       // "V[0] = 12.50\r\n"
    std::fill(raw + 10, raw + 20, 10);   // "V[10] = 1.00\r\n"
    raw[20] = -1234567;                  // "V[20] = -123456.70\r\n"
    const std::string full = Lines(0, 10, "12.50") + Lines(10, 20, "1.00") + Lines(20, 21, "-123456.70");
    // Guards the premise: if the limit changes, this input no longer sits on it.
    ASSERT_EQ(full.size(), kRawVoltagesMaxChars);
    EXPECT_EQ(RawVoltagesText(raw), full);

    // One more line: the last whole line goes too, to make room for "...".
    raw[25] = 10;
    // V[25] would bring the text to 314. Keeping V[20] and adding "..." would still make 303, so
    // the text falls back to 280 + 3.
    EXPECT_EQ(RawVoltagesText(raw), Lines(0, 10, "12.50") + Lines(10, 20, "1.00") + "...");
}

// ---- Card lines ----

struct CardCase {
    int pcc;
    // Flags, with the percentage in the low byte.
    uint32_t word;
    // Shown only when above 0.
    int32_t queued;
    const char* expected;
};

void PrintTo(const CardCase& c, std::ostream* os) { *os << c.expected; }

class CardLineTest : public testing::TestWithParam<CardCase> {};

TEST_P(CardLineTest, Text)
{
    const CardCase& c = GetParam();
    EXPECT_EQ(S(CardLine(c.pcc, c.word, c.queued)), c.expected);
    EXPECT_LE(CardLine(c.pcc, c.word, c.queued).size(), 79);
}

// Without CARD_PRESENT the fault, progress, percentage and queue are all ignored. The percentage
// isn't limited to 100: a low byte of 0xFF shows 255%, in the longest line here, 51 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardLineTest,
    testing::Values(CardCase{1, CARD_PRESENT | CARD_IN_PROGRESS | 40, 2, "PCC1 40% in progress [2 queued]"},
                    CardCase{1, 0, 0, "PCC1 CF card not present"},
                    CardCase{10, 0, 5, "PCC10 CF card not present"},
                    CardCase{2, CARD_PRESENT | 100, 0, "PCC2 100%"},
                    CardCase{3, CARD_PRESENT | CARD_FAULT | 7, -1, "PCC3 7% [FAULT]"},
                    CardCase{255, 0xFFFFFFFFu, INT32_MAX, "PCC255 255% in progress [2147483647 queued] [FAULT]"},
                    CardCase{4, CARD_FAULT | CARD_IN_PROGRESS | 50, 3, "PCC4 CF card not present"}));

TEST(CardLines, PrefixKeepsPcc1ApartFromPcc10)
{
    // The trailing space matters: "PCC10 CF card not present" begins with "PCC1" but not with
    // "PCC1 ".
    EXPECT_EQ(S(CardLinePrefix(1)), "PCC1 ");
    EXPECT_FALSE(CardLine(10, 0, 0).startsWith(CardLinePrefix(1)));
    EXPECT_TRUE(CardLine(1, 0, 0).startsWith(CardLinePrefix(1)));
}

}  // namespace
