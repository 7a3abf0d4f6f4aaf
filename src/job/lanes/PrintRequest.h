// The requests a lane's print thread carries out, one at a time.
//
// A page, dialog or script leaves a request in the lane's TPrintThread (the
// request number plus its prepared documents and parameters); the worker
// sends the commands of that request and then goes back to PREQ_IDLE.
#pragma once

#include <cstdint>

// Columns of one card print when every head prints: a longer image goes in
// chunks of at most this many.
inline constexpr uint32_t kMaxCardPrintChunk = 14200;

enum ePrintRequest : uint32_t {
    PREQ_IDLE = 0,
    PREQ_START_JOB = 1,
    PREQ_SORT = 3,
    PREQ_FIFO_DOC = 4,       // one document per step, `remaining` times
    PREQ_PRELOAD_DOC = 5,    // one document; the engine makes the copies
    PREQ_END_JOB = 9,
    PREQ_RAW_PLANES = 11,    // every plane's buffer on its own (card write images)
    PREQ_CARD_PRINT = 12,    // card printing
    PREQ_CARD_WRITE = 13,    // card write throughput test
    PREQ_SCAN_FORWARD = 14,
    PREQ_SCAN_REVERSE = 15,
    PREQ_MIXED_DOC = 16,     // all mixed-mode documents in one step
    PREQ_STATIC_IMAGE = 17,  // as PREQ_RAW_PLANES: the mixed-mode static image
    PREQ_SD_SOAK = 18,       // SD soak test
    PREQ_SCRIPT = 19,
    PREQ_PDF_DOC = 20,       // one engine-rendered PDF document per step
    PREQ_ROTATE = 21,
};
