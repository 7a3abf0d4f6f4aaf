#include "engine/DynamicBackend.h"

#include <dlfcn.h>

#include <utility>

#include "base/LogBase.h"
#include "engine/EngineCodes.h"

namespace {

// Exported symbol of each operation, in the order of Op.
constexpr const char* kSymbols[] = {
#define PROBIX_JIX_SYMBOL(name) "Jix" #name,
    PROBIX_JIX_OPERATIONS(PROBIX_JIX_SYMBOL)
#undef PROBIX_JIX_SYMBOL
};

template <typename Fn>
void Resolve(void* handle, const char* symbol, Fn& fn)
{
    // POSIX guarantees that a data pointer from dlsym converts to a
    // function pointer.
    fn = reinterpret_cast<Fn>(dlsym(handle, symbol));
}

}  // namespace

std::shared_ptr<DynamicBackend> DynamicBackend::Load(const std::string& path, std::string& error)
{
    if (path.empty()) {
        error = "No engine library given";
        return nullptr;
    }
    dlerror();  // clear a stale error
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = "Cannot load the engine library \"" + path + "\": " + (why != nullptr ? why : "unknown reason");
        return nullptr;
    }
    std::shared_ptr<DynamicBackend> backend(new DynamicBackend(path, handle));
    if (backend->FoundCount() == 0) {
        error = "\"" + path + "\" is not an engine library: it exports none of the engine operations "
                "(JixConnect, JixSendLaneCommand, ...)";
        return nullptr;
    }
    return backend;
}

DynamicBackend::DynamicBackend(std::string path, void* handle) : path_(std::move(path)), handle_(handle)
{
#define PROBIX_JIX_RESOLVE(name) Resolve(handle_, "Jix" #name, ops_.name);
    PROBIX_JIX_OPERATIONS(PROBIX_JIX_RESOLVE)
#undef PROBIX_JIX_RESOLVE
}

DynamicBackend::~DynamicBackend()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

size_t DynamicBackend::FoundCount() const
{
    size_t found = 0;
#define PROBIX_JIX_COUNT(name) found += ops_.name != nullptr ? 1 : 0;
    PROBIX_JIX_OPERATIONS(PROBIX_JIX_COUNT)
#undef PROBIX_JIX_COUNT
    return found;
}

std::vector<std::string> DynamicBackend::MissingOperations() const
{
    std::vector<std::string> missing;
#define PROBIX_JIX_MISSING(name) \
    if (ops_.name == nullptr)    \
        missing.emplace_back("Jix" #name);
    PROBIX_JIX_OPERATIONS(PROBIX_JIX_MISSING)
#undef PROBIX_JIX_MISSING
    return missing;
}

void DynamicBackend::ReportMissing(Op op)
{
    const auto index = static_cast<size_t>(op);
    if (!reported_[index].exchange(true))
        LOG("*** %s() is not provided by the engine library %s", kSymbols[index], path_.c_str());
}

void DynamicBackend::Abort()
{
    if (Available(Op::Abort, ops_.Abort))
        ops_.Abort();
}

JixResult DynamicBackend::Disconnect()
{
    return Available(Op::Disconnect, ops_.Disconnect) ? ops_.Disconnect() : RVAL_NOT_AVAILABLE;
}

const CardStatus* DynamicBackend::GetCardStatus()
{
    return Available(Op::GetCardStatus, ops_.GetCardStatus) ? ops_.GetCardStatus() : nullptr;
}

const HeadStatus* DynamicBackend::GetHeadStatus(uint32_t pcc, uint32_t head)
{
    return Available(Op::GetHeadStatus, ops_.GetHeadStatus) ? ops_.GetHeadStatus(pcc, head) : nullptr;
}

JixResult DynamicBackend::GetLogMessage(char* buffer, uint32_t size)
{
    return Available(Op::GetLogMessage, ops_.GetLogMessage) ? ops_.GetLogMessage(buffer, size)
                                                            : RVAL_NOT_AVAILABLE;
}

const PccStatus* DynamicBackend::GetPccStatus(uint32_t pcc)
{
    return Available(Op::GetPccStatus, ops_.GetPccStatus) ? ops_.GetPccStatus(pcc) : nullptr;
}

const PrinterStatus* DynamicBackend::GetPrinterStatus()
{
    return Available(Op::GetPrinterStatus, ops_.GetPrinterStatus) ? ops_.GetPrinterStatus() : nullptr;
}

uint32_t DynamicBackend::IsBusy()
{
    return Available(Op::IsBusy, ops_.IsBusy) ? ops_.IsBusy() : 0;
}

JixResult DynamicBackend::Connect()
{
    return Available(Op::Connect, ops_.Connect) ? ops_.Connect() : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::SendCommand(const uint32_t* buffer)
{
    return Available(Op::SendCommand, ops_.SendCommand) ? ops_.SendCommand(buffer) : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::SetHeadPower(uint32_t on)
{
    return Available(Op::SetHeadPower, ops_.SetHeadPower) ? ops_.SetHeadPower(on) : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::GoHome()
{
    return Available(Op::GoHome, ops_.GoHome) ? ops_.GoHome() : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::SetParam(uint32_t id, uint32_t value)
{
    return Available(Op::SetParam, ops_.SetParam) ? ops_.SetParam(id, value) : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::SetSignal(uint32_t id, uint32_t value)
{
    return Available(Op::SetSignal, ops_.SetSignal) ? ops_.SetSignal(id, value) : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::LoadWaveformFile(uint32_t a, uint32_t b, uint32_t c, const char* path, uint32_t d)
{
    return Available(Op::LoadWaveformFile, ops_.LoadWaveformFile) ? ops_.LoadWaveformFile(a, b, c, path, d)
                                                                  : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::UpdateWaveform(uint32_t a, uint32_t b, const char* access)
{
    return Available(Op::UpdateWaveform, ops_.UpdateWaveform) ? ops_.UpdateWaveform(a, b, access)
                                                              : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::UpdateEncoderResolution()
{
    return Available(Op::UpdateEncoderResolution, ops_.UpdateEncoderResolution) ? ops_.UpdateEncoderResolution()
                                                                                : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::UpdateXOffsets()
{
    return Available(Op::UpdateXOffsets, ops_.UpdateXOffsets) ? ops_.UpdateXOffsets() : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::SendMonitorCommand(uint32_t command)
{
    return Available(Op::SendMonitorCommand, ops_.SendMonitorCommand) ? ops_.SendMonitorCommand(command)
                                                                      : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::StartPrintEngine(uint32_t mode)
{
    return Available(Op::StartPrintEngine, ops_.StartPrintEngine) ? ops_.StartPrintEngine(mode)
                                                                  : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::StopPrintEngine(uint32_t mode)
{
    return Available(Op::StopPrintEngine, ops_.StopPrintEngine) ? ops_.StopPrintEngine(mode)
                                                                : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::GetEngineMessage(char* buffer, uint32_t size)
{
    return Available(Op::GetEngineMessage, ops_.GetEngineMessage) ? ops_.GetEngineMessage(buffer, size)
                                                                  : RVAL_NOT_AVAILABLE;
}

const PrinterConfig* DynamicBackend::GetPrinterConfig()
{
    return Available(Op::GetPrinterConfig, ops_.GetPrinterConfig) ? ops_.GetPrinterConfig() : nullptr;
}

JixResult DynamicBackend::MoveStepper(uint32_t a, uint32_t b, uint32_t control)
{
    return Available(Op::MoveStepper, ops_.MoveStepper) ? ops_.MoveStepper(a, b, control) : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::SetParamEx(uint32_t address, uint32_t id, uint64_t value)
{
    return Available(Op::SetParamEx, ops_.SetParamEx) ? ops_.SetParamEx(address, id, value)
                                                      : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::GetParamEx(uint32_t address, uint32_t id, uint64_t* value)
{
    return Available(Op::GetParamEx, ops_.GetParamEx) ? ops_.GetParamEx(address, id, value)
                                                      : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::SendLaneCommand(const uint32_t* buffer, const LaneOptions* options)
{
    return Available(Op::SendLaneCommand, ops_.SendLaneCommand) ? ops_.SendLaneCommand(buffer, options)
                                                                : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::HaltPrintLane(uint32_t lane)
{
    return Available(Op::HaltPrintLane, ops_.HaltPrintLane) ? ops_.HaltPrintLane(lane) : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::ReloadParamEx(uint32_t id, uint32_t zero)
{
    return Available(Op::ReloadParamEx, ops_.ReloadParamEx) ? ops_.ReloadParamEx(id, zero) : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::QueryStatus(uint32_t address, uint32_t type, void* buffer, uint32_t size)
{
    return Available(Op::QueryStatus, ops_.QueryStatus) ? ops_.QueryStatus(address, type, buffer, size)
                                                        : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::SetStringEx(uint32_t pool, uint32_t index, const char* text, uint32_t zero)
{
    return Available(Op::SetStringEx, ops_.SetStringEx) ? ops_.SetStringEx(pool, index, text, zero)
                                                        : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::GetStringEx(uint32_t pool, uint32_t index, char* buffer, uint32_t size, uint32_t zero)
{
    return Available(Op::GetStringEx, ops_.GetStringEx) ? ops_.GetStringEx(pool, index, buffer, size, zero)
                                                        : RVAL_NOT_AVAILABLE;
}

JixResult DynamicBackend::EepromControl(uint32_t address, EepromControlBlock* block)
{
    return Available(Op::EepromControl, ops_.EepromControl) ? ops_.EepromControl(address, block)
                                                            : RVAL_NOT_AVAILABLE;
}

uint32_t DynamicBackend::MakeAddress(uint32_t pcc, uint32_t hdc, uint32_t head, uint32_t ja)
{
    return Available(Op::MakeAddress, ops_.MakeAddress) ? ops_.MakeAddress(pcc, hdc, head, ja)
                                                        : EngineAddress(pcc, hdc, head, ja);
}

JixResult DynamicBackend::SendLaneFile(const uint32_t* buffer, const char16_t* path, uint32_t zero,
                                       const LaneOptions* options)
{
    if (!Available(Op::SendLaneFile, ops_.SendLaneFile))
        return RVAL_NOT_AVAILABLE;
    return ops_.SendLaneFile(buffer, reinterpret_cast<const uint16_t*>(path), zero, options);
}

JixResult DynamicBackend::SendMessage(const uint32_t* words, uint32_t count)
{
    return Available(Op::SendMessage, ops_.SendMessage) ? ops_.SendMessage(words, count) : RVAL_NOT_AVAILABLE;
}
