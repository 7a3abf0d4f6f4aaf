// What stands behind the Jix* free functions.
//
// A backend implements every library operation. Exactly one is active at a
// time; it is installed at start-up (before any worker thread runs) and may
// be swapped by tests between runs. The free functions in Jix.cpp forward to
// the active backend with no other work, so an installed tracer is the only
// cost of tracing.
#pragma once

#include <memory>

#include "engine/Jix.h"

class JixBackend {
public:
    virtual ~JixBackend() = default;

    virtual void Abort() = 0;
    virtual JixResult Disconnect() = 0;
    virtual const CardStatus* GetCardStatus() = 0;
    virtual const HeadStatus* GetHeadStatus(uint32_t pcc, uint32_t head) = 0;
    virtual JixResult GetLogMessage(char* buffer, uint32_t size) = 0;
    virtual const PccStatus* GetPccStatus(uint32_t pcc) = 0;
    virtual const PrinterStatus* GetPrinterStatus() = 0;
    virtual uint32_t IsBusy() = 0;
    virtual JixResult Connect() = 0;
    virtual JixResult SendCommand(const uint32_t* buffer) = 0;
    virtual JixResult SetHeadPower(uint32_t on) = 0;
    virtual JixResult GoHome() = 0;
    virtual JixResult SetParam(uint32_t id, uint32_t value) = 0;
    virtual JixResult SetSignal(uint32_t id, uint32_t value) = 0;
    virtual JixResult LoadWaveformFile(uint32_t a, uint32_t b, uint32_t c, const char* path, uint32_t d) = 0;
    virtual JixResult UpdateWaveform(uint32_t a, uint32_t b, const char* access) = 0;
    virtual JixResult UpdateEncoderResolution() = 0;
    virtual JixResult UpdateXOffsets() = 0;
    virtual JixResult SendMonitorCommand(uint32_t command) = 0;
    virtual JixResult StartPrintEngine(uint32_t mode) = 0;
    virtual JixResult StopPrintEngine(uint32_t mode) = 0;
    virtual JixResult GetEngineMessage(char* buffer, uint32_t size) = 0;
    virtual const PrinterConfig* GetPrinterConfig() = 0;
    virtual JixResult MoveStepper(uint32_t a, uint32_t b, uint32_t control) = 0;
    virtual JixResult SetParamEx(uint32_t address, uint32_t id, uint64_t value) = 0;
    virtual JixResult GetParamEx(uint32_t address, uint32_t id, uint64_t* value) = 0;
    virtual JixResult SendLaneCommand(const uint32_t* buffer, const LaneOptions* options) = 0;
    virtual JixResult HaltPrintLane(uint32_t lane) = 0;
    virtual JixResult ReloadParamEx(uint32_t id, uint32_t zero) = 0;
    virtual JixResult QueryStatus(uint32_t address, uint32_t type, void* buffer, uint32_t size) = 0;
    virtual JixResult SetStringEx(uint32_t pool, uint32_t index, const char* text, uint32_t zero) = 0;
    virtual JixResult GetStringEx(uint32_t pool, uint32_t index, char* buffer, uint32_t size, uint32_t zero) = 0;
    virtual JixResult EepromControl(uint32_t address, EepromControlBlock* block) = 0;
    virtual uint32_t MakeAddress(uint32_t pcc, uint32_t hdc, uint32_t head, uint32_t ja) = 0;
    virtual JixResult SendLaneFile(const uint32_t* buffer, const char16_t* path, uint32_t zero,
                                   const LaneOptions* options) = 0;
    virtual JixResult SendMessage(const uint32_t* words, uint32_t count) = 0;
};

// Makes `backend` the active one and returns the one it replaces. Call it
// only while no thread is inside an engine call (start-up, between tests).
std::shared_ptr<JixBackend> JixInstallBackend(std::shared_ptr<JixBackend> backend);

// The active backend. Until one is installed, every operation answers
// RVAL_NO_DRIVER and every record is null.
JixBackend& JixActiveBackend();
std::shared_ptr<JixBackend> JixActiveBackendShared();
