// A scripted engine for tests: every operation answers `result` (pointer
// operations the record set here) and notes its name, in call order.
// Override single operations for more.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/EngineCodes.h"
#include "engine/JixBackend.h"

// Stands in for the engine without doing any of its work: a call leaves its name in calls_ and
// returns a value the test chose beforehand. Operations with a result code go through Answer,
// while those returning a record, a busy value or nothing call Note directly. MakeAddress is the
// exception, as it computes its value from its arguments. The call list is locked and the two
// scalar answers are atomic, so code under test may call from several threads while the test
// changes them or reads the list.
class FakeJixBackend : public JixBackend {
public:
    // One value serves all operations that go through Answer; to fail a single one, override it in
    // a derived class.
    std::atomic<JixResult> result{RVAL_OK};
    // Separate from result, so a test can report a busy engine while commands still succeed.
    std::atomic<uint32_t> busy{0};
    // The five record pointers belong to the test, which must keep the records alive while calls
    // can return them. They are plain pointers, unlike the atomics above, so set them before other
    // threads call in. Left null, they act as an engine that has no record to give.
    const PrinterStatus* printerStatus = nullptr;
    const PccStatus* pccStatus = nullptr;
    const HeadStatus* headStatus = nullptr;
    const CardStatus* cardStatus = nullptr;
    const PrinterConfig* printerConfig = nullptr;

    // Returns a copy made under the lock, so the test can walk it while other threads go on adding
    // names.
    std::vector<std::string> Calls() const
    {
        std::lock_guard guard(callsLock_);
        return calls_;
    }

    void Abort() override { Note("JixAbort"); }
    JixResult Disconnect() override { return Answer("JixDisconnect"); }
    const CardStatus* GetCardStatus() override { return Note("JixGetCardStatus"), cardStatus; }
    // The comma notes the call first, then yields the pointer. PCC and head are ignored: every
    // head shares one record, so a loop over 8 heads sees the same bits 8 times.
    const HeadStatus* GetHeadStatus(uint32_t, uint32_t) override { return Note("JixGetHeadStatus"), headStatus; }
    // The buffer is left untouched even when the answer is RVAL_OK, so a caller sees whatever it
    // held before. The same goes for the other operations with an output argument.
    JixResult GetLogMessage(char*, uint32_t) override { return Answer("JixGetLogMessage"); }
    const PccStatus* GetPccStatus(uint32_t) override { return Note("JixGetPccStatus"), pccStatus; }
    const PrinterStatus* GetPrinterStatus() override { return Note("JixGetPrinterStatus"), printerStatus; }
    uint32_t IsBusy() override { return Note("JixIsBusy"), busy.load(); }
    JixResult Connect() override { return Answer("JixConnect"); }
    JixResult SendCommand(const uint32_t*) override { return Answer("JixSendCommand"); }
    JixResult SetHeadPower(uint32_t) override { return Answer("JixSetHeadPower"); }
    JixResult GoHome() override { return Answer("JixGoHome"); }
    JixResult SetParam(uint32_t, uint32_t) override { return Answer("JixSetParam"); }
    JixResult SetSignal(uint32_t, uint32_t) override { return Answer("JixSetSignal"); }
    JixResult LoadWaveformFile(uint32_t, uint32_t, uint32_t, const char*, uint32_t) override { return Answer("JixLoadWaveformFile"); }
    JixResult UpdateWaveform(uint32_t, uint32_t, const char*) override { return Answer("JixUpdateWaveform"); }
    JixResult UpdateEncoderResolution() override { return Answer("JixUpdateEncoderResolution"); }
    JixResult UpdateXOffsets() override { return Answer("JixUpdateXOffsets"); }
    JixResult SendMonitorCommand(uint32_t) override { return Answer("JixSendMonitorCommand"); }
    JixResult StartPrintEngine(uint32_t) override { return Answer("JixStartPrintEngine"); }
    JixResult StopPrintEngine(uint32_t) override { return Answer("JixStopPrintEngine"); }
    JixResult GetEngineMessage(char*, uint32_t) override { return Answer("JixGetEngineMessage"); }
    const PrinterConfig* GetPrinterConfig() override { return Note("JixGetPrinterConfig"), printerConfig; }
    JixResult MoveStepper(uint32_t, uint32_t, uint32_t) override { return Answer("JixMoveStepper"); }
    JixResult SetParamEx(uint32_t, uint32_t, uint64_t) override { return Answer("JixSetParamEx"); }
    JixResult GetParamEx(uint32_t, uint32_t, uint64_t*) override { return Answer("JixGetParamEx"); }
    JixResult SendLaneCommand(const uint32_t*, const LaneOptions*) override { return Answer("JixSendLaneCommand"); }
    JixResult HaltPrintLane(uint32_t) override { return Answer("JixHaltPrintLane"); }
    JixResult ReloadParamEx(uint32_t, uint32_t) override { return Answer("JixReloadParamEx"); }
    JixResult QueryStatus(uint32_t, uint32_t, void*, uint32_t) override { return Answer("JixQueryStatus"); }
    JixResult SetStringEx(uint32_t, uint32_t, const char*, uint32_t) override { return Answer("JixSetStringEx"); }
    JixResult GetStringEx(uint32_t, uint32_t, char*, uint32_t, uint32_t) override { return Answer("JixGetStringEx"); }
    JixResult EepromControl(uint32_t, EepromControlBlock*) override { return Answer("JixEepromControl"); }
    // Returns a real address, so code that builds commands from it gets distinct values for
    // distinct heads.
    uint32_t MakeAddress(uint32_t pcc, uint32_t hdc, uint32_t head, uint32_t ja) override
    {
        Note("JixMakeAddress");
        return EngineAddress(pcc, hdc, head, ja);
    }
    JixResult SendLaneFile(const uint32_t*, const char16_t*, uint32_t, const LaneOptions*) override { return Answer("JixSendLaneFile"); }
    JixResult SendMessage(const uint32_t*, uint32_t) override { return Answer("JixSendMessage"); }

protected:
    // Protected, so an override can still record its call; the name is copied into the list.
    void Note(const char* op)
    {
        std::lock_guard guard(callsLock_);
        calls_.emplace_back(op);
    }
    JixResult Answer(const char* op)
    {
        // The name is noted before the result is read, so a call that answers with an error is in
        // the list too.
        Note(op);
        return result.load();
    }

private:
    // Mutable because Calls is const and still has to lock.
    mutable std::mutex callsLock_;
    std::vector<std::string> calls_;
};
