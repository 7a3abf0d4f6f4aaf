// A scripted engine for window tests and benchmarks: queues of library and
// engine messages, a busy flag, a printer configuration with its lane count
// and a settable status query result; every call is noted by name unless
// noteCalls is off (benchmarks tick millions of times). User-interface
// thread only.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "../FakeJixBackend.h"

class FakeEngine final : public FakeJixBackend {
public:
    std::deque<std::string> logMessages;
    std::deque<std::string> engineMessages;
    bool hasConfig = true;
    PrinterConfig config{};
    JixResult queryStatusResult = RVAL_OK;
    bool noteCalls = true;

    FakeEngine() { config.jobLaneCount = 1; }
    void SetLaneCount(int lanes) { config.jobLaneCount = lanes; }
    void SetBusy(bool isBusy) { busy = isBusy ? 1 : 0; }

    // How often an operation was called ("JixQueryStatus").
    int CallCount(const std::string& operation) const
    {
        const auto calls = Calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), operation));
    }

    uint32_t IsBusy() override
    {
        NoteCall("JixIsBusy");
        return busy.load();
    }
    JixResult GetLogMessage(char* buffer, uint32_t size) override
    {
        NoteCall("JixGetLogMessage");
        return Pop(logMessages, buffer, size);
    }
    JixResult GetEngineMessage(char* buffer, uint32_t size) override
    {
        NoteCall("JixGetEngineMessage");
        return Pop(engineMessages, buffer, size);
    }
    const PrinterConfig* GetPrinterConfig() override
    {
        NoteCall("JixGetPrinterConfig");
        return hasConfig ? &config : nullptr;
    }
    JixResult QueryStatus(uint32_t, uint32_t, void* buffer, uint32_t size) override
    {
        NoteCall("JixQueryStatus");
        if (queryStatusResult == RVAL_OK)
            std::memset(buffer, 0, size);
        return queryStatusResult;
    }

private:
    void NoteCall(const char* operation)
    {
        if (noteCalls)
            Note(operation);
    }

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
