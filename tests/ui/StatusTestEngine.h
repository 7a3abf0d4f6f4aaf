// A scripted engine for the Status page and its dialogs: status queries
// answered from records the test sets, each query recorded with its
// address, type and size; a result per status type; EEPROM control by a
// function the test gives; lane commands that can be held back, so the test
// sees a print thread in the middle of a request. User-interface thread,
// except the lane commands, which the print thread sends.
#pragma once

#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "../FakeJixBackend.h"
#include "engine/Jix.h"
#include "engine/JixBackend.h"
#include "engine/Printer.h"
#include "job/lanes/PrintThreadArray.h"

class StatusTestEngine final : public FakeJixBackend {
public:
    struct Query {
        uint32_t address;
        uint32_t type;
        uint32_t size;
        bool operator==(const Query& o) const
        {
            return std::tie(address, type, size) == std::tie(o.address, o.type, o.size);
        }
    };

    std::vector<Query> queries;
    std::map<uint32_t, JixResult> failingTypes;  // status type -> result instead of the record
    PrinterStatus printer{};
    PccStatus pcc{};
    PccSetup pccSetup{};
    HeadStatus head{};
    CardStatus card{};
    std::string eepromText;
    bool fillEepromBuffer = false;  // fill the whole buffer, leaving no NUL
    PrinterConfig config{};
    // JixEepromControl; RVAL_OK and nothing changed without one.
    std::function<JixResult(uint32_t address, EepromControlBlock* block)> eepromControl;
    std::vector<std::pair<uint32_t, EepromControlBlock>> eepromCalls;  // as they came in

    StatusTestEngine() { config.jobLaneCount = 1; }

    JixResult QueryStatus(uint32_t address, uint32_t type, void* buffer, uint32_t size) override
    {
        Note("JixQueryStatus");
        queries.push_back({address, type, size});
        if (auto failing = failingTypes.find(type); failing != failingTypes.end())
            return failing->second;
        switch (type) {
        case STATUS_PRINTER:
            return CopyOut(printer, buffer, size);
        case STATUS_PCC:
            return CopyOut(pcc, buffer, size);
        case STATUS_PCC_SETUP:
            return CopyOut(pccSetup, buffer, size);
        case STATUS_HEAD:
            return CopyOut(head, buffer, size);
        case STATUS_CARD:
            return CopyOut(card, buffer, size);
        case STATUS_HEAD_EEPROM: {
            if (fillEepromBuffer) {
                std::memset(buffer, 'x', size);
                return RVAL_OK;
            }
            const size_t n = std::min<size_t>(eepromText.size(), size - 1);
            std::memcpy(buffer, eepromText.data(), n);
            static_cast<char*>(buffer)[n] = '\0';
            return RVAL_OK;
        }
        default:
            return RVAL_UNKNOWN_TYPE;
        }
    }
    // The queries of one type, in order.
    std::vector<Query> QueriesOf(uint32_t type) const
    {
        std::vector<Query> found;
        for (const Query& q : queries)
            if (q.type == type)
                found.push_back(q);
        return found;
    }

    const PrinterStatus* GetPrinterStatus() override
    {
        Note("JixGetPrinterStatus");
        return &printer;
    }
    const PrinterConfig* GetPrinterConfig() override
    {
        Note("JixGetPrinterConfig");
        return &config;
    }
    JixResult GetLogMessage(char*, uint32_t) override { return RVAL_EMPTY; }
    JixResult GetEngineMessage(char*, uint32_t) override { return RVAL_EMPTY; }

    JixResult EepromControl(uint32_t address, EepromControlBlock* block) override
    {
        Note("JixEepromControl");
        eepromCalls.emplace_back(address, *block);
        return eepromControl ? eepromControl(address, block) : RVAL_OK;
    }

    // Lane commands wait while held.
    JixResult SendLaneCommand(const uint32_t*, const LaneOptions*) override
    {
        Note("JixSendLaneCommand");
        std::unique_lock lock(gateLock_);
        ++laneCommandsWaiting_;
        gateChanged_.notify_all();
        gateChanged_.wait(lock, [this] { return !held_; });
        --laneCommandsWaiting_;
        return RVAL_OK;
    }
    void HoldLaneCommands(bool hold)
    {
        std::lock_guard lock(gateLock_);
        held_ = hold;
        gateChanged_.notify_all();
    }
    bool LaneCommandWaiting()
    {
        std::lock_guard lock(gateLock_);
        return laneCommandsWaiting_ > 0;
    }

private:
    template <class Record>
    static JixResult CopyOut(const Record& record, void* buffer, uint32_t size)
    {
        if (size != sizeof record)
            return RVAL_STRUCT_SIZE_MISMATCH;
        std::memcpy(buffer, &record, sizeof record);
        return RVAL_OK;
    }

    std::mutex gateLock_;
    std::condition_variable gateChanged_;
    bool held_ = false;
    int laneCommandsWaiting_ = 0;
};

// Installs a StatusTestEngine for the object's life and marks the program
// connected or not.
class ScopedStatusEngine {
public:
    explicit ScopedStatusEngine(bool connected = true)
        : engine_(std::make_shared<StatusTestEngine>()), previous_(JixInstallBackend(engine_))
    {
        Printer::Instance().connected = connected;
        Printer::Instance().Drain();
    }
    ~ScopedStatusEngine()
    {
        engine_->HoldLaneCommands(false);
        // The page's lane-1 thread goes with the engine it talks to.
        TPrintThreadArray::Destroy();
        Printer::Instance().connected = false;
        Printer::Instance().Drain();
        JixInstallBackend(previous_);
    }
    StatusTestEngine& operator*() { return *engine_; }
    StatusTestEngine* operator->() { return engine_.get(); }

private:
    std::shared_ptr<StatusTestEngine> engine_;
    std::shared_ptr<JixBackend> previous_;
};
