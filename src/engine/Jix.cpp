// Routes every library operation to the active backend.
#include "engine/JixBackend.h"

#include <atomic>
#include <mutex>

#include "engine/EngineCodes.h"

namespace {

// The backend before any is installed: no engine library at all.
class NoEngine final : public JixBackend {
public:
    void Abort() override {}
    JixResult Disconnect() override { return RVAL_NO_DRIVER; }
    const CardStatus* GetCardStatus() override { return nullptr; }
    const HeadStatus* GetHeadStatus(uint32_t, uint32_t) override { return nullptr; }
    JixResult GetLogMessage(char*, uint32_t) override { return RVAL_NO_DRIVER; }
    const PccStatus* GetPccStatus(uint32_t) override { return nullptr; }
    const PrinterStatus* GetPrinterStatus() override { return nullptr; }
    uint32_t IsBusy() override { return 0; }
    JixResult Connect() override { return RVAL_NO_DRIVER; }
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
    JixResult StopPrintEngine(uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult GetEngineMessage(char*, uint32_t) override { return RVAL_NO_DRIVER; }
    const PrinterConfig* GetPrinterConfig() override { return nullptr; }
    JixResult MoveStepper(uint32_t, uint32_t, uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult SetParamEx(uint32_t, uint32_t, uint64_t) override { return RVAL_NO_DRIVER; }
    JixResult GetParamEx(uint32_t, uint32_t, uint64_t*) override { return RVAL_NO_DRIVER; }
    JixResult SendLaneCommand(const uint32_t*, const LaneOptions*) override { return RVAL_NO_DRIVER; }
    JixResult HaltPrintLane(uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult ReloadParamEx(uint32_t, uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult QueryStatus(uint32_t, uint32_t, void*, uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult SetStringEx(uint32_t, uint32_t, const char*, uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult GetStringEx(uint32_t, uint32_t, char*, uint32_t, uint32_t) override { return RVAL_NO_DRIVER; }
    JixResult EepromControl(uint32_t, EepromControlBlock*) override { return RVAL_NO_DRIVER; }
    uint32_t MakeAddress(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) override { return EngineAddress(a0, a1, a2, a3); }
    JixResult SendLaneFile(const uint32_t*, const char16_t*, uint32_t, const LaneOptions*) override { return RVAL_NO_DRIVER; }
    JixResult SendMessage(const uint32_t*, uint32_t) override { return RVAL_NO_DRIVER; }
};

std::mutex g_installLock;
std::shared_ptr<JixBackend> g_owner = std::make_shared<NoEngine>();
std::atomic<JixBackend*> g_active{g_owner.get()};

inline JixBackend& active() { return *g_active.load(std::memory_order_acquire); }

}  // namespace

std::shared_ptr<JixBackend> JixInstallBackend(std::shared_ptr<JixBackend> backend)
{
    std::lock_guard guard(g_installLock);
    if (!backend)
        backend = std::make_shared<NoEngine>();
    g_active.store(backend.get(), std::memory_order_release);
    std::swap(g_owner, backend);
    return backend;
}

JixBackend& JixActiveBackend() { return active(); }

std::shared_ptr<JixBackend> JixActiveBackendShared()
{
    std::lock_guard guard(g_installLock);
    return g_owner;
}

void JixAbort() { active().Abort(); }
JixResult JixDisconnect() { return active().Disconnect(); }
const CardStatus* JixGetCardStatus() { return active().GetCardStatus(); }
const HeadStatus* JixGetHeadStatus(uint32_t pcc, uint32_t head) { return active().GetHeadStatus(pcc, head); }
JixResult JixGetLogMessage(char* buffer, uint32_t size) { return active().GetLogMessage(buffer, size); }
const PccStatus* JixGetPccStatus(uint32_t pcc) { return active().GetPccStatus(pcc); }
const PrinterStatus* JixGetPrinterStatus() { return active().GetPrinterStatus(); }
uint32_t JixIsBusy() { return active().IsBusy(); }
JixResult JixConnect() { return active().Connect(); }
JixResult JixSendCommand(const uint32_t* buffer) { return active().SendCommand(buffer); }
JixResult JixSetHeadPower(uint32_t on) { return active().SetHeadPower(on); }
JixResult JixGoHome() { return active().GoHome(); }
JixResult JixSetParam(uint32_t id, uint32_t value) { return active().SetParam(id, value); }
JixResult JixSetSignal(uint32_t id, uint32_t value) { return active().SetSignal(id, value); }
JixResult JixLoadWaveformFile(uint32_t a, uint32_t b, uint32_t c, const char* path, uint32_t d) { return active().LoadWaveformFile(a, b, c, path, d); }
JixResult JixUpdateWaveform(uint32_t a, uint32_t b, const char* access) { return active().UpdateWaveform(a, b, access); }
JixResult JixUpdateEncoderResolution() { return active().UpdateEncoderResolution(); }
JixResult JixUpdateXOffsets() { return active().UpdateXOffsets(); }
JixResult JixSendMonitorCommand(uint32_t command) { return active().SendMonitorCommand(command); }
JixResult JixStartPrintEngine(uint32_t mode) { return active().StartPrintEngine(mode); }
JixResult JixStopPrintEngine(uint32_t mode) { return active().StopPrintEngine(mode); }
JixResult JixGetEngineMessage(char* buffer, uint32_t size) { return active().GetEngineMessage(buffer, size); }
const PrinterConfig* JixGetPrinterConfig() { return active().GetPrinterConfig(); }
JixResult JixMoveStepper(uint32_t a, uint32_t b, uint32_t control) { return active().MoveStepper(a, b, control); }
JixResult JixSetParamEx(uint32_t address, uint32_t id, uint64_t value) { return active().SetParamEx(address, id, value); }
JixResult JixGetParamEx(uint32_t address, uint32_t id, uint64_t* value) { return active().GetParamEx(address, id, value); }
JixResult JixSendLaneCommand(const uint32_t* buffer, const LaneOptions* options) { return active().SendLaneCommand(buffer, options); }
JixResult JixHaltPrintLane(uint32_t lane) { return active().HaltPrintLane(lane); }
JixResult JixReloadParamEx(uint32_t id, uint32_t zero) { return active().ReloadParamEx(id, zero); }
JixResult JixQueryStatus(uint32_t address, uint32_t type, void* buffer, uint32_t size) { return active().QueryStatus(address, type, buffer, size); }
JixResult JixSetStringEx(uint32_t pool, uint32_t index, const char* text, uint32_t zero) { return active().SetStringEx(pool, index, text, zero); }
JixResult JixGetStringEx(uint32_t pool, uint32_t index, char* buffer, uint32_t size, uint32_t zero) { return active().GetStringEx(pool, index, buffer, size, zero); }
JixResult JixEepromControl(uint32_t address, EepromControlBlock* block) { return active().EepromControl(address, block); }
uint32_t JixMakeAddress(uint32_t pcc, uint32_t hdc, uint32_t head, uint32_t ja) { return active().MakeAddress(pcc, hdc, head, ja); }
JixResult JixSendLaneFile(const uint32_t* buffer, const char16_t* path, uint32_t zero, const LaneOptions* options) { return active().SendLaneFile(buffer, path, zero, options); }
JixResult JixSendMessage(const uint32_t* words, uint32_t count) { return active().SendMessage(words, count); }
