#include "engine/SessionReplay.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <utility>

#include <QRegularExpression>
#include <QString>

#include "engine/EngineCodes.h"

namespace {

// Between offers to a full lane, and between disconnects of a busy engine
// (each refused disconnect is a message of the engine's).
constexpr auto kOfferPause = std::chrono::milliseconds(1);
// Within the 60 s of kOfferPatience this allows about 3000 refused disconnects, where the 1 ms
// pause would allow up to 60000.
constexpr auto kDisconnectPause = std::chrono::milliseconds(20);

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

// ---- Record fields ----------------------------------------------------------------

// What a field is to a replay: it describes the system (a difference fails
// the replay), it moves with time (fails a strict replay), or it is a
// sensor's reading (never compared).
enum class Sort { Stable, Moving, Reading };

struct Field {
    const char* name;
    size_t offset;
    size_t size;      // the whole member
    size_t element;   // 4 for 32-bit members and arrays of them, 2 for 16-bit
    bool isSigned;
    Sort sort;
};

template <typename T>
constexpr size_t ElementOf()
{
    if constexpr (std::is_array_v<T>)
        return sizeof(std::remove_extent_t<T>);
    else
        return sizeof(T);
}
template <typename T>
constexpr bool SignedOf()
{
    return std::is_signed_v<std::remove_extent_t<T>>;
}

// The bytes a layout's fields cover: the whole record, so that no
// difference goes unseen.
template <size_t N>
constexpr size_t Covered(const Field (&fields)[N])
{
    size_t bytes = 0;
    for (const Field& field : fields)
        bytes += field.size;
    return bytes;
}

struct Layout {
    const Field* fields;
    size_t count;
};
template <size_t N>
constexpr Layout LayoutOf(const Field (&fields)[N])
{
    return Layout{fields, N};
}

#define PROBIX_FIELD(Record, member, sort)                                                                      \
    Field                                                                                                       \
    {                                                                                                           \
        #member, offsetof(Record, member), sizeof(Record::member), ElementOf<decltype(Record::member)>(),      \
            SignedOf<decltype(Record::member)>(), Sort::sort                                                   \
    }

constexpr Field kPrinterStatusFields[] = {
        PROBIX_FIELD(PrinterStatus, structVersion, Stable),  PROBIX_FIELD(PrinterStatus, engineVersion, Stable),
        PROBIX_FIELD(PrinterStatus, headType, Stable),       PROBIX_FIELD(PrinterStatus, controlBits, Stable),
        PROBIX_FIELD(PrinterStatus, numPlanes, Stable),      PROBIX_FIELD(PrinterStatus, yInterlace, Stable),
        PROBIX_FIELD(PrinterStatus, pccsRequired, Stable),   PROBIX_FIELD(PrinterStatus, pccsAttached, Stable),
        PROBIX_FIELD(PrinterStatus, printerState, Moving),   PROBIX_FIELD(PrinterStatus, printSpeed, Moving),
        PROBIX_FIELD(PrinterStatus, completedDocIds, Moving), PROBIX_FIELD(PrinterStatus, completedDocCount, Moving),
        PROBIX_FIELD(PrinterStatus, pdCount1, Moving),       PROBIX_FIELD(PrinterStatus, printCount1, Moving),
        PROBIX_FIELD(PrinterStatus, reserved134, Moving),    PROBIX_FIELD(PrinterStatus, preloadDocsSent, Moving),
        PROBIX_FIELD(PrinterStatus, totalCopies, Moving),    PROBIX_FIELD(PrinterStatus, currentDocument, Moving),
        PROBIX_FIELD(PrinterStatus, copiesToGo, Moving),     PROBIX_FIELD(PrinterStatus, documentsToGo, Moving),
        PROBIX_FIELD(PrinterStatus, fifoDocsSent, Moving),   PROBIX_FIELD(PrinterStatus, headPower, Moving),
        PROBIX_FIELD(PrinterStatus, modeBits, Moving),       PROBIX_FIELD(PrinterStatus, engineBuild, Stable),
        PROBIX_FIELD(PrinterStatus, bppMask, Stable),        PROBIX_FIELD(PrinterStatus, currentBpp, Moving),
        PROBIX_FIELD(PrinterStatus, reserved168, Moving),    PROBIX_FIELD(PrinterStatus, wordsPerColumn, Stable),
        PROBIX_FIELD(PrinterStatus, pccConnected, Moving),   PROBIX_FIELD(PrinterStatus, reserved190, Moving),
        PROBIX_FIELD(PrinterStatus, dataPathMask, Stable),   PROBIX_FIELD(PrinterStatus, reserved1A4, Moving),
        PROBIX_FIELD(PrinterStatus, pdCount2, Moving),       PROBIX_FIELD(PrinterStatus, printCount2, Moving),
};
static_assert(Covered(kPrinterStatusFields) == sizeof(PrinterStatus), "every byte of the record is a field");

constexpr Field kPccStatusFields[] = {
        PROBIX_FIELD(PccStatus, structVersion, Moving),   PROBIX_FIELD(PccStatus, ioSignals, Moving),
        PROBIX_FIELD(PccStatus, statusBits, Moving),      PROBIX_FIELD(PccStatus, jobStatus, Moving),
        PROBIX_FIELD(PccStatus, fpgaVersion, Moving),     PROBIX_FIELD(PccStatus, firmwareVersion, Moving),
        PROBIX_FIELD(PccStatus, pdCount1, Moving),        PROBIX_FIELD(PccStatus, printCount1, Moving),
        PROBIX_FIELD(PccStatus, reserved20, Moving),      PROBIX_FIELD(PccStatus, statusBits2, Moving),
        PROBIX_FIELD(PccStatus, reserved30, Moving),      PROBIX_FIELD(PccStatus, pdCount2, Moving),
        PROBIX_FIELD(PccStatus, printCount2, Moving),     PROBIX_FIELD(PccStatus, reserved54, Moving),
};
static_assert(Covered(kPccStatusFields) == sizeof(PccStatus), "every byte of the record is a field");

constexpr Field kHeadStatusFields[] = {
        PROBIX_FIELD(HeadStatus, structVersion, Moving),   PROBIX_FIELD(HeadStatus, pccNumber, Moving),
        PROBIX_FIELD(HeadStatus, headNumber, Moving),      PROBIX_FIELD(HeadStatus, statusBits, Moving),
        PROBIX_FIELD(HeadStatus, preloadDataUsed, Moving), PROBIX_FIELD(HeadStatus, fifoDataUsed, Moving),
        PROBIX_FIELD(HeadStatus, temperature1, Reading),   PROBIX_FIELD(HeadStatus, temperature2, Reading),
        PROBIX_FIELD(HeadStatus, headVoltage, Reading),    PROBIX_FIELD(HeadStatus, reserved24, Moving),
        PROBIX_FIELD(HeadStatus, statusBits2, Moving),     PROBIX_FIELD(HeadStatus, temperature3, Reading),
        PROBIX_FIELD(HeadStatus, temperature4, Reading),   PROBIX_FIELD(HeadStatus, serialNumber, Moving),
        PROBIX_FIELD(HeadStatus, voltageState, Moving),    PROBIX_FIELD(HeadStatus, reserved44, Moving),
        PROBIX_FIELD(HeadStatus, waveformStateA, Moving),  PROBIX_FIELD(HeadStatus, waveformStateB, Moving),
        PROBIX_FIELD(HeadStatus, headState, Moving),       PROBIX_FIELD(HeadStatus, reserved64, Moving),
        PROBIX_FIELD(HeadStatus, cardDataLoaded, Moving),  PROBIX_FIELD(HeadStatus, reserved6C, Moving),
        PROBIX_FIELD(HeadStatus, rawVoltages, Reading),    PROBIX_FIELD(HeadStatus, reserved108, Moving),
};
static_assert(Covered(kHeadStatusFields) == sizeof(HeadStatus), "every byte of the record is a field");

constexpr Field kCardStatusFields[] = {
        PROBIX_FIELD(CardStatus, count, Moving),       PROBIX_FIELD(CardStatus, cardWords, Moving),
        PROBIX_FIELD(CardStatus, queued, Moving),      PROBIX_FIELD(CardStatus, reserved404, Moving),
        PROBIX_FIELD(CardStatus, smallestCardSize, Moving), PROBIX_FIELD(CardStatus, reserved804, Moving),
};
static_assert(Covered(kCardStatusFields) == sizeof(CardStatus), "every byte of the record is a field");

constexpr Field kPccSetupFields[] = {
        PROBIX_FIELD(PccSetup, pccNumber, Moving),         PROBIX_FIELD(PccSetup, isConnected, Moving),
        PROBIX_FIELD(PccSetup, isMaster, Moving),          PROBIX_FIELD(PccSetup, encoderMultiplier, Moving),
        PROBIX_FIELD(PccSetup, encoderDivider, Moving),    PROBIX_FIELD(PccSetup, resolutionDivider, Moving),
        PROBIX_FIELD(PccSetup, baseXResolution, Moving),   PROBIX_FIELD(PccSetup, jobXResolution, Moving),
};
static_assert(Covered(kPccSetupFields) == sizeof(PccSetup), "every byte of the record is a field");

constexpr Field kPrinterConfigFields[] = {
        PROBIX_FIELD(PrinterConfig, reserved000, Stable),  PROBIX_FIELD(PrinterConfig, bppByPlane, Stable),
        PROBIX_FIELD(PrinterConfig, reserved180, Stable),  PROBIX_FIELD(PrinterConfig, jobLaneCount, Stable),
};
static_assert(Covered(kPrinterConfigFields) == sizeof(PrinterConfig), "every byte of the record is a field");

constexpr Field kEepromBlockFields[] = {
        PROBIX_FIELD(EepromControlBlock, size, Moving),      PROBIX_FIELD(EepromControlBlock, operation, Moving),
        PROBIX_FIELD(EepromControlBlock, state, Moving),     PROBIX_FIELD(EepromControlBlock, address, Moving),
        PROBIX_FIELD(EepromControlBlock, itemCount, Moving), PROBIX_FIELD(EepromControlBlock, data, Moving),
};
static_assert(Covered(kEepromBlockFields) == sizeof(EepromControlBlock), "every byte of the record is a field");

#undef PROBIX_FIELD

int64_t ElementAt(const uint8_t* bytes, const Field& field, size_t index)
{
    const uint8_t* at = bytes + field.offset + index * field.element;
    if (field.element == 2) {
        uint16_t v;
        std::memcpy(&v, at, sizeof v);
        return field.isSigned ? int64_t{static_cast<int16_t>(v)} : int64_t{v};
    }
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return field.isSigned ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
}

// A record's layout for the replay, or null when the bytes are compared as
// bytes (a buffer of a size no record has).
std::optional<Layout> LayoutOfStatus(uint32_t type, size_t size)
{
    switch (type) {
    case STATUS_PRINTER: return size == sizeof(PrinterStatus) ? std::optional(LayoutOf(kPrinterStatusFields)) : std::nullopt;
    case STATUS_PCC: return size == sizeof(PccStatus) ? std::optional(LayoutOf(kPccStatusFields)) : std::nullopt;
    case STATUS_HEAD: return size == sizeof(HeadStatus) ? std::optional(LayoutOf(kHeadStatusFields)) : std::nullopt;
    case STATUS_CARD: return size == sizeof(CardStatus) ? std::optional(LayoutOf(kCardStatusFields)) : std::nullopt;
    case STATUS_PCC_SETUP: return size == sizeof(PccSetup) ? std::optional(LayoutOf(kPccSetupFields)) : std::nullopt;
    default: return std::nullopt;
    }
}

std::string TextDifference(const char* what, const std::optional<std::string>& then,
                           const std::optional<std::string>& now)
{
    return std::string(what) + " recorded " + (then ? "\"" + *then + "\"" : "none") + ", now " +
           (now ? "\"" + *now + "\"" : "none");
}

class Comparer {
public:
    Comparer(const RecordedCall& call, std::vector<SessionReplay::Difference>& out) : call_(call), out_(out) {}

    void Add(bool moving, std::string what) { out_.push_back({SessionReplay::Named(call_), moving, std::move(what)}); }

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
        if (call_.text == now)
            return;
        if (call_.text && now && SessionReplay::WithoutTimes(*call_.text) == SessionReplay::WithoutTimes(*now))
            return;
        Add(true, TextDifference(what, call_.text, now));
    }

    // Bytes that came back: field by field when `fields` names their
    // layout, else as bytes that move with time.
    void Bytes(const void* now, size_t size, const char* what, std::optional<Layout> layout)
    {
        if (!call_.hasOut)
            return;
        if (!call_.out || now == nullptr) {
            if (bool(call_.out) != (now != nullptr))
                Add(false, std::string(what) + (call_.out ? " came back then, not now" : " came back now, not then"));
            return;
        }
        const auto* then = call_.out->data();
        const auto* bytes = static_cast<const uint8_t*>(now);
        if (call_.out->size() != size || std::memcmp(then, bytes, size) == 0)
            return;
        if (!layout) {
            size_t differing = 0;
            for (size_t i = 0; i < size; ++i)
                differing += then[i] != bytes[i];
            Add(true, std::string(what) + " differs in " + std::to_string(differing) + " of " + std::to_string(size) +
                          " bytes");
            return;
        }
        for (const Field& field : std::span(layout->fields, layout->count)) {
            if (field.sort == Sort::Reading ||
                std::memcmp(then + field.offset, bytes + field.offset, field.size) == 0)
                continue;
            const size_t count = field.size / field.element;
            size_t first = 0;
            while (ElementAt(then, field, first) == ElementAt(bytes, field, first))
                ++first;
            std::string name = std::string(what) + " " + field.name;
            if (count > 1)
                name += "[" + std::to_string(first) + "]";
            std::string text = name + " recorded " + std::to_string(ElementAt(then, field, first)) + ", now " +
                               std::to_string(ElementAt(bytes, field, first));
            size_t others = 0;
            for (size_t i = first + 1; i < count; ++i)
                others += ElementAt(then, field, i) != ElementAt(bytes, field, i);
            if (others > 0)
                text += " (and " + std::to_string(others) + " more of " + field.name + ")";
            Add(field.sort == Sort::Moving, std::move(text));
        }
    }

private:
    const RecordedCall& call_;
    std::vector<SessionReplay::Difference>& out_;
};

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

}  // namespace

std::string SessionReplay::Named(const RecordedCall& call)
{
    std::string text = "call " + std::to_string(call.n) + " " + JixOperationName(call.op);
    if (call.hasCmd && !call.cmdName.empty())
        text += " " + call.cmdName;
    return text;
}

std::string SessionReplay::WithoutTimes(const std::string& text)
{
    static const QRegularExpression kTime(QStringLiteral("(?<!\\d)\\d{1,2}:\\d{2}:\\d{2}(?:[.,]\\d+)?(?!\\d)"));
    static const QRegularExpression kDate(
        QStringLiteral("(?<!\\d)(?:\\d{4}-\\d{2}-\\d{2}|\\d{2}[-./]\\d{2}[-./]\\d{4})(?!\\d)"));
    QString masked = QString::fromStdString(text);
    masked.replace(kTime, QStringLiteral("<time>"));
    masked.replace(kDate, QStringLiteral("<date>"));
    return masked.toStdString();
}

void SessionReplay::NoteRecordedState(const RecordedCall& call)
{
    if (call.out && call.out->size() == sizeof(PrinterStatus) &&
        (call.op == JixOp::GetPrinterStatus || (call.op == JixOp::QueryStatus && call.args[1].number == STATUS_PRINTER)))
        std::memcpy(&seenState_.emplace(), call.out->data() + offsetof(PrinterStatus, printerState), sizeof(uint32_t));
}

void SessionReplay::WaitWhileEngineWorks()
{
    const auto until = std::chrono::steady_clock::now() + kOfferPatience;
    PrinterStatus status{};
    // A status query hands out no completed document ids, so the recorded
    // printer status calls after it see what they saw.
    while (!stop_.load() && std::chrono::steady_clock::now() < until &&
           engine_.QueryStatus(0, STATUS_PRINTER, &status, sizeof status) == RVAL_OK) {
        // Coming up after the connection, starting a job, printing or
        // loading a card: work the session did not see when it let go.
        const uint32_t state = status.printerState;
        const bool working = state == PS_CONNECTED || state == PS_INIT || state == PS_STARTUP ||
                             state == PS_PRINTING || state == PS_LOADING;
        if (!working || seenState_ == state)
            return;
        std::this_thread::sleep_for(kDisconnectPause);
    }
}

void SessionReplay::Settle(std::vector<Difference>& out)
{
    // Texts that did not come back at the same place in the drain: paired
    // with those that came back elsewhere in it.
    std::vector<std::string> unplaced;
    std::vector<const Drained*> open;
    for (const Drained& d : drain_) {
        if (d.then == d.now || WithoutTimes(d.then) == WithoutTimes(d.now))
            continue;
        unplaced.push_back(WithoutTimes(d.now));
        open.push_back(&d);
    }
    for (const Drained* d : open) {
        const auto found = std::find(unplaced.begin(), unplaced.end(), WithoutTimes(d->then));
        if (found != unplaced.end())
            unplaced.erase(found);
        else
            out.push_back({d->call, true, TextDifference("the message", d->then, d->now)});
    }
    drain_.clear();
}

void SessionReplay::Finish(std::vector<Difference>& out) { Settle(out); }

void SessionReplay::Replay(const RecordedCall& call, std::vector<Difference>& out)
{
    if (!drain_.empty() && call.op != drainOp_)
        Settle(out);
    NoteRecordedState(call);
    Comparer compare(call, out);
    if (call.cut) {
        compare.Add(false, "not replayed: its buffer was not recorded whole (a damaged header)");
        return;
    }
    // Offers: again until the outcome, or as often as the sender offered.
    auto offered = [&](auto offer) {
        const auto until = std::chrono::steady_clock::now() + kOfferPatience;
        const bool gaveUp = call.ret && AsksToOfferAgain(call.op, *call.ret);
        uint64_t offers = 0;
        JixResult result = offer();
        ++offers;
        while (AsksToOfferAgain(call.op, result) && !stop_.load() && std::chrono::steady_clock::now() < until &&
               (!gaveUp || offers < call.offers)) {
            // The offers of a sender that gave up are counted: made as the
            // sender made them, one after another. Offers until an outcome
            // are bounded by time instead, and pause so as not to spin.
            if (call.op == JixOp::Disconnect)
                std::this_thread::sleep_for(kDisconnectPause);
            else if (gaveUp)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(kOfferPause);
            result = offer();
            ++offers;
        }
        compare.Result(result);
    };

    // The engine reads the buffer as recorded; an empty message still gets
    // a pointer, as it had.
    static const uint32_t kNoWords[1] = {0};
    const uint32_t* buffer = call.cmdNull ? nullptr : call.words.empty() ? kNoWords : call.words.data();
    LaneOptions options = MakeLaneOptions(call.lane.value_or(1));
    const LaneOptions* lane = call.lane ? &options : nullptr;

    switch (call.op) {
    case JixOp::Abort: engine_.Abort(); return;
    case JixOp::Disconnect:
        if (call.ret == RVAL_OK)
            WaitWhileEngineWorks();
        offered([&] { return engine_.Disconnect(); });
        return;
    case JixOp::SendCommand: offered([&] { return engine_.SendCommand(buffer); }); return;
    case JixOp::SendLaneCommand: offered([&] { return engine_.SendLaneCommand(buffer, lane); }); return;
    case JixOp::SendLaneFile: {
        const RecordedValue& pathArg = call.args[0];
        const std::u16string path = QString::fromStdString(pathArg.text).toStdU16String();
        const char16_t* pathPointer = pathArg.kind == RecordedValue::Kind::Text ? path.c_str() : nullptr;
        const auto zero = static_cast<uint32_t>(call.args[1].number);
        offered([&] { return engine_.SendLaneFile(buffer, pathPointer, zero, lane); });
        return;
    }
    case JixOp::SendMessage:
        compare.Result(engine_.SendMessage(buffer, static_cast<uint32_t>(call.words.size())));
        return;
    case JixOp::GetLogMessage:
    case JixOp::GetEngineMessage: {
        const auto size = static_cast<uint32_t>(call.args[0].number);
        std::vector<char> text(size + 1, '\0');
        const JixResult result = call.op == JixOp::GetLogMessage ? engine_.GetLogMessage(text.data(), size)
                                                                 : engine_.GetEngineMessage(text.data(), size);
        compare.Result(result);
        if (result == RVAL_OK && call.ret == RVAL_OK && size > 0) {
            drainOp_ = call.op;
            drain_.push_back({Named(call), call.text.value_or(std::string()),
                              std::string(text.data(), strnlen(text.data(), size))});
        }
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
        const auto type = static_cast<uint32_t>(call.args[1].number);
        const auto size = static_cast<uint32_t>(call.args[2].number);
        std::vector<uint8_t> bytes(size);
        const JixResult result =
            engine_.QueryStatus(static_cast<uint32_t>(call.args[0].number), type, bytes.data(), size);
        compare.Result(result);
        if (result == RVAL_OK)
            compare.Bytes(bytes.data(), size, "the status", LayoutOfStatus(type, size));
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
        if (call.in)
            std::memcpy(&block, call.in->data(), sizeof block);
        const JixResult result =
            engine_.EepromControl(static_cast<uint32_t>(call.args[0].number), call.in ? &block : nullptr);
        compare.Result(result);
        compare.Bytes(call.in ? &block : nullptr, sizeof block, "the EEPROM block", LayoutOf(kEepromBlockFields));
        return;
    }
    case JixOp::GetPrinterStatus:
        compare.Bytes(engine_.GetPrinterStatus(), sizeof(PrinterStatus), "printer status", LayoutOf(kPrinterStatusFields));
        return;
    case JixOp::GetPrinterConfig:
        compare.Bytes(engine_.GetPrinterConfig(), sizeof(PrinterConfig), "printer configuration",
                      LayoutOf(kPrinterConfigFields));
        return;
    case JixOp::GetCardStatus:
        compare.Bytes(engine_.GetCardStatus(), sizeof(CardStatus), "card status", LayoutOf(kCardStatusFields));
        return;
    case JixOp::GetHeadStatus:
        compare.Bytes(engine_.GetHeadStatus(static_cast<uint32_t>(call.args[0].number),
                                            static_cast<uint32_t>(call.args[1].number)),
                      sizeof(HeadStatus), "head status", LayoutOf(kHeadStatusFields));
        return;
    case JixOp::GetPccStatus:
        compare.Bytes(engine_.GetPccStatus(static_cast<uint32_t>(call.args[0].number)), sizeof(PccStatus),
                      "PCC status", LayoutOf(kPccStatusFields));
        return;
    default: break;
    }
    // Every other operation takes numbers and texts only.
    switch (call.op) {
#define PROBIX_REPLAY_CASE(Result, Name, Params, Args, Use, Unanswered)                                        \
    case JixOp::Name:                                                                                          \
        ReplayPlain<Result Params>(compare, call, [&](auto... a) { return engine_.Name(a...); });             \
        break;
        PROBIX_JIX_OPERATIONS(PROBIX_REPLAY_CASE)
#undef PROBIX_REPLAY_CASE
    }
}
