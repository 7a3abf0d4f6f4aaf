// What the table of operations (JixOperations.h) leaves to the C types, for
// an engine that runs in another process: how long a buffer is, which
// pointers the library fills, which name a file the library reads.
//
// Most parameters say it by their type (KindOfType); the few whose type does
// not are named here by operation and position (KindOf). The engine host's
// codec (engine/host/HostCallCodec.h) reads these kinds and nothing else, so
// a new operation in the table needs a row here only when one of its
// parameters is not what its type makes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/Jix.h"

namespace JixMarshalling {

enum class Kind : uint8_t {
    Scalar,       // uint32_t, uint64_t: by value
    Text,         // const char*: a NUL-terminated text, or null
    File,         // const char*: the path of a file the library reads during the call, or null
    WideFile,     // const char16_t*: the same, as a NUL-terminated UTF-16 path
    Command,      // const uint32_t*: a command buffer, word 1 + 2 words long, or null
    Words,        // const uint32_t*: as many words as the next parameter says, or null
    RecordIn,     // const T*: one record the library reads, or null
    RecordInOut,  // T*: one record the library reads and fills, or null
    ValueOut,     // T*: one value the library fills, or null
    TextOut,      // char*: a text buffer the library fills, as long as the next parameter says
    BytesOut,     // void*: a buffer the library fills, as long as the next parameter says
};

// What a parameter of C type T is, when its type says it all.
template <typename T>
struct KindOfType;

template <>
struct KindOfType<uint32_t> {
    static constexpr Kind kind = Kind::Scalar;
};
template <>
struct KindOfType<uint64_t> {
    static constexpr Kind kind = Kind::Scalar;
};
template <>
struct KindOfType<const char*> {
    static constexpr Kind kind = Kind::Text;
};
template <>
struct KindOfType<const char16_t*> {
    static constexpr Kind kind = Kind::WideFile;
};
template <>
struct KindOfType<const uint32_t*> {
    static constexpr Kind kind = Kind::Command;
};
template <>
struct KindOfType<const LaneOptions*> {
    static constexpr Kind kind = Kind::RecordIn;
};
template <>
struct KindOfType<EepromControlBlock*> {
    static constexpr Kind kind = Kind::RecordInOut;
};
template <>
struct KindOfType<uint64_t*> {
    static constexpr Kind kind = Kind::ValueOut;
};
template <>
struct KindOfType<char*> {
    static constexpr Kind kind = Kind::TextOut;
};
template <>
struct KindOfType<void*> {
    static constexpr Kind kind = Kind::BytesOut;
};

// Parameter `index` of operation `op`, of C type T.
template <JixOp op, size_t index, typename T>
constexpr Kind KindOf()
{
    if constexpr (op == JixOp::SendMessage && index == 0)
        return Kind::Words;  // the message's words; their count follows
    else if constexpr (op == JixOp::LoadWaveformFile && index == 3)
        return Kind::File;  // the waveform file the library reads
    else
        return KindOfType<T>::kind;
}

// Kinds whose length is the parameter after them.
constexpr bool SizedByNext(Kind kind)
{
    return kind == Kind::Words || kind == Kind::TextOut || kind == Kind::BytesOut;
}

// Kinds that the library fills: they come back with the result.
constexpr bool ComesBack(Kind kind)
{
    return kind == Kind::RecordInOut || kind == Kind::ValueOut || kind == Kind::TextOut || kind == Kind::BytesOut;
}

// A command buffer that holds a pointer: PCMD_FILEIMAGE carries the address
// of its NUL-terminated UTF-16 path in words 5 and 6, low half first. The
// path crosses as a WideFile would, and the buffer reaches the library with
// the address of the host's copy in its place.
inline constexpr uint32_t kFileImageCommand = 0x7A5535AA;  // PCMD_FILEIMAGE
inline constexpr uint64_t kFileImagePathWord = 5;
inline bool CarriesPath(const uint32_t* words, uint64_t count)
{
    return words != nullptr && count > kFileImagePathWord + 1 && words[0] == kFileImageCommand;
}
inline const char16_t* CarriedPath(const uint32_t* words)
{
    const uint64_t address = words[kFileImagePathWord] | uint64_t{words[kFileImagePathWord + 1]} << 32;
    return reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(address));
}

// The pointee of a record or value pointer.
template <typename T>
using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;

}  // namespace JixMarshalling
