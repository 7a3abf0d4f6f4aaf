// The engine's codes and their names.
//
// Value -> name look-ups never return null: a value without a name gets its
// table's fallback name. Name -> value look-ups ignore case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Result codes (eRET): every library operation that returns a result returns
// one of these; 0 means success.
enum eRET : uint32_t {
    RVAL_OK = 0,
    RVAL_FAULT = 1,
    RVAL_EOF = 2,
    RVAL_NOFILE = 3,
    RVAL_BADPARAM = 4,
    RVAL_BADSEQ = 5,
    RVAL_EXISTS = 6,
    RVAL_NOTOPEN = 7,
    RVAL_SSFULL = 8,
    RVAL_FULL = 9,
    RVAL_EMPTY = 10,
    RVAL_NOMEM = 11,
    RVAL_VERSION = 12,
    RVAL_MISMATCH = 13,
    RVAL_BUSY = 14,
    RVAL_CLOSING = 15,
    RVAL_NOTUSED = 16,
    RVAL_NO_DRIVER = 17,
    RVAL_NO_PRINTER = 18,
    RVAL_CLAIMED = 20,
    RVAL_BADTIFFFORMAT = 21,
    RVAL_BADBITSPERPIXEL = 22,
    RVAL_ENGINE_RUNNING = 23,
    RVAL_NOT_AVAILABLE = 24,
    RVAL_NOT_HOSTING = 25,
    RVAL_UNKNOWN_TYPE = 26,
    RVAL_BAD_TYPE = 27,
    RVAL_STRUCT_SIZE_MISMATCH = 28,
    RVAL_MEM_LIMIT = 29,
    RVAL_REINIT = 30,
    RVAL_CMD_BUF_MAPPING_FAILED = 31,
    RVAL_EXCEPTION = 32,
    RVAL_BADPATH = 33,
    RVAL_CMD_TOO_BIG = 34,
    RVAL_BLOCKING = 35,
    RVAL_ABORTED = 36,
};

// Job types, resolutions and scan directions (start-job and start-scan).
enum eJOBTYPE : uint32_t { JT_PRELOAD = 1, JT_FIFO = 2, JT_MIXED = 3, JT_SCAN = 4 };
enum eRESOLUTION : uint32_t { RES_HIGH = 1, RES_MED = 2, RES_LOW = 3 };
enum eSCANDIR : uint32_t { SD_FWD = 0, SD_REV = 1 };

// Configuration parameters the program's own code uses.
constexpr uint32_t CCP_BITS_PER_PIXEL = 38;
constexpr uint32_t CCP_XRES_SCALE = 55;

const char* ResultName(uint32_t value);          // "UNKNOWN_eRET"
const char* HeadTypeName(uint32_t value);        // "UNKNOWN_eHEADTYPE"
const char* HeadStateName(uint32_t value);       // "UNKNOWN_eHeadState"
const char* VoltageStateName(uint32_t value);    // "UNKNOWN_eVoltageState"
const char* WaveformStateName(uint32_t value);   // "UNKNOWN_eWaveformState"
const char* ConfigParamName(uint32_t value);     // "UNKNOWN_eCFGPARAM"
// "PTC_NONE" .. "PTC_ENDJOB", else the value in decimal.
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
