// The engine's name tables. Every table is plain data; the look-ups below
// only index or search it.
#include "engine/EngineCodes.h"

#include <array>
#include <cstdio>
#include <utility>

namespace {

// A name table for values that are mostly consecutive from 0: index = value,
// null = no name.
template <size_t N>
const char* NameAt(const std::array<const char*, N>& table, uint32_t value, const char* fallback)
{
    // The bound is tested first because it guards the index. Value 19 of the result table passes
    // the bound but holds null, so it still ends at the fallback.
    if (value < N && table[value] != nullptr)
        return table[value];
    // The caller's own pointer is returned, not a copy of its text; ConfigParamByName depends on
    // that.
    return fallback;
}

// A table of a few scattered values.
template <size_t N>
const char* NameOf(const std::array<std::pair<uint32_t, const char*>, N>& table, uint32_t value,
                   const char* fallback)
{
    // A linear search, so the entries may stand in any order; if a value appeared twice, the first
    // entry would win.
    for (const auto& [v, name] : table)
        if (v == value)
            return name;
    return fallback;
}

// Names are ASCII; scripts may write them in any case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    // Equal lengths are also what keeps b[i] within range in the loop below.
    if (a.size() != b.size())
        return false;
    // Only A to Z are changed, whatever the locale; digits and underscores must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The reverse of NameOf. The result is an optional because 0 can be a real value, as SD_FWD is.
template <size_t N>
std::optional<uint32_t> ValueByName(const std::array<std::pair<uint32_t, const char*>, N>& table,
                                    std::string_view name)
{
    // Each text is converted to a string_view, which measures it up to its terminator, so a table
    // used here must not contain null names.
    for (const auto& [value, text] : table)
        if (EqualsIgnoreCase(text, name))
            return value;
    return std::nullopt;
}

// --- Result codes -----------------------------------------------------------
// 19 has no name.
constexpr std::array<const char*, 37> kResultNames{
    "RVAL_OK",
    "RVAL_FAULT",
    "RVAL_EOF",
    "RVAL_NOFILE",
    "RVAL_BADPARAM",
    "RVAL_BADSEQ",
    "RVAL_EXISTS",
    "RVAL_NOTOPEN",
    "RVAL_SSFULL",
    "RVAL_FULL",
    "RVAL_EMPTY",
    "RVAL_NOMEM",
    "RVAL_VERSION",
    "RVAL_MISMATCH",
    "RVAL_BUSY",
    "RVAL_CLOSING",
    "RVAL_NOTUSED",
    "RVAL_NO_DRIVER",
    "RVAL_NO_PRINTER",
    nullptr,
    "RVAL_CLAIMED",
    "RVAL_BADTIFFFORMAT",
    "RVAL_BADBITSPERPIXEL",
    "RVAL_ENGINE_RUNNING",
    "RVAL_NOT_AVAILABLE",
    "RVAL_NOT_HOSTING",
    "RVAL_UNKNOWN_TYPE",
    "RVAL_BAD_TYPE",
    "RVAL_STRUCT_SIZE_MISMATCH",
    "RVAL_MEM_LIMIT",
    "RVAL_REINIT",
    "RVAL_CMD_BUF_MAPPING_FAILED",
    "RVAL_EXCEPTION",
    "RVAL_BADPATH",
    "RVAL_CMD_TOO_BIG",
    "RVAL_BLOCKING",
    "RVAL_ABORTED",
};
// A name's position is its code, so the unnamed 19 needs its null entry to keep RVAL_CLAIMED at
// 20. The table's size is written out as 37, and this ties it to the last code, 36.
static_assert(kResultNames.size() == RVAL_ABORTED + 1);

// --- Head types and head states (lists in EngineCodes.h) ---------------------
#define PROBIX_NAME_ENTRY(name) #name,
// The names come from the same list as the enum, so a head type added to the list gets its value
// and its name together and the two cannot drift apart.
constexpr std::array kHeadTypeNames{PROBIX_HEAD_TYPES(PROBIX_NAME_ENTRY)};
constexpr std::array kHeadStateNames{PROBIX_HEAD_STATES(PROBIX_NAME_ENTRY)};
#undef PROBIX_NAME_ENTRY
// The 69 head types plus HT_COUNT itself: value 69 yields "HT_COUNT", and 70 is the first to yield
// the fallback.
static_assert(kHeadTypeNames.size() == 70);
// Likewise 18 states plus ST_ENUM_COUNT. The literal has to be changed by hand whenever the list
// grows.
static_assert(kHeadStateNames.size() == 19);

// Stored as pairs because 255 stands far from the other values; a table indexed by value would
// need 256 slots.
constexpr std::array<std::pair<uint32_t, const char*>, 6> kVoltageStateNames{{
    {VOLTAGE_INVALID, "VOLTAGE_INVALID"},
    {VOLTAGE_READING, "VOLTAGE_READING"},
    {VOLTAGE_READ_COMPLETE, "VOLTAGE_READ_COMPLETE"},
    {VOLTAGE_WRITE_FAILED, "VOLTAGE_WRITE_FAILED"},
    {VOLTAGE_READ_TIMEOUT, "VOLTAGE_READ_TIMEOUT"},
    {VOLTAGE_READ_NOT_USED, "VOLTAGE_READ_NOT_USED"},
}};

constexpr std::array<std::pair<uint32_t, const char*>, 10> kWaveformStateNames{{
    {WAVE_DOWNLOAD_IDLE, "WAVE_DOWNLOAD_IDLE"},
    {WAVE_WRITE_PENDING, "WAVE_WRITE_PENDING"},
    {WAVE_READING, "WAVE_READING"},
    {WAVE_WRITING, "WAVE_WRITING"},
    {WAVE_WRITE_FAILED, "WAVE_WRITE_FAILED"},
    {WAVE_READ_FAILED, "WAVE_READ_FAILED"},
    {WAVE_READ_TIMEOUT, "WAVE_READ_TIMEOUT"},
    {WAVE_WRITE_TIMEOUT, "WAVE_WRITE_TIMEOUT"},
    {WAVE_COMPLETE, "WAVE_COMPLETE"},
    {WAVE_NOT_USED, "WAVE_NOT_USED"},
}};

// --- Configuration parameters -------------------------------------------------
// The public parameters, consecutive from 0.
constexpr std::array kConfigParamNames{
    "CCP_FORCE_DEFAULTS",
    "CCP_USER_XADJUST",
    "CCP_BIDI_XADJUST",
    "CCP_HEAD_XADJUST",
    "CCP_HEAD_YADJUST",
    "CCP_HEAD_VOLTAGE",
    "CCP_HEAD_TEMP_L",
    "CCP_HEAD_GRAD",
    "CCP_HEAD_WFILE",
    "CCP_HEAD_XSEPARATION",
    "CCP_HEAD_YSEPARATION",  // 10
    "CCP_HEAD_TEMP",
    "CCP_HEAD_JA1_VOLTAGE1",
    "CCP_HEAD_JA1_VOLTAGE2",
    "CCP_HEAD_JA1_PULSEWIDTH",
    "CCP_HEAD_JA1_RAMPUP",
    "CCP_HEAD_JA1_RAMPDN",
    "CCP_HEAD_JA2_VOLTAGE1",
    "CCP_HEAD_JA2_VOLTAGE2",
    "CCP_HEAD_JA2_PULSEWIDTH",
    "CCP_HEAD_JA2_RAMPUP",  // 20
    "CCP_HEAD_JA2_RAMPDN",
    "CCP_SORT_TRIGGER",
    "CCP_SORT_CONTROL",
    "CCP_HSS_HEAD_VOLTAGE",
    "CCP_VOFFSET",
    "CCP_PTRIM",
    "CCP_PRINT_CLOCK_HZ",
    "CCP_USE_TRIM",
    "CCP_QHEAD_JA1_V_ADJ_ODD",
    "CCP_QHEAD_JA1_V_ADJ_EVEN",  // 30
    "CCP_QHEAD_JA2_V_ADJ_ODD",
    "CCP_QHEAD_JA2_V_ADJ_EVEN",
    "CCP_HEAD_XOFFSET",
    "CCP_ENCODER_RESOLUTION",
    "CCP_KHEAD_VOLTAGE",
    "CCP_KHEAD_PIXELMODE",
    "CCP_AUX_TEMP",
    "CCP_BITS_PER_PIXEL",
    "CCP_BIDI_HEAD_XSEPARATION_ADJUST",
    "CCP_HEAD_WFILE_JA2",  // 40
    "CCP_SCLK",
    "CCP_HEAD_ORIENTATIONS",
    "CCP_FIRE_OUT",
    "CCP_STATUS_UPDATE_MS",
    "CCP_SET_CONTINUOUS_PRINT",
    "CCP_MONITOR_CONTINUOUS_PRINT",
    "CCP_KHEAD_CLK2",
    "CCP_YSCALE",
    "CCP_XSCALE",
    "CCP_HEAD_TEMP2",  // 50
    "CCP_AUX_TEMP2",
    "CCP_REVERSE_DIR",
    "CCP_SG1024_V_ADJ",
    "CCP_HEAD_WFILE_EX",
    "CCP_XRES_SCALE",
    "CCP_HEAD_TEMP_MAX",
    "CCP_HEAD_PALETTE",
    "CCP_DRIVER_TEMP_MAX",
    "CCP_NOZZLE_GAP",
    "CCP_V_ADJUST_EX",  // 60
    "CCP_NOZZLE_ROW_X_ADJUST",
    "CCP_WFM_VSCALE_MODE",
    "CCP_SCANNING",
    "CCP_PRINT_DETECT_ENABLE",
    "CCP_KHEAD_DSEL",
    "CCP_SINGLE_NOZZLE_ROW_X_ADJUST",
    "CCP_BIDI_SINGLE_NOZZLE_ROW_X_ADJUST",
    "CCP_KHEAD_TEMP_LIMITS",
    "CCP_K300_ABS_VOLTAGE",
    "CCP_K600_ABS_VOLTAGE",  // 70
    "CCP_HEAD_FIRST_ACTIVE_NOZZLE",
    "CCP_MINIMUMGAP",
    "CCP_RESERVED1",
    "CCP_MEM_BOUNDARY",
    "CCP_FORCE_WHITE_IMAGE",
    "CCP_MERGE_ALL_IMAGES",
    "CCP_REDUNDANCY_MASK_IDX",
    "CCP_TRANSLATOR_MODE",
    "CCP_YRESDIVIDE_OFFSET",
    "CCP_SKIP_FIRE_STORE",  // 80
    "CCP_RIGHT_TO_LEFT",
    "CCP_PDOFFSET",
    "CCP_PDLOCKOUT",
    "CCP_PCCX_TICKLEDIVIDER",
    "CCP_HEAD_JA1_TICKLE_VOLTAGE",
    "CCP_HEAD_JA2_TICKLE_VOLTAGE",
    "CCP_CONE_TOP_DIAMETER_UM",
    "CCP_CONE_ANGLE_DEGREES_1000",
    "CCP_CONE_HEIGHT_UM",
    "CCP_CONE_YDPI",  // 90
    "CCP_CONE_IMAGE_MODE",
    "CCP_SPIRAL_TOP_PRINTS_FIRST",
    "CCP_SPIRAL_BAND_HEIGHT_PX",
    "CCP_SPIRAL_CIRCUMFERENCE_PX",
    "CCP_BYPASS_TRANSLATOR_ROW_ADJUST",
    "CCP_RAISED_EDGE_COMPENSATION",
    "CCP_STITCH_WIDTH",
};
// The array's size is deduced from the strings, so this catches a lost or extra name. It does not
// catch two swapped ones: the order is the numbering, with CCP_BITS_PER_PIXEL at 38 and
// CCP_XRES_SCALE at 55.
static_assert(kConfigParamNames.size() == 98);

// The engine's own parameters, 240 to 255; the last character is the hex
// digit of value - 240.
constexpr uint32_t kFirstInternalParam = 240;
// Value 250, for example, gives index 10 and so CCP_INTERNAL_A.
constexpr std::array kInternalParamNames{
    "CCP_INTERNAL_0", "CCP_INTERNAL_1", "CCP_INTERNAL_2", "CCP_INTERNAL_3",
    "CCP_INTERNAL_4", "CCP_INTERNAL_5", "CCP_INTERNAL_6", "CCP_INTERNAL_7",
    "CCP_INTERNAL_8", "CCP_INTERNAL_9", "CCP_INTERNAL_A", "CCP_INTERNAL_B",
    "CCP_INTERNAL_C", "CCP_INTERNAL_D", "CCP_INTERNAL_E", "CCP_INTERNAL_F",
};
static_assert(kInternalParamNames.size() == 16);

// ConfigParamByName recognises this fallback by its address, not its text. Both look-ups in
// ConfigParamName must therefore pass this very constant; a second literal with the same spelling
// might have another address, and the search would run past its end.
constexpr const char* kUnknownConfigParam = "UNKNOWN_eCFGPARAM";

// --- Script vocabularies ------------------------------------------------------
constexpr std::array<std::pair<uint32_t, const char*>, 4> kJobTypeNames{{
    {JT_PRELOAD, "JT_PRELOAD"},
    {JT_FIFO, "JT_FIFO"},
    {JT_MIXED, "JT_MIXED"},
    {JT_SCAN, "JT_SCAN"},
}};

constexpr std::array<std::pair<uint32_t, const char*>, 3> kResolutionNames{{
    {RES_HIGH, "RES_HIGH"},
    {RES_MED, "RES_MED"},
    {RES_LOW, "RES_LOW"},
}};

// SD_FWD is 0, so a caller has to test whether the returned optional holds a value, not whether
// the value is non-zero.
constexpr std::array<std::pair<uint32_t, const char*>, 2> kScanDirectionNames{{
    {SD_FWD, "SD_FWD"},
    {SD_REV, "SD_REV"},
}};

// Print thread requests as the Status page shows them.
// Named by what the print thread does for each request number, so the Status
// page shows a FIFO send as a FIFO send. Numbers without a request (2, 6 to
// 8, 10) have no name.
constexpr std::array<const char*, 22> kPrintThreadRequestNames{
    "PTC_NONE",       "PTC_STARTJOB",   nullptr,           "PTC_SORT",        "PTC_SENDFDOC",
    "PTC_SENDPDOC",   nullptr,          nullptr,           nullptr,           "PTC_ENDJOB",
    nullptr,          "PTC_RAWPLANES",  "PTC_CARDPRINT",   "PTC_CARDWRITE",   "PTC_SCANFWD",
    "PTC_SCANREV",    "PTC_MIXEDDOC",   "PTC_STATICIMAGE", "PTC_SOAKTEST",    "PTC_SCRIPT",
    "PTC_PDFDOC",     "PTC_ROTATE",
};

}  // namespace

const char* ResultName(uint32_t value) { return NameAt(kResultNames, value, "UNKNOWN_eRET"); }

const char* HeadTypeName(uint32_t value) { return NameAt(kHeadTypeNames, value, "UNKNOWN_eHEADTYPE"); }

const char* HeadStateName(uint32_t value) { return NameAt(kHeadStateNames, value, "UNKNOWN_eHeadState"); }

const char* VoltageStateName(uint32_t value)
{
    // Values 5 to 254 match no pair and give the fallback.
    return NameOf(kVoltageStateNames, value, "UNKNOWN_eVoltageState");
}

const char* WaveformStateName(uint32_t value)
{
    return NameOf(kWaveformStateNames, value, "UNKNOWN_eWaveformState");
}

const char* ConfigParamName(uint32_t value)
{
    // The comparison comes before the subtraction, so the unsigned difference cannot wrap. Values
    // from 256 upward give an index of 16 or more and end at the fallback.
    if (value >= kFirstInternalParam)
        return NameAt(kInternalParamNames, value - kFirstInternalParam, kUnknownConfigParam);
    // Values 98 to 239 arrive here too and fail the bound in NameAt.
    return NameAt(kConfigParamNames, value, kUnknownConfigParam);
}

// Returns a std::string, unlike the other look-ups, because a number without a name is formatted
// in a local buffer that ends with the call.
std::string PrintThreadRequestName(uint32_t value)
{
    // The null test is required: building a std::string from a null pointer is undefined. Request
    // 6 is inside the table but null, and 22 is the first past its end; both are answered in
    // decimal.
    if (value < kPrintThreadRequestNames.size() && kPrintThreadRequestNames[value] != nullptr)
        return kPrintThreadRequestNames[value];
    // The largest 32-bit value, 4294967295, takes ten digits and a terminator, so 16 bytes always
    // suffice.
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    return text;
}

std::optional<uint32_t> ConfigParamByName(std::string_view name)
{
    // Counting up from 1 until the first value without a name keeps
    // CCP_FORCE_DEFAULTS (0) and the engine's internal parameters out of
    // reach of scripts.
    for (uint32_t value = 1;; ++value) {
        const char* candidate = ConfigParamName(value);
        // A comparison of pointers, first true at 98. This is the only way out for an unknown
        // name, so giving 98 a name would extend what scripts can reach, and a gap among the lower
        // values would hide the parameters after it.
        if (candidate == kUnknownConfigParam)
            return std::nullopt;
        // The whole name has to match: "ccp_xscale" finds 49, while "XSCALE" or an empty name
        // finds nothing.
        if (EqualsIgnoreCase(candidate, name))
            return value;
    }
}

// "jt_fifo" gives 2; a name outside the table gives an empty optional, not a default job type.
std::optional<uint32_t> JobTypeByName(std::string_view name) { return ValueByName(kJobTypeNames, name); }

std::optional<uint32_t> ResolutionByName(std::string_view name) { return ValueByName(kResolutionNames, name); }

std::optional<uint32_t> ScanDirectionByName(std::string_view name)
{
    return ValueByName(kScanDirectionNames, name);
}
