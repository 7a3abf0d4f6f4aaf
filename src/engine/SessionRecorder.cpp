#include "engine/SessionRecorder.h"

#include <xxhash.h>
// On x86 the library picks the widest vector unit the processor has (the
// plain entry points stay at SSE2): pages are hashed on the print thread.
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
#include <xxh_x86dispatch.h>
#endif
#include <zlib.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstring>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>

#include "base/LogBase.h"
#include "base/OutputFailures.h"
#include "base/OutputFile.h"
#include "base/WorkerThread.h"
#include "engine/Commands.h"
#include "engine/EngineCodes.h"
#include "engine/SteadyBuffers.h"
#include "engine/TraceRecord.h"

static_assert(std::endian::native == std::endian::little, "command words are recorded as they lie in memory");

namespace {

constexpr auto kFlushInterval = std::chrono::milliseconds(100);
// The writer is woken early once this much waits...
constexpr size_t kWriteChunk = size_t{1} << 20;
// ...and callers wait for it beyond this (a stalled disk).
constexpr size_t kMaxPending = size_t{64} << 20;
// The writer thread's nice value: the lowest priority.
constexpr int kWriterNice = 19;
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

void AppendNumber(std::string& out, uint64_t value)
{
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Seconds with six decimals, as "%.6f" writes them.
void AppendSeconds(std::string& out, double seconds)
{
    char text[48];
    const auto [end, error] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 6);
    if (error == std::errc())
        out.append(text, end);
    else
        out += "0.000000";  // beyond 10^40 seconds: not a session's time
}

std::string Iso8601Now()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
}

// Calls after which a command offered before them is a different offer:
// they empty the lanes or let go of the engine.
constexpr bool EndsEverySeries(JixOp op)
{
    return op == JixOp::Abort || op == JixOp::Disconnect || op == JixOp::HaltPrintLane ||
           op == JixOp::StopPrintEngine;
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
        line.body = TraceRecord(JixOperationName(op)).Args(args...).TakeBody();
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
    void Before(const char*, uint32_t size) const { line.body = TraceRecord("JixGetLogMessage").Args(size).TakeBody(); }
    void After(const char* buffer, uint32_t size) const { AppendText(line.out, result, buffer, size); }
};

PROBIX_REC(GetEngineMessage)
    void Before(const char*, uint32_t size) const { line.body = TraceRecord("JixGetEngineMessage").Args(size).TakeBody(); }
    void After(const char* buffer, uint32_t size) const { AppendText(line.out, result, buffer, size); }
};

PROBIX_REC(SendCommand)
    void Before(const uint32_t* buffer) const
    {
        line.body = TraceRecord("JixSendCommand").TakeBody();
        AppendCommand(recorder, line.body, buffer);
    }
    void After(const uint32_t*) const {}
};

PROBIX_REC(SendLaneCommand)
    void Before(const uint32_t* buffer, const LaneOptions* options) const
    {
        line.body = TraceRecord("JixSendLaneCommand").Lane(options).TakeBody();
        AppendCommand(recorder, line.body, buffer);
    }
    void After(const uint32_t*, const LaneOptions*) const {}
};

PROBIX_REC(SendLaneFile)
    void Before(const uint32_t* buffer, const char16_t* path, uint32_t zero, const LaneOptions* options) const
    {
        line.body = TraceRecord("JixSendLaneFile").Lane(options).Args(path, zero).TakeBody();
        AppendCommand(recorder, line.body, buffer);
    }
    void After(const uint32_t*, const char16_t*, uint32_t, const LaneOptions*) const {}
};

PROBIX_REC(SendMessage)
    void Before(const uint32_t* words, uint32_t count) const
    {
        line.body = TraceRecord("JixSendMessage").TakeBody();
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
        line.body = TraceRecord("JixGetParamEx").Args(address, id).TakeBody();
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
        line.body = TraceRecord("JixUpdateWaveform").Args(a, b, "<redacted>").TakeBody();
    }
    void After(uint32_t, uint32_t, const char*) const {}
};

PROBIX_REC(QueryStatus)
    void Before(uint32_t address, uint32_t type, const void*, uint32_t size) const
    {
        line.body = TraceRecord("JixQueryStatus").Args(address, type, size).TakeBody();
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
        line.body = TraceRecord("JixGetStringEx").Args(pool, index, size, zero).TakeBody();
    }
    void After(uint32_t, uint32_t, const char* buffer, uint32_t size, uint32_t) const
    {
        AppendText(line.out, result, buffer, size);
    }
};

PROBIX_REC(EepromControl)
    void Before(uint32_t address, const EepromControlBlock* block) const
    {
        line.body = TraceRecord("JixEepromControl").Args(address).TakeBody();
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
    std::unique_ptr<OutputLock> lock = OutputLock::Take(path, error);
    if (!lock)
        return nullptr;
    std::unique_ptr<StreamFile> file = StreamFile::Open(path, error);
    if (!file)
        return nullptr;
    // The first line reaches the file before the first call: a session
    // killed at once still leaves a recording, and a file that takes
    // nothing is refused before the engine is touched.
    std::string first = "{\"format\":\"" + std::string(kFormat) + "\",\"version\":\"" + std::to_string(kMajor) + "." +
                        std::to_string(kMinor) + "\",\"program\":\"Corvane Probix " PROBIX_VERSION "\",\"started\":";
    AppendJsonString(first, Iso8601Now().c_str());
    first += ",\"engine\":";
    AppendJsonString(first, engine.c_str());
    first += "}\n";
    if (!file->Write(first)) {
        error = file->Error();
        return nullptr;
    }
    auto recorder = std::shared_ptr<SessionRecorder>(
        new SessionRecorder(std::move(inner), path, std::move(lock), std::move(file)));
    XXH3_64bits_update(recorder->digest_, first.data(), first.size());
    try {
        recorder->writer_ = std::thread(&SessionRecorder::WriteOut, recorder.get());
    } catch (const std::system_error& e) {
        error = std::string("Cannot start the recording's writer: ") + e.what();
        return nullptr;  // the destructor closes the file
    }
    return recorder;
}

SessionRecorder::SessionRecorder(std::shared_ptr<JixBackend> inner, std::string path,
                                 std::unique_ptr<OutputLock> lock, std::unique_ptr<StreamFile> file)
    : inner_(std::move(inner)),
      path_(std::move(path)),
      start_(std::chrono::steady_clock::now()),
      outputLock_(std::move(lock)),
      file_(std::move(file)),
      digest_(XXH3_createState())
{
    if (digest_ == nullptr)
        throw std::bad_alloc();
    XXH3_64bits_reset(digest_);
    pending_.reserve(kWriteChunk);
}

SessionRecorder::~SessionRecorder()
{
    Close();
    XXH3_freeState(digest_);
}

void SessionRecorder::Close()
{
    std::lock_guard closing(closeLock_);
    if (!file_)
        return;
    {
        std::lock_guard guard(lock_);
        for (auto& [thread, series] : series_)
            WriteCallLocked(series.line, series.lastResult, series.offers, threads_[thread]);
        series_.clear();
        // The writer adds the digest of everything before the end line.
        endLine_ = "{\"kind\":\"end\",\"calls\":";
        AppendNumber(endLine_, calls_);
        endLine_ += ",\"blobs\":";
        AppendNumber(endLine_, blobs_);
        endLine_ += ",\"seconds\":";
        AppendSeconds(endLine_, Seconds());
        if (const uint64_t underWay = underWay_.load(std::memory_order_relaxed); underWay > 0) {
            // Calls still inside the engine (a worker that did not stop):
            // their results never came, so they have no line.
            endLine_ += ",\"unfinished\":";
            AppendNumber(endLine_, underWay);
        }
        closing_ = true;
    }
    wake_.notify_all();
    taken_.notify_all();
    if (writer_.joinable())
        writer_.join();
    const bool failedBefore = writeFailed_;
    if (!file_->Close() && !failedBefore)
        ReportOutputFailure(path_, file_->Error());
    file_.reset();
    outputLock_.reset();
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
    if (writeFailed_ || closing_)
        return;
    const bool wasEmpty = pending_.empty();
    pending_ += text;
    // The writer sleeps while nothing waits: the first line wakes it, so
    // that no line waits longer than the flush interval.
    if (wasEmpty || pending_.size() >= kWriteChunk)
        wake_.notify_one();
}

void SessionRecorder::WaitForRoomLocked(std::unique_lock<std::mutex>& guard)
{
    taken_.wait(guard, [this] { return pending_.size() < kMaxPending || writeFailed_ || closing_; });
}

// The line after each write: the digest of the file up to it.
void SessionRecorder::AppendDigest(std::string& text, const char* lineStart)
{
    XXH3_64bits_update(digest_, text.data(), text.size());
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, static_cast<uint64_t>(XXH3_64bits_digest(digest_)));
    const size_t at = text.size();
    text += lineStart;
    text += "\"xxh3\":\"";
    text += hex;
    text += "\"}\n";
    XXH3_64bits_update(digest_, text.data() + at, text.size() - at);
}

void SessionRecorder::WriteOut()
{
    SetThreadName("ProbixRecorder");
    // The writer gives way to every other thread of the program: woken on a
    // machine whose processors the print threads and the engine keep busy,
    // it would otherwise take a processor from a lane in mid-send. Lines
    // wait in memory, and callers wait only for a disk that falls far behind.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWriterNice);
    std::string writing;
    writing.reserve(kWriteChunk);
    std::unique_lock guard(lock_);
    for (;;) {
        // Asleep while there is nothing to write; then lines gather for up
        // to the flush interval so that the disk sees few large writes.
        wake_.wait(guard, [this] { return closing_ || !pending_.empty(); });
        wake_.wait_for(guard, kFlushInterval, [this] { return closing_ || pending_.size() >= kWriteChunk; });
        const bool last = closing_;
        const bool failed = writeFailed_;
        writing.swap(pending_);
        const std::string endLine = last ? endLine_ : std::string();
        guard.unlock();
        taken_.notify_all();
        bool ok = true;
        if (!failed) {
            if (last)
                AppendDigest(writing, (endLine + ",").c_str());
            else if (!writing.empty())
                AppendDigest(writing, "{\"kind\":\"check\",");
            ok = writing.empty() || file_->Write(writing);
        }
        writing.clear();
        guard.lock();
        if (!ok && !writeFailed_) {
            writeFailed_ = true;
            pending_.clear();
            taken_.notify_all();
            // The failures' list and the log take only their own locks.
            ReportOutputFailure(path_, file_->Error());
        }
        if (last)
            return;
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
    ++calls_;
    if (writeFailed_ || closing_)
        return;
    // Straight into the writer's buffer: no line of its own on the way.
    const bool wasEmpty = pending_.empty();
    std::string& text = pending_;
    text += "{\"kind\":\"call\",\"n\":";
    AppendNumber(text, calls_);
    text += ",\"t\":";
    AppendSeconds(text, line.seconds);
    text += ",\"th\":";
    AppendNumber(text, thread);
    text += ',';
    text += line.body;
    if (offers > 1) {
        text += ",\"offers\":";
        AppendNumber(text, offers);
    }
    if (result) {
        text += ",\"ret\":";
        AppendNumber(text, *result);
    }
    text += line.out;
    text += "}\n";
    if (wasEmpty || pending_.size() >= kWriteChunk)
        wake_.notify_one();
}

uint64_t SessionRecorder::BlockOf(const void* bytes, size_t size)
{
    const XXH128_hash_t hash = XXH3_128bits(bytes, size);
    const Hash128 key{hash.low64, hash.high64, size};
    {
        std::lock_guard guard(lock_);
        if (const auto found = known_.find(key); found != known_.end())
            return found->second;
    }
    // A new block: packed outside the lock, written before any line that
    // refers to it.
    const std::string tail = EncodeBlock(bytes, size);
    std::unique_lock guard(lock_);
    WaitForRoomLocked(guard);
    if (const auto found = known_.find(key); found != known_.end())
        return found->second;
    const uint64_t id = ++blobs_;
    std::string head = "{\"kind\":\"blob\",\"id\":";
    AppendNumber(head, id);
    WriteLocked(head);
    WriteLocked(tail);
    if (known_.size() >= kMaxKnownBlocks)
        known_.clear();
    known_.emplace(key, id);
    return id;
}

void SessionRecorder::AppendBytes(std::string& out, const char* field, const void* bytes, size_t size)
{
    const uint64_t id = BlockOf(bytes, size);
    out += ",\"";
    out += field;
    out += "\":{\"blob\":";
    AppendNumber(out, id);
    out += '}';
}

void SessionRecorder::AppendWords(std::string& out, const char* name, const uint32_t* words, uint64_t count)
{
    out += ",\"cmd\":{\"name\":";
    AppendJsonString(out, name);
    out += ",\"total\":";
    AppendNumber(out, count);
    if (count > kMaxWords) {
        // Only a damaged header claims this much; the engine gets it as it is.
        out += ",\"words\":[";
        AppendNumber(out, words[0]);
        out += ',';
        AppendNumber(out, words[1]);
        out += "],\"cut\":true}";
        return;
    }
    if (count <= kInlineWords) {
        out += ",\"words\":[";
        for (uint64_t i = 0; i < count; ++i) {
            if (i != 0)
                out += ',';
            AppendNumber(out, words[i]);
        }
        out += "]}";
        return;
    }
    out += ",\"data\":{\"blob\":";
    AppendNumber(out, LongBufferBlock(words, count));
    out += "}}";
}

uint64_t SessionRecorder::LongBufferBlock(const uint32_t* words, uint64_t count)
{
    const uint64_t promise = SteadyBuffers::Current();
    const SentKey key{words, count, words[0], words[1]};
    if (promise != 0) {
        std::lock_guard guard(lock_);
        if (const auto found = sent_.find(key); found != sent_.end() && found->second.promise == promise)
            return found->second.block;
    }
    const uint64_t block = BlockOf(words, static_cast<size_t>(count * 4));
    if (promise != 0) {
        std::lock_guard guard(lock_);
        if (sent_.size() >= kMaxSentBuffers)
            sent_.clear();
        sent_[key] = Sent{block, promise};
    }
    return block;
}

void SessionRecorder::EndOtherThreadsSeries()
{
    std::lock_guard guard(lock_);
    for (auto it = series_.begin(); it != series_.end();) {
        if (it->first == std::this_thread::get_id()) {
            ++it;
            continue;
        }
        WriteCallLocked(it->second.line, it->second.lastResult, it->second.offers, threads_[it->first]);
        it = series_.erase(it);
    }
}

bool SessionRecorder::Continues(const Offer& offer)
{
    std::lock_guard guard(lock_);
    const auto mine = series_.find(std::this_thread::get_id());
    return mine != series_.end() && mine->second.offer == offer;
}

void SessionRecorder::Finish(Line line, const std::optional<Offer>& offer, std::optional<uint64_t> result, bool again)
{
    std::unique_lock guard(lock_);
    underWay_.fetch_sub(1, std::memory_order_relaxed);
    WaitForRoomLocked(guard);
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
    underWay_.fetch_add(1, std::memory_order_relaxed);
    Line line;
    line.seconds = Seconds();
    if constexpr (EndsEverySeries(op))
        EndOtherThreadsSeries();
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
        Finish(std::move(line), offer, uint64_t{result}, offer && AsksToOfferAgain(op, result));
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
