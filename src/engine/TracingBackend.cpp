#include "engine/TracingBackend.h"

#include <cerrno>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/LogBase.h"
#include "engine/TraceRecord.h"

namespace {

// Written in place of a secret argument.
constexpr const char* kRedacted = "<redacted>";

}  // namespace

std::shared_ptr<TracingBackend> TracingBackend::Open(std::shared_ptr<JixBackend> inner, const std::string& path,
                                                     bool traceAll, std::string& error)
{
    if (!inner) {
        error = "No engine to trace";
        return nullptr;
    }
    if (path.empty()) {
        error = "No trace file given";
        return nullptr;
    }
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr) {
        error = "Cannot open the trace file \"" + path + "\": " + std::strerror(errno);
        return nullptr;
    }
    return std::shared_ptr<TracingBackend>(new TracingBackend(std::move(inner), path, file, traceAll));
}

TracingBackend::TracingBackend(std::shared_ptr<JixBackend> inner, std::string path, std::FILE* file,
                               bool traceAll)
    : inner_(std::move(inner)), path_(std::move(path)), traceAll_(traceAll), file_(file)
{
}

TracingBackend::~TracingBackend()
{
    std::fclose(file_);
}

uint64_t TracingBackend::RecordedCalls() const
{
    std::lock_guard guard(lock_);
    return seq_;
}

void TracingBackend::Write(const TraceRecord& record)
{
    bool failedNow = false;
    int error = 0;
    {
        std::lock_guard guard(lock_);
        std::string line = "{\"seq\":" + std::to_string(++seq_) + ",";
        line += record.body();
        line += "}\n";
        const bool ok = std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0;
        if (!ok && !writeFailed_) {
            error = errno;
            writeFailed_ = true;
            failedNow = true;
        }
    }
    // Logged outside the trace lock: the log facility takes its own locks.
    if (failedNow)
        LOG("*** Writing the engine call trace %s failed: %s", path_.c_str(), std::strerror(error));
}

template <typename Call>
auto TracingBackend::Traced(TraceRecord record, Call call)
{
    using Result = decltype(call());
    if constexpr (std::is_void_v<Result>) {
        call();
        Write(record);
    } else if constexpr (std::is_pointer_v<Result>) {
        // Records are not written out: the line carries no "ret".
        const Result result = call();
        Write(record);
        return result;
    } else {
        const Result result = call();
        Write(record.Ret(result));
        return result;
    }
}

// ---- Operations, in the order of the library's table. -----------------------
// Arguments are captured before the call (they are what was sent); the
// result is added when the call returns.

void TracingBackend::Abort()
{
    Traced(TraceRecord("JixAbort").Args(), [&] { inner_->Abort(); });
}

JixResult TracingBackend::Disconnect()
{
    return Traced(TraceRecord("JixDisconnect").Args(), [&] { return inner_->Disconnect(); });
}

const CardStatus* TracingBackend::GetCardStatus()
{
    if (!traceAll_)
        return inner_->GetCardStatus();
    return Traced(TraceRecord("JixGetCardStatus").Args(), [&] { return inner_->GetCardStatus(); });
}

const HeadStatus* TracingBackend::GetHeadStatus(uint32_t pcc, uint32_t head)
{
    if (!traceAll_)
        return inner_->GetHeadStatus(pcc, head);
    return Traced(TraceRecord("JixGetHeadStatus").Args(pcc, head), [&] { return inner_->GetHeadStatus(pcc, head); });
}

JixResult TracingBackend::GetLogMessage(char* buffer, uint32_t size)
{
    if (!traceAll_)
        return inner_->GetLogMessage(buffer, size);
    return Traced(TraceRecord("JixGetLogMessage").Args(size), [&] { return inner_->GetLogMessage(buffer, size); });
}

const PccStatus* TracingBackend::GetPccStatus(uint32_t pcc)
{
    if (!traceAll_)
        return inner_->GetPccStatus(pcc);
    return Traced(TraceRecord("JixGetPccStatus").Args(pcc), [&] { return inner_->GetPccStatus(pcc); });
}

const PrinterStatus* TracingBackend::GetPrinterStatus()
{
    if (!traceAll_)
        return inner_->GetPrinterStatus();
    return Traced(TraceRecord("JixGetPrinterStatus").Args(), [&] { return inner_->GetPrinterStatus(); });
}

uint32_t TracingBackend::IsBusy()
{
    if (!traceAll_)
        return inner_->IsBusy();
    return Traced(TraceRecord("JixIsBusy").Args(), [&] { return inner_->IsBusy(); });
}

JixResult TracingBackend::Connect()
{
    return Traced(TraceRecord("JixConnect").Args(), [&] { return inner_->Connect(); });
}

JixResult TracingBackend::SendCommand(const uint32_t* buffer)
{
    return Traced(TraceRecord("JixSendCommand").Command(buffer), [&] { return inner_->SendCommand(buffer); });
}

JixResult TracingBackend::SetHeadPower(uint32_t on)
{
    return Traced(TraceRecord("JixSetHeadPower").Args(on), [&] { return inner_->SetHeadPower(on); });
}

JixResult TracingBackend::GoHome()
{
    return Traced(TraceRecord("JixGoHome").Args(), [&] { return inner_->GoHome(); });
}

JixResult TracingBackend::SetParam(uint32_t id, uint32_t value)
{
    return Traced(TraceRecord("JixSetParam").Args(id, value), [&] { return inner_->SetParam(id, value); });
}

JixResult TracingBackend::SetSignal(uint32_t id, uint32_t value)
{
    return Traced(TraceRecord("JixSetSignal").Args(id, value), [&] { return inner_->SetSignal(id, value); });
}

JixResult TracingBackend::LoadWaveformFile(uint32_t a, uint32_t b, uint32_t c, const char* path, uint32_t d)
{
    return Traced(TraceRecord("JixLoadWaveformFile").Args(a, b, c, path, d),
                  [&] { return inner_->LoadWaveformFile(a, b, c, path, d); });
}

JixResult TracingBackend::UpdateWaveform(uint32_t a, uint32_t b, const char* access)
{
    // The access string is a secret of the library: a trace file travels.
    return Traced(TraceRecord("JixUpdateWaveform").Args(a, b, kRedacted),
                  [&] { return inner_->UpdateWaveform(a, b, access); });
}

JixResult TracingBackend::UpdateEncoderResolution()
{
    return Traced(TraceRecord("JixUpdateEncoderResolution").Args(),
                  [&] { return inner_->UpdateEncoderResolution(); });
}

JixResult TracingBackend::UpdateXOffsets()
{
    return Traced(TraceRecord("JixUpdateXOffsets").Args(), [&] { return inner_->UpdateXOffsets(); });
}

JixResult TracingBackend::SendMonitorCommand(uint32_t command)
{
    return Traced(TraceRecord("JixSendMonitorCommand").Args(command),
                  [&] { return inner_->SendMonitorCommand(command); });
}

JixResult TracingBackend::StartPrintEngine(uint32_t mode)
{
    return Traced(TraceRecord("JixStartPrintEngine").Args(mode), [&] { return inner_->StartPrintEngine(mode); });
}

JixResult TracingBackend::StopPrintEngine(uint32_t mode)
{
    return Traced(TraceRecord("JixStopPrintEngine").Args(mode), [&] { return inner_->StopPrintEngine(mode); });
}

JixResult TracingBackend::GetEngineMessage(char* buffer, uint32_t size)
{
    if (!traceAll_)
        return inner_->GetEngineMessage(buffer, size);
    return Traced(TraceRecord("JixGetEngineMessage").Args(size),
                  [&] { return inner_->GetEngineMessage(buffer, size); });
}

const PrinterConfig* TracingBackend::GetPrinterConfig()
{
    if (!traceAll_)
        return inner_->GetPrinterConfig();
    return Traced(TraceRecord("JixGetPrinterConfig").Args(), [&] { return inner_->GetPrinterConfig(); });
}

JixResult TracingBackend::MoveStepper(uint32_t a, uint32_t b, uint32_t control)
{
    return Traced(TraceRecord("JixMoveStepper").Args(a, b, control),
                  [&] { return inner_->MoveStepper(a, b, control); });
}

JixResult TracingBackend::SetParamEx(uint32_t address, uint32_t id, uint64_t value)
{
    return Traced(TraceRecord("JixSetParamEx").Args(address, id, value),
                  [&] { return inner_->SetParamEx(address, id, value); });
}

JixResult TracingBackend::GetParamEx(uint32_t address, uint32_t id, uint64_t* value)
{
    return Traced(TraceRecord("JixGetParamEx").Args(address, id),
                  [&] { return inner_->GetParamEx(address, id, value); });
}

JixResult TracingBackend::SendLaneCommand(const uint32_t* buffer, const LaneOptions* options)
{
    return Traced(TraceRecord("JixSendLaneCommand").Lane(options).Command(buffer),
                  [&] { return inner_->SendLaneCommand(buffer, options); });
}

JixResult TracingBackend::HaltPrintLane(uint32_t lane)
{
    return Traced(TraceRecord("JixHaltPrintLane").Args(lane), [&] { return inner_->HaltPrintLane(lane); });
}

JixResult TracingBackend::ReloadParamEx(uint32_t id, uint32_t zero)
{
    return Traced(TraceRecord("JixReloadParamEx").Args(id, zero), [&] { return inner_->ReloadParamEx(id, zero); });
}

JixResult TracingBackend::QueryStatus(uint32_t address, uint32_t type, void* buffer, uint32_t size)
{
    if (!traceAll_)
        return inner_->QueryStatus(address, type, buffer, size);
    return Traced(TraceRecord("JixQueryStatus").Args(address, type, size),
                  [&] { return inner_->QueryStatus(address, type, buffer, size); });
}

JixResult TracingBackend::SetStringEx(uint32_t pool, uint32_t index, const char* text, uint32_t zero)
{
    return Traced(TraceRecord("JixSetStringEx").Args(pool, index, text, zero),
                  [&] { return inner_->SetStringEx(pool, index, text, zero); });
}

JixResult TracingBackend::GetStringEx(uint32_t pool, uint32_t index, char* buffer, uint32_t size, uint32_t zero)
{
    return Traced(TraceRecord("JixGetStringEx").Args(pool, index, size, zero),
                  [&] { return inner_->GetStringEx(pool, index, buffer, size, zero); });
}

JixResult TracingBackend::EepromControl(uint32_t address, EepromControlBlock* block)
{
    return Traced(TraceRecord("JixEepromControl").Args(address),
                  [&] { return inner_->EepromControl(address, block); });
}

uint32_t TracingBackend::MakeAddress(uint32_t pcc, uint32_t hdc, uint32_t head, uint32_t ja)
{
    return Traced(TraceRecord("JixMakeAddress").Args(pcc, hdc, head, ja),
                  [&] { return inner_->MakeAddress(pcc, hdc, head, ja); });
}

JixResult TracingBackend::SendLaneFile(const uint32_t* buffer, const char16_t* path, uint32_t zero,
                                       const LaneOptions* options)
{
    return Traced(TraceRecord("JixSendLaneFile").Lane(options).Args(path, zero).Command(buffer),
                  [&] { return inner_->SendLaneFile(buffer, path, zero, options); });
}

JixResult TracingBackend::SendMessage(const uint32_t* words, uint32_t count)
{
    return Traced(TraceRecord("JixSendMessage").Message(words, count),
                  [&] { return inner_->SendMessage(words, count); });
}
