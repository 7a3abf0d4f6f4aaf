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

void JixAbort();
JixResult JixDisconnect();
const CardStatus* JixGetCardStatus();
const HeadStatus* JixGetHeadStatus(uint32_t pcc, uint32_t head);
JixResult JixGetLogMessage(char* buffer, uint32_t size);
const PccStatus* JixGetPccStatus(uint32_t pcc);
const PrinterStatus* JixGetPrinterStatus();
uint32_t JixIsBusy();  // low byte nonzero: busy
JixResult JixConnect();
JixResult JixSendCommand(const uint32_t* buffer);
JixResult JixSetHeadPower(uint32_t on);
JixResult JixGoHome();
JixResult JixSetParam(uint32_t id, uint32_t value);
JixResult JixSetSignal(uint32_t id, uint32_t value);
JixResult JixLoadWaveformFile(uint32_t a, uint32_t b, uint32_t c, const char* path, uint32_t d);
JixResult JixUpdateWaveform(uint32_t a, uint32_t b, const char* access);
JixResult JixUpdateEncoderResolution();
JixResult JixUpdateXOffsets();
JixResult JixSendMonitorCommand(uint32_t command);
JixResult JixStartPrintEngine(uint32_t mode);
JixResult JixStopPrintEngine(uint32_t mode);
JixResult JixGetEngineMessage(char* buffer, uint32_t size);
const PrinterConfig* JixGetPrinterConfig();
JixResult JixMoveStepper(uint32_t a, uint32_t b, uint32_t control);
JixResult JixSetParamEx(uint32_t address, uint32_t id, uint64_t value);
JixResult JixGetParamEx(uint32_t address, uint32_t id, uint64_t* value);
JixResult JixSendLaneCommand(const uint32_t* buffer, const LaneOptions* options);
JixResult JixHaltPrintLane(uint32_t lane);
JixResult JixReloadParamEx(uint32_t id, uint32_t zero);
JixResult JixQueryStatus(uint32_t address, uint32_t type, void* buffer, uint32_t size);
JixResult JixSetStringEx(uint32_t pool, uint32_t index, const char* text, uint32_t zero);
JixResult JixGetStringEx(uint32_t pool, uint32_t index, char* buffer, uint32_t size, uint32_t zero);
JixResult JixEepromControl(uint32_t address, EepromControlBlock* block);
uint32_t JixMakeAddress(uint32_t pcc, uint32_t hdc, uint32_t head, uint32_t ja);
// path: NUL-terminated UTF-16; it must stay unchanged until the call returns.
JixResult JixSendLaneFile(const uint32_t* buffer, const char16_t* path, uint32_t zero,
                          const LaneOptions* options);
JixResult JixSendMessage(const uint32_t* words, uint32_t count);
