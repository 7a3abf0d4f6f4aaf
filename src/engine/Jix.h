// The print engine library's operations.
//
// Probix reaches the engine only through these free functions. Each call is
// routed to the one active backend (JixBackend.h): the built-in simulated
// engine, a real engine library loaded at run time, or a tracing recorder
// around either. Results are engine return codes (eRET, EngineCodes.h);
// pointer results are records the library owns and keeps current, or null.
#pragma once

#include <cstdint>

#include "base/ResultCode.h"
#include "engine/JixOperations.h"
#include "engine/StatusRecords.h"


// The two-word record that lane-aware operations take.
struct LaneOptions {
    uint32_t size = 8;  // size of the record in bytes
    uint32_t lane = 1;  // 1 or 2
};
static_assert(sizeof(LaneOptions) == 8);

inline LaneOptions MakeLaneOptions(uint32_t lane) { return LaneOptions{8, lane}; }

// Size of the text buffers of JixGetLogMessage / JixGetEngineMessage.
constexpr uint32_t JIX_MESSAGE_SIZE = 256;
// Size of the text buffer of JixGetStringEx.
constexpr uint32_t JIX_STRING_SIZE = 4096;

// The operations, declared from the one table (JixOperations.h):
//     JixResult JixConnect();  JixResult JixSetParam(uint32_t id, uint32_t value);  ...
#define PROBIX_JIX_DECLARE(Result, Name, Params, Args, Use, Unanswered) Result Jix##Name Params;
PROBIX_JIX_OPERATIONS(PROBIX_JIX_DECLARE)
#undef PROBIX_JIX_DECLARE
