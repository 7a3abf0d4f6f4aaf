// The C interface an engine library exports on Linux.
//
// A real engine library is a shared object that exports each operation under
// its own name ("JixConnect", "JixSendLaneCommand", ...) with C linkage and
// the plain C types below: 32-bit unsigned integers, pointers to the status
// records of StatusRecords.h, the two-word lane options and UTF-16 paths as
// pointers to 16-bit units. The loader (DynamicBackend) looks every
// operation up by name; an engine library author declares the same
// functions (docs/engine-library.md lists them).
//
// Only pointer types to the operations are declared here: the functions
// themselves share their names with the program's own Jix* functions.
#pragma once

#include <cstdint>

#include "engine/Jix.h"

extern "C" {

typedef void (*JixAbi_Abort)(void);
typedef uint32_t (*JixAbi_Disconnect)(void);
typedef const CardStatus* (*JixAbi_GetCardStatus)(void);
typedef const HeadStatus* (*JixAbi_GetHeadStatus)(uint32_t pcc, uint32_t head);
typedef uint32_t (*JixAbi_GetLogMessage)(char* buffer, uint32_t size);
typedef const PccStatus* (*JixAbi_GetPccStatus)(uint32_t pcc);
typedef const PrinterStatus* (*JixAbi_GetPrinterStatus)(void);
typedef uint32_t (*JixAbi_IsBusy)(void);
typedef uint32_t (*JixAbi_Connect)(void);
typedef uint32_t (*JixAbi_SendCommand)(const uint32_t* buffer);
typedef uint32_t (*JixAbi_SetHeadPower)(uint32_t on);
typedef uint32_t (*JixAbi_GoHome)(void);
typedef uint32_t (*JixAbi_SetParam)(uint32_t id, uint32_t value);
typedef uint32_t (*JixAbi_SetSignal)(uint32_t id, uint32_t value);
typedef uint32_t (*JixAbi_LoadWaveformFile)(uint32_t a, uint32_t b, uint32_t c, const char* path, uint32_t d);
typedef uint32_t (*JixAbi_UpdateWaveform)(uint32_t a, uint32_t b, const char* access);
typedef uint32_t (*JixAbi_UpdateEncoderResolution)(void);
typedef uint32_t (*JixAbi_UpdateXOffsets)(void);
typedef uint32_t (*JixAbi_SendMonitorCommand)(uint32_t command);
typedef uint32_t (*JixAbi_StartPrintEngine)(uint32_t mode);
typedef uint32_t (*JixAbi_StopPrintEngine)(uint32_t mode);
typedef uint32_t (*JixAbi_GetEngineMessage)(char* buffer, uint32_t size);
typedef const PrinterConfig* (*JixAbi_GetPrinterConfig)(void);
typedef uint32_t (*JixAbi_MoveStepper)(uint32_t a, uint32_t b, uint32_t control);
typedef uint32_t (*JixAbi_SetParamEx)(uint32_t address, uint32_t id, uint64_t value);
typedef uint32_t (*JixAbi_GetParamEx)(uint32_t address, uint32_t id, uint64_t* value);
typedef uint32_t (*JixAbi_SendLaneCommand)(const uint32_t* buffer, const LaneOptions* options);
typedef uint32_t (*JixAbi_HaltPrintLane)(uint32_t lane);
typedef uint32_t (*JixAbi_ReloadParamEx)(uint32_t id, uint32_t zero);
typedef uint32_t (*JixAbi_QueryStatus)(uint32_t address, uint32_t type, void* buffer, uint32_t size);
typedef uint32_t (*JixAbi_SetStringEx)(uint32_t pool, uint32_t index, const char* text, uint32_t zero);
typedef uint32_t (*JixAbi_GetStringEx)(uint32_t pool, uint32_t index, char* buffer, uint32_t size, uint32_t zero);
typedef uint32_t (*JixAbi_EepromControl)(uint32_t address, EepromControlBlock* block);
typedef uint32_t (*JixAbi_MakeAddress)(uint32_t pcc, uint32_t hdc, uint32_t head, uint32_t ja);
typedef uint32_t (*JixAbi_SendLaneFile)(const uint32_t* buffer, const uint16_t* path, uint32_t zero,
                                        const LaneOptions* options);
typedef uint32_t (*JixAbi_SendMessage)(const uint32_t* words, uint32_t count);

}  // extern "C"

// The program's UTF-16 paths travel as 16-bit units.
static_assert(sizeof(char16_t) == sizeof(uint16_t) && alignof(char16_t) == alignof(uint16_t));
static_assert(sizeof(JixResult) == sizeof(uint32_t));
