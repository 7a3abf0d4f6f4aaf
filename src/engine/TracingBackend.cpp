#include "engine/TracingBackend.h"

#include <type_traits>
#include <utility>

#include "base/LogBase.h"
#include "base/OutputFailures.h"
#include "engine/EngineCodes.h"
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
    // Locked before it is opened: a second run must not truncate the trace
    // of the first.
    std::unique_ptr<OutputLock> fileLock = OutputLock::Take(path, error);
    if (!fileLock)
        return nullptr;
    std::unique_ptr<StreamFile> file = StreamFile::Open(path, error);
    if (!file)
        return nullptr;
    return std::shared_ptr<TracingBackend>(
        new TracingBackend(std::move(inner), path, std::move(fileLock), std::move(file), traceAll));
}

TracingBackend::TracingBackend(std::shared_ptr<JixBackend> inner, std::string path,
                               std::unique_ptr<OutputLock> fileLock, std::unique_ptr<StreamFile> file,
                               bool traceAll)
    : inner_(std::move(inner)),
      path_(std::move(path)),
      traceAll_(traceAll),
      fileLock_(std::move(fileLock)),
      file_(std::move(file))
{
}

TracingBackend::~TracingBackend() { Close(); }

void TracingBackend::Close()
{
    bool failedNow = false;
    {
        std::lock_guard guard(lock_);
        if (!file_)
            return;
        for (auto& [thread, refusals] : refusals_)
            WritePendingLocked(refusals, failedNow);
        refusals_.clear();
        if (!file_->Close() && !writeFailed_) {
            writeFailed_ = true;
            failedNow = true;
            error_ = file_->Error();
        }
        file_.reset();
        fileLock_.reset();
    }
    ReportFailure(failedNow);
}

// Counts lines, so a run of refusals adds one however long it is, and only once it has been
// written.
uint64_t TracingBackend::RecordedCalls() const
{
    std::lock_guard guard(lock_);
    return seq_;
}

void TracingBackend::WriteLineLocked(const std::string& body, bool& failedNow)
{
    if (!file_)
        return;  // closed: the calls of a worker that outlived the run pass untraced
    std::string line = "{\"seq\":" + std::to_string(++seq_) + ",";
    line += body;
    line += "}\n";
    if (!file_->Write(line) && !writeFailed_) {
        writeFailed_ = true;
        failedNow = true;
        error_ = file_->Error();
    }
}

void TracingBackend::WritePendingLocked(Refusals& refusals, bool& failedNow)
{
    if (refusals.pending == 0)
        return;
    std::string body = refusals.body + ",\"ret\":" + std::to_string(RVAL_FULL);
    if (refusals.pending > 1)
        body += ",\"count\":" + std::to_string(refusals.pending);
    refusals.pending = 0;
    WriteLineLocked(body, failedNow);
}

void TracingBackend::ReportFailure(bool failedNow) const
{
    // Outside the trace lock: the report is a log line, and the log facility
    // takes its own locks.
    if (!failedNow)
        return;
    std::string error;
    {
        std::lock_guard guard(lock_);
        error = error_;
    }
    ReportOutputFailure(path_, error);
}

void TracingBackend::Write(const std::string& body)
{
    bool failedNow = false;
    {
        std::lock_guard guard(lock_);
        // Runs of refusals go first: they returned before this call did.
        // Another thread's run goes on afterwards with the record it has.
        const auto mine = refusals_.find(std::this_thread::get_id());
        for (auto& [thread, refusals] : refusals_)
            WritePendingLocked(refusals, failedNow);
        if (mine != refusals_.end())
            refusals_.erase(mine);
        WriteLineLocked(body, failedNow);
    }
    ReportFailure(failedNow);
}

// Returns a copy, because the Write that follows erases the entry the text came from.
std::string TracingBackend::KnownBody(const Offer& offer)
{
    std::lock_guard guard(lock_);
    const auto mine = refusals_.find(std::this_thread::get_id());
    return mine != refusals_.end() && mine->second.offer == offer ? mine->second.body : std::string();
}

template <typename Describe>
void TracingBackend::Refused(const Offer& offer, Describe describe)
{
    const std::thread::id me = std::this_thread::get_id();
    {
        std::lock_guard guard(lock_);
        const auto mine = refusals_.find(me);
        if (mine != refusals_.end() && mine->second.offer == offer) {
            ++mine->second.pending;
            return;
        }
    }
    // A new offer: its words and checksum are read once, outside the lock.
    std::string body = describe().body();
    bool failedNow = false;
    {
        std::lock_guard guard(lock_);
        Refusals& refusals = refusals_[me];
        WritePendingLocked(refusals, failedNow);  // this thread's earlier offer
        refusals.offer = offer;
        refusals.body = std::move(body);
        refusals.pending = 1;
    }
    ReportFailure(failedNow);
}

// The result type picks the branch at compile time. The offer is built before the call but
// `describe` runs after it, so buffers and texts passed in must still be readable when the inner
// call returns.
template <typename OfferT, typename Describe, typename Call>
auto TracingBackend::Traced(const OfferT& offer, Describe describe, Call call)
{
    using Result = decltype(call());
    if constexpr (std::is_void_v<Result>) {
        call();
        Write(describe().body());
    } else if constexpr (std::is_pointer_v<Result>) {
        // Records are not written out: the line carries no "ret".
        const Result result = call();
        Write(describe().body());
        return result;
    } else {
        const Result result = call();
        if constexpr (std::is_same_v<OfferT, Offer>) {
            // A refusal leaves without writing a line; it shows up when a later record, a
            // different offer or the destructor writes the run.
            if (result == RVAL_FULL) {
                Refused(offer, describe);
                return result;
            }
            // The offer taken at last: its description is already known.
            std::string body = KnownBody(offer);
            // Empty can stand for "not known" because a real body begins with its "op" field.
            if (body.empty())
                body = describe().body();
            Write(body + ",\"ret\":" + std::to_string(result));
        } else {
            Write(describe().Ret(result).body());
        }
        return result;
    }
}

// ---- What each operation records ---------------------------------------------
// An operation's scalar arguments go into "args" as they are; the operations
// below record something else in their place: out-buffers and record
// pointers are left out, command buffers and message words go into "cmd".

namespace {

// The general case hands the arguments to Args, so it suits integers and input texts only. An
// operation with a character out-buffer needs its own specialization, or the buffer would be read
// and recorded as a text; most other pointer types match no AppendValue overload and do not
// compile.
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

// The access string is a secret of the library: a trace file travels.
template <>
struct Recorded<JixOp::UpdateWaveform> {
    // The fixed text takes the third argument's place, so "args" still has three entries and the
    // parameter itself is never read.
    TraceRecord operator()(uint32_t a, uint32_t b, const char*) const
    {
        return TraceRecord("JixUpdateWaveform").Args(a, b, "<redacted>");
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
        // The chain follows the field order of the trace format, not the parameter order: the
        // buffer is the first parameter but "cmd" is written last.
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

// ---- Which calls are command offers --------------------------------------------
// JixSendCommand, JixSendLaneCommand and JixSendLaneFile are offered again
// while they are refused with RVAL_FULL; the same buffer (address and
// header), path and lane make the same offer.

struct NoOffer {};

// For operations without a specialization the NoOffer type makes Traced leave out the refusal
// handling, so an RVAL_FULL from one of them is recorded as an ordinary result on its own line.
template <JixOp op>
struct Offered {
    template <typename... A>
    NoOffer operator()(const A&...) const
    {
        return {};
    }
};

// A buffer that is not null must have at least two readable words. Buffer and path are kept as
// addresses, so comparing two offers never reads the path's text.
TracingBackend::Offer OfferOf(const uint32_t* buffer, const char16_t* path, const LaneOptions* options)
{
    TracingBackend::Offer offer;
    offer.buffer = buffer;
    if (buffer != nullptr) {
        offer.word0 = buffer[0];
        offer.word1 = buffer[1];
    }
    offer.path = path;
    // hasLane keeps a call without options apart from one for lane 0, which would otherwise
    // compare equal.
    if (options != nullptr) {
        offer.hasLane = true;
        offer.lane = options->lane;
    }
    return offer;
}

template <>
struct Offered<JixOp::SendCommand> {
    TracingBackend::Offer operator()(const uint32_t* buffer) const { return OfferOf(buffer, nullptr, nullptr); }
};

template <>
struct Offered<JixOp::SendLaneCommand> {
    TracingBackend::Offer operator()(const uint32_t* buffer, const LaneOptions* options) const
    {
        return OfferOf(buffer, nullptr, options);
    }
};

template <>
struct Offered<JixOp::SendLaneFile> {
    // The unnamed number takes no part in the comparison, so two offers that differ only in it
    // count as the same.
    TracingBackend::Offer operator()(const uint32_t* buffer, const char16_t* path, uint32_t,
                                     const LaneOptions* options) const
    {
        return OfferOf(buffer, path, options);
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
        return Traced(                                                                    \
            Offered<JixOp::Name>{} Args, [&] { return Recorded<JixOp::Name>{} Args; },    \
            [&] { return inner_->Name Args; });                                           \
    }
// Expands to one method definition per listed operation. Args is a parenthesized argument list,
// which is why it can directly follow the Offered and Recorded objects as a call. A polling
// operation skipped here takes no lock and no sequence number, and does not push out pending
// refusals.
PROBIX_JIX_OPERATIONS(PROBIX_JIX_TRACED_METHOD)
#undef PROBIX_JIX_TRACED_METHOD
