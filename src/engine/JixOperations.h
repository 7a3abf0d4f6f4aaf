// The print engine library's operations, written once.
//
// PROBIX_JIX_OPERATIONS(X) calls X once per operation, in the order of the
// library's table:
//
//     X(Result, Name, (parameters), (arguments), Use, Unanswered)
//
//   Result      the result type
//   Name        the operation without its "Jix" prefix: the backend method is
//               Name, the free function and the exported symbol JixName
//   parameters  the parameter list with types and names
//   arguments   the same names, to pass the parameters on
//   Use         Call, or Poll for the operations that run many times a second
//               (the tracer records those only when asked to)
//   Unanswered  what the operation answers when no engine answers it; an
//               expression of the parameters and of `unanswered`, the result
//               code the caller gives for that case (RVAL_NO_DRIVER before an
//               engine is installed, RVAL_NOT_AVAILABLE for an operation a
//               loaded library lacks); code that expands it includes
//               engine/EngineCodes.h
//
// From this table come the free functions (Jix.h), the backend interface
// (JixBackend.h), the answers before an engine is installed (Jix.cpp), the C
// interface of an engine library (JixLibraryAbi.h), the loader
// (DynamicBackend) and the tracer's pass-through (TracingBackend). The
// simulated engine and the tests' fakes implement the operations by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

// clang-format off
#define PROBIX_JIX_OPERATIONS(X) \
    X(void,                 Abort,            (), (), Call, void()) \
    X(JixResult,            Disconnect,       (), (), Call, unanswered) \
    X(const CardStatus*,    GetCardStatus,    (), (), Poll, nullptr) \
    X(const HeadStatus*,    GetHeadStatus,    (uint32_t pcc, uint32_t head), (pcc, head), Poll, nullptr) \
    X(JixResult,            GetLogMessage,    (char* buffer, uint32_t size), (buffer, size), Poll, unanswered) \
    X(const PccStatus*,     GetPccStatus,     (uint32_t pcc), (pcc), Poll, nullptr) \
    X(const PrinterStatus*, GetPrinterStatus, (), (), Poll, nullptr) \
    /* The low byte nonzero: busy. */ \
    X(uint32_t,             IsBusy,           (), (), Poll, 0u) \
    X(JixResult,            Connect,          (), (), Call, unanswered) \
    X(JixResult,            SendCommand,      (const uint32_t* buffer), (buffer), Call, unanswered) \
    X(JixResult,            SetHeadPower,     (uint32_t on), (on), Call, unanswered) \
    X(JixResult,            GoHome,           (), (), Call, unanswered) \
    X(JixResult,            SetParam,         (uint32_t id, uint32_t value), (id, value), Call, unanswered) \
    X(JixResult,            SetSignal,        (uint32_t id, uint32_t value), (id, value), Call, unanswered) \
    X(JixResult,            LoadWaveformFile, (uint32_t a, uint32_t b, uint32_t c, const char* path, uint32_t d), \
                                              (a, b, c, path, d), Call, unanswered) \
    X(JixResult,            UpdateWaveform,   (uint32_t a, uint32_t b, const char* access), (a, b, access), Call, \
                                              unanswered) \
    X(JixResult,            UpdateEncoderResolution, (), (), Call, unanswered) \
    X(JixResult,            UpdateXOffsets,   (), (), Call, unanswered) \
    X(JixResult,            SendMonitorCommand, (uint32_t command), (command), Call, unanswered) \
    X(JixResult,            StartPrintEngine, (uint32_t mode), (mode), Call, unanswered) \
    X(JixResult,            StopPrintEngine,  (uint32_t mode), (mode), Call, unanswered) \
    X(JixResult,            GetEngineMessage, (char* buffer, uint32_t size), (buffer, size), Poll, unanswered) \
    X(const PrinterConfig*, GetPrinterConfig, (), (), Poll, nullptr) \
    X(JixResult,            MoveStepper,      (uint32_t a, uint32_t b, uint32_t control), (a, b, control), Call, \
                                              unanswered) \
    X(JixResult,            SetParamEx,       (uint32_t address, uint32_t id, uint64_t value), (address, id, value), \
                                              Call, unanswered) \
    X(JixResult,            GetParamEx,       (uint32_t address, uint32_t id, uint64_t* value), (address, id, value), \
                                              Call, unanswered) \
    X(JixResult,            SendLaneCommand,  (const uint32_t* buffer, const LaneOptions* options), \
                                              (buffer, options), Call, unanswered) \
    X(JixResult,            HaltPrintLane,    (uint32_t lane), (lane), Call, unanswered) \
    X(JixResult,            ReloadParamEx,    (uint32_t id, uint32_t zero), (id, zero), Call, unanswered) \
    X(JixResult,            QueryStatus,      (uint32_t address, uint32_t type, void* buffer, uint32_t size), \
                                              (address, type, buffer, size), Poll, unanswered) \
    X(JixResult,            SetStringEx,      (uint32_t pool, uint32_t index, const char* text, uint32_t zero), \
                                              (pool, index, text, zero), Call, unanswered) \
    X(JixResult,            GetStringEx,      (uint32_t pool, uint32_t index, char* buffer, uint32_t size, \
                                               uint32_t zero), (pool, index, buffer, size, zero), Call, unanswered) \
    X(JixResult,            EepromControl,    (uint32_t address, EepromControlBlock* block), (address, block), Call, \
                                              unanswered) \
    /* Composing an address needs no engine: unanswered, the program composes it. */ \
    X(uint32_t,             MakeAddress,      (uint32_t pcc, uint32_t hdc, uint32_t head, uint32_t ja), \
                                              (pcc, hdc, head, ja), Call, EngineAddress(pcc, hdc, head, ja)) \
    /* path: NUL-terminated UTF-16; it must stay unchanged until the call returns. */ \
    X(JixResult,            SendLaneFile,     (const uint32_t* buffer, const char16_t* path, uint32_t zero, \
                                               const LaneOptions* options), (buffer, path, zero, options), Call, \
                                              unanswered) \
    X(JixResult,            SendMessage,      (const uint32_t* words, uint32_t count), (words, count), Call, \
                                              unanswered)
// clang-format on

// Every operation by its position in the table.
enum class JixOp : uint32_t {
#define PROBIX_JIX_OP_ENUM(Result, Name, Params, Args, Use, Unanswered) Name,
    PROBIX_JIX_OPERATIONS(PROBIX_JIX_OP_ENUM)
#undef PROBIX_JIX_OP_ENUM
};

enum class JixOpUse : uint8_t { Call, Poll };

namespace JixOperationTable {

struct Entry {
    const char* name;  // "JixConnect": the free function and the exported symbol
    JixOpUse use;
};

inline constexpr Entry kEntries[] = {
#define PROBIX_JIX_OP_ENTRY(Result, Name, Params, Args, Use, Unanswered) {"Jix" #Name, JixOpUse::Use},
    PROBIX_JIX_OPERATIONS(PROBIX_JIX_OP_ENTRY)
#undef PROBIX_JIX_OP_ENTRY
};

}  // namespace JixOperationTable

inline constexpr size_t kJixOperationCount = std::size(JixOperationTable::kEntries);

constexpr const char* JixOperationName(JixOp op) { return JixOperationTable::kEntries[static_cast<size_t>(op)].name; }
constexpr bool JixOperationPolls(JixOp op)
{
    return JixOperationTable::kEntries[static_cast<size_t>(op)].use == JixOpUse::Poll;
}

// Lets generated code name every parameter without using it.
template <typename... A>
constexpr void JixIgnoreArguments(const A&...)
{
}
