// The engine's codes and their names.
//
// Value -> name look-ups never return null: a value without a name gets its
// table's fallback name. Name -> value look-ups ignore case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ResultCode.h"
#include "engine/JixOperations.h"


// Head types (eHEADTYPE), numbered consecutively from 0. The last, HT_COUNT,
// is the number of head types and names no head.
#define PROBIX_HEAD_TYPES(X)                                                                        \
    X(HT_NONE) X(HT_LEOPARD) X(HT_SPECTRA) X(HT_HSS) X(HT_KJ4) X(HT_XJ500) X(HT_QCLASS)              \
    X(HT_POLARIS) X(HT_CF1) X(HT_SPT_508GS) X(HT_RG4) X(HT_RG5) X(HT_LEXMARK) X(HT_SPT_254GS)        \
    X(HT_SPT_510BIN) X(HT_VISTA) X(HT_STARFIRE) X(HT_PCCX_TESTBOARD) X(HT_SPT_RC512) X(HT_RESERVED2) \
    X(HT_K1200) X(HT_SPT_RC1536) X(HT_K300) X(HT_RESERVED) X(HT_K600) X(HT_SPT_1024GS) X(HT_4CF1)    \
    X(HT_SAMBA) X(HT_GH2220) X(HT_KM_M600) X(HT_KM130) X(HT_KM1800I) X(HT_KM1024I) X(HT_K150)        \
    X(HT_TTEC_CF3) X(HT_TTEC_CK3) X(HT_GMA33) X(HT_Xaar2001) X(HT_KY0360) X(HT_Xaar1201) X(HT_GMA99) \
    X(HT_SEIKO_SRC1800) X(HT_KM1024) X(HT_SG600) X(HT_KY1200RM) X(HT_PQ512) X(HT_QS256)              \
    X(HT_DLase96) X(HT_KM1800I_SH) X(HT_KY0360_TF) X(HT_KM1024A) X(HT_RicohGen4) X(HT_RicohGen4L)    \
    X(HT_EPSON_S3200) X(HT_RicohGen5) X(HT_GMA65_300) X(HT_KM1280I) X(HT_Xerox_W) X(HT_EPSON_S800)   \
    X(HT_EPSON_S1600) X(HT_EPSON_I1600) X(HT_EPSON_I3200) X(HT_Ricoh_TH5241) X(HT_KY1200_MD)         \
    X(HT_Xaar2001_BO) X(HT_Xaar502_BO) X(HT_KY0600_EX) X(HT_EPSON_I3200_HD) X(HT_EPSON_D3000)        \
    X(HT_COUNT)

enum eHEADTYPE : uint32_t {
#define PROBIX_ENUM_ENTRY(name) name,
    PROBIX_HEAD_TYPES(PROBIX_ENUM_ENTRY)
#undef PROBIX_ENUM_ENTRY
};
static_assert(HT_COUNT == 69);

// Head states (eHeadState), numbered consecutively from 0.
#define PROBIX_HEAD_STATES(X)                                                                  \
    X(ST_OFF) X(ST_NOCONN) X(ST_NOTUSED) X(ST_HDCPWR) X(ST_HDPWRWAIT) X(ST_HDPWR) X(ST_CONFIG) \
    X(ST_CFGDONE) X(ST_WSYNC) X(ST_SETUP) X(ST_READY) X(ST_VCCON) X(ST_VAAON) X(ST_RUNNING)    \
    X(ST_VAAOFF) X(ST_VCCOFF) X(ST_DROPCOUNINIT) X(ST_DROPCOUNTDEINIT) X(ST_ENUM_COUNT)

enum eHeadState : uint32_t {
#define PROBIX_ENUM_ENTRY(name) name,
    PROBIX_HEAD_STATES(PROBIX_ENUM_ENTRY)
#undef PROBIX_ENUM_ENTRY
};
static_assert(ST_ENUM_COUNT == 18);

enum eVoltageState : uint32_t {
    VOLTAGE_INVALID = 0,
    VOLTAGE_READING = 1,
    VOLTAGE_READ_COMPLETE = 2,
    VOLTAGE_WRITE_FAILED = 3,
    VOLTAGE_READ_TIMEOUT = 4,
    VOLTAGE_READ_NOT_USED = 255,
};

enum eWaveformState : uint32_t {
    WAVE_DOWNLOAD_IDLE = 0,
    WAVE_WRITE_PENDING = 1,
    WAVE_READING = 2,
    WAVE_WRITING = 3,
    WAVE_WRITE_FAILED = 4,
    WAVE_READ_FAILED = 5,
    WAVE_READ_TIMEOUT = 6,
    WAVE_WRITE_TIMEOUT = 7,
    WAVE_COMPLETE = 8,
    WAVE_NOT_USED = 255,
};

// Job types, resolutions and scan directions (start-job and start-scan).
enum eJOBTYPE : uint32_t { JT_PRELOAD = 1, JT_FIFO = 2, JT_MIXED = 3, JT_SCAN = 4 };
enum eRESOLUTION : uint32_t { RES_HIGH = 1, RES_MED = 2, RES_LOW = 3 };
enum eSCANDIR : uint32_t { SD_FWD = 0, SD_REV = 1 };

// Configuration parameters (eCFGPARAM): 0 to 97 are public, 98 to 239 have
// no name, 240 to 255 are CCP_INTERNAL_0 to CCP_INTERNAL_F. These are the
// ones the program's own code uses.
constexpr uint32_t CCP_BITS_PER_PIXEL = 38;
constexpr uint32_t CCP_XRES_SCALE = 55;

const char* ResultName(uint32_t value);          // "UNKNOWN_eRET"
const char* HeadTypeName(uint32_t value);        // "UNKNOWN_eHEADTYPE"
const char* HeadStateName(uint32_t value);       // "UNKNOWN_eHeadState"
const char* VoltageStateName(uint32_t value);    // "UNKNOWN_eVoltageState"
const char* WaveformStateName(uint32_t value);   // "UNKNOWN_eWaveformState"
const char* ConfigParamName(uint32_t value);     // "UNKNOWN_eCFGPARAM"
// The print thread's request (ePrintRequest) by name: "PTC_NONE" for 0,
// "PTC_SENDFDOC" for 4, "PTC_ENDJOB" for 9, ...; a number without a request
// in decimal.
std::string PrintThreadRequestName(uint32_t value);

// Script look-ups. A parameter name is searched from value 1 upward and the
// search stops at the first value without a name (98).
std::optional<uint32_t> ConfigParamByName(std::string_view name);
std::optional<uint32_t> JobTypeByName(std::string_view name);
std::optional<uint32_t> ResolutionByName(std::string_view name);
std::optional<uint32_t> ScanDirectionByName(std::string_view name);

// Address words. Engine address: PCC 31-24, HDC 23-16, head 15-8, JA 7-0.
constexpr uint32_t EngineAddress(uint32_t pcc, uint32_t hdc = 0, uint32_t head = 0, uint32_t ja = 0)
{
    return ((pcc & 0xFF) << 24) | ((hdc & 0xFF) << 16) | ((head & 0xFF) << 8) | (ja & 0xFF);
}
// JixSetParam id: assembly 31-24, PCC 23-16, head 15-8, parameter 7-0.
constexpr uint32_t ParamId(uint32_t param, uint32_t head = 0, uint32_t pcc = 0, uint32_t assembly = 0)
{
    return ((assembly & 0xFF) << 24) | ((pcc & 0xFF) << 16) | ((head & 0xFF) << 8) | (param & 0xFF);
}
// JixSetSignal id: extension address 31-24, PCC 23-16, HDC 15-8, signal 7-0.
constexpr uint32_t SignalId(uint32_t signal, uint32_t hdc = 0, uint32_t pcc = 0, uint32_t ext = 0)
{
    return ((ext & 0xFF) << 24) | ((pcc & 0xFF) << 16) | ((hdc & 0xFF) << 8) | (signal & 0xFF);
}

// Whether a result asks the caller to offer the same call again, as a
// session's recording and its replay count a series of offers: RVAL_FULL,
// and RVAL_BUSY for JixDisconnect.
constexpr bool AsksToOfferAgain(JixOp op, uint64_t result)
{
    return op == JixOp::Disconnect ? result == RVAL_BUSY : result == RVAL_FULL;
}
