// A real engine library, loaded at run time.
//
// The library is opened with dlopen and each operation is found by its
// exported C name (JixLibraryAbi.h). An operation the library does not
// export answers RVAL_NOT_AVAILABLE (pointer operations null, JixIsBusy 0,
// JixAbort nothing; JixMakeAddress composes the address itself), and its
// first call writes one error line to the log.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/JixBackend.h"
#include "engine/JixLibraryAbi.h"

// Every operation of the library interface, in one list: X(Name) stands for
// the exported symbol "Jix" #Name and the pointer type JixAbi_##Name.
#define PROBIX_JIX_OPERATIONS(X)                                                                       \
    X(Abort) X(Disconnect) X(GetCardStatus) X(GetHeadStatus) X(GetLogMessage) X(GetPccStatus)           \
    X(GetPrinterStatus) X(IsBusy) X(Connect) X(SendCommand) X(SetHeadPower) X(GoHome) X(SetParam)       \
    X(SetSignal) X(LoadWaveformFile) X(UpdateWaveform) X(UpdateEncoderResolution) X(UpdateXOffsets)     \
    X(SendMonitorCommand) X(StartPrintEngine) X(StopPrintEngine) X(GetEngineMessage)                   \
    X(GetPrinterConfig) X(MoveStepper) X(SetParamEx) X(GetParamEx) X(SendLaneCommand)                  \
    X(HaltPrintLane) X(ReloadParamEx) X(QueryStatus) X(SetStringEx) X(GetStringEx) X(EepromControl)    \
    X(MakeAddress) X(SendLaneFile) X(SendMessage)

class DynamicBackend final : public JixBackend {
public:
    // Opens the library at `path` (dlopen rules: a name without '/' is
    // searched along the linker's path). Null, with `error` set, when it
    // cannot be loaded or exports none of the operations.
    static std::shared_ptr<DynamicBackend> Load(const std::string& path, std::string& error);

    ~DynamicBackend() override;
    DynamicBackend(const DynamicBackend&) = delete;
    DynamicBackend& operator=(const DynamicBackend&) = delete;

    const std::string& path() const { return path_; }
    // Exported names ("JixGoHome", ...) of the operations the library lacks.
    std::vector<std::string> MissingOperations() const;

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
    enum class Op : size_t {
#define PROBIX_JIX_ENUM(name) name,
        PROBIX_JIX_OPERATIONS(PROBIX_JIX_ENUM)
#undef PROBIX_JIX_ENUM
        Count
    };
    static constexpr size_t kOpCount = static_cast<size_t>(Op::Count);

    struct Operations {
#define PROBIX_JIX_POINTER(name) JixAbi_##name name = nullptr;
        PROBIX_JIX_OPERATIONS(PROBIX_JIX_POINTER)
#undef PROBIX_JIX_POINTER
    };

    DynamicBackend(std::string path, void* handle);
    size_t FoundCount() const;

    // True when `fn` is present; otherwise logs the missing operation the
    // first time it is asked for.
    template <typename Fn>
    bool Available(Op op, Fn fn)
    {
        if (fn != nullptr)
            return true;
        ReportMissing(op);
        return false;
    }
    void ReportMissing(Op op);

    std::string path_;
    void* handle_ = nullptr;
    Operations ops_;
    std::array<std::atomic<bool>, kOpCount> reported_{};
};
