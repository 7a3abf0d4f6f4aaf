#include "engine/SessionRecorder.h"

#include <xxhash.h>
#include <zlib.h>

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QDateTime>

#include "base/LogBase.h"
#include "engine/Commands.h"
#include "engine/EngineCodes.h"
#include "engine/TraceRecord.h"

static_assert(std::endian::native == std::endian::little, "command words are recorded as they lie in memory");

namespace {

constexpr auto kFlushInterval = std::chrono::milliseconds(100);
constexpr size_t kFileBuffer = size_t{1} << 20;
// Blocks remembered by content; beyond it the memory starts afresh (a
// block seen again is then written again, which costs only space).
constexpr size_t kMaxKnownBlocks = size_t{1} << 20;
// Long buffers remembered by address.
constexpr size_t kMaxSentBuffers = 4096;

// A block's line after its id: zlib when that is smaller, else the bytes as
// they are.
std::string EncodeBlock(const void* bytes, size_t size)
{
    const auto* data = static_cast<const Bytef*>(bytes);
    std::vector<Bytef> packed(compressBound(static_cast<uLong>(size)));
    uLongf packedSize = static_cast<uLongf>(packed.size());
    const bool compressed =
        size > 0 && compress2(packed.data(), &packedSize, data, static_cast<uLong>(size), Z_BEST_SPEED) == Z_OK &&
        packedSize < size;
    const QByteArray base64 =
        compressed ? QByteArray::fromRawData(reinterpret_cast<const char*>(packed.data()), qsizetype(packedSize)).toBase64()
                   : QByteArray::fromRawData(static_cast<const char*>(bytes), qsizetype(size)).toBase64();
    std::string line = ",\"bytes\":" + std::to_string(size) +
                       ",\"crc32\":" + std::to_string(crc32_z(0L, data, size)) + ",\"encoding\":\"" +
                       (compressed ? "zlib" : "raw") + "\",\"data\":\"";
    line.append(base64.constData(), static_cast<size_t>(base64.size()));
    line += "\"}\n";
    return line;
}

std::string Iso8601Now()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
}

bool AsksAgain(JixOp op, uint64_t result)
{
    return op == JixOp::Disconnect ? result == RVAL_BUSY : result == RVAL_FULL;
}

// ---- What each operation records -----------------------------------------------
// Before the call: the arguments (into the line's body). After it: what came
// back besides the result (into the line's out). By default every argument
// is a scalar or a text, and a record pointer's record is kept whole.

template <JixOp op, typename R>
struct Rec {
    SessionRecorder& recorder;
    SessionRecorder::Line& line;
    const R& result;

    template <typename... A>
    void Before(const A&... args) const
    {
        line.body = TraceRecord(JixOperationName(op)).Args(args...).body();
    }
    template <typename... A>
    void After(const A&...) const
    {
        if constexpr (std::is_pointer_v<R>) {
            if (result == nullptr)
                line.out += ",\"out\":null";
            else
                recorder.AppendBytes(line.out, "out", result, sizeof(*result));
        }
    }
};

template <typename R>
void AppendText(std::string& out, const R& result, const char* buffer, uint32_t size)
{
    if (result != RVAL_OK || buffer == nullptr || size == 0)
        return;
    out += ",\"text\":";
    AppendJsonString(out, std::string(buffer, strnlen(buffer, size)).c_str());
}

void AppendCommand(SessionRecorder& recorder, std::string& body, const uint32_t* buffer)
{
    if (buffer == nullptr) {
        body += ",\"cmd\":null";
        return;
    }
    const char* name = CommandName(buffer[0]);
    recorder.AppendWords(body, name != nullptr ? name : "unknown", buffer, uint64_t{buffer[1]} + 2);
}

#define PROBIX_REC(Op) \
    template <typename R> \
    struct Rec<JixOp::Op, R> { \
        SessionRecorder& recorder; \
        SessionRecorder::Line& line; \
        const R& result;

PROBIX_REC(GetLogMessage)
    void Before(const char*, uint32_t size) const { line.body = TraceRecord("JixGetLogMessage").Args(size).body(); }
    void After(const char* buffer, uint32_t size) const { AppendText(line.out, result, buffer, size); }
};

PROBIX_REC(GetEngineMessage)
    void Before(const char*, uint32_t size) const { line.body = TraceRecord("JixGetEngineMessage").Args(size).body(); }
    void After(const char* buffer, uint32_t size) const { AppendText(line.out, result, buffer, size); }
};

PROBIX_REC(SendCommand)
    void Before(const uint32_t* buffer) const
    {
        line.body = TraceRecord("JixSendCommand").body();
        AppendCommand(recorder, line.body, buffer);
    }
    void After(const uint32_t*) const {}
};

PROBIX_REC(SendLaneCommand)
    void Before(const uint32_t* buffer, const LaneOptions* options) const
    {
        line.body = TraceRecord("JixSendLaneCommand").Lane(options).body();
        AppendCommand(recorder, line.body, buffer);
    }
    void After(const uint32_t*, const LaneOptions*) const {}
};

PROBIX_REC(SendLaneFile)
    void Before(const uint32_t* buffer, const char16_t* path, uint32_t zero, const LaneOptions* options) const
    {
        line.body = TraceRecord("JixSendLaneFile").Lane(options).Args(path, zero).body();
        AppendCommand(recorder, line.body, buffer);
    }
    void After(const uint32_t*, const char16_t*, uint32_t, const LaneOptions*) const {}
};

PROBIX_REC(SendMessage)
    void Before(const uint32_t* words, uint32_t count) const
    {
        line.body = TraceRecord("JixSendMessage").body();
        if (words == nullptr && count != 0)
            line.body += ",\"cmd\":null";
        else
            recorder.AppendWords(line.body, "message", words, count);
    }
    void After(const uint32_t*, uint32_t) const {}
};

PROBIX_REC(GetParamEx)
    void Before(uint32_t address, uint32_t id, const uint64_t*) const
    {
        line.body = TraceRecord("JixGetParamEx").Args(address, id).body();
    }
    void After(uint32_t, uint32_t, const uint64_t* value) const
    {
        if (result == RVAL_OK && value != nullptr)
            line.out += ",\"value\":" + std::to_string(*value);
    }
};

// The access string is a secret of the library: a recording travels.
PROBIX_REC(UpdateWaveform)
    void Before(uint32_t a, uint32_t b, const char*) const
    {
        line.body = TraceRecord("JixUpdateWaveform").Args(a, b, "<redacted>").body();
    }
    void After(uint32_t, uint32_t, const char*) const {}
};

PROBIX_REC(QueryStatus)
    void Before(uint32_t address, uint32_t type, const void*, uint32_t size) const
    {
        line.body = TraceRecord("JixQueryStatus").Args(address, type, size).body();
    }
    void After(uint32_t, uint32_t, const void* buffer, uint32_t size) const
    {
        if (result == RVAL_OK && buffer != nullptr)
            recorder.AppendBytes(line.out, "out", buffer, size);
    }
};

PROBIX_REC(GetStringEx)
    void Before(uint32_t pool, uint32_t index, const char*, uint32_t size, uint32_t zero) const
    {
        line.body = TraceRecord("JixGetStringEx").Args(pool, index, size, zero).body();
    }
    void After(uint32_t, uint32_t, const char* buffer, uint32_t size, uint32_t) const
    {
        AppendText(line.out, result, buffer, size);
    }
};

PROBIX_REC(EepromControl)
    void Before(uint32_t address, const EepromControlBlock* block) const
    {
        line.body = TraceRecord("JixEepromControl").Args(address).body();
        if (block == nullptr)
            line.body += ",\"in\":null";
        else
            recorder.AppendBytes(line.body, "in", block, sizeof(*block));
    }
    void After(uint32_t, const EepromControlBlock* block) const
    {
        if (block != nullptr)
            recorder.AppendBytes(line.out, "out", block, sizeof(*block));
    }
};

#undef PROBIX_REC

template <JixOp op, typename R>
Rec<op, R> RecOf(SessionRecorder& recorder, SessionRecorder::Line& line, const R& result)
{
    return Rec<op, R>{recorder, line, result};
}

// ---- Which calls are offers -----------------------------------------------------

template <JixOp op>
struct OfferOf {
    template <typename... A>
    std::optional<SessionRecorder::Offer> operator()(const A&...) const
    {
        if constexpr (op == JixOp::Disconnect)
            return SessionRecorder::Offer{op};
        else
            return std::nullopt;
    }
};

SessionRecorder::Offer CommandOffer(JixOp op, const uint32_t* buffer, const char16_t* path, const LaneOptions* options)
{
    SessionRecorder::Offer offer;
    offer.op = op;
    offer.buffer = buffer;
    if (buffer != nullptr) {
        offer.word0 = buffer[0];
        offer.word1 = buffer[1];
    }
    offer.path = path;
    offer.lane = options != nullptr ? options->lane : 0;
    return offer;
}

template <>
struct OfferOf<JixOp::SendCommand> {
    std::optional<SessionRecorder::Offer> operator()(const uint32_t* buffer) const
    {
        return CommandOffer(JixOp::SendCommand, buffer, nullptr, nullptr);
    }
};

template <>
struct OfferOf<JixOp::SendLaneCommand> {
    std::optional<SessionRecorder::Offer> operator()(const uint32_t* buffer, const LaneOptions* options) const
    {
        return CommandOffer(JixOp::SendLaneCommand, buffer, nullptr, options);
    }
};

template <>
struct OfferOf<JixOp::SendLaneFile> {
    std::optional<SessionRecorder::Offer> operator()(const uint32_t* buffer, const char16_t* path, uint32_t,
                                                     const LaneOptions* options) const
    {
        return CommandOffer(JixOp::SendLaneFile, buffer, path, options);
    }
};

}  // namespace

std::shared_ptr<SessionRecorder> SessionRecorder::Open(std::shared_ptr<JixBackend> inner, const std::string& path,
                                                       const std::string& engine, std::string& error)
{
    if (!inner) {
        error = "No engine to record";
        return nullptr;
    }
    if (path.empty()) {
        error = "No recording file given";
        return nullptr;
    }
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr) {
        error = "Cannot open the recording file \"" + path + "\": " + std::strerror(errno);
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IOFBF, kFileBuffer);
    auto recorder = std::shared_ptr<SessionRecorder>(new SessionRecorder(std::move(inner), path, file));
    std::string first = "{\"format\":\"" + std::string(kFormat) + "\",\"version\":\"" + std::to_string(kMajor) + "." +
                        std::to_string(kMinor) + "\",\"program\":\"Corvane Probix " PROBIX_VERSION "\",\"started\":";
    AppendJsonString(first, Iso8601Now().c_str());
    first += ",\"engine\":";
    AppendJsonString(first, engine.c_str());
    first += "}\n";
    {
        std::lock_guard guard(recorder->lock_);
        recorder->WriteLocked(first);
    }
    return recorder;
}

SessionRecorder::SessionRecorder(std::shared_ptr<JixBackend> inner, std::string path, std::FILE* file)
    : inner_(std::move(inner)),
      path_(std::move(path)),
      start_(std::chrono::steady_clock::now()),
      file_(file),
      lastFlush_(start_)
{
}

SessionRecorder::~SessionRecorder() { Close(); }

void SessionRecorder::Close()
{
    std::lock_guard guard(lock_);
    if (file_ == nullptr)
        return;
    for (auto& [thread, series] : series_)
        WriteCallLocked(series.line, series.lastResult, series.offers, threads_[thread]);
    series_.clear();
    char end[128];
    std::snprintf(end, sizeof end, "{\"kind\":\"end\",\"calls\":%" PRIu64 ",\"blobs\":%" PRIu64 ",\"seconds\":%.6f}\n",
                  calls_, blobs_, Seconds());
    WriteLocked(end);
    if (std::fclose(file_) != 0 && !writeFailed_)
        LOG("*** Writing the recording %s failed: %s", path_.c_str(), std::strerror(errno));
    file_ = nullptr;
}

uint64_t SessionRecorder::RecordedCalls() const
{
    std::lock_guard guard(lock_);
    return calls_;
}

double SessionRecorder::Seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void SessionRecorder::WriteLocked(const std::string& text)
{
    if (writeFailed_ || file_ == nullptr)
        return;
    bool ok = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
    const auto now = std::chrono::steady_clock::now();
    if (ok && now - lastFlush_ >= kFlushInterval) {
        ok = std::fflush(file_) == 0;
        lastFlush_ = now;
    }
    if (!ok) {
        writeFailed_ = true;
        // The log facility takes only its own locks, never this one.
        LOG("*** Writing the recording %s failed: %s", path_.c_str(), std::strerror(errno));
    }
}

uint32_t SessionRecorder::ThreadNumberLocked()
{
    const auto [it, added] = threads_.try_emplace(std::this_thread::get_id(), 0);
    if (added)
        it->second = static_cast<uint32_t>(threads_.size());
    return it->second;
}

void SessionRecorder::WriteCallLocked(const Line& line, std::optional<uint64_t> result, uint64_t offers,
                                      uint32_t thread)
{
    char head[96];
    std::snprintf(head, sizeof head, "{\"kind\":\"call\",\"n\":%" PRIu64 ",\"t\":%.6f,\"th\":%u,", ++calls_,
                  line.seconds, thread);
    std::string text = head;
    text += line.body;
    if (offers > 1)
        text += ",\"offers\":" + std::to_string(offers);
    if (result)
        text += ",\"ret\":" + std::to_string(*result);
    text += line.out;
    text += "}\n";
    WriteLocked(text);
}

uint64_t SessionRecorder::BlockFor(const Hash128& key, const void* bytes, size_t size)
{
    {
        std::lock_guard guard(lock_);
        if (const auto found = known_.find(key); found != known_.end())
            return found->second;
    }
    // A new block: packed outside the lock, written before any line that
    // refers to it.
    const std::string tail = EncodeBlock(bytes, size);
    std::lock_guard guard(lock_);
    if (const auto found = known_.find(key); found != known_.end())
        return found->second;
    const uint64_t id = ++blobs_;
    WriteLocked("{\"kind\":\"blob\",\"id\":" + std::to_string(id) + tail);
    if (known_.size() >= kMaxKnownBlocks)
        known_.clear();
    known_.emplace(key, id);
    return id;
}

void SessionRecorder::AppendBytes(std::string& out, const char* field, const void* bytes, size_t size)
{
    const XXH128_hash_t hash = XXH3_128bits(bytes, size);
    const uint64_t id = BlockFor(Hash128{hash.low64, hash.high64, size}, bytes, size);
    out += ",\"";
    out += field;
    out += "\":{\"blob\":" + std::to_string(id) + "}";
}

void SessionRecorder::AppendWords(std::string& out, const char* name, const uint32_t* words, uint64_t count)
{
    out += ",\"cmd\":{\"name\":";
    AppendJsonString(out, name);
    out += ",\"total\":" + std::to_string(count);
    if (count > kMaxWords) {
        // Only a damaged header claims this much; the engine gets it as it is.
        out += ",\"words\":[" + std::to_string(words[0]) + "," + std::to_string(words[1]) + "],\"cut\":true}";
        return;
    }
    if (count <= kInlineWords) {
        out += ",\"words\":[";
        for (uint64_t i = 0; i < count; ++i) {
            if (i != 0)
                out += ',';
            out += std::to_string(words[i]);
        }
        out += "]}";
        return;
    }
    out += ",\"data\":{\"blob\":" + std::to_string(LongBufferBlock(words, count)) + "}}";
}

uint64_t SessionRecorder::LongBufferBlock(const uint32_t* words, uint64_t count)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(words);
    const auto size = static_cast<size_t>(count * 4);
    auto slice = [&](uint32_t i) {
        const size_t from = size * i / kSlices, to = size * (i + 1) / kSlices;
        return XXH3_64bits(bytes + from, to - from);
    };
    const SentKey key{words, count, words[0], words[1]};
    {
        std::unique_lock guard(lock_);
        if (const auto found = sent_.find(key); found != sent_.end()) {
            const uint32_t i = found->second.next;
            const uint64_t expected = found->second.slices[i];
            const uint64_t block = found->second.block;
            guard.unlock();
            if (slice(i) == expected) {
                guard.lock();
                if (const auto again = sent_.find(key); again != sent_.end())
                    again->second.next = (i + 1) % kSlices;
                return block;
            }
        }
    }
    Sent sent;
    for (uint32_t i = 0; i < kSlices; ++i)
        sent.slices[i] = slice(i);
    const XXH128_hash_t hash = XXH3_128bits(sent.slices.data(), sizeof sent.slices);
    sent.block = BlockFor(Hash128{hash.low64, hash.high64, size}, bytes, size);
    std::lock_guard guard(lock_);
    if (sent_.size() >= kMaxSentBuffers)
        sent_.clear();
    sent_[key] = sent;
    return sent.block;
}

bool SessionRecorder::Continues(const Offer& offer)
{
    std::lock_guard guard(lock_);
    const auto mine = series_.find(std::this_thread::get_id());
    return mine != series_.end() && mine->second.offer == offer;
}

void SessionRecorder::Finish(Line line, const std::optional<Offer>& offer, std::optional<uint64_t> result, bool again)
{
    std::lock_guard guard(lock_);
    const uint32_t thread = ThreadNumberLocked();
    const auto mine = series_.find(std::this_thread::get_id());
    const bool continues = mine != series_.end() && offer && mine->second.offer == *offer;
    if (continues) {
        Series& series = mine->second;
        ++series.offers;
        series.lastResult = result.value_or(0);
        if (again)
            return;
        WriteCallLocked(series.line, result, series.offers, thread);
        series_.erase(mine);
        return;
    }
    if (mine != series_.end()) {
        // The thread gave up its series and does something else.
        WriteCallLocked(mine->second.line, mine->second.lastResult, mine->second.offers, thread);
        series_.erase(mine);
    }
    if (again) {
        series_[std::this_thread::get_id()] = Series{*offer, std::move(line), 1, result.value_or(0)};
        return;
    }
    WriteCallLocked(line, result, 1, thread);
}

template <JixOp op, typename Call, typename Before, typename After>
auto SessionRecorder::Recorded(const std::optional<Offer>& offer, Call call, Before before, After after)
{
    using Result = decltype(call());
    Line line;
    line.seconds = Seconds();
    // An offer the thread's series already describes is not read again.
    if (!(offer && Continues(*offer)))
        before(line);
    if constexpr (std::is_void_v<Result>) {
        call();
        after(line, 0u);
        Finish(std::move(line), offer, std::nullopt, false);
    } else if constexpr (std::is_pointer_v<Result>) {
        const Result result = call();
        after(line, result);
        Finish(std::move(line), offer, std::nullopt, false);
        return result;
    } else {
        const Result result = call();
        after(line, result);
        Finish(std::move(line), offer, uint64_t{result}, offer && AsksAgain(op, result));
        return result;
    }
}

#define PROBIX_JIX_RECORDED_METHOD(Result, Name, Params, Args, Use, Unanswered)                          \
    Result SessionRecorder::Name Params                                                                   \
    {                                                                                                     \
        return Recorded<JixOp::Name>(                                                                     \
            OfferOf<JixOp::Name>{} Args, [&] { return inner_->Name Args; },                               \
            [&](Line& line) { RecOf<JixOp::Name>(*this, line, 0u).Before Args; },                         \
            [&](Line& line, const auto& result) { RecOf<JixOp::Name>(*this, line, result).After Args; }); \
    }
PROBIX_JIX_OPERATIONS(PROBIX_JIX_RECORDED_METHOD)
#undef PROBIX_JIX_RECORDED_METHOD
