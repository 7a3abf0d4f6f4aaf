// A tiny scripted engine for window tests and benchmarks: queues of library
// and engine messages, a busy flag, a lane count and call counters.
// Everything else answers RVAL_NO_DRIVER. User-interface thread only.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/EngineCodes.h"
#include "engine/JixBackend.h"

class FakeEngine final : public JixBackend {
public:
    std::deque<std::string> logMessages;
    std::deque<std::string> engineMessages;
    bool busy = false;
    bool hasConfig = true;
    PrinterConfig config{};
    JixResult queryStatusResult = RVAL_OK;

    int queryStatusCalls = 0;
    int printerConfigCalls = 0;
    int engineMessageCalls = 0;
    std::vector<uint32_t> stopPrintEngineModes;

    FakeEngine() { config.jobLaneCount = 1; }
    void SetLaneCount(int lanes) { config.jobLaneCount = lanes; }

    JixResult GetLogMessage(char* buffer, uint32_t size) override { return Pop(logMessages, buffer, size); }
    JixResult GetEngineMessage(char* buffer, uint32_t size) override
    {
        ++engineMessageCalls;
        return Pop(engineMessages, buffer, size);
    }
    uint32_t IsBusy() override { return busy ? 1 : 0; }
    const PrinterConfig* GetPrinterConfig() override
    {
        ++printerConfigCalls;
        return hasConfig ? &config : nullptr;
    }
    JixResult QueryStatus(uint32_t, uint32_t, void* buffer, uint32_t size) override
    {
        ++queryStatusCalls;
        if (queryStatusResult == RVAL_OK)
            std::memset(buffer, 0, size);
        return queryStatusResult;
    }
    JixResult StopPrintEngine(uint32_t mode) override
    {
        stopPrintEngineModes.push_back(mode);
        return RVAL_OK;
    }
    uint32_t MakeAddress(uint32_t pcc, uint32_t hdc, uint32_t head, uint32_t ja) override
    {
        return EngineAddress(pcc, hdc, head, ja);
    }

    void Abort() override {}
    JixResult Disconnect() override { return RVAL_NO_DRIVER; }
    JixResult Connect() override { return RVAL_NO_DRIVER; }
    const CardStatus* GetCardStatus() override { return nullptr; }
    const HeadStatus* GetHeadStatus(uint32_t, uint32_t) override { return nullptr; }
    const PccStatus* GetPccStatus(uint32_t) override { return nullptr; }
    const PrinterStatus* GetPrinterStatus() override { return nullptr; }
    JixResult SendCommand(const uint32_t*) override { return RVAL_NO_DRIVER; }
    JixResult SetHeadPower(uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult GoHome() override { return RVAL_NO_DRIVER; }
    JixResult SetParam(uint32_t, uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult SetSignal(uint32_t, uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult LoadWaveformFile(uint32_t, uint32_t, uint32_t, const char*, uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult UpdateWaveform(uint32_t, uint32_t, const char*) override { return RVAL_NO_DRIVER; }
    JixResult UpdateEncoderResolution() override { return RVAL_NO_DRIVER; }
    JixResult UpdateXOffsets() override { return RVAL_NO_DRIVER; }
    JixResult SendMonitorCommand(uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult StartPrintEngine(uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult MoveStepper(uint32_t, uint32_t, uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult SetParamEx(uint32_t, uint32_t, uint64_t) override { return RVAL_NO_DRIVER; }
    JixResult GetParamEx(uint32_t, uint32_t, uint64_t*) override { return RVAL_NO_DRIVER; }
    JixResult SendLaneCommand(const uint32_t*, const LaneOptions*) override { return RVAL_NO_DRIVER; }
    JixResult HaltPrintLane(uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult ReloadParamEx(uint32_t, uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult SetStringEx(uint32_t, uint32_t, const char*, uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult GetStringEx(uint32_t, uint32_t, char*, uint32_t, uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult EepromControl(uint32_t, EepromControlBlock*) override { return RVAL_NO_DRIVER; }
    JixResult SendLaneFile(const uint32_t*, const char16_t*, uint32_t, const LaneOptions*) override
    {
        return RVAL_NO_DRIVER;
    }
    JixResult SendMessage(const uint32_t*, uint32_t) override { return RVAL_NO_DRIVER; }

private:
    static JixResult Pop(std::deque<std::string>& queue, char* buffer, uint32_t size)
    {
        if (queue.empty())
            return RVAL_EMPTY;
        std::strncpy(buffer, queue.front().c_str(), size);
        buffer[size - 1] = '\0';
        queue.pop_front();
        return RVAL_OK;
    }
};
