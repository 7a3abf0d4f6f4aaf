#include "engine/host/HostCallCodec.h"

#include <QString>

namespace HostCallCodec {

namespace {

// The largest word buffer a call carries (a damaged header claims more).
constexpr uint64_t kMaxWords = uint64_t{1} << 28;

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() || name == "." || name == ".." ? std::string("file") : name;
}

}  // namespace

std::string Utf8Of(const char16_t* path)
{
    return path == nullptr ? std::string() : QString::fromUtf16(path).toStdString();
}

std::u16string Utf16Of(const std::string& path) { return QString::fromStdString(path).toStdU16String(); }

namespace detail {

bool DecodeWords(HostWire::ByteReader& in, Receiver& receiver, const uint32_t*& words, uint64_t& count)
{
    words = nullptr;
    count = 0;
    uint8_t form = 0;
    if (!in.Get8(form))
        return false;
    const uint8_t base = form & 0x7F;
    const bool keep = (form & kKeep) != 0;
    if (base == kNull)
        return !keep;
    if (!in.Get64(count) || count > kMaxWords)
        return false;
    switch (base) {
    case kInline: {
        const char* bytes = nullptr;
        if (!in.Align8() || !in.GetBytes(count * 4, bytes))
            return false;
        words = reinterpret_cast<const uint32_t*>(bytes);
        break;
    }
    case kArea: {
        uint64_t offset = 0;
        if (!in.Get64(offset))
            return false;
        words = receiver.AreaWords(offset, count);
        break;
    }
    case kArena: {
        uint64_t offset = 0;
        if (keep || !in.Get64(offset))
            return false;
        words = receiver.ArenaWords(offset, count);
        break;
    }
    case kBlock: {
        uint64_t id = 0;
        if (keep || !in.Get64(id))
            return false;
        words = receiver.BlockWords(id, count);
        break;
    }
    default:
        return false;
    }
    if (words == nullptr)
        return false;
    if (keep) {
        uint64_t id = 0;
        if (!in.Get64(id) || !receiver.KeepBlock(id, words, count))
            return false;
    }
    return true;
}

void PutCarriedPath(HostWire::OutFrame& out, Sender& sender, const uint32_t* words)
{
    if (!JixMarshalling::CarriesPath(words, CommandWords(words))) {
        out.Put8(0);
        return;
    }
    const char16_t* path = JixMarshalling::CarriedPath(words);
    out.Put8(1);
    if (path == nullptr) {
        out.Put32(0xFFFFFFFFu);
        return;
    }
    const size_t units = std::char_traits<char16_t>::length(path);
    out.Put32(static_cast<uint32_t>(units));
    out.PutBytes(path, units * 2);
    sender.PutContent(out, Utf8Of(path));
}

bool DecodeContent(HostWire::ByteReader& in, Receiver& receiver, const std::string& path, std::string& passed,
                   bool lasting)
{
    uint8_t form = 0;
    if (!in.Get8(form))
        return false;
    switch (form) {
    case kNoContent:
        passed = path;
        return true;
    case kContent: {
        uint64_t size = 0;
        const char* bytes = nullptr;
        if (!in.Get64(size) || size > HostWire::kMaxPayload || !in.Align8() || !in.GetBytes(size, bytes))
            return false;
        passed = receiver.PrivateCopy(FileNameOf(path), bytes, size, lasting);
        return !passed.empty();
    }
    case kUnreadable:
        passed = receiver.PrivateCopy(FileNameOf(path), nullptr, 0, lasting);
        return !passed.empty();
    default:
        return false;
    }
}

}  // namespace detail

namespace {

// Arguments of every type a call has, each where the program would have it.
struct SampleArguments {
    char text[JIX_STRING_SIZE] = {};
    uint8_t bytes[4096] = {};
    uint32_t words[8] = {0x7A5535A6, 0};
    uint64_t value = 0;
    EepromControlBlock block{};
    LaneOptions lane = MakeLaneOptions(1);

    template <typename T>
    T Get()
    {
        if constexpr (std::is_same_v<T, uint32_t>)
            return 16u;  // a size that fits every buffer here
        else if constexpr (std::is_same_v<T, uint64_t>)
            return 0;
        else if constexpr (std::is_same_v<T, char*>)
            return text;
        else if constexpr (std::is_same_v<T, const char*>)
            return "text";
        else if constexpr (std::is_same_v<T, void*>)
            return bytes;
        else if constexpr (std::is_same_v<T, const uint32_t*>)
            return words;
        else if constexpr (std::is_same_v<T, uint64_t*>)
            return &value;
        else if constexpr (std::is_same_v<T, EepromControlBlock*>)
            return &block;
        else if constexpr (std::is_same_v<T, const LaneOptions*>)
            return &lane;
        else if constexpr (std::is_same_v<T, const char16_t*>)
            return u"/tmp/file";
    }
};

template <JixOp op, typename R, typename... P>
bool DecodeWithSamples(R (JixBackend::*)(P...), HostWire::ByteReader& in)
{
    SampleArguments samples;
    alignas(8) static thread_local char record[4096];
    ResultOf<R> result{};
    bool hasRecord = false;
    return DecodeReply<op, R>(in, result, record, hasRecord, samples.Get<P>()...);
}

}  // namespace

bool DecodeAnyReply(JixOp op, HostWire::ByteReader& in)
{
    switch (op) {
#define PROBIX_HOST_DECODE(Result, Name, Params, Args, Use, Unanswered) \
    case JixOp::Name:                                                  \
        return DecodeWithSamples<JixOp::Name>(&JixBackend::Name, in);
        PROBIX_JIX_OPERATIONS(PROBIX_HOST_DECODE)
#undef PROBIX_HOST_DECODE
    }
    return false;
}

bool ServeCall(JixOp op, JixBackend& engine, HostWire::ByteReader& in, Receiver& receiver, HostWire::OutFrame& reply)
{
    switch (op) {
#define PROBIX_HOST_SERVE(Result, Name, Params, Args, Use, Unanswered) \
    case JixOp::Name:                                                  \
        return Serve<JixOp::Name>(&JixBackend::Name, engine, in, receiver, reply);
        PROBIX_JIX_OPERATIONS(PROBIX_HOST_SERVE)
#undef PROBIX_HOST_SERVE
    }
    return false;
}

}  // namespace HostCallCodec
