// Records the engine calls that pass to another backend.
//
// Every call goes on to the inner backend unchanged; when it returns, one
// JSON object per line is written to the trace file, numbered from 1 in the
// order the calls return (docs/trace-format.md). The polling operations are
// recorded only when asked to (traceAll). Each line is flushed as soon as it
// is written, so a crash loses nothing already recorded.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "engine/JixBackend.h"

class TraceRecord;

class TracingBackend final : public JixBackend {
public:
    // Opens (truncates) the trace file at `path`. Null, with `error` set,
    // when the file cannot be opened or there is no inner backend.
    static std::shared_ptr<TracingBackend> Open(std::shared_ptr<JixBackend> inner, const std::string& path,
                                                bool traceAll, std::string& error);

    ~TracingBackend() override;
    TracingBackend(const TracingBackend&) = delete;
    TracingBackend& operator=(const TracingBackend&) = delete;

    const std::shared_ptr<JixBackend>& inner() const { return inner_; }
    // Number of calls recorded so far (the last seq written).
    uint64_t RecordedCalls() const;

    void Abort() override;
    JixResult Disconnect() override;
    const CardStatus* GetCardStatus() override;
    const HeadStatus* GetHeadStatus(uint32_t pcc, uint32_t head) override;
    JixResult GetLogMessage(char* buffer, uint32_t size) override;
    const PccStatus* GetPccStatus(uint32_t pcc) override;
    const PrinterStatus* GetPrinterStatus() override;
    uint32_t IsBusy() override;
    JixResult Connect() override;
    JixResult SendCommand(const uint32_t* buffer) override;
    JixResult SetHeadPower(uint32_t on) override;
    JixResult GoHome() override;
    JixResult SetParam(uint32_t id, uint32_t value) override;
    JixResult SetSignal(uint32_t id, uint32_t value) override;
    JixResult LoadWaveformFile(uint32_t a, uint32_t b, uint32_t c, const char* path, uint32_t d) override;
    JixResult UpdateWaveform(uint32_t a, uint32_t b, const char* access) override;
    JixResult UpdateEncoderResolution() override;
    JixResult UpdateXOffsets() override;
    JixResult SendMonitorCommand(uint32_t command) override;
    JixResult StartPrintEngine(uint32_t mode) override;
    JixResult StopPrintEngine(uint32_t mode) override;
    JixResult GetEngineMessage(char* buffer, uint32_t size) override;
    const PrinterConfig* GetPrinterConfig() override;
    JixResult MoveStepper(uint32_t a, uint32_t b, uint32_t control) override;
    JixResult SetParamEx(uint32_t address, uint32_t id, uint64_t value) override;
    JixResult GetParamEx(uint32_t address, uint32_t id, uint64_t* value) override;
    JixResult SendLaneCommand(const uint32_t* buffer, const LaneOptions* options) override;
    JixResult HaltPrintLane(uint32_t lane) override;
    JixResult ReloadParamEx(uint32_t id, uint32_t zero) override;
    JixResult QueryStatus(uint32_t address, uint32_t type, void* buffer, uint32_t size) override;
    JixResult SetStringEx(uint32_t pool, uint32_t index, const char* text, uint32_t zero) override;
    JixResult GetStringEx(uint32_t pool, uint32_t index, char* buffer, uint32_t size, uint32_t zero) override;
    JixResult EepromControl(uint32_t address, EepromControlBlock* block) override;
    uint32_t MakeAddress(uint32_t pcc, uint32_t hdc, uint32_t head, uint32_t ja) override;
    JixResult SendLaneFile(const uint32_t* buffer, const char16_t* path, uint32_t zero,
                           const LaneOptions* options) override;
    JixResult SendMessage(const uint32_t* words, uint32_t count) override;

private:
    TracingBackend(std::shared_ptr<JixBackend> inner, std::string path, std::FILE* file, bool traceAll);

    // Calls through, then records the call with its integer result (none
    // for JixAbort and the record pointers).
    template <typename Call>
    auto Traced(TraceRecord record, Call call);
    // Numbers the record and writes its line, both under one lock.
    void Write(const TraceRecord& record);

    const std::shared_ptr<JixBackend> inner_;
    const std::string path_;
    const bool traceAll_;

    mutable std::mutex lock_;  // guards the three fields below
    std::FILE* file_;
    uint64_t seq_ = 0;
    bool writeFailed_ = false;
};
