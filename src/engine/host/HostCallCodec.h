// A call of an operation as it crosses the stream (HostWire.h), both ways,
// generated from the table of operations (JixOperations.h) and the kinds of
// its parameters (JixMarshalling.h).
//
// The program's side writes a call's arguments (EncodeArguments) and reads
// its reply into the caller's out-parameters (DecodeReply); the host's side
// reads the arguments, calls the engine and writes the reply (Serve). Every
// read is checked: a call or a reply that does not hold what its operation
// needs is refused whole, and nothing is handed to the library or the caller.
//
// A call's payload: u64 the sender's promise (SteadyBuffers), then each
// parameter in order:
//   Scalar       u32 or u64
//   Text         text (HostWire::OutFrame::PutText)
//   File         text path, u8 content (0 none: the path is the host's too,
//                1 it follows: u64 bytes, padding to 8, the bytes; 2 the file
//                could not be read)
//   WideFile     u32 UTF-16 units (0xFFFFFFFF null) and the units, then the
//                content as for File
//   Command,     u8 form (0 null, 1 inline, 2 in the caller's transfer area,
//   Words        3 a kept block, 4 in the command arena; +0x80: keep it as a
//                block), u64 words, then: inline: padding to 8 and the
//                words; area, arena: u64 offset; block: u64 id; and u64 id
//                when kept (never from the arena). A Command then has u8
//                1 and the path as a WideFile when it carries one
//                (JixMarshalling::CarriesPath), else u8 0
//   RecordIn,    u8 present, the record's bytes
//   RecordInOut,
//   ValueOut
//   TextOut,     u8 present (the buffer's size is the next parameter)
//   BytesOut
// A reply's payload: the result (u32; for a record: u8 present and its
// bytes; nothing for void), then for each parameter that comes back:
//   RecordInOut, ValueOut   u8 present, the bytes
//   TextOut                 u32 bytes up to the text's NUL, u8 a NUL ended
//                           it, the bytes
//   BytesOut                u32 bytes, the bytes
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/JixBackend.h"
#include "engine/JixMarshalling.h"
#include "engine/host/HostWire.h"

namespace HostCallCodec {

using JixMarshalling::Kind;

enum BufferForm : uint8_t { kNull = 0, kInline = 1, kArea = 2, kBlock = 3, kArena = 4, kKeep = 0x80 };
enum ContentForm : uint8_t { kNoContent = 0, kContent = 1, kUnreadable = 2 };

// ---- The program's side ---------------------------------------------------------

// How the calling thread's link sends what is not a plain value.
class Sender {
public:
    virtual ~Sender() = default;
    // Writes a word buffer (form, count and what the form needs).
    virtual void PutWords(HostWire::OutFrame& out, const uint32_t* words, uint64_t count) = 0;
    // Writes the content part of a File or WideFile (utf8Path: its path).
    virtual void PutContent(HostWire::OutFrame& out, const std::string& utf8Path) = 0;
};

std::string Utf8Of(const char16_t* path);
std::u16string Utf16Of(const std::string& path);

// The words of a command buffer: its second word and two; 0 for null.
inline uint64_t CommandWords(const uint32_t* buffer) { return buffer == nullptr ? 0 : uint64_t{buffer[1]} + 2; }

namespace detail {

// After a command buffer: u8 1 and its path when it carries one (as a
// WideFile), else u8 0.
void PutCarriedPath(HostWire::OutFrame& out, Sender& sender, const uint32_t* words);

template <JixOp op, size_t I, typename Tuple>
void EncodeOne(HostWire::OutFrame& out, Sender& sender, const Tuple& args)
{
    using Param = std::tuple_element_t<I, Tuple>;
    constexpr Kind kind = JixMarshalling::KindOf<op, I, Param>();
    const Param& arg = std::get<I>(args);
    if constexpr (kind == Kind::Scalar) {
        if constexpr (sizeof(Param) == 8)
            out.Put64(arg);
        else
            out.Put32(arg);
    } else if constexpr (kind == Kind::Text) {
        out.PutText(arg);
    } else if constexpr (kind == Kind::File) {
        out.PutText(arg);
        if (arg != nullptr)
            sender.PutContent(out, arg);
    } else if constexpr (kind == Kind::WideFile) {
        if (arg == nullptr) {
            out.Put32(0xFFFFFFFFu);
        } else {
            const size_t units = std::char_traits<char16_t>::length(arg);
            out.Put32(static_cast<uint32_t>(units));
            out.PutBytes(arg, units * 2);
            sender.PutContent(out, Utf8Of(arg));
        }
    } else if constexpr (kind == Kind::Command) {
        sender.PutWords(out, arg, CommandWords(arg));
        PutCarriedPath(out, sender, arg);
    } else if constexpr (kind == Kind::Words) {
        static_assert(std::is_same_v<std::tuple_element_t<I + 1, Tuple>, uint32_t>);
        sender.PutWords(out, arg, arg == nullptr ? 0 : std::get<I + 1>(args));
    } else if constexpr (kind == Kind::RecordIn || kind == Kind::RecordInOut || kind == Kind::ValueOut) {
        out.Put8(arg != nullptr ? 1 : 0);
        if (arg != nullptr)
            out.PutBytes(arg, sizeof(*arg));
    } else {
        static_assert(kind == Kind::TextOut || kind == Kind::BytesOut);
        static_assert(std::is_same_v<std::tuple_element_t<I + 1, Tuple>, uint32_t>);
        out.Put8(arg != nullptr ? 1 : 0);
    }
}

template <JixOp op, size_t I, typename Tuple>
bool DecodeOutOne(HostWire::ByteReader& in, const Tuple& args)
{
    using Param = std::tuple_element_t<I, Tuple>;
    constexpr Kind kind = JixMarshalling::KindOf<op, I, Param>();
    if constexpr (!JixMarshalling::ComesBack(kind)) {
        return true;
    } else {
        Param arg = std::get<I>(args);
        if constexpr (kind == Kind::RecordInOut || kind == Kind::ValueOut) {
            uint8_t present = 0;
            const char* bytes = nullptr;
            if (!in.Get8(present))
                return false;
            if (present == 0)
                return true;
            if (!in.GetBytes(sizeof(*arg), bytes))
                return false;
            if (arg != nullptr)
                std::memcpy(arg, bytes, sizeof(*arg));
            return true;
        } else {
            const uint32_t size = std::get<I + 1>(args);
            uint32_t n = 0;
            uint8_t ended = 0;
            const char* bytes = nullptr;
            if (!in.Get32(n))
                return false;
            if constexpr (kind == Kind::TextOut)
                if (!in.Get8(ended))
                    return false;
            if (!in.GetBytes(n, bytes))
                return false;
            if (arg == nullptr)
                return true;
            const size_t copied = std::min<size_t>(n, size);
            std::memcpy(arg, bytes, copied);
            if constexpr (kind == Kind::TextOut)
                if (ended != 0 && copied < size)
                    static_cast<char*>(arg)[copied] = '\0';
            return true;
        }
    }
}

}  // namespace detail

// Writes the arguments of a call of `op`.
template <JixOp op, typename... A>
void EncodeArguments(HostWire::OutFrame& out, Sender& sender, const A&... args)
{
    const std::tuple<A...> all(args...);
    [&]<size_t... I>(std::index_sequence<I...>) {
        (detail::EncodeOne<op, I>(out, sender, all), ...);
    }(std::index_sequence_for<A...>{});
}

// Reads a reply of `op`: the result into `result` (a record's bytes into
// `record`, `hasRecord` whether there was one), then the out-parameters
// into the caller's memory. False when the reply is not one of `op`.
template <typename R>
using ResultOf = std::conditional_t<std::is_void_v<R>, int, R>;

template <JixOp op, typename R, typename... A>
bool DecodeReply(HostWire::ByteReader& in, ResultOf<R>& result, void* record, bool& hasRecord, const A&... args)
{
    hasRecord = false;
    if constexpr (std::is_void_v<R>) {
        (void)result;
    } else if constexpr (std::is_pointer_v<R>) {
        uint8_t present = 0;
        if (!in.Get8(present))
            return false;
        if (present != 0) {
            const char* bytes = nullptr;
            if (!in.GetBytes(sizeof(*result), bytes))
                return false;
            std::memcpy(record, bytes, sizeof(*result));
            hasRecord = true;
        }
    } else {
        uint32_t value = 0;
        if (!in.Get32(value))
            return false;
        result = value;
    }
    const std::tuple<A...> all(args...);
    const bool ok = [&]<size_t... I>(std::index_sequence<I...>) {
        return (detail::DecodeOutOne<op, I>(in, all) && ...);
    }(std::index_sequence_for<A...>{});
    return ok && in.AtEnd();
}

// Reads a reply of any operation into buffers of the sizes the program
// uses (for the fuzz target: every reply's reader on any bytes). False when
// it is not one of `op`.
bool DecodeAnyReply(JixOp op, HostWire::ByteReader& in);

// ---- The host's side ------------------------------------------------------------

// How the host's caller finds what the program sent by reference.
class Receiver {
public:
    virtual ~Receiver() = default;
    // `count` words in the caller's transfer area at `offset`; null when
    // they are not all there.
    virtual const uint32_t* AreaWords(uint64_t offset, uint64_t count) = 0;
    // `count` words in the program's command arena at `offset`; null when
    // they are not all there.
    virtual const uint32_t* ArenaWords(uint64_t offset, uint64_t count) = 0;
    // A kept block with `count` words; null when there is none.
    virtual const uint32_t* BlockWords(uint64_t id, uint64_t count) = 0;
    // Keeps `count` words as block `id` (a copy); false when it cannot.
    virtual bool KeepBlock(uint64_t id, const uint32_t* words, uint64_t count) = 0;
    // A private copy of a file for the library: `name` its file name,
    // `content` null when the program could not read it. The path of the
    // copy (of nothing, then); empty when none can be made. The copy goes
    // when the call has returned, or (`lasting`) when the host ends.
    virtual std::string PrivateCopy(const std::string& name, const char* content, size_t size, bool lasting) = 0;
};

namespace detail {

template <Kind kind, typename T>
struct Held;

template <typename T>
struct Held<Kind::Scalar, T> {
    T value{};
    bool Decode(HostWire::ByteReader& in, Receiver&)
    {
        if constexpr (sizeof(T) == 8) {
            uint64_t v = 0;
            const bool ok = in.Get64(v);
            value = v;
            return ok;
        } else {
            uint32_t v = 0;
            const bool ok = in.Get32(v);
            value = v;
            return ok;
        }
    }
    T Arg() { return value; }
};

template <typename T>
struct Held<Kind::Text, T> {
    std::string text;
    bool isNull = true;
    bool Decode(HostWire::ByteReader& in, Receiver&)
    {
        // The library reads to the NUL: a NUL inside would cut the text.
        return in.GetText(text, isNull) && text.find('\0') == std::string::npos;
    }
    const char* Arg() { return isNull ? nullptr : text.c_str(); }
};

bool DecodeContent(HostWire::ByteReader& in, Receiver& receiver, const std::string& path, std::string& passed,
                   bool lasting = false);

template <typename T>
struct Held<Kind::File, T> {
    std::string path;
    bool isNull = true;
    bool Decode(HostWire::ByteReader& in, Receiver& receiver)
    {
        std::string given;
        if (!in.GetText(given, isNull) || given.find('\0') != std::string::npos)
            return false;
        return isNull || DecodeContent(in, receiver, given, path);
    }
    const char* Arg() { return isNull ? nullptr : path.c_str(); }
};

template <typename T>
struct Held<Kind::WideFile, T> {
    std::u16string path;
    bool isNull = true;
    // `lasting`: the library may read the file after the call (a command
    // that names it); its copy stays while the host runs.
    bool Decode(HostWire::ByteReader& in, Receiver& receiver, bool lasting = false)
    {
        uint32_t units = 0;
        if (!in.Get32(units))
            return false;
        isNull = units == 0xFFFFFFFFu;
        if (isNull)
            return true;
        const char* bytes = nullptr;
        if (units > HostWire::kMaxText || !in.GetBytes(size_t{units} * 2, bytes))
            return false;
        std::u16string given(units, u'\0');
        std::memcpy(given.data(), bytes, size_t{units} * 2);
        if (given.find(u'\0') != std::u16string::npos)
            return false;
        std::string passed;
        if (!DecodeContent(in, receiver, Utf8Of(given.c_str()), passed, lasting))
            return false;
        path = Utf16Of(passed);
        return true;
    }
    const char16_t* Arg() { return isNull ? nullptr : path.c_str(); }
};

bool DecodeWords(HostWire::ByteReader& in, Receiver& receiver, const uint32_t*& words, uint64_t& count);

template <typename T>
struct Held<Kind::Command, T> {
    const uint32_t* words = nullptr;
    uint64_t count = 0;
    // A buffer that carries a path: a copy with the host's path in it.
    std::vector<uint32_t> patched;
    Held<Kind::WideFile, const char16_t*> path;
    bool Decode(HostWire::ByteReader& in, Receiver& receiver)
    {
        if (!DecodeWords(in, receiver, words, count))
            return false;
        // The library reads as far as the buffer's second word says.
        if (words != nullptr && (count < 2 || uint64_t{words[1]} + 2 > count))
            return false;
        uint8_t carries = 0;
        if (!in.Get8(carries))
            return false;
        if (carries == 0)
            return !JixMarshalling::CarriesPath(words, count);
        if (!JixMarshalling::CarriesPath(words, count) || !path.Decode(in, receiver, true))
            return false;
        patched.assign(words, words + count);
        const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(path.Arg()));
        patched[JixMarshalling::kFileImagePathWord] = static_cast<uint32_t>(address);
        patched[JixMarshalling::kFileImagePathWord + 1] = static_cast<uint32_t>(address >> 32);
        words = patched.data();
        return true;
    }
    const uint32_t* Arg() { return words; }
};

template <typename T>
struct Held<Kind::Words, T> {
    const uint32_t* words = nullptr;
    uint64_t count = 0;
    bool Decode(HostWire::ByteReader& in, Receiver& receiver) { return DecodeWords(in, receiver, words, count); }
    const uint32_t* Arg() { return words; }
};

template <typename T>
struct Held<Kind::RecordIn, T> {
    JixMarshalling::Pointee<T> record{};
    bool present = false;
    bool Decode(HostWire::ByteReader& in, Receiver&)
    {
        uint8_t flag = 0;
        const char* bytes = nullptr;
        if (!in.Get8(flag))
            return false;
        present = flag != 0;
        if (!present)
            return true;
        if (!in.GetBytes(sizeof record, bytes))
            return false;
        std::memcpy(&record, bytes, sizeof record);
        return true;
    }
    T Arg() { return present ? &record : nullptr; }
    void EncodeBack(HostWire::OutFrame& out) const
    {
        out.Put8(present ? 1 : 0);
        if (present)
            out.PutBytes(&record, sizeof record);
    }
};

template <typename T>
struct Held<Kind::RecordInOut, T> : Held<Kind::RecordIn, T> {};
template <typename T>
struct Held<Kind::ValueOut, T> : Held<Kind::RecordIn, T> {};

template <typename T>
struct Held<Kind::TextOut, T> {
    std::vector<char> buffer;  // at least one byte when present
    uint32_t size = 0;
    bool present = false;
    bool Decode(HostWire::ByteReader& in, Receiver&)
    {
        uint8_t flag = 0;
        if (!in.Get8(flag))
            return false;
        present = flag != 0;
        return true;
    }
    bool Size(uint32_t bytes)
    {
        if (bytes > HostWire::kMaxOutBuffer)
            return false;
        size = bytes;
        if (present)
            buffer.assign(std::max<size_t>(bytes, 1), '\0');
        return true;
    }
    char* Arg() { return present ? buffer.data() : nullptr; }
    void EncodeBack(HostWire::OutFrame& out) const
    {
        const size_t n = present ? strnlen(buffer.data(), size) : 0;
        out.Put32(static_cast<uint32_t>(n));
        out.Put8(n < size ? 1 : 0);
        out.PutBytes(buffer.data(), n);
    }
};

template <typename T>
struct Held<Kind::BytesOut, T> : Held<Kind::TextOut, T> {
    void* Arg() { return this->present ? this->buffer.data() : nullptr; }
    void EncodeBack(HostWire::OutFrame& out) const
    {
        const uint32_t n = this->present ? this->size : 0;
        out.Put32(n);
        out.PutBytes(this->buffer.data(), n);
    }
};

template <JixOp op, size_t I, typename T>
using HeldAt = Held<JixMarshalling::KindOf<op, I, T>(), T>;

template <JixOp op, typename... P>
struct HeldArguments {
    template <size_t... I>
    static auto Make(std::index_sequence<I...>) -> std::tuple<HeldAt<op, I, P>...>;
    using Tuple = decltype(Make(std::index_sequence_for<P...>{}));
};

// The parameter after a sized one: its value.
template <size_t I, typename Tuple>
uint32_t SizeAfter(const Tuple& held)
{
    if constexpr (I + 1 < std::tuple_size_v<Tuple>)
        return static_cast<uint32_t>(std::get<I + 1>(held).value);
    else
        return 0;
}

template <JixOp op, size_t I, typename T, typename Tuple>
bool CheckSized(Tuple& held)
{
    constexpr Kind kind = JixMarshalling::KindOf<op, I, T>();
    if constexpr (kind == Kind::TextOut || kind == Kind::BytesOut)
        return std::get<I>(held).Size(SizeAfter<I>(held));
    else if constexpr (kind == Kind::Words)
        return std::get<I>(held).words == nullptr || std::get<I>(held).count >= SizeAfter<I>(held);
    else
        return true;
}

template <JixOp op, size_t I, typename T, typename Tuple>
void EncodeBackOne(HostWire::OutFrame& out, const Tuple& held)
{
    if constexpr (JixMarshalling::ComesBack(JixMarshalling::KindOf<op, I, T>()))
        std::get<I>(held).EncodeBack(out);
}

}  // namespace detail

// Reads the arguments of a call of `op` (after the promise), calls
// (engine.*method)(...) and writes the reply into `reply` (after Begin).
// False, with nothing called, when the arguments are not what `op` takes.
template <JixOp op, typename R, typename... P>
bool Serve(R (JixBackend::*method)(P...), JixBackend& engine, HostWire::ByteReader& in, Receiver& receiver,
           HostWire::OutFrame& reply)
{
    using Tuple = typename detail::HeldArguments<op, P...>::Tuple;
    // Out-buffers and records can be large: not on the stack.
    const auto held = std::make_unique<Tuple>();
    Tuple& h = *held;
    const bool decoded = [&]<size_t... I>(std::index_sequence<I...>) {
        return (std::get<I>(h).Decode(in, receiver) && ...) && in.AtEnd() &&
               (detail::CheckSized<op, I, P>(h) && ...);
    }(std::index_sequence_for<P...>{});
    if (!decoded)
        return false;
    auto call = [&]<size_t... I>(std::index_sequence<I...>) {
        return (engine.*method)(std::get<I>(h).Arg()...);
    };
    if constexpr (std::is_void_v<R>) {
        call(std::index_sequence_for<P...>{});
    } else if constexpr (std::is_pointer_v<R>) {
        const R record = call(std::index_sequence_for<P...>{});
        reply.Put8(record != nullptr ? 1 : 0);
        if (record != nullptr)
            reply.PutBytes(record, sizeof(*record));
    } else {
        reply.Put32(static_cast<uint32_t>(call(std::index_sequence_for<P...>{})));
    }
    [&]<size_t... I>(std::index_sequence<I...>) {
        (detail::EncodeBackOne<op, I, P>(reply, h), ...);
    }(std::index_sequence_for<P...>{});
    return true;
}

// Serves a call of any operation: false when `op` is none or the
// arguments do not fit it.
bool ServeCall(JixOp op, JixBackend& engine, HostWire::ByteReader& in, Receiver& receiver, HostWire::OutFrame& reply);

}  // namespace HostCallCodec
