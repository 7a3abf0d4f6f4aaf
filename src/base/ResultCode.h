// The result codes every operation of the engine and of the program's own
// message queue returns: 0 for success, RVAL_BUSY and RVAL_FULL for "offer
// the same call again". Their names are in engine/EngineCodes.h.
#pragma once

#include <cstdint>

using JixResult = uint32_t;  // an eRET code; 0 = RVAL_OK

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
