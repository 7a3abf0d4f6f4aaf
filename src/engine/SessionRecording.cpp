/*
 * Turns the text of a session recording back into a SessionRecording that a replay can run,
 * refusing input that contradicts itself. ReadSessionRecording loads a file and hands its text to
 * ParseSessionRecording, which gives it to a new Parser. Parse walks the lines once, in order: the
 * first must be the header, and later ones go by their "kind" to Blob, Call or the end-line check.
 * Blob stores unpacked blocks by id, and Call looks them up through Bytes, so a block has to stand
 * before the calls that use it. The first error ends the parse with a message naming the line, and
 * no partial recording is returned.
 */
#include "engine/SessionRecording.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <type_traits>

#include <QByteArray>

#include <json/json.h>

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

// Unpacks a zlib stream into `out` and succeeds when it gives exactly `expected` bytes. On failure
// `out` may hold part of the content, so the caller must discard it.
bool Inflate(const QByteArray& packed, uint64_t expected, std::vector<uint8_t>& out)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    stream.avail_in = static_cast<uInt>(packed.size());
    out.clear();
    uint8_t chunk[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        // With 100000 bytes expected, the first full chunk brings 65536 and the second may bring
        // 34464 at most. One byte more ends the loop before it is stored, so a small block that
        // unpacks to a huge one costs at most one extra chunk.
        const size_t produced = sizeof chunk - stream.avail_out;
        // More than the block claims: stop before holding it.
        if (out.size() + produced > expected) {
            status = Z_DATA_ERROR;
            break;
        }
        out.insert(out.end(), chunk, chunk + produced);
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break;  // the stream ends early
    }
    inflateEnd(&stream);
    // All three are needed: the stream reached its own end, no bytes follow it, and the size is
    // the claimed one. A stream that stops early fails the first even if enough bytes came out.
    return status == Z_STREAM_END && stream.avail_in == 0 && out.size() == expected;
}

// Holds the state of one parse: the recording as it grows and the blocks seen so far. Parse moves
// the recording out at the end, so a Parser serves for one text.
class Parser {
public:
    std::optional<SessionRecording> Parse(std::string_view text, std::string& error);

private:
    bool Header(const Json::Value& v, const LineError& at, std::string& error);
    bool Blob(const Json::Value& v, const LineError& at, std::string& error);
    bool Call(const Json::Value& v, uint64_t line, const LineError& at, std::string& error);
    bool Bytes(const Json::Value& v, const char* field, const LineError& at, RecordedBytes& out, std::string& error);

    SessionRecording recording_;
    // Unpacked content by block id. Calls that name the same block share it, so a document sent
    // many times is held once.
    std::map<uint64_t, RecordedBytes> blobs_;
};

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

bool Parser::Header(const Json::Value& v, const LineError& at, std::string& error)
{
    if (!v.isObject() || !v["format"].isString() || v["format"].asString() != SessionRecorder::kFormat) {
        error = at("not a Probix session recording (the first line names no \"format\":\"" +
                   std::string(SessionRecorder::kFormat) + "\")");
        return false;
    }
    const Json::Value& version = v["version"];
    int major = -1, minor = -1;
    char rest = 0;
    // The trailing %c catches anything after the minor number: "1.0" fills two fields and passes,
    // "1.0b" fills three and is refused, and "1" fills one.
    if (!version.isString() || std::sscanf(version.asCString(), "%d.%d%c", &major, &minor, &rest) != 2 || major < 0 ||
        minor < 0) {
        error = at("the recording's version is not MAJOR.MINOR");
        return false;
    }
    // Only the major version has to match. A higher minor one is read too, and Parse then counts
    // line kinds it does not know instead of failing.
    if (major != SessionRecorder::kMajor) {
        error = at("the recording is version " + version.asString() + "; this program reads version " +
                   std::to_string(SessionRecorder::kMajor) + ".x" +
                   (major > SessionRecorder::kMajor ? " (made by a newer Probix: replay it with that one)" : ""));
        return false;
    }
    recording_.major = major;
    recording_.minor = minor;
    // A missing or non-text entry becomes an empty text. These three fields describe the
    // recording, so their absence does not stop it from being read.
    auto text = [&](const char* key) { return v[key].isString() ? v[key].asString() : std::string(); };
    recording_.program = text("program");
    recording_.started = text("started");
    recording_.engine = text("engine");
    return true;
}

// Checks, decodes and stores one block. The claimed size is limited before anything is unpacked,
// because Inflate uses it as its bound, and the block enters blobs_ only after its checksum
// matches.
bool Parser::Blob(const Json::Value& v, const LineError& at, std::string& error)
{
    uint64_t id = 0, bytes = 0, crc = 0;
    // Id 0 is refused here, so a reference to block 0 can never be resolved in Bytes.
    if (!UInt(v["id"], UINT64_MAX, id) || id == 0) {
        error = at("a block without a positive \"id\"");
        return false;
    }
    // A second definition could change what later calls refer to, so an id may be used once even
    // if the content is the same.
    if (blobs_.count(id) != 0) {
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
    // fromRawData does not copy the text but points into it, so `data` has to live until the
    // decoding is done. Binding the returned string to a const reference keeps it alive to the end
    // of the function.
    const Json::String& data = v["data"].asString();
    // With this option a character outside base64 makes the decoding fail. The default would skip
    // it and yield altered bytes.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(data.data(), qsizetype(data.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        error = at("block " + std::to_string(id) + ": its data is not base64");
        return false;
    }
    auto content = std::make_shared<std::vector<uint8_t>>();
    if (encoding == "raw") {
        if (uint64_t(decoded.decoded.size()) != bytes) {
            error = at("block " + std::to_string(id) + " holds " + std::to_string(decoded.decoded.size()) +
                       " bytes, not the " + std::to_string(bytes) + " it claims");
            return false;
        }
        content->assign(decoded.decoded.begin(), decoded.decoded.end());
    } else if (!Inflate(decoded.decoded, bytes, *content)) {
        error = at("block " + std::to_string(id) + ": its data does not unpack to the " + std::to_string(bytes) +
                   " bytes it claims");
        return false;
    }
    // The checksum covers the unpacked content, so it is compared after decoding, the same way for
    // both encodings.
    if (crc32_z(0L, content->data(), content->size()) != crc) {
        error = at("block " + std::to_string(id) + ": its data does not match its crc32 (edited?)");
        return false;
    }
    blobs_.emplace(id, std::move(content));
    return true;
}

// Resolves a {"blob": id} reference to the stored content. Null succeeds with an empty `out`, so
// callers that need the bytes must test for that themselves, as Call does for the "data" of a
// command.
bool Parser::Bytes(const Json::Value& v, const char* field, const LineError& at, RecordedBytes& out,
                   std::string& error)
{
    const Json::Value& ref = v[field];
    if (ref.isNull()) {
        out = nullptr;
        return true;
    }
    uint64_t id = 0;
    if (!ref.isObject() || !UInt(ref["blob"], UINT64_MAX, id)) {
        error = at(std::string("\"") + field + "\" is neither null nor a block");
        return false;
    }
    const auto found = blobs_.find(id);
    if (found == blobs_.end()) {
        error = at(std::string("\"") + field + "\" refers to block " + std::to_string(id) + ", which no line before defines");
        return false;
    }
    out = found->second;
    return true;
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

// Checks one call line and appends it to the recording. The steps build on each other: the
// operation decides the shape, the shape decides which arguments are read, and the later size
// checks index those arguments. The call is stored at the very end, so a refused line leaves
// nothing behind.
bool Parser::Call(const Json::Value& v, uint64_t line, const LineError& at, std::string& error)
{
    RecordedCall call;
    call.line = line;
    // Calls are numbered from 1 without gaps: with three calls stored, the next line must say 4.
    // This finds a removed, repeated or swapped call at the place where it happens.
    const uint64_t expected = recording_.calls.size() + 1;
    if (!UInt(v["n"], UINT64_MAX, call.n) || call.n != expected) {
        error = at("call number " + (v["n"].isUInt64() ? std::to_string(v["n"].asUInt64()) : std::string("missing")) +
                   " where " + std::to_string(expected) + " comes next (a line is missing or edited)");
        return false;
    }
    const std::string n = "call " + std::to_string(call.n);
    // The limits keep out negative and infinite times and anything beyond 1e9 seconds, so a replay
    // can compute with the value.
    if (!v["t"].isNumeric() || !std::isfinite(v["t"].asDouble()) || v["t"].asDouble() < 0 ||
        v["t"].asDouble() > 1e9) {
        error = at(n + " has no time \"t\"");
        return false;
    }
    call.seconds = v["t"].asDouble();
    uint64_t thread = 0;
    // "th" may be left out, and the call then belongs to thread 0.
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
                // JSON can carry a NUL inside a text, but the operations take these arguments as
                // NUL-terminated strings and would see only the part before it.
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
        // The index is valid because the argument loop has already matched the count and the kinds
        // of the shape. Checking here refuses an oversized buffer before a replay starts.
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
        // Null is a legal lane, kept as an empty value with hasLane set. It stays distinct from
        // lane 0.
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
            const Json::Value& words = cmd["words"];
            if (words.isArray()) {
                // A cut buffer lists just its first two words, whatever its total says. Otherwise
                // the list has to be complete: a total of 10 needs 10 words.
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
            } else if (!call.cut && cmd.isMember("data")) {
                RecordedBytes data;
                if (!Bytes(cmd, "data", at, data, error))
                    return false;
                if (!data || data->size() != total * 4) {
                    error = at(what + ": the block of \"cmd\" does not hold its " + std::to_string(total) + " words");
                    return false;
                }
                call.words.resize(total);
                // The block holds the words as they lay in memory, so they are taken over in this
                // machine's byte order without conversion.
                std::memcpy(call.words.data(), data->data(), data->size());
            } else {
                error = at(what + ": \"cmd\" has neither words nor data");
                return false;
            }
            // A command buffer's length is in its header: the engine reads
            // that many words, so they must all be there.
            if (!call.cut && call.op != JixOp::SendMessage &&
                (call.words.size() < 2 || uint64_t{call.words[1]} + 2 != call.words.size())) {
                error = at(what + ": the command's header does not match its " + std::to_string(call.words.size()) +
                           " words");
                return false;
            }
            if (call.op == JixOp::SendMessage && call.words.size() > UINT32_MAX) {
                error = at(what + ": too many message words");
                return false;
            }
        }
    }

    // A line without "ret" leaves the result unset, which is the only form accepted for operations
    // that return nothing or a pointer.
    if (v.isMember("ret")) {
        uint64_t ret = 0;
        if (ResultIsVoid(call.op) || ResultIsPointer(call.op) || !UInt(v["ret"], UINT32_MAX, ret)) {
            error = at(what + ": \"ret\" is not a result of the operation");
            return false;
        }
        call.ret = ret;
    }
    if (v.isMember("offers") && (!UInt(v["offers"], UINT64_MAX, call.offers) || call.offers == 0)) {
        error = at(what + ": \"offers\" is not a count");
        return false;
    }

    const size_t recordSize = RecordSizeOf(call.op);
    if (v.isMember("out")) {
        call.hasOut = true;
        if (!Bytes(v, "out", at, call.out, error))
            return false;
        // For an operation without a record this is 0, so its "out" can only be null or an empty
        // block. QueryStatus hands back as many bytes as its third argument asked for.
        size_t size = recordSize;
        if (call.op == JixOp::QueryStatus)
            size = call.args[2].number;
        else if (call.op == JixOp::EepromControl)
            size = sizeof(EepromControlBlock);
        // The sizes come from this program's own structures, so a recording made with a different
        // record layout is refused here. A null "out" passes without a size check.
        if (call.out && call.out->size() != size) {
            error = at(what + ": \"out\" holds " + std::to_string(call.out->size()) + " bytes, not the " +
                       std::to_string(size) + " the operation hands back");
            return false;
        }
    }
    if (v.isMember("in")) {
        call.hasIn = true;
        if (!Bytes(v, "in", at, call.in, error))
            return false;
        if (call.in && call.in->size() != sizeof(EepromControlBlock)) {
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
    recording_.calls.push_back(std::move(call));
    return true;
}

// Reads the text line by line. The end line is not required: a recording that stops after a
// complete line is still returned, without `ended` being set, so the caller can tell the two
// apart.
std::optional<SessionRecording> Parser::Parse(std::string_view text, std::string& error)
{
    Json::CharReaderBuilder builder;
    // Strict mode refuses comments, duplicate keys and anything after the object. With duplicate
    // keys allowed, one of two values would be dropped without notice.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["allowSpecialFloats"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());

    uint64_t line = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        ++line;
        const LineError at(line);
        const size_t end = text.find('\n', pos);
        // Each line, the last included, must end with a line break. Without one there is no
        // telling whether the line was written in full.
        if (end == std::string_view::npos) {
            error = at("the line is cut off (the recording is truncated)");
            return std::nullopt;
        }
        const std::string_view content = text.substr(pos, end - pos);
        pos = end + 1;
        if (recording_.ended) {
            error = at("a line after the end line");
            return std::nullopt;
        }
        Json::Value v;
        std::string parseError;
        if (!reader->parse(content.data(), content.data() + content.size(), &v, &parseError) || !v.isObject()) {
            // The JSON reader's message can span several lines. Only the first is kept, so that
            // the error stays on one line.
            const size_t firstBreak = parseError.find('\n');
            error = at("not a JSON object" +
                       (parseError.empty() ? std::string() : ": " + parseError.substr(0, firstBreak)) +
                       " (the recording is truncated or edited)");
            return std::nullopt;
        }
        if (line == 1) {
            if (!Header(v, at, error))
                return std::nullopt;
            continue;
        }
        if (!v["kind"].isString()) {
            error = at("a line without its \"kind\"");
            return std::nullopt;
        }
        const std::string kind = v["kind"].asString();
        if (kind == "blob") {
            if (!Blob(v, at, error))
                return std::nullopt;
        } else if (kind == "call") {
            if (!Call(v, line, at, error))
                return std::nullopt;
        } else if (kind == "end") {
            uint64_t calls = 0;
            // The numbering in Call cannot notice calls missing at the very end. This count can:
            // an end line saying 12 after 10 calls is refused.
            if (!UInt(v["calls"], UINT64_MAX, calls) || calls != recording_.calls.size()) {
                error = at("the end line counts " +
                           (v["calls"].isUInt64() ? std::to_string(v["calls"].asUInt64()) : std::string("no")) +
                           " calls, but the recording holds " + std::to_string(recording_.calls.size()) +
                           " (lines are missing or edited)");
                return std::nullopt;
            }
            recording_.ended = true;
        } else {
            ++recording_.skippedLines;  // a kind of a later minor version
        }
    }
    if (line == 0) {
        error = "line 1: the recording is empty";
        return std::nullopt;
    }
    // The move hands over the calls and their words without copying them, and leaves the parser's
    // recording empty.
    return std::move(recording_);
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

std::optional<SessionRecording> ParseSessionRecording(std::string_view text, std::string& error)
{
    return Parser().Parse(text, error);
}

// Loads the whole file into memory before parsing. Errors from opening the file name the path,
// while those from the parse name the line.
std::optional<SessionRecording> ReadSessionRecording(const std::string& path, std::string& error)
{
    // Binary mode hands the bytes over unchanged, so no line break is translated before Parse
    // splits the text.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open the recording " + path;
        return std::nullopt;
    }
    std::ostringstream content;
    // An empty file gives an empty text, which Parse reports as an empty recording.
    content << file.rdbuf();
    if (file.bad()) {
        error = "cannot read the recording " + path;
        return std::nullopt;
    }
    return ParseSessionRecording(content.str(), error);
}
