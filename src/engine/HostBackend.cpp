#include "engine/HostBackend.h"

#include <atomic>
#include <map>
#include <tuple>
#include <type_traits>

#include "base/LogBase.h"
#include "engine/EngineCodes.h"
#include "engine/JixMarshalling.h"
#include "engine/host/HostCallCodec.h"

namespace {

// The largest buffer a call sends (a damaged header claims more).
constexpr uint64_t kMaxWords = uint64_t{1} << 28;

// The calling thread's copies of the records it was handed, by operation
// and the call's first two numbers (PCC, head).
using RecordKey = std::tuple<uint32_t, uint32_t, uint32_t>;
thread_local std::map<RecordKey, std::unique_ptr<uint64_t[]>> t_records;

template <typename T>
T* RecordCopy(JixOp op, uint32_t a, uint32_t b)
{
    std::unique_ptr<uint64_t[]>& slot = t_records[RecordKey{static_cast<uint32_t>(op), a, b}];
    if (!slot)
        slot = std::make_unique<uint64_t[]>((sizeof(T) + 7) / 8);
    return reinterpret_cast<T*>(slot.get());
}

// A call's first three numbers (PCC, head; address, type, size).
template <typename... A>
std::tuple<uint32_t, uint32_t, uint32_t> FirstNumbers(const A&... args)
{
    uint32_t numbers[3] = {0, 0, 0};
    size_t n = 0;
    [[maybe_unused]] auto take = [&](const auto& arg) {
        if constexpr (std::is_integral_v<std::decay_t<decltype(arg)>>)
            if (n < 3)
                numbers[n++] = static_cast<uint32_t>(arg);
    };
    (take(args), ...);
    return {numbers[0], numbers[1], numbers[2]};
}

// A buffer longer than any the engine takes: refused here, before its words
// are read.
template <JixOp op, typename... A>
bool TooLong(const A&... args)
{
    const std::tuple<A...> all(args...);
    return [&]<size_t... I>(std::index_sequence<I...>) {
        [[maybe_unused]] auto check = [&]<size_t Index>(std::integral_constant<size_t, Index>) {
            using T = std::tuple_element_t<Index, std::tuple<A...>>;
            constexpr JixMarshalling::Kind kind = JixMarshalling::KindOf<op, Index, T>();
            if constexpr (kind == JixMarshalling::Kind::Command)
                return HostCallCodec::CommandWords(std::get<Index>(all)) > kMaxWords;
            else if constexpr (kind == JixMarshalling::Kind::Words)
                return std::get<Index + 1>(all) > kMaxWords;
            else
                return false;
        };
        return (check(std::integral_constant<size_t, I>{}) || ...);
    }(std::index_sequence_for<A...>{});
}

std::atomic<bool> g_tooLongReported{false};

}  // namespace

template <typename R>
struct HostBackend::Answer {
    bool answered = false;
    JixResult unanswered = RVAL_NO_DRIVER;
    R value{};
    R Value() const { return value; }
};

template <>
struct HostBackend::Answer<void> {
    bool answered = false;
    JixResult unanswered = RVAL_NO_DRIVER;
    void Value() const {}
};

std::shared_ptr<HostBackend> HostBackend::Start(Settings settings, std::string& error)
{
    std::shared_ptr<HostBackend> backend(new HostBackend(std::move(settings)));
    if (!backend->settings_.link.target.remote)
        backend->sharing_.emplace();
    backend->link_ = HostLink::Open(backend->settings_.link, error);
    if (!backend->link_)
        return nullptr;
    return backend;
}

HostBackend::~HostBackend()
{
    if (const std::shared_ptr<HostLink> link = Link())
        link->Close();
}

std::shared_ptr<HostLink> HostBackend::Link() const
{
    std::lock_guard guard(lock_);
    return link_;
}

std::shared_ptr<HostLink> HostBackend::LinkForConnect()
{
    std::lock_guard starting(startLock_);
    std::shared_ptr<HostLink> link = Link();
    if (link && !link->Ended())
        return link;
    std::string error;
    link = HostLink::Open(settings_.link, error);
    if (!link) {
        LOG("*** %s", error.c_str());
        return nullptr;
    }
    LOG("A new engine host has started");
    std::lock_guard guard(lock_);
    link_ = link;
    return link;
}

std::vector<std::string> HostBackend::MissingOperations() const
{
    const std::shared_ptr<HostLink> link = Link();
    return link ? link->MissingOperations() : std::vector<std::string>{};
}

pid_t HostBackend::HostPid() const
{
    const std::shared_ptr<HostLink> link = Link();
    return link && !link->Ended() ? link->HostPid() : -1;
}

uint64_t HostBackend::CallsSent() const
{
    const std::shared_ptr<HostLink> link = Link();
    return link ? link->CallsSent() : 0;
}

size_t HostBackend::CallsInFlight() const
{
    const std::shared_ptr<HostLink> link = Link();
    return link ? link->CallsInFlight() : 0;
}

template <JixOp op, typename... A>
std::chrono::steady_clock::duration HostBackend::Bound(const A&... args) const
{
    using namespace std::chrono;
    steady_clock::duration bound = settings_.callLimit;
    if constexpr (op == JixOp::GoHome) {
        bound = settings_.longCallLimit;
    } else if constexpr (op == JixOp::MoveStepper) {
        // The move's own time, as the engine reads the control word: steps
        // in the upper half, the rate in steps per second in bits 0-9.
        const uint32_t control = std::get<2>(std::tuple<A...>(args...));
        const uint32_t rate = control & 0x3FF;
        if (rate != 0)
            bound += duration_cast<steady_clock::duration>(duration<double>(double(control >> 16) / rate));
    }
    return bound;
}

template <JixOp op, typename R, typename... A>
HostBackend::Answer<R> HostBackend::Forward(const A&... args)
{
    Answer<R> answer;
    std::shared_ptr<HostLink> link = op == JixOp::Connect ? LinkForConnect() : Link();
    if (!link || link->Ended())
        return answer;
    if (TooLong<op>(args...)) {
        if (!g_tooLongReported.exchange(true))
            LOG("*** %s: a buffer of more than %llu words is not sent to the engine", JixOperationName(op),
                static_cast<unsigned long long>(kMaxWords));
        answer.unanswered = RVAL_CMD_TOO_BIG;
        return answer;
    }
    const std::tuple<uint32_t, uint32_t, uint32_t> numbers = FirstNumbers(args...);
    const uint32_t a = std::get<0>(numbers), b = std::get<1>(numbers), c = std::get<2>(numbers);
    // A reply, sent now or pushed, into the answer and the caller's memory.
    auto take = [&](const char* bytes, size_t size) {
        HostWire::ByteReader in(bytes, size);
        bool hasRecord = false;
        bool fits = false;
        if constexpr (std::is_pointer_v<R>) {
            using Record = std::remove_cv_t<std::remove_pointer_t<R>>;
            Record* copy = RecordCopy<Record>(op, a, b);
            fits = HostCallCodec::DecodeReply<op, R>(in, answer.value, copy, hasRecord, args...);
            answer.value = hasRecord ? copy : nullptr;
        } else if constexpr (std::is_void_v<R>) {
            int none = 0;
            fits = HostCallCodec::DecodeReply<op, R>(in, none, nullptr, hasRecord, args...);
        } else {
            fits = HostCallCodec::DecodeReply<op, R>(in, answer.value, nullptr, hasRecord, args...);
        }
        answer.answered = fits;
        return fits;
    };

    // A slow link: the polling calls are answered from what the host pushed.
    const HostLink::WatchKey key{static_cast<uint16_t>(op), a, b, c};
    HostLink::Pushed pushed = HostLink::Pushed::NotYet;
    if constexpr (JixOperationPolls(op)) {
        if (link->pushing()) {
            std::string payload;
            pushed = link->TakePushed(key, payload);
            if (pushed == HostLink::Pushed::Answer) {
                if (!take(payload.data(), payload.size())) {
                    link->Abandon(std::string("a pushed reply that does not fit ") + JixOperationName(op));
                    return Answer<R>{};
                }
                if constexpr (op == JixOp::GetPrinterStatus)
                    if (answer.value != nullptr)
                        link->HandOutCompleted(key, *const_cast<PrinterStatus*>(answer.value));
                return answer;
            }
        }
    }

    HostLink::Caller* caller = link->ThisThread();
    if (caller == nullptr)
        return answer;
    HostWire::OutFrame& frame = caller->BeginCall(op);
    HostCallCodec::EncodeArguments<op>(frame, *caller, args...);
    const bool watch = pushed == HostLink::Pushed::Unwatched;
    const std::string watched = watch ? std::string(frame.CopiedPayload()) : std::string();
    const HostLink::Outcome outcome = link->Exchange(*caller, op, Bound<op>(args...));
    if (outcome == HostLink::Outcome::Refused)
        answer.unanswered = RVAL_BADPARAM;
    if (outcome != HostLink::Outcome::Reply)
        return answer;
    if (!take(caller->reply().bytes(), caller->reply().size())) {
        link->Abandon(std::string("a reply that does not fit ") + JixOperationName(op));
        return Answer<R>{};
    }
    if (watch)
        link->Watch(key, watched, std::string_view(caller->reply().bytes(), caller->reply().size()));
    if constexpr (op == JixOp::Disconnect)
        if (link->pushing())
            link->DropWatches();
    return answer;
}

#define PROBIX_HOST_BACKEND_METHOD(Result, Name, Params, Args, Use, Unanswered) \
    Result HostBackend::Name Params                                             \
    {                                                                           \
        const Answer<Result> answer = Forward<JixOp::Name, Result> Args;        \
        if (answer.answered)                                                    \
            return answer.Value();                                              \
        [[maybe_unused]] const JixResult unanswered = answer.unanswered;        \
        JixIgnoreArguments Args;                                                \
        return Unanswered;                                                      \
    }
PROBIX_JIX_OPERATIONS(PROBIX_HOST_BACKEND_METHOD)
#undef PROBIX_HOST_BACKEND_METHOD
