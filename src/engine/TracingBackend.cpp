#include "engine/TracingBackend.h"

#include <cerrno>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/LogBase.h"
#include "engine/TraceRecord.h"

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

// ---- What each operation records ---------------------------------------------
// An operation's scalar arguments go into "args" as they are; the operations
// below record something else in their place: out-buffers and record
// pointers are left out, command buffers and message words go into "cmd".

namespace {

template <JixOp op>
struct Recorded {
    template <typename... A>
    TraceRecord operator()(const A&... args) const
    {
        return TraceRecord(JixOperationName(op)).Args(args...);
    }
};

template <>
struct Recorded<JixOp::GetLogMessage> {
    TraceRecord operator()(const char*, uint32_t size) const { return TraceRecord("JixGetLogMessage").Args(size); }
};

template <>
struct Recorded<JixOp::GetEngineMessage> {
    TraceRecord operator()(const char*, uint32_t size) const
    {
        return TraceRecord("JixGetEngineMessage").Args(size);
    }
};

template <>
struct Recorded<JixOp::SendCommand> {
    TraceRecord operator()(const uint32_t* buffer) const { return TraceRecord("JixSendCommand").Command(buffer); }
};

template <>
struct Recorded<JixOp::GetParamEx> {
    TraceRecord operator()(uint32_t address, uint32_t id, const uint64_t*) const
    {
        return TraceRecord("JixGetParamEx").Args(address, id);
    }
};

template <>
struct Recorded<JixOp::SendLaneCommand> {
    TraceRecord operator()(const uint32_t* buffer, const LaneOptions* options) const
    {
        return TraceRecord("JixSendLaneCommand").Lane(options).Command(buffer);
    }
};

template <>
struct Recorded<JixOp::QueryStatus> {
    TraceRecord operator()(uint32_t address, uint32_t type, const void*, uint32_t size) const
    {
        return TraceRecord("JixQueryStatus").Args(address, type, size);
    }
};

template <>
struct Recorded<JixOp::GetStringEx> {
    TraceRecord operator()(uint32_t pool, uint32_t index, const char*, uint32_t size, uint32_t zero) const
    {
        return TraceRecord("JixGetStringEx").Args(pool, index, size, zero);
    }
};

template <>
struct Recorded<JixOp::EepromControl> {
    TraceRecord operator()(uint32_t address, const EepromControlBlock*) const
    {
        return TraceRecord("JixEepromControl").Args(address);
    }
};

template <>
struct Recorded<JixOp::SendLaneFile> {
    TraceRecord operator()(const uint32_t* buffer, const char16_t* path, uint32_t zero,
                           const LaneOptions* options) const
    {
        return TraceRecord("JixSendLaneFile").Lane(options).Args(path, zero).Command(buffer);
    }
};

template <>
struct Recorded<JixOp::SendMessage> {
    TraceRecord operator()(const uint32_t* words, uint32_t count) const
    {
        return TraceRecord("JixSendMessage").Message(words, count);
    }
};

}  // namespace

// ---- Operations ---------------------------------------------------------------
// Arguments are captured before the call (they are what was sent); the
// result is added when the call returns. The polling operations pass
// straight through unless every call is traced.

#define PROBIX_JIX_TRACED_METHOD(Result, Name, Params, Args, Use, Unanswered)            \
    Result TracingBackend::Name Params                                                    \
    {                                                                                     \
        if (JixOperationPolls(JixOp::Name) && !traceAll_)                                 \
            return inner_->Name Args;                                                     \
        return Traced(Recorded<JixOp::Name>{} Args, [&] { return inner_->Name Args; });   \
    }
PROBIX_JIX_OPERATIONS(PROBIX_JIX_TRACED_METHOD)
#undef PROBIX_JIX_TRACED_METHOD
