/*
 * Pins down the numbers and names that the engine's codes are known by: value to name, name back
 * to value, and the packing of several small numbers into one address word. Nearly every test
 * walks a table of rows, or a range of values, and compares a plain function's answer with the
 * expected one. No engine is installed and nothing mutable is shared, so the tests can run alone
 * and in any order. Numbers are mostly written as literals rather than as enum constants, so that
 * a moved entry shows up instead of moving the expectation with it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "engine/EngineCodes.h"
#include "job/lanes/PrintRequest.h"

namespace {

using NameFn = const char* (*)(uint32_t);

// One lookup and its answer. The function pointer lets a single loop drive all the tables; `table`
// only labels a failure.
struct NameRow {
    const char* table;
    NameFn lookup;
    uint32_t value;
    const char* expected;
};

// The edges of every value -> name table: first and last names, gaps,
// values just past the end and far beyond it.
const NameRow kNameRows[] = {
    {"result", ResultName, 0, "RVAL_OK"},
    {"result", ResultName, 9, "RVAL_FULL"},
    {"result", ResultName, 14, "RVAL_BUSY"},
    {"result", ResultName, 18, "RVAL_NO_PRINTER"},
    {"result", ResultName, 19, "UNKNOWN_eRET"},
    {"result", ResultName, 20, "RVAL_CLAIMED"},
    {"result", ResultName, 36, "RVAL_ABORTED"},
    {"result", ResultName, 37, "UNKNOWN_eRET"},
    {"result", ResultName, 0xFFFFFFFF, "UNKNOWN_eRET"},

    {"head type", HeadTypeName, 0, "HT_NONE"},
    {"head type", HeadTypeName, 19, "HT_RESERVED2"},
    {"head type", HeadTypeName, 23, "HT_RESERVED"},
    {"head type", HeadTypeName, 37, "HT_Xaar2001"},
    {"head type", HeadTypeName, 47, "HT_DLase96"},
    {"head type", HeadTypeName, 51, "HT_RicohGen4"},
    {"head type", HeadTypeName, 57, "HT_Xerox_W"},
    {"head type", HeadTypeName, 64, "HT_Xaar2001_BO"},
    {"head type", HeadTypeName, 68, "HT_EPSON_D3000"},
    {"head type", HeadTypeName, 69, "HT_COUNT"},
    {"head type", HeadTypeName, 70, "UNKNOWN_eHEADTYPE"},
    {"head type", HeadTypeName, 0xFFFFFFFF, "UNKNOWN_eHEADTYPE"},

    {"head state", HeadStateName, 0, "ST_OFF"},
    {"head state", HeadStateName, 10, "ST_READY"},
    {"head state", HeadStateName, 16, "ST_DROPCOUNINIT"},
    {"head state", HeadStateName, 17, "ST_DROPCOUNTDEINIT"},
    {"head state", HeadStateName, 18, "ST_ENUM_COUNT"},
    {"head state", HeadStateName, 19, "UNKNOWN_eHeadState"},

    {"voltage state", VoltageStateName, 0, "VOLTAGE_INVALID"},
    {"voltage state", VoltageStateName, 4, "VOLTAGE_READ_TIMEOUT"},
    {"voltage state", VoltageStateName, 5, "UNKNOWN_eVoltageState"},
    {"voltage state", VoltageStateName, 254, "UNKNOWN_eVoltageState"},
    {"voltage state", VoltageStateName, 255, "VOLTAGE_READ_NOT_USED"},
    {"voltage state", VoltageStateName, 256, "UNKNOWN_eVoltageState"},

    {"waveform state", WaveformStateName, 0, "WAVE_DOWNLOAD_IDLE"},
    {"waveform state", WaveformStateName, 8, "WAVE_COMPLETE"},
    {"waveform state", WaveformStateName, 9, "UNKNOWN_eWaveformState"},
    {"waveform state", WaveformStateName, 255, "WAVE_NOT_USED"},
    {"waveform state", WaveformStateName, 256, "UNKNOWN_eWaveformState"},

    {"parameter", ConfigParamName, 0, "CCP_FORCE_DEFAULTS"},
    {"parameter", ConfigParamName, 1, "CCP_USER_XADJUST"},
    {"parameter", ConfigParamName, 38, "CCP_BITS_PER_PIXEL"},
    {"parameter", ConfigParamName, 55, "CCP_XRES_SCALE"},
    {"parameter", ConfigParamName, 97, "CCP_STITCH_WIDTH"},
    {"parameter", ConfigParamName, 98, "UNKNOWN_eCFGPARAM"},
    {"parameter", ConfigParamName, 239, "UNKNOWN_eCFGPARAM"},
    {"parameter", ConfigParamName, 240, "CCP_INTERNAL_0"},
    {"parameter", ConfigParamName, 249, "CCP_INTERNAL_9"},
    {"parameter", ConfigParamName, 250, "CCP_INTERNAL_A"},
    {"parameter", ConfigParamName, 255, "CCP_INTERNAL_F"},
    {"parameter", ConfigParamName, 256, "UNKNOWN_eCFGPARAM"},
    {"parameter", ConfigParamName, 0xFFFFFFFF, "UNKNOWN_eCFGPARAM"},
};

TEST(EngineCodes, ValueToNameAndFallbacks)
{
    for (const auto& row : kNameRows) {
        SCOPED_TRACE(std::string(row.table) + " " + std::to_string(row.value));
        const char* name = row.lookup(row.value);
        // A null name ends the whole test here, so the rows after it are not looked at.
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, row.expected);
    }
}

// Every named value has its own name in its table's family; a shifted or
// duplicated entry shows up here.
TEST(EngineCodes, NamesAreDistinctWithinEachTable)
{
    struct Table {
        NameFn lookup;
        // Both ends are included. Since the loop runs while v <= last, `last` must stay below
        // 0xFFFFFFFF, or v would wrap to 0 and the loop would not end.
        uint32_t first, last;
        // Held as std::string, not const char*, so that the == tests on the prefix and the
        // fallback further down compare text and not pointers.
        std::string prefix, fallback;
    };
    // The voltage and waveform states are left to the edge rows in kNameRows. The parameter range
    // deliberately spans the unnamed stretch from 98 to 239.
    const Table tables[] = {
        {ResultName, 0, 36, "RVAL_", "UNKNOWN_eRET"},
        {HeadTypeName, 0, 69, "HT_", "UNKNOWN_eHEADTYPE"},
        {HeadStateName, 0, 18, "ST_", "UNKNOWN_eHeadState"},
        {ConfigParamName, 0, 255, "CCP_", "UNKNOWN_eCFGPARAM"},
    };
    for (const auto& table : tables) {
        std::set<std::string> seen;
        size_t named = 0;
        for (uint32_t v = table.first; v <= table.last; ++v) {
            const std::string name = table.lookup(v);
            // Gaps are skipped here, not failed; the count after the loop is what catches a name
            // that has gone missing.
            if (name == table.fallback)
                continue;
            ++named;
            // With a start position of 0, rfind can match only at the very beginning, so this is a
            // "starts with" test.
            EXPECT_EQ(name.rfind(table.prefix, 0), 0u) << name;
            // insert() gives false in `second` when the set already holds the name, that is, when
            // two values share it.
            EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
        }
        // Covers just the count checks that follow; the checks inside the loop print the offending
        // name themselves.
        SCOPED_TRACE(table.prefix);
        // Results 0 to 36 are 37 values, less the gap at 19. Parameters are 0 to 97 (98 names)
        // plus 240 to 255 (16 names), 114 in all. The other two tables have no gap, and their
        // closing count entries, HT_COUNT and ST_ENUM_COUNT, are named too: 70 and 19 names.
        if (table.prefix == "RVAL_")
            EXPECT_EQ(named, 36u);  // 19 has no name
        else if (table.prefix == "CCP_")
            EXPECT_EQ(named, 98u + 16u);
        else
            EXPECT_EQ(named, size_t(table.last - table.first + 1));
    }
}

// Ties the enum constants to the tables, which the tests above address by bare number. A constant
// that moved without its name would pass there and fail here.
TEST(EngineCodes, HeadTypeEnumMatchesNames)
{
    EXPECT_EQ(HT_COUNT, 69u);
    EXPECT_STREQ(HeadTypeName(HT_Xaar2001), "HT_Xaar2001");
    EXPECT_STREQ(HeadTypeName(HT_KY0360), "HT_KY0360");
    EXPECT_STREQ(HeadStateName(ST_RUNNING), "ST_RUNNING");
    EXPECT_STREQ(VoltageStateName(VOLTAGE_READ_NOT_USED), "VOLTAGE_READ_NOT_USED");
    EXPECT_STREQ(WaveformStateName(WAVE_NOT_USED), "WAVE_NOT_USED");
}

TEST(EngineCodes, ConfigParamByName)
{
    struct Row {
        const char* name;
        // Empty means "no such name". Zero could not serve for that, because it is a parameter's
        // value.
        std::optional<uint32_t> expected;
    };
    // The match ignores case but takes the whole name: a shortened name, a blank at either end or
    // a number written as text is refused.
    const Row rows[] = {
        {"ccp_user_xadjust", 1u},
        {"CCP_USER_XADJUST", 1u},
        {"Ccp_Bits_Per_Pixel", 38u},
        {"CCP_XRES_SCALE", 55u},
        {"ccp_stitch_width", 97u},
        // Value 0 and the engine's internal parameters are given by number.
        {"CCP_FORCE_DEFAULTS", std::nullopt},
        {"ccp_force_defaults", std::nullopt},
        {"CCP_INTERNAL_0", std::nullopt},
        {"CCP_INTERNAL_F", std::nullopt},
        // The fallback text is not a name.
        {"UNKNOWN_eCFGPARAM", std::nullopt},
        {"", std::nullopt},
        {"CCP_USER", std::nullopt},
        {"CCP_USER_XADJUST ", std::nullopt},
        {" CCP_USER_XADJUST", std::nullopt},
        {"38", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ConfigParamByName(row.name), row.expected);
    }
}

// Every public name from 1 upward resolves to its own value in any case.
TEST(EngineCodes, EveryPublicParameterNameResolvesToItsValue)
{
    // Starts at 1 because value 0 has a name but is not found by it, and stops at 97, the last
    // name before the gap.
    for (uint32_t v = 1; v <= 97; ++v) {
        std::string name = ConfigParamName(v);
        // The cast matters: tolower() is undefined for a negative char.
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // An empty optional never equals a number, so a name that is not found fails here as well.
        EXPECT_EQ(ConfigParamByName(name), v) << name;
    }
}

TEST(EngineCodes, ScriptVocabularies)
{
    using Lookup = std::optional<uint32_t> (*)(std::string_view);
    // The three lookups share one signature, so one table serves them all. SD_FWD is 0, a valid
    // answer, hence the optional.
    struct Row {
        Lookup lookup;
        const char* name;
        std::optional<uint32_t> expected;
    };
    // Each vocabulary knows only its own words: RES_HIGH is a resolution but no job type.
    const Row rows[] = {
        {JobTypeByName, "JT_PRELOAD", 1u},
        {JobTypeByName, "jt_fifo", 2u},
        {JobTypeByName, "JT_Mixed", 3u},
        {JobTypeByName, "JT_SCAN", 4u},
        {JobTypeByName, "JT_", std::nullopt},
        {JobTypeByName, "RES_HIGH", std::nullopt},
        {JobTypeByName, "2", std::nullopt},
        {ResolutionByName, "RES_HIGH", 1u},
        {ResolutionByName, "res_med", 2u},
        {ResolutionByName, "RES_LOW", 3u},
        {ResolutionByName, "RES_MEDIUM", std::nullopt},
        {ScanDirectionByName, "SD_FWD", 0u},
        {ScanDirectionByName, "sd_rev", 1u},
        {ScanDirectionByName, "SD_BACK", std::nullopt},
        {ScanDirectionByName, "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.lookup(row.name), row.expected);
    }
}

// Every request the print thread carries out is shown by its own name; the
// numbers in between and beyond are shown as numbers.
TEST(EngineCodes, PrintThreadRequestNames)
{
    // The bare numbers among the rows are the values without a name. The last row shows that the
    // number is written unsigned: 4294967295, not -1.
    const std::pair<uint32_t, const char*> rows[] = {
        {PREQ_IDLE, "PTC_NONE"},
        {PREQ_START_JOB, "PTC_STARTJOB"},
        {2, "2"},
        {PREQ_SORT, "PTC_SORT"},
        {PREQ_FIFO_DOC, "PTC_SENDFDOC"},
        {PREQ_PRELOAD_DOC, "PTC_SENDPDOC"},
        {6, "6"},
        {7, "7"},
        {8, "8"},
        {PREQ_END_JOB, "PTC_ENDJOB"},
        {10, "10"},
        {PREQ_RAW_PLANES, "PTC_RAWPLANES"},
        {PREQ_CARD_PRINT, "PTC_CARDPRINT"},
        {PREQ_CARD_WRITE, "PTC_CARDWRITE"},
        {PREQ_SCAN_FORWARD, "PTC_SCANFWD"},
        {PREQ_SCAN_REVERSE, "PTC_SCANREV"},
        {PREQ_MIXED_DOC, "PTC_MIXEDDOC"},
        {PREQ_STATIC_IMAGE, "PTC_STATICIMAGE"},
        {PREQ_SD_SOAK, "PTC_SOAKTEST"},
        {PREQ_SCRIPT, "PTC_SCRIPT"},
        {PREQ_PDF_DOC, "PTC_PDFDOC"},
        {PREQ_ROTATE, "PTC_ROTATE"},
        {22, "22"},
        {0xFFFFFFFF, "4294967295"},
    };
    for (const auto& [value, expected] : rows)
        EXPECT_EQ(PrintThreadRequestName(value), expected) << value;
}

TEST(EngineCodes, AddressWords)
{
    // Each argument fills one byte, the first one the highest. Four different values are used so
    // that swapped bytes would show.
    EXPECT_EQ(EngineAddress(1, 2, 3, 4), 0x01020304u);
    // With the parameter alone, the three upper bytes stay 0. In the fuller call below, parameter
    // 55 is 0x37, the lowest byte.
    EXPECT_EQ(ParamId(CCP_BITS_PER_PIXEL), 38u);
    // A script's SETPARAM: (anum << 24) | (pccnum << 16) | (hnum << 8) | parameter.
    EXPECT_EQ(ParamId(CCP_XRES_SCALE, /*head*/ 3, /*pcc*/ 2, /*assembly*/ 1), 0x01020337u);
    // The arguments run from the lowest byte upwards: 0x10, then hdc 4, pcc 2 and ext 0xAB on top.
    EXPECT_EQ(SignalId(0x10, /*hdc*/ 4, /*pcc*/ 2, /*ext*/ 0xAB), 0xAB020410u);
}

}  // namespace
