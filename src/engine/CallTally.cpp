#include "engine/CallTally.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "engine/Commands.h"
#include "engine/EngineCodes.h"

CallTally::CallTally(std::shared_ptr<JixBackend> inner) : inner_(std::move(inner)) {}

std::shared_ptr<CallTally> CallTally::Installed()
{
    std::shared_ptr<JixBackend> active = JixActiveBackendShared();
    if (auto tally = std::dynamic_pointer_cast<CallTally>(active))
        return tally;
    auto tally = std::make_shared<CallTally>(std::move(active));
    JixInstallBackend(tally);
    return tally;
}

uint64_t CallTally::Counts::Printed(uint32_t index) const
{
    return index < kLanes ? std::min(sent[index], prints[index]) : 0;
}

uint64_t CallTally::Counts::Owed(uint32_t index) const
{
    if (index >= kLanes)
        return 0;
    const uint64_t sentSince = sent[index] - std::min(sent[index], sentBeforeAbort[index]);
    const uint64_t printsSince = prints[index] - std::min(prints[index], printsBeforeAbort[index]);
    return sentSince - std::min(sentSince, printsSince);
}

uint64_t CallTally::Counts::Owed() const
{
    uint64_t owed = 0;
    for (uint32_t i = 0; i < kLanes; ++i)
        owed += Owed(i);
    return owed;
}

CallTally::Counts CallTally::Now() const
{
    Counts counts;
    for (uint32_t i = 0; i < kLanes; ++i)
        counts.sent[i] = sent_[i].load();
    counts.refused = refused_.load();
    std::lock_guard guard(lock_);
    counts.prints = prints_;
    counts.aborts = aborts_;
    counts.sentBeforeAbort = sentBeforeAbort_;
    counts.printsBeforeAbort = printsBeforeAbort_;
    if (seen_) {
        counts.engineVersion = engineVersion_;
        counts.engineBuild = engineBuild_;
    }
    return counts;
}

void CallTally::DocumentTaken(uint32_t lane)
{
    // Lanes count from 1; a number outside the range is ignored, which keeps the array index
    // valid.
    if (lane >= 1 && lane <= kLanes)
        sent_[lane - 1].fetch_add(1, std::memory_order_relaxed);
}

// The first status only sets the baseline. Counts of 100, 130, 5 and 9 in turn add 0, 30, 5 and 4,
// giving 39 prints.
void CallTally::StatusSeen(const PrinterStatus& status)
{
    const int32_t counts[kLanes] = {status.printCount1, status.printCount2};
    std::lock_guard guard(lock_);
    for (uint32_t i = 0; i < kLanes; ++i) {
        // A count that went down was started again (a new connection):
        // everything it shows now is new.
        if (seen_ && counts[i] >= lastPrintCount_[i])
            prints_[i] += static_cast<uint64_t>(counts[i] - lastPrintCount_[i]);
        else if (seen_ && counts[i] > 0)
            prints_[i] += static_cast<uint64_t>(counts[i]);
        lastPrintCount_[i] = counts[i];
    }
    engineVersion_ = status.engineVersion;
    engineBuild_ = status.engineBuild;
    seen_ = true;
}

void CallTally::Aborted()
{
    // Whatever was taken is settled now: printed, or dropped by the abort.
    std::lock_guard guard(lock_);
    ++aborts_;
    for (uint32_t i = 0; i < kLanes; ++i)
        sentBeforeAbort_[i] = sent_[i].load();
    printsBeforeAbort_ = prints_;
}

namespace {

// A full or busy answer means the caller may offer the same command again, so it counts neither as
// taken nor as refused.
bool AsksAgain(uint32_t result) { return result == RVAL_FULL || result == RVAL_BUSY; }

// What each operation counts on its way back; by default a refused call
// that is not a poll (polls answer "nothing now" as a matter of course).
template <JixOp op, typename R>
struct Watch {
    CallTally& tally;
    const R& result;
    template <typename... A>
    void operator()(const A&...) const
    {
        // Results that are not integers, such as pointers, have no result code to compare and are
        // left uncounted here.
        if constexpr (std::is_integral_v<R>) {
            if (!JixOperationPolls(op) && op != JixOp::MakeAddress && result != RVAL_OK && !AsksAgain(result))
                tally.Refused();
        }
    }
};

template <typename R>
void Offered(CallTally& tally, R result, const uint32_t* buffer, uint32_t lane)
{
    // A document counts once, at the command that completes it or carries it whole; other accepted
    // commands add nothing.
    if (result == RVAL_OK) {
        if (buffer != nullptr && (buffer[0] == PCMD_ENDDOC || buffer[0] == PCMD_FILEDOC))
            tally.DocumentTaken(lane);
    } else if (!AsksAgain(result)) {
        tally.Refused();
    }
}

// Without options the command is counted for lane 1, as for SendCommand, which has no lane
// argument.
uint32_t LaneOf(const LaneOptions* options) { return options != nullptr ? options->lane : 1; }

template <typename R>
struct Watch<JixOp::SendCommand, R> {
    CallTally& tally;
    const R& result;
    void operator()(const uint32_t* buffer) const { Offered(tally, result, buffer, 1); }
};

template <typename R>
struct Watch<JixOp::SendLaneCommand, R> {
    CallTally& tally;
    const R& result;
    void operator()(const uint32_t* buffer, const LaneOptions* options) const
    {
        Offered(tally, result, buffer, LaneOf(options));
    }
};

template <typename R>
struct Watch<JixOp::SendLaneFile, R> {
    CallTally& tally;
    const R& result;
    void operator()(const uint32_t* buffer, const char16_t*, uint32_t, const LaneOptions* options) const
    {
        Offered(tally, result, buffer, LaneOf(options));
    }
};

template <typename R>
struct Watch<JixOp::GetPrinterStatus, R> {
    CallTally& tally;
    const R& result;
    void operator()() const
    {
        // A null status leaves the baseline alone and is not counted as a refusal.
        if (result != nullptr)
            tally.StatusSeen(*result);
    }
};

template <typename R>
struct Watch<JixOp::Abort, R> {
    CallTally& tally;
    const R& result;
    void operator()() const { tally.Aborted(); }
};

template <JixOp op, typename R>
Watch<op, R> WatchOf(CallTally& tally, const R& result)
{
    return Watch<op, R>{tally, result};
}

// Calls through, then lets `after` look at the result (0 for no result).
template <typename Call, typename After>
auto Then(Call call, After after)
{
    using Result = decltype(call());
    if constexpr (std::is_void_v<Result>) {
        call();
        after(0u);
    } else {
        // The result is held until the watcher has looked at it, then returned unchanged.
        const Result result = call();
        after(result);
        return result;
    }
}

}  // namespace

// Args carries its own parentheses, so it first completes the inner call and then invokes the
// Watch object with the same arguments. An operation without its own specialisation falls to the
// generic Watch.
#define PROBIX_JIX_TALLY_METHOD(Result, Name, Params, Args, Use, Unanswered)                          \
    Result CallTally::Name Params                                                                      \
    {                                                                                                  \
        return Then([&] { return inner_->Name Args; },                                                 \
                    [&](const auto& result) { WatchOf<JixOp::Name>(*this, result) Args; });            \
    }
PROBIX_JIX_OPERATIONS(PROBIX_JIX_TALLY_METHOD)
#undef PROBIX_JIX_TALLY_METHOD
