/*
 * Makes one recorded call on an engine and turns each mismatch with the recorded answer into a
 * Difference. Replay first handles, in a hand-written switch, the operations that need buffers,
 * records, out-pointers or repeated offers. The others reach a second switch generated from
 * PROBIX_JIX_OPERATIONS, where templates convert the recorded arguments to the types in the
 * operation's signature. A Comparer, built anew for each call, does all the appending to the
 * caller's list. Nothing is remembered here between calls, so state that one call leaves for the
 * next lives in the engine.
 */
#include "engine/SessionReplay.h"

#include <cstring>
#include <thread>
#include <type_traits>
#include <utility>

#include <QString>

#include "engine/EngineCodes.h"

namespace {

// Between offers to a full lane, and between disconnects of a busy engine
// (each refused disconnect is a message of the engine's).
constexpr auto kOfferPause = std::chrono::milliseconds(1);
// Within the 60 s of kOfferPatience this allows about 3000 refused disconnects, where the 1 ms
// pause would allow up to 60000.
constexpr auto kDisconnectPause = std::chrono::milliseconds(20);

std::string Named(const RecordedCall& call)
{
    std::string text = "call " + std::to_string(call.n) + " " + JixOperationName(call.op);
    if (call.hasCmd && !call.cmdName.empty())
        text += " " + call.cmdName;
    return text;
}

// The number is printed whole, but the name is looked up from its low 32 bits.
std::string Res(uint64_t value)
{
    return "res:" + std::to_string(value) + " (" + ResultName(static_cast<uint32_t>(value)) + ")";
}

// Results that are result codes (not a busy word or an address).
bool IsResultCode(JixOp op) { return op != JixOp::IsBusy && op != JixOp::MakeAddress; }

// Polls whose result moves with time: busy or not, a message or none.
bool ResultMoves(JixOp op)
{
    return op == JixOp::IsBusy || op == JixOp::GetLogMessage || op == JixOp::GetEngineMessage;
}

// Holds references only, so the recorded call and the list must outlive it; Replay keeps it as a
// local.
class Comparer {
public:
    Comparer(const RecordedCall& call, std::vector<SessionReplay::Difference>& out) : call_(call), out_(out) {}

    void Add(bool moving, const std::string& what) { out_.push_back({moving, Named(call_) + ": " + what}); }

    void Result(uint64_t now)
    {
        // A call recorded without a result has nothing to compare with.
        if (!call_.ret || *call_.ret == now)
            return;
        const bool codes = IsResultCode(call_.op);
        Add(ResultMoves(call_.op), "recorded " + (codes ? Res(*call_.ret) : std::to_string(*call_.ret)) + ", now " +
                                       (codes ? Res(now) : std::to_string(now)));
    }

    void Text(const std::optional<std::string>& now, const char* what)
    {
        // Optionals are compared, so a recording without a text differs even from an empty one
        // now.
        if (call_.text != now)
            Add(true, std::string(what) + " recorded " + (call_.text ? "\"" + *call_.text + "\"" : "none") +
                          ", now " + (now ? "\"" + *now + "\"" : "none"));
    }

    // Bytes that came back; `stable` compares the fields that describe the
    // system.
    template <typename Stable>
    void Bytes(const void* now, size_t size, const char* what, Stable stable)
    {
        if (!call_.hasOut)
            return;
        // Two nulls agree. A record on one side only is a fixed difference, because whether a
        // record exists does not count as moving.
        if (!call_.out || now == nullptr) {
            if (bool(call_.out) != (now != nullptr))
                Add(false, std::string(what) + (call_.out ? " came back then, not now" : " came back now, not then"));
            return;
        }
        // The size test has to come first: memcmp reads `size` bytes from both sides and would run
        // past a shorter recorded block. Blocks of unequal size are not compared.
        if (call_.out->size() != size || std::memcmp(call_.out->data(), now, size) == 0)
            return;
        // True means that `stable` has already added its own differences, so the byte count below
        // is left out. For a printer status where both headType and printSpeed changed, only
        // headType is listed.
        if (stable(call_.out->data(), static_cast<const uint8_t*>(now)))
            return;
        size_t differing = 0;
        for (size_t i = 0; i < size; ++i)
            differing += call_.out->data()[i] != static_cast<const uint8_t*>(now)[i];
        Add(true, std::string(what) + " differs in " + std::to_string(differing) + " of " + std::to_string(size) +
                      " bytes");
    }
    void Bytes(const void* now, size_t size, const char* what)
    {
        // With no fixed fields to look at, a difference in content ends up as a moving one.
        Bytes(now, size, what, [](const uint8_t*, const uint8_t*) { return false; });
    }

private:
    const RecordedCall& call_;
    std::vector<SessionReplay::Difference>& out_;
};

// The printer status fields that describe the system; false when they
// match (a difference is added for each that does not).
bool StableStatusDiffers(Comparer& compare, const uint8_t* thenBytes, const uint8_t* nowBytes)
{
    // Copied into locals because byte pointers promise no alignment for the struct. Both must
    // point to a full record of 448 bytes; Bytes has matched the recorded size before it calls
    // this.
    PrinterStatus then{}, now{};
    std::memcpy(&then, thenBytes, sizeof then);
    std::memcpy(&now, nowBytes, sizeof now);
    bool differs = false;
    // int64_t holds signed and unsigned 32-bit fields alike without changing them: -1 stays -1,
    // and a mask of 0x80000000 prints as 2147483648.
    auto field = [&](const char* name, int64_t a, int64_t b) {
        if (a != b) {
            compare.Add(false, std::string("printer status ") + name + " recorded " + std::to_string(a) + ", now " +
                                   std::to_string(b));
            differs = true;
        }
    };
    field("structVersion", then.structVersion, now.structVersion);
    field("engineVersion", then.engineVersion, now.engineVersion);
    field("engineBuild", then.engineBuild, now.engineBuild);
    field("headType", then.headType, now.headType);
    field("controlBits", then.controlBits, now.controlBits);
    field("numPlanes", then.numPlanes, now.numPlanes);
    field("yInterlace", then.yInterlace, now.yInterlace);
    field("pccsRequired", then.pccsRequired, now.pccsRequired);
    field("pccsAttached", then.pccsAttached, now.pccsAttached);
    field("bppMask", then.bppMask, now.bppMask);
    field("wordsPerColumn", then.wordsPerColumn, now.wordsPerColumn);
    field("dataPathMask", then.dataPathMask, now.dataPathMask);
    return differs;
}

// ---- Arguments as the operation takes them ------------------------------------

template <typename T>
T ArgAs(const RecordedValue& value)
{
    // The pointer leads into the recorded value and is valid only as long as that is. A null
    // argument stays a null pointer and does not become an empty text.
    if constexpr (std::is_same_v<T, const char*>)
        return value.kind == RecordedValue::Kind::Text ? value.text.c_str() : nullptr;
    else
        return static_cast<T>(value.number);
}

template <typename F>
struct Caller;
// Takes a function type apart to learn the parameter types. The call must have at least as many
// recorded arguments as there are parameters, since the indexing is unchecked.
template <typename R, typename... P>
struct Caller<R(P...)> {
    template <typename Fn, size_t... I>
    static R Call(const RecordedCall& call, Fn fn, std::index_sequence<I...>)
    {
        // For R(uint32_t, const char*) this expands to fn(ArgAs<uint32_t>(args[0]), ArgAs<const
        // char*>(args[1])).
        return fn(ArgAs<P>(call.args[I])...);
    }
    template <typename Fn>
    static R Call(const RecordedCall& call, Fn fn)
    {
        return Call(call, fn, std::index_sequence_for<P...>{});
    }
};

// An operation that takes numbers and texts only and returns a number.
template <typename F>
struct Plain : std::false_type {};
// The fold over an empty parameter list is true, so an operation without arguments counts as plain
// if it returns an integer.
template <typename R, typename... P>
struct Plain<R(P...)>
    : std::bool_constant<std::is_integral_v<R> &&
                         ((std::is_same_v<P, uint32_t> || std::is_same_v<P, uint64_t> ||
                           std::is_same_v<P, const char*>) && ...)> {};

// Does nothing for a signature that is not plain, and the `if constexpr` keeps its pointer
// conversions from being compiled at all. An operation with such a signature therefore needs its
// own case in the first switch of Replay, or it is passed over without a message.
template <typename F, typename Fn>
void ReplayPlain(Comparer& compare, const RecordedCall& call, Fn fn)
{
    if constexpr (Plain<F>::value)
        compare.Result(Caller<F>::Call(call, fn));
}

// Asked of recorded and new results alike. RVAL_FULL from a disconnect, or RVAL_BUSY from a send,
// is a final outcome.
bool AsksAgain(JixOp op, uint64_t result)
{
    return op == JixOp::Disconnect ? result == RVAL_BUSY : result == RVAL_FULL;
}

}  // namespace

void SessionReplay::Replay(const RecordedCall& call, std::vector<Difference>& out)
{
    Comparer compare(call, out);
    // The send calls take a pointer without a length, so the two words kept cannot stand in for
    // the whole buffer.
    if (call.cut) {
        compare.Add(false, "not replayed: its buffer was not recorded whole (a damaged header)");
        return;
    }
    // Offers: again until the outcome, or as often as the sender offered.
    auto offered = [&](auto offer) {
        const auto until = std::chrono::steady_clock::now() + kOfferPatience;
        // Chooses how the loop ends. Recorded as RVAL_FULL after 3 offers, the call is offered at
        // most 3 times, with no time limit; with another recorded outcome, or none, the clock
        // decides. The first offer is made even when stop_ is already set, and stop_ is looked at
        // only between offers.
        const bool gaveUp = call.ret && AsksAgain(call.op, *call.ret);
        uint64_t offers = 0;
        JixResult result = offer();
        ++offers;
        while (AsksAgain(call.op, result) && !stop_.load() &&
               (gaveUp ? offers < call.offers : std::chrono::steady_clock::now() < until)) {
            std::this_thread::sleep_for(call.op == JixOp::Disconnect ? kDisconnectPause : kOfferPause);
            result = offer();
            ++offers;
        }
        // Only the last answer is compared; the number of offers it took is not.
        compare.Result(result);
    };

    // SendMessage gets a mutable pointer to this copy, so the recording itself stays untouched.
    std::vector<uint32_t> words = call.words;
    const uint32_t* buffer = call.cmdNull ? nullptr : words.data();
    // The 1 is only a filler: without a recorded lane the pointer below is null and these options
    // are not used.
    LaneOptions options = MakeLaneOptions(call.lane.value_or(1));
    const LaneOptions* lane = call.lane ? &options : nullptr;

    switch (call.op) {
    case JixOp::Abort: engine_.Abort(); return;
    case JixOp::Disconnect: offered([&] { return engine_.Disconnect(); }); return;
    case JixOp::SendCommand: offered([&] { return engine_.SendCommand(buffer); }); return;
    case JixOp::SendLaneCommand: offered([&] { return engine_.SendLaneCommand(buffer, lane); }); return;
    case JixOp::SendLaneFile: {
        const RecordedValue& pathArg = call.args[0];
        // The converted path is a local outside the lambda, so its pointer stays valid through all
        // repeated offers.
        const std::u16string path = QString::fromStdString(pathArg.text).toStdU16String();
        const char16_t* pathPointer = pathArg.kind == RecordedValue::Kind::Text ? path.c_str() : nullptr;
        const auto zero = static_cast<uint32_t>(call.args[1].number);
        offered([&] { return engine_.SendLaneFile(buffer, pathPointer, zero, lane); });
        return;
    }
    case JixOp::SendMessage:
        compare.Result(engine_.SendMessage(call.cmdNull ? nullptr : words.data(), static_cast<uint32_t>(words.size())));
        return;
    case JixOp::GetLogMessage:
    case JixOp::GetEngineMessage: {
        const auto size = static_cast<uint32_t>(call.args[0].number);
        // The extra byte leaves a terminator behind the `size` bytes the engine is told of, and
        // gives it a real buffer even when size is 0.
        std::vector<char> text(size + 1, '\0');
        const JixResult result = call.op == JixOp::GetLogMessage ? engine_.GetLogMessage(text.data(), size)
                                                                 : engine_.GetEngineMessage(text.data(), size);
        compare.Result(result);
        // Texts are compared only if both calls succeeded; otherwise Result has already reported
        // the mismatch. strnlen stops at size, so a text that fills the buffer without a
        // terminator is still read correctly.
        if (result == RVAL_OK && call.ret == RVAL_OK && size > 0)
            compare.Text(std::string(text.data(), strnlen(text.data(), size)), "the message");
        return;
    }
    case JixOp::GetParamEx: {
        uint64_t value = 0;
        const JixResult result = engine_.GetParamEx(static_cast<uint32_t>(call.args[0].number),
                                                    static_cast<uint32_t>(call.args[1].number), &value);
        compare.Result(result);
        if (result == RVAL_OK && call.value && *call.value != value)
            compare.Add(true, "value recorded " + std::to_string(*call.value) + ", now " + std::to_string(value));
        return;
    }
    case JixOp::UpdateWaveform:
        // The access string is never recorded: the call cannot be made again.
        compare.Add(true, "not replayed: the access string is not recorded");
        return;
    case JixOp::QueryStatus: {
        const auto size = static_cast<uint32_t>(call.args[2].number);
        // Starts zeroed, so bytes the engine does not write compare as zero.
        std::vector<uint8_t> bytes(size);
        const JixResult result = engine_.QueryStatus(static_cast<uint32_t>(call.args[0].number),
                                                     static_cast<uint32_t>(call.args[1].number), bytes.data(), size);
        compare.Result(result);
        if (result == RVAL_OK)
            compare.Bytes(bytes.data(), size, "the status");
        return;
    }
    case JixOp::GetStringEx: {
        const auto size = static_cast<uint32_t>(call.args[2].number);
        std::vector<char> text(size + 1, '\0');
        const JixResult result =
            engine_.GetStringEx(static_cast<uint32_t>(call.args[0].number), static_cast<uint32_t>(call.args[1].number),
                                text.data(), size, static_cast<uint32_t>(call.args[3].number));
        compare.Result(result);
        if (result == RVAL_OK && call.ret == RVAL_OK && size > 0)
            compare.Text(std::string(text.data(), strnlen(text.data(), size)), "the string");
        return;
    }
    case JixOp::EepromControl: {
        EepromControlBlock block{};
        // The recorded block must hold at least 148 bytes, the size copied here.
        if (call.in)
            std::memcpy(&block, call.in->data(), sizeof block);
        const JixResult result =
            engine_.EepromControl(static_cast<uint32_t>(call.args[0].number), call.in ? &block : nullptr);
        compare.Result(result);
        // The engine answers in the block it was given, so the comparison must follow the call.
        // Unlike the status query, it is made whatever the result code.
        compare.Bytes(call.in ? &block : nullptr, sizeof block, "the EEPROM block");
        return;
    }
    case JixOp::GetPrinterStatus: {
        const PrinterStatus* status = engine_.GetPrinterStatus();
        // If only printSpeed went from 100 to 101, no fixed field differs and the outcome is a
        // moving "differs in 1 of 448 bytes".
        compare.Bytes(status, sizeof(PrinterStatus), "the printer status", [&](const uint8_t* then, const uint8_t* now) {
            return StableStatusDiffers(compare, then, now);
        });
        return;
    }
    case JixOp::GetPrinterConfig: {
        const PrinterConfig* config = engine_.GetPrinterConfig();
        // Any differing byte counts as fixed here; returning true keeps Bytes from adding a moving
        // difference as well.
        compare.Bytes(config, sizeof(PrinterConfig), "the printer configuration",
                      [&](const uint8_t*, const uint8_t*) {
                          compare.Add(false, "the printer configuration differs");
                          return true;
                      });
        return;
    }
    case JixOp::GetCardStatus: compare.Bytes(engine_.GetCardStatus(), sizeof(CardStatus), "the card status"); return;
    case JixOp::GetHeadStatus:
        compare.Bytes(engine_.GetHeadStatus(static_cast<uint32_t>(call.args[0].number),
                                            static_cast<uint32_t>(call.args[1].number)),
                      sizeof(HeadStatus), "the head status");
        return;
    case JixOp::GetPccStatus:
        compare.Bytes(engine_.GetPccStatus(static_cast<uint32_t>(call.args[0].number)), sizeof(PccStatus),
                      "the PCC status");
        return;
    default: break;
    }
    // Every other operation takes numbers and texts only.
    switch (call.op) {
// Params brings its own parentheses, so `Result Params` forms the function type that Caller takes
// apart. Operations handled above get a case here too, but have returned before reaching it.
#define PROBIX_REPLAY_CASE(Result, Name, Params, Args, Use, Unanswered)                                        \
    case JixOp::Name:                                                                                          \
        ReplayPlain<Result Params>(compare, call, [&](auto... a) { return engine_.Name(a...); });             \
        break;
        PROBIX_JIX_OPERATIONS(PROBIX_REPLAY_CASE)
#undef PROBIX_REPLAY_CASE
    }
}
