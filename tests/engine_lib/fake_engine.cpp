// A stand-in engine library for the run-time loader's tests.
//
// It exports only some of the engine operations, with the plain C types an
// engine library uses, and two extra functions through which a test reads
// what the library was handed. It includes no program header but the record
// layouts, as a real engine library would.
#include <cstdint>

#include "engine/StatusRecords.h"

namespace {

struct LaneOptionsC {
    uint32_t size;
    uint32_t lane;
};

PrinterStatus g_status{};
uint32_t g_address = 0, g_id = 0;
uint64_t g_value = 0;
uint16_t g_path[256] = {};
uint32_t g_lane = 0;

}  // namespace

extern "C" {

uint32_t JixConnect(void)
{
    return 0;
}

uint32_t JixDisconnect(void)
{
    return 14;  // busy
}

uint32_t JixSetParamEx(uint32_t address, uint32_t id, uint64_t value)
{
    g_address = address;
    g_id = id;
    g_value = value;
    return 0;
}

// Answers word 1 plus a hundred times the lane: the test sees both arrive.
uint32_t JixSendLaneCommand(const uint32_t* buffer, const LaneOptionsC* options)
{
    return buffer[1] + 100 * options->lane;
}

uint32_t JixSendLaneFile(const uint32_t* buffer, const uint16_t* path, uint32_t zero, const LaneOptionsC* options)
{
    (void)buffer;
    (void)zero;
    uint32_t i = 0;
    for (; i + 1 < sizeof g_path / sizeof g_path[0] && path[i] != 0; ++i)
        g_path[i] = path[i];
    g_path[i] = 0;
    g_lane = options->lane;
    return 9;  // full
}

const PrinterStatus* JixGetPrinterStatus(void)
{
    g_status.structVersion = 0x107;
    return &g_status;
}

// ---- For the tests only. -----------------------------------------------------

void FakeEngine_LastParamEx(uint32_t* address, uint32_t* id, uint64_t* value)
{
    *address = g_address;
    *id = g_id;
    *value = g_value;
}

// Copies the last JixSendLaneFile path (NUL-terminated) and returns its lane.
uint32_t FakeEngine_LastLaneFile(uint16_t* path, uint32_t size)
{
    uint32_t i = 0;
    for (; i + 1 < size && g_path[i] != 0; ++i)
        path[i] = g_path[i];
    path[i] = 0;
    return g_lane;
}

}  // extern "C"
