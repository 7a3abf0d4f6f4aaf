// The simulated print engine: a whole Corvane print system behind the
// library's operations, the engine Probix drives when no hardware is
// attached (and the one every test and benchmark drives).
//
// Install it with JixInstallBackend(std::make_shared<SimEngine>(config)) and
// call the Jix* functions. It is safe for concurrent calls from any number
// of threads, also on one lane. Time runs on a SimClock; with a manual clock
// a test moves time itself and sees every intermediate state. Every time the
// engine works to is fixed when the work is accepted, so time a test moves
// on before a worker reached the work still counts; WaitUntilSettled() waits
// for the workers to catch up. A call that only returns once simulated time
// has passed (a stepper move) moves a manual clock on by that time itself:
// its caller could not.
//
// Records returned by pointer are the calling thread's own copy, refreshed
// by each call (see SimSnapshots.h). Completed document ids are handed out
// exactly once, by JixGetPrinterStatus: a JixQueryStatus printer record
// reports none, so that a status query never takes ids from the printer
// connection that collects them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/JixBackend.h"
#include "sim/SimCards.h"
#include "sim/SimClock.h"
#include "sim/SimCommand.h"
#include "sim/SimCompletedIds.h"
#include "sim/SimConfig.h"
#include "sim/SimEeprom.h"
#include "sim/SimFaults.h"
#include "sim/SimHeads.h"
#include "sim/SimLane.h"
#include "sim/SimMessages.h"
#include "sim/SimNozzles.h"
#include "sim/SimOutput.h"
#include "sim/SimParams.h"
#include "sim/SimPowerSupply.h"
#include "sim/SimPrinterFault.h"
#include "sim/SimSignals.h"
#include "sim/SimSnapshots.h"
#include "sim/SimStaticImages.h"

class SimEngine final : public JixBackend {
public:
    // The access string JixUpdateWaveform must be given.
    static constexpr const char* kWaveformAccess = "6r2gb6i2z8v38d5b20n9a89e4q8g6r6h EpfzpbGofdnhfz";

    // `clock` null: a real clock at the configuration's time scale.
    explicit SimEngine(SimConfig config = SimConfig{}, std::shared_ptr<SimClock> clock = nullptr);
    ~SimEngine() override;

    // --- The library's operations ----------------------------------------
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

    // --- For tests and tools ----------------------------------------------
    const SimConfig& Config() const { return config_; }
    SimClock& Clock() { return *clock_; }
    // Waits until every lane's queue is empty and its worker has finished
    // its last command (documents still waiting for a manual clock count as
    // unfinished); false on time-out.
    bool WaitIdle(std::chrono::milliseconds timeout);
    // Waits until every lane's worker has caught up with the clock: it has
    // nothing to do, or it waits for a time still to come, for head power or
    // for an abort. After Advance() on a manual clock, this is the moment
    // when every count, id and message of the time that passed is there.
    // False on time-out.
    bool WaitUntilSettled(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    uint32_t SignalValue(uint32_t id) const { return signals_.Value(id); }
    uint64_t SignalCount(uint32_t id) const { return signals_.Count(id); }
    uint64_t Spits(uint32_t pcc, uint32_t head) const { return signals_.Spits(pcc, head); }
    uint32_t GpioOutputs(uint32_t pcc, uint32_t hdc) const { return signals_.GpioOutputs(pcc, hdc); }
    bool TickleEnabled(uint32_t pcc) const { return signals_.TickleEnabled(pcc); }
    int64_t StepperPosition() const;
    std::vector<uint16_t> EepromItems(uint32_t pcc, uint32_t head) const { return eeprom_.Items(pcc, head); }
    uint64_t LostCompletedIds() const { return completed_.Dropped(); }
    SimLaneStatus LaneStatus(uint32_t lane) const;
    // The print bar's nozzles: layout, faults, compensation.
    const SimNozzles& Nozzles() const { return nozzles_; }
    // The serial power supply of the PCCs' mains; null when not configured.
    SimPowerSupply* PowerSupply() const { return powerSupply_.get(); }

private:
    struct Settings;

    std::optional<JixResult> Injected(SimOp op, uint32_t command = 0, uint32_t lane = 0);
    bool Connected() const { return connected_.load(std::memory_order_acquire); }
    bool Aborting(SimClock::Micros now) const;
    bool SpitRefused(uint32_t id);  // posts why no head spits
    SimDecodeContext DecodeContext() const;
    std::optional<std::pair<uint32_t, uint32_t>> HeadAt(uint32_t address) const;  // PCC, head
    bool ValidPcc(uint32_t pcc) const { return pcc >= 1 && pcc <= config_.pccsAttached; }

    JixResult SendToLane(uint32_t lane, const uint32_t* buffer, const char16_t* filePath);
    JixResult SubmitCard(const SimCommand& command, const uint32_t* words);
    void MarkWaitingCardCommands(CardStatus& record) const;
    void ApplySetting(const SimCommand& command, const uint32_t* words);

    uint32_t PrinterState(SimClock::Micros now);
    void FillPrinter(PrinterStatus& out, bool takeCompletedIds);
    void FillPcc(uint32_t pcc, PccStatus& out);
    void FillPccSetup(uint32_t pcc, PccSetup& out);
    void FillHead(uint32_t pcc, uint32_t head, HeadStatus& out);
    int32_t ProductDetectQueueCount(SimClock::Micros now) const;  // with lock_ held
    JixResult ProductDetectQueue(const uint32_t* words, uint32_t count);
    void PostMpcMessage(const uint32_t* words, uint32_t count);

    const SimConfig config_;
    const std::shared_ptr<SimClock> clock_;
    SimFaults faults_;
    SimMessageQueue logMessages_;     // the library's own
    SimMessageQueue engineMessages_;  // what the engine reports
    SimNozzles nozzles_;              // the print bar's nozzles, before the output that prints through them
    SimOutput output_;
    SimHeads heads_;
    SimCards cards_;
    SimSignals signals_;
    SimParams params_;
    SimEeprom eeprom_;
    SimCompletedIds completed_;
    SimSnapshots snapshots_;
    SimStaticImages staticImages_;    // mixed-mode static images by reference
    PrinterConfig printerConfig_{};   // fixed once built
    std::atomic<bool> connected_{false};
    SimPrinterFault printerFault_;
    std::atomic<uint32_t> currentBpp_;

    mutable std::mutex lock_;         // guards *settings_
    std::condition_variable stepperCv_;
    std::unique_ptr<Settings> settings_;
    size_t stepperWaker_ = 0;

    SimLaneContext laneContext_;
    std::unique_ptr<SimPowerSupply> powerSupply_;  // its thread stops before the heads go
    std::vector<std::unique_ptr<SimLane>> lanes_;  // last: the workers stop first
};
