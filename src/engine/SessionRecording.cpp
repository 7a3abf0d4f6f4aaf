#include "engine/SessionRecording.h"

#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <type_traits>
#include <unordered_map>

#include <QByteArray>

#include <json/json.h>

#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/SessionRecorder.h"

namespace {

// ---- What each operation's line carries ------------------------------------------
// 'u' a 32-bit number, 'U' a 64-bit number, 's' a text or null. By default
// every parameter is recorded as it is; the operations with buffers record
// what SessionRecorder writes for them.

template <typename T>
constexpr char KindOf()
{
    // The result is a letter that Call switches on. A type not listed here gives '?', which Call
    // accepts for no JSON value, so an operation with such a parameter needs its own entry in
    // ShapeOf's first switch.
    if constexpr (std::is_same_v<T, uint32_t>)
        return 'u';
    else if constexpr (std::is_same_v<T, uint64_t>)
        return 'U';
    else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, const char16_t*>)
        return 's';
    else
        return '?';
}

// Takes an operation's signature as a function type and spells its parameters as a text, one
// letter each. A signature with the parameters (uint32_t, const char*) gives "us". Function types
// drop top-level const, so a parameter declared const uint32_t still counts as 'u'.
template <typename F>
struct Kinds;
template <typename R, typename... P>
struct Kinds<R(P...)> {
    // Static, because Shape keeps a bare pointer to it. The closing '\0' lets Call take the number
    // of arguments from the text's length.
    static constexpr char text[] = {KindOf<P>()..., '\0'};
};

// What Call demands on one operation's line: the letters of "args", and whether "lane" and "cmd"
// are read.
struct Shape {
    const char* args;  // nullptr: no "args" field
    bool lane = false;
    bool cmd = false;
};

// Gives the line layout that Call checks against. SendLaneFile's {"su", true, true}, for example,
// asks for two arguments, a text or null and then a 32-bit number, besides a lane and a command
// buffer.
Shape ShapeOf(JixOp op)
{
    // These cases have to come before the generated ones below, which would otherwise describe the
    // same operations by their plain parameter lists.
    switch (op) {
    case JixOp::GetLogMessage:
    case JixOp::GetEngineMessage: return {"u"};
    case JixOp::SendCommand: return {nullptr, false, true};
    case JixOp::SendLaneCommand: return {nullptr, true, true};
    case JixOp::SendMessage: return {nullptr, false, true};
    case JixOp::SendLaneFile: return {"su", true, true};
    case JixOp::GetParamEx: return {"uu"};
    case JixOp::UpdateWaveform: return {"uus"};
    case JixOp::QueryStatus: return {"uuu"};
    case JixOp::GetStringEx: return {"uuuu"};
    case JixOp::EepromControl: return {"u"};
    default: break;
    }
    switch (op) {
#define PROBIX_SHAPE_CASE(Result, Name, Params, Args, Use, Unanswered) \
    case JixOp::Name: return {Kinds<Result Params>::text};
        PROBIX_JIX_OPERATIONS(PROBIX_SHAPE_CASE)
#undef PROBIX_SHAPE_CASE
    }
    // An empty text is not the same as nullptr: it still demands an "args" array, with nothing in
    // it.
    return {""};
}

// Tells Call which operations may not carry a "ret": a pointer from the recorded run would mean
// nothing in another process. The answer comes from the declared result type, so a new operation
// in the list needs no change here.
bool ResultIsPointer(JixOp op)
{
    switch (op) {
#define PROBIX_POINTER_CASE(Result, Name, Params, Args, Use, Unanswered) \
    case JixOp::Name: return std::is_pointer_v<Result>;
        PROBIX_JIX_OPERATIONS(PROBIX_POINTER_CASE)
#undef PROBIX_POINTER_CASE
    }
    return false;
}

bool ResultIsVoid(JixOp op) { return op == JixOp::Abort; }

class LineError {
public:
    explicit LineError(uint64_t line) : line_(line) {}
    std::string operator()(const std::string& what) const { return "line " + std::to_string(line_) + ": " + what; }

private:
    uint64_t line_;
};

// Unpacks a zlib stream (RFC 1950) that must hold exactly `expected` bytes:
// into `out` when given, else through a small chunk that keeps nothing (a
// check). `crc` gets the bytes' CRC-32 and `head` their first eight.
bool Inflate(const QByteArray& packed, uint64_t expected, uint8_t* out, uLong& crc, uint8_t (&head)[8])
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    stream.avail_in = static_cast<uInt>(packed.size());
    std::vector<uint8_t> chunk(out != nullptr ? 0 : 65536);
    uint8_t beyond = 0;
    uint64_t produced = 0;
    crc = crc32_z(0L, nullptr, 0);
    int status = Z_OK;
    while (status == Z_OK) {
        uint8_t* at = &beyond;  // once all is there, one byte more is too much
        uInt room = 1;
        if (produced < expected) {
            const uint64_t left = expected - produced;
            at = out != nullptr ? out + produced : chunk.data();
            room = static_cast<uInt>(std::min<uint64_t>(left, out != nullptr ? (uint64_t{1} << 30) : chunk.size()));
        }
        stream.next_out = at;
        stream.avail_out = room;
        status = inflate(&stream, Z_NO_FLUSH);
        const size_t got = room - stream.avail_out;
        if (produced >= expected && got > 0) {
            status = Z_DATA_ERROR;
            break;
        }
        crc = crc32_z(crc, at, got);
        for (size_t i = 0; i < got && produced + i < sizeof head; ++i)
            head[produced + i] = at[i];
        produced += got;
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END && stream.avail_in == 0 && produced == expected;
}

std::unique_ptr<Json::CharReader> NewStrictReader()
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["allowSpecialFloats"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// Reads an unsigned integer of at most `max`. A missing field, which reads as null, a negative
// number and a text all fail. A number above `max` is still written to `out`, so callers must not
// use `out` after a false.
bool UInt(const Json::Value& v, uint64_t max, uint64_t& out)
{
    if (!v.isUInt64())
        return false;
    out = v.asUInt64();
    return out <= max;
}

// The position in the table is used as the JixOp value, so the table has to keep the order of the
// enum. Names must match exactly.
bool OperationOf(const std::string& name, JixOp& op)
{
    for (size_t i = 0; i < kJixOperationCount; ++i)
        if (name == JixOperationTable::kEntries[i].name) {
            op = static_cast<JixOp>(i);
            return true;
        }
    return false;
}

// A block's place in the text and what its check found.
struct BlockRef {
    size_t offset = 0, length = 0;  // its line, without the '\n'
    uint64_t size = 0;
    bool zlib = false;
    uint8_t head[8] = {};           // its first bytes (a command's header)
};

struct CallRef {
    size_t offset = 0, length = 0;
    uint64_t line = 0;
};

constexpr const char* kDigestField = "xxh3";

}  // namespace

// Where everything stands in the recording's text, and the blocks unpacked
// last.
class RecordingIndex {
public:
    std::string text;
    std::vector<CallRef> calls;
    std::unordered_map<uint64_t, BlockRef> blocks;

    // The whole block `id`, unpacked; null with `error` when memory lacks.
    RecordedBytes Unpacked(uint64_t id, std::string& error) const;
    // The same into `words` (a command's data), without a copy kept when it
    // is large.
    bool UnpackedWords(uint64_t id, std::vector<uint32_t>& words, std::string& error) const;
    Json::Value LineValue(size_t offset, size_t length) const;

private:
    bool UnpackInto(const BlockRef& block, uint8_t* out) const;

    // Blocks up to this size are kept for the calls after the one that
    // unpacked them (a page sent again, a status record polled again), up
    // to kCacheBytes in all.
    static constexpr uint64_t kCachedBlock = uint64_t{16} << 20;
    static constexpr uint64_t kCacheBytes = uint64_t{64} << 20;
    mutable std::unordered_map<uint64_t, RecordedBytes> cache_;
    mutable uint64_t cachedBytes_ = 0;
    mutable std::unique_ptr<Json::CharReader> reader_ = NewStrictReader();
};

Json::Value RecordingIndex::LineValue(size_t offset, size_t length) const
{
    Json::Value v;
    std::string ignored;
    reader_->parse(text.data() + offset, text.data() + offset + length, &v, &ignored);
    return v;
}

bool RecordingIndex::UnpackInto(const BlockRef& block, uint8_t* out) const
{
    const Json::Value v = LineValue(block.offset, block.length);
    const Json::String& data = v["data"].asString();
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(data.data(), qsizetype(data.size())), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    if (!block.zlib) {
        if (uint64_t(decoded.decoded.size()) != block.size)
            return false;
        if (block.size > 0)
            std::memcpy(out, decoded.decoded.constData(), block.size);
        return true;
    }
    uLong crc = 0;
    uint8_t head[8];
    return Inflate(decoded.decoded, block.size, out, crc, head);
}

RecordedBytes RecordingIndex::Unpacked(uint64_t id, std::string& error) const
{
    if (const auto cached = cache_.find(id); cached != cache_.end())
        return cached->second;
    const BlockRef& block = blocks.at(id);
    try {
        auto bytes = std::make_shared<std::vector<uint8_t>>(block.size);
        if (!UnpackInto(block, bytes->data())) {
            error = "block " + std::to_string(id) + " no longer unpacks";
            return nullptr;
        }
        if (block.size <= kCachedBlock) {
            if (cachedBytes_ + block.size > kCacheBytes) {
                cache_.clear();
                cachedBytes_ = 0;
            }
            cache_.emplace(id, bytes);
            cachedBytes_ += block.size;
        }
        return bytes;
    } catch (const std::bad_alloc&) {
        error = "its block " + std::to_string(id) + " of " + std::to_string(block.size) +
                " bytes does not fit in memory";
        return nullptr;
    }
}

bool RecordingIndex::UnpackedWords(uint64_t id, std::vector<uint32_t>& words, std::string& error) const
{
    const BlockRef& block = blocks.at(id);
    try {
        words.resize(block.size / 4);
        if (block.size <= kCachedBlock) {
            const RecordedBytes bytes = Unpacked(id, error);
            if (!bytes)
                return false;
            if (!bytes->empty())
                std::memcpy(words.data(), bytes->data(), bytes->size());
            return true;
        }
        if (!UnpackInto(block, reinterpret_cast<uint8_t*>(words.data()))) {
            error = "block " + std::to_string(id) + " no longer unpacks";
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        error = "its block " + std::to_string(id) + " of " + std::to_string(block.size) +
                " bytes does not fit in memory";
        return false;
    }
}

namespace {

// Reads the lines of a recording: checks them all (Parse), and makes one
// call again from its line when it is replayed (TakeCall).
class Parser {
public:
    explicit Parser(RecordingIndex& index) : index_(index), digest_(XXH3_createState())
    {
        if (digest_ == nullptr)
            throw std::bad_alloc();
        XXH3_64bits_reset(digest_);
    }
    ~Parser() { XXH3_freeState(digest_); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool Parse(SessionRecording& recording, std::string& error);
    // A call from its line; `unpack` fills in its buffer and blocks, else
    // only checks that they are there and fit.
    bool Call(const Json::Value& v, uint64_t line, bool unpack, RecordedCall& call, std::string& error);

private:
    bool Header(const Json::Value& v, const LineError& at, SessionRecording& recording, std::string& error);
    bool Blob(const Json::Value& v, const LineError& at, size_t offset, size_t length, std::string& error);
    // Compares the digest a check or end line carries with that of the
    // lines before it.
    bool Digest(const Json::Value& v, uint64_t line, bool required, SessionRecording& recording, std::string& error);
    bool Bytes(const Json::Value& v, const char* field, const LineError& at, bool unpack, bool& present,
               uint64_t& size, RecordedBytes& out, std::string& error);

    RecordingIndex& index_;
    XXH3_state_t* digest_;
    uint64_t lastDigestLine_ = 0;
    uint64_t callsAtLastDigest_ = 0;
};

bool Parser::Header(const Json::Value& v, const LineError& at, SessionRecording& recording, std::string& error)
{
    if (!v.isObject() || !v["format"].isString() || v["format"].asString() != SessionRecorder::kFormat) {
        error = at("not a Probix session recording (the first line names no \"format\":\"" +
                   std::string(SessionRecorder::kFormat) + "\")");
        return false;
    }
    const Json::Value& version = v["version"];
    int major = -1, minor = -1;
    char rest = 0;
    if (!version.isString() || std::sscanf(version.asCString(), "%d.%d%c", &major, &minor, &rest) != 2 || major < 0 ||
        minor < 0) {
        error = at("the recording's version is not MAJOR.MINOR");
        return false;
    }
    if (major != SessionRecorder::kMajor) {
        error = at("the recording is version " + version.asString() + "; this program reads version " +
                   std::to_string(SessionRecorder::kMajor) + ".x" +
                   (major > SessionRecorder::kMajor ? " (made by a newer Probix: replay it with that one)" : ""));
        return false;
    }
    recording.major = major;
    recording.minor = minor;
    auto text = [&](const char* key) { return v[key].isString() ? v[key].asString() : std::string(); };
    recording.program = text("program");
    recording.started = text("started");
    recording.engine = text("engine");
    return true;
}

bool Parser::Blob(const Json::Value& v, const LineError& at, size_t offset, size_t length, std::string& error)
{
    uint64_t id = 0, bytes = 0, crc = 0;
    if (!UInt(v["id"], UINT64_MAX, id) || id == 0) {
        error = at("a block without a positive \"id\"");
        return false;
    }
    if (index_.blocks.count(id) != 0) {
        error = at("block " + std::to_string(id) + " is defined twice");
        return false;
    }
    if (!UInt(v["bytes"], kMaxRecordedBlock, bytes)) {
        error = at("block " + std::to_string(id) + " claims no size or more than 1 GiB");
        return false;
    }
    if (!UInt(v["crc32"], UINT32_MAX, crc)) {
        error = at("block " + std::to_string(id) + " has no \"crc32\"");
        return false;
    }
    const std::string encoding = v["encoding"].isString() ? v["encoding"].asString() : std::string();
    if (encoding != "zlib" && encoding != "raw") {
        error = at("block " + std::to_string(id) + " has an unknown encoding");
        return false;
    }
    if (!v["data"].isString()) {
        error = at("block " + std::to_string(id) + " has no \"data\"");
        return false;
    }
    const Json::String& data = v["data"].asString();
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(data.data(), qsizetype(data.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        error = at("block " + std::to_string(id) + ": its data is not base64");
        return false;
    }
    BlockRef block;
    block.offset = offset;
    block.length = length;
    block.size = bytes;
    block.zlib = encoding == "zlib";
    uLong sum = 0;
    if (!block.zlib) {
        if (uint64_t(decoded.decoded.size()) != bytes) {
            error = at("block " + std::to_string(id) + " holds " + std::to_string(decoded.decoded.size()) +
                       " bytes, not the " + std::to_string(bytes) + " it claims");
            return false;
        }
        const auto* raw = reinterpret_cast<const uint8_t*>(decoded.decoded.constData());
        sum = crc32_z(0L, raw, static_cast<size_t>(bytes));
        std::memcpy(block.head, raw, std::min<size_t>(sizeof block.head, static_cast<size_t>(bytes)));
    } else if (!Inflate(decoded.decoded, bytes, nullptr, sum, block.head)) {
        error = at("block " + std::to_string(id) + ": its data does not unpack to the " + std::to_string(bytes) +
                   " bytes it claims");
        return false;
    }
    if (sum != crc) {
        error = at("block " + std::to_string(id) + ": its data does not match its crc32 (edited?)");
        return false;
    }
    index_.blocks.emplace(id, block);
    return true;
}

bool Parser::Bytes(const Json::Value& v, const char* field, const LineError& at, bool unpack, bool& present,
                   uint64_t& size, RecordedBytes& out, std::string& error)
{
    present = v.isMember(field);
    size = 0;
    out = nullptr;
    const Json::Value& ref = v[field];
    if (ref.isNull())
        return true;
    uint64_t id = 0;
    if (!ref.isObject() || !UInt(ref["blob"], UINT64_MAX, id)) {
        error = at(std::string("\"") + field + "\" is neither null nor a block");
        return false;
    }
    const auto found = index_.blocks.find(id);
    if (found == index_.blocks.end()) {
        error = at(std::string("\"") + field + "\" refers to block " + std::to_string(id) +
                   ", which no line before defines");
        return false;
    }
    size = found->second.size;
    if (!unpack) {
        // A placeholder that says a block is there; its bytes come when
        // the call is taken.
        static const RecordedBytes kThere = std::make_shared<const std::vector<uint8_t>>();
        out = kThere;
        return true;
    }
    out = index_.Unpacked(id, error);
    if (!out)
        error = at(error);
    return out != nullptr;
}

bool Parser::Call(const Json::Value& v, uint64_t line, bool unpack, RecordedCall& call, std::string& error)
{
    const LineError at(line);
    call.line = line;
    if (!UInt(v["n"], UINT64_MAX, call.n)) {
        error = at("a call without its number \"n\"");
        return false;
    }
    const std::string n = "call " + std::to_string(call.n);
    if (!v["t"].isNumeric() || !std::isfinite(v["t"].asDouble()) || v["t"].asDouble() < 0 ||
        v["t"].asDouble() > 1e9) {
        error = at(n + " has no time \"t\"");
        return false;
    }
    call.seconds = v["t"].asDouble();
    uint64_t thread = 0;
    if (v.isMember("th") && !UInt(v["th"], UINT32_MAX, thread)) {
        error = at(n + ": \"th\" is not a thread number");
        return false;
    }
    call.thread = static_cast<uint32_t>(thread);
    if (!v["op"].isString() || !OperationOf(v["op"].asString(), call.op)) {
        error = at(n + " names no known operation");
        return false;
    }
    const std::string what = n + " (" + JixOperationName(call.op) + ")";
    const Shape shape = ShapeOf(call.op);

    if (shape.args != nullptr) {
        const Json::Value& args = v["args"];
        const size_t count = std::char_traits<char>::length(shape.args);
        if (!args.isArray() || args.size() != count) {
            error = at(what + " needs " + std::to_string(count) + " arguments in \"args\"");
            return false;
        }
        for (Json::ArrayIndex i = 0; i < count; ++i) {
            RecordedValue value;
            const char kind = shape.args[i];
            if (kind == 's' && args[i].isString()) {
                value.kind = RecordedValue::Kind::Text;
                value.text = args[i].asString();
                if (value.text.find('\0') != std::string::npos) {
                    error = at(what + ": argument " + std::to_string(i + 1) + " holds a NUL character");
                    return false;
                }
            } else if (kind == 's' && args[i].isNull()) {
                value.kind = RecordedValue::Kind::Null;
            } else if ((kind == 'u' || kind == 'U') && UInt(args[i], kind == 'u' ? UINT32_MAX : UINT64_MAX, value.number)) {
                value.kind = RecordedValue::Kind::Number;
            } else {
                error = at(what + ": argument " + std::to_string(i + 1) + " is not " +
                           (kind == 's' ? "a text" : "a number of the operation's range"));
                return false;
            }
            call.args.push_back(std::move(value));
        }
    }
    // The sizes of out-buffers the replay will make.
    auto bufferSize = [&](size_t index) -> bool {
        if (call.args[index].number > kMaxReplayBuffer) {
            error = at(what + ": a buffer of " + std::to_string(call.args[index].number) +
                       " bytes is more than a replay gives (1 MiB)");
            return false;
        }
        return true;
    };
    if ((call.op == JixOp::GetLogMessage || call.op == JixOp::GetEngineMessage) && !bufferSize(0))
        return false;
    if ((call.op == JixOp::QueryStatus || call.op == JixOp::GetStringEx) && !bufferSize(2))
        return false;

    if (shape.lane) {
        call.hasLane = true;
        uint64_t lane = 0;
        if (v["lane"].isNull())
            call.lane.reset();
        else if (UInt(v["lane"], UINT32_MAX, lane))
            call.lane = static_cast<uint32_t>(lane);
        else {
            error = at(what + " has no \"lane\"");
            return false;
        }
    }

    if (shape.cmd) {
        call.hasCmd = true;
        const Json::Value& cmd = v["cmd"];
        if (cmd.isNull()) {
            call.cmdNull = true;
        } else {
            uint64_t total = 0;
            if (!cmd.isObject() || !cmd["name"].isString() || !UInt(cmd["total"], UINT64_MAX, total)) {
                error = at(what + ": \"cmd\" needs a name and a total");
                return false;
            }
            call.cmdName = cmd["name"].asString();
            call.cut = cmd["cut"].isBool() && cmd["cut"].asBool();
            // The words the buffer holds, and its header's second word.
            uint64_t held = 0;
            uint32_t counted = 0;
            const Json::Value& words = cmd["words"];
            if (words.isArray()) {
                if (call.cut ? words.size() != 2 : words.size() != total) {
                    error = at(what + ": \"cmd\" lists " + std::to_string(words.size()) + " words, not its total " +
                               std::to_string(total));
                    return false;
                }
                for (const Json::Value& w : words) {
                    uint64_t word = 0;
                    if (!UInt(w, UINT32_MAX, word)) {
                        error = at(what + ": a word of \"cmd\" is not a 32-bit number");
                        return false;
                    }
                    call.words.push_back(static_cast<uint32_t>(word));
                }
                held = call.words.size();
                counted = held >= 2 ? call.words[1] : 0;
            } else if (!call.cut && cmd.isMember("data")) {
                const Json::Value& ref = cmd["data"];
                uint64_t id = 0;
                const auto found =
                    ref.isObject() && UInt(ref["blob"], UINT64_MAX, id) ? index_.blocks.find(id) : index_.blocks.end();
                if (found == index_.blocks.end()) {
                    error = at(what + ": \"cmd\" refers to no block that a line before defines");
                    return false;
                }
                if (total > kMaxRecordedBlock / 4 || found->second.size != total * 4) {
                    error = at(what + ": the block of \"cmd\" does not hold its " + std::to_string(total) + " words");
                    return false;
                }
                held = total;
                std::memcpy(&counted, found->second.head + 4, sizeof counted);
                if (unpack && !index_.UnpackedWords(id, call.words, error)) {
                    error = at(error);
                    return false;
                }
            } else {
                error = at(what + ": \"cmd\" has neither words nor data");
                return false;
            }
            // A command buffer's length is in its header: the engine reads
            // that many words, so they must all be there.
            if (!call.cut && call.op != JixOp::SendMessage && (held < 2 || uint64_t{counted} + 2 != held)) {
                error = at(what + ": the command's header does not match its " + std::to_string(held) + " words");
                return false;
            }
            if (call.op == JixOp::SendMessage && held > UINT32_MAX) {
                error = at(what + ": too many message words");
                return false;
            }
        }
    }

    const bool integerResult = !ResultIsVoid(call.op) && !ResultIsPointer(call.op);
    if (v.isMember("ret")) {
        uint64_t ret = 0;
        if (!integerResult || !UInt(v["ret"], UINT32_MAX, ret)) {
            error = at(what + ": \"ret\" is not a result of the operation");
            return false;
        }
        call.ret = ret;
    } else if (integerResult) {
        // The recorder writes every integer result: a line without it was
        // edited or damaged, and comparing nothing would pass.
        error = at(what + " has no result \"ret\" (the line is damaged or edited)");
        return false;
    }
    if (v.isMember("offers") && (!UInt(v["offers"], UINT64_MAX, call.offers) || call.offers == 0)) {
        error = at(what + ": \"offers\" is not a count");
        return false;
    }

    uint64_t size = 0;
    if (!Bytes(v, "out", at, unpack, call.hasOut, size, call.out, error))
        return false;
    // What must have come back, as the recorder writes it.
    const bool outExpected = ResultIsPointer(call.op) || (call.op == JixOp::QueryStatus && call.ret == RVAL_OK);
    if (outExpected && !call.hasOut) {
        error = at(what + " has no \"out\", what came back (the line is damaged or edited)");
        return false;
    }
    if (call.out) {
        uint64_t expected = RecordSizeOf(call.op);
        if (call.op == JixOp::QueryStatus)
            expected = call.args[2].number;
        else if (call.op == JixOp::EepromControl)
            expected = sizeof(EepromControlBlock);
        if (size != expected || expected == 0) {
            error = at(what + ": \"out\" holds " + std::to_string(size) + " bytes, not the " +
                       std::to_string(expected) + " the operation hands back");
            return false;
        }
    }
    if (call.op == JixOp::EepromControl) {
        if (!Bytes(v, "in", at, unpack, call.hasIn, size, call.in, error))
            return false;
        if (!call.hasIn || (call.in != nullptr) != call.hasOut) {
            error = at(what + ": the control block passed in or handed back is missing (the line is damaged or "
                              "edited)");
            return false;
        }
        if (call.in && size != sizeof(EepromControlBlock)) {
            error = at(what + ": \"in\" is not an EEPROM control block");
            return false;
        }
    }
    if (v.isMember("text")) {
        if (!v["text"].isString()) {
            error = at(what + ": \"text\" is not a text");
            return false;
        }
        call.text = v["text"].asString();
    }
    if (v.isMember("value")) {
        uint64_t value = 0;
        if (!UInt(v["value"], UINT64_MAX, value)) {
            error = at(what + ": \"value\" is not a number");
            return false;
        }
        call.value = value;
    }
    return true;
}

bool Parser::Digest(const Json::Value& v, uint64_t line, bool required, SessionRecording& recording,
                    std::string& error)
{
    const LineError at(line);
    const Json::Value& field = v[kDigestField];
    if (field.isNull() && !required)
        return true;
    if (!field.isString()) {
        error = at("the line carries no digest \"" + std::string(kDigestField) + "\" of the lines before it (edited?)");
        return false;
    }
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016" PRIx64, static_cast<uint64_t>(XXH3_64bits_digest(digest_)));
    if (field.asString() != digest) {
        error = at("the lines from line " + std::to_string(lastDigestLine_ + 1) + " to line " +
                   std::to_string(line - 1) +
                   " do not match the digest this line carries: a line was edited, added or removed");
        return false;
    }
    lastDigestLine_ = line;
    callsAtLastDigest_ = index_.calls.size();
    recording.checkedThrough = line;
    return true;
}

bool Parser::Parse(SessionRecording& recording, std::string& error)
{
    const std::unique_ptr<Json::CharReader> reader = NewStrictReader();
    const std::string& text = index_.text;
    uint64_t line = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        ++line;
        const LineError at(line);
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            // A kill or a full disk cut the last write: the whole lines
            // before it are the recording.
            if (line == 1) {
                error = at("the first line is cut off: not a whole recording");
                return false;
            }
            if (recording.ended) {
                error = at("a line after the end line");
                return false;
            }
            recording.cut = true;
            --line;
            break;
        }
        const size_t length = end - pos;
        const size_t offset = pos;
        pos = end + 1;
        if (recording.ended) {
            error = at("a line after the end line");
            return false;
        }
        Json::Value v;
        std::string parseError;
        if (!reader->parse(text.data() + offset, text.data() + end, &v, &parseError) || !v.isObject()) {
            const size_t firstBreak = parseError.find('\n');
            error = at("not a JSON object" +
                       (parseError.empty() ? std::string() : ": " + parseError.substr(0, firstBreak)) +
                       " (the recording is damaged or edited)");
            return false;
        }
        if (line == 1) {
            if (!Header(v, at, recording, error))
                return false;
            XXH3_64bits_update(digest_, text.data() + offset, length + 1);
            continue;
        }
        if (!v["kind"].isString()) {
            error = at("a line without its \"kind\"");
            return false;
        }
        const std::string kind = v["kind"].asString();
        if (kind == "blob") {
            if (!Blob(v, at, offset, length, error))
                return false;
        } else if (kind == "call") {
            RecordedCall call;
            if (!Call(v, line, false, call, error))
                return false;
            const uint64_t expected = index_.calls.size() + 1;
            if (call.n != expected) {
                error = at("call number " + std::to_string(call.n) + " where " + std::to_string(expected) +
                           " comes next (a line is missing or edited)");
                return false;
            }
            index_.calls.push_back(CallRef{offset, length, line});
        } else if (kind == "check") {
            if (!Digest(v, line, true, recording, error))
                return false;
        } else if (kind == "end") {
            uint64_t calls = 0;
            if (!UInt(v["calls"], UINT64_MAX, calls) || calls != index_.calls.size()) {
                error = at("the end line counts " +
                           (v["calls"].isUInt64() ? std::to_string(v["calls"].asUInt64()) : std::string("no")) +
                           " calls, but the recording holds " + std::to_string(index_.calls.size()) +
                           " (lines are missing or edited)");
                return false;
            }
            if (v.isMember("unfinished") && !UInt(v["unfinished"], UINT64_MAX, recording.unfinished)) {
                error = at("the end line's \"unfinished\" is not a count");
                return false;
            }
            // From version 1.1 on the end line carries the digest.
            if (!Digest(v, line, recording.minor >= 1, recording, error))
                return false;
            recording.ended = true;
        } else {
            ++recording.skippedLines;  // a kind of a later minor version
        }
        XXH3_64bits_update(digest_, text.data() + offset, length + 1);
    }
    if (line == 0) {
        error = "line 1: the recording is empty";
        return false;
    }
    recording.lines = line;
    if (index_.calls.empty()) {
        // Nothing compared is not a pass.
        error = LineError(line)("the recording holds no engine calls: there is nothing to replay");
        return false;
    }
    recording.uncheckedCalls = index_.calls.size() - callsAtLastDigest_;
    return true;
}

}  // namespace

// The size of the record that a status or configuration call fills in. 0 means the operation has
// no fixed record, and Call uses that as its default size for "out".
size_t RecordSizeOf(JixOp op)
{
    switch (op) {
    case JixOp::GetCardStatus: return sizeof(CardStatus);
    case JixOp::GetHeadStatus: return sizeof(HeadStatus);
    case JixOp::GetPccStatus: return sizeof(PccStatus);
    case JixOp::GetPrinterStatus: return sizeof(PrinterStatus);
    case JixOp::GetPrinterConfig: return sizeof(PrinterConfig);
    default: return 0;
    }
}

size_t SessionRecording::CallCount() const { return index ? index->calls.size() : 0; }

bool SessionRecording::Call(size_t at, RecordedCall& call, std::string& error) const
{
    call = RecordedCall{};
    const CallRef& ref = index->calls.at(at);
    Parser parser(*index);
    return parser.Call(index->LineValue(ref.offset, ref.length), ref.line, true, call, error);
}

namespace {

std::optional<SessionRecording> ParseText(std::string text, std::string& error)
{
    SessionRecording recording;
    recording.index = std::make_shared<RecordingIndex>();
    recording.index->text = std::move(text);
    Parser parser(*recording.index);
    if (!parser.Parse(recording, error))
        return std::nullopt;
    return recording;
}

}  // namespace

std::optional<SessionRecording> ParseSessionRecording(std::string_view text, std::string& error)
{
    try {
        return ParseText(std::string(text), error);
    } catch (const std::bad_alloc&) {
        error = "line 1: the recording does not fit in memory";
        return std::nullopt;
    }
}

std::optional<SessionRecording> ReadSessionRecording(const std::string& path, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open the recording " + path;
        return std::nullopt;
    }
    try {
        std::string text;
        char chunk[1 << 16];
        while (file.read(chunk, sizeof chunk) || file.gcount() > 0)
            text.append(chunk, static_cast<size_t>(file.gcount()));
        if (file.bad()) {
            error = "cannot read the recording " + path;
            return std::nullopt;
        }
        return ParseText(std::move(text), error);
    } catch (const std::bad_alloc&) {
        error = "the recording " + path + " does not fit in memory";
        return std::nullopt;
    }
}
