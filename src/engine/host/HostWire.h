// The byte stream between the program and an engine host
// (docs/engine-library.md, "The engine host's stream").
//
// The stream is a sequence of frames, each a 16-byte header and a payload:
//
//   offset 0  u32 size     payload bytes that follow the header
//          4  u8  kind     FrameKind
//          5  u8  flags    kFlagDescriptor: a file descriptor travels with it
//          6  u16 op       the operation (JixOp) of a call, a reply, a fault
//          8  u32 caller   the calling thread's number, 0 for the link itself
//         12  u32 tag      kind-specific
//
// All integers are little-endian. Inside a payload, word arrays start at an
// offset that is a multiple of 8, so that the receiver hands them to the
// library where they lie.
//
// Both sides read with a FrameAssembler, which takes bytes as they come,
// refuses a header that claims more than kMaxPayload and grows its buffer only
// as the payload's bytes arrive: a peer that lies about a size costs nothing
// it did not send.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace HostWire {

inline constexpr char kGreeting[] = "probix-engine-host";
inline constexpr uint32_t kProtocolMajor = 1;
inline constexpr uint32_t kProtocolMinor = 1;
inline constexpr size_t kHeaderSize = 16;
// The largest command buffer the program sends (2^28 words) and its call.
inline constexpr uint64_t kMaxPayload = (uint64_t{1} << 30) + (uint64_t{1} << 20);
// A text (path, access string, log line, message) at most this long.
inline constexpr uint32_t kMaxText = 1u << 20;
// Out-buffers the library fills: at most this long.
inline constexpr uint32_t kMaxOutBuffer = 64u << 20;

enum class FrameKind : uint8_t {
    // The host to the program.
    Greeting = 1,  // payload: kGreeting, u32 major, u32 minor, text program version
    Ready = 2,     // the engine is open: u32 operation count, u64 mask of operations it has, text engine
    Refused = 3,   // the engine cannot be opened: text why
    Reply = 4,     // a call's result and what came back (caller, op)
    Log = 5,       // a line of the host's log: text
    Fault = 6,     // the library faulted (op): u32 signal, text thread, text crash report path
    Push = 7,      // a polled call's reply the host made by itself (op, tag: the watch): as a Reply's payload
    Pong = 8,      // the answer to a Ping (tag: the Ping's)
    // The program to the host.
    Open = 16,        // text engine ("sim" or a library path), text simulated engine configuration, u32 options
    Call = 17,        // a call (caller, op): u64 promise, the arguments
    CallerOpen = 18,  // a calling thread begins (caller): text thread name; its channel's descriptor with it, if any
    CallerClose = 19, // a calling thread has ended (caller)
    Watch = 20,       // (op, tag: the watch) make this polled call every u32 ms and push its replies:
                      // u32 interval, then the call's arguments as a Call has them
    Unwatch = 21,     // (tag) no more pushes of that watch
    Ping = 22,        // (tag) answer at once: the link's round trip
    CallerRings = 23, // first on a calling thread's own socket: the area of its rings (HostRings.h) with it;
                      // its frames go through them from then on
    CommandArena = 24,// on this machine, before any caller: the program's command arena (CommandMemory.h)
                      // with it, read only; the host answers with a Pong, tag 1 when it has mapped it
};

// The tag of a Reply.
enum ReplyTag : uint32_t {
    kReplied = 0,
    kReplyRefused = 1,  // the call was not made: text why
};

// Open's options.
enum OpenOptions : uint32_t {
    kOpenLocal = 1,  // the program is on this machine: paths are the same, descriptors can pass
};

enum FrameFlags : uint8_t {
    kFlagDescriptor = 1,
};

struct FrameHeader {
    uint32_t size = 0;
    FrameKind kind = FrameKind::Greeting;
    uint8_t flags = 0;
    uint16_t op = 0;
    uint32_t caller = 0;
    uint32_t tag = 0;
};

void EncodeHeader(const FrameHeader& header, char (&bytes)[kHeaderSize]);
FrameHeader DecodeHeader(const char (&bytes)[kHeaderSize]);
bool KnownKind(uint8_t kind);

// A payload's bytes, 8-byte aligned; large ones live in their own mapping,
// which grows without copying.
class Payload {
public:
    Payload() = default;
    ~Payload();
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;
    Payload(Payload&& other) noexcept;
    Payload& operator=(Payload&& other) noexcept;

    // Room for at least `bytes`, keeping what is there; false when no memory.
    bool Reserve(size_t bytes);
    char* data() { return data_; }
    const char* data() const { return data_; }
    size_t capacity() const { return capacity_; }
    // Gives back a large buffer (small ones are kept for the next frame).
    void Trim();

private:
    void Free();
    char* data_ = nullptr;
    size_t capacity_ = 0;
    bool mapped_ = false;
};

// A frame as received: its header, payload and any descriptors with it.
struct InFrame {
    FrameHeader header;
    Payload payload;
    std::vector<int> descriptors;  // owned: closed by Clear() unless taken

    InFrame() = default;
    ~InFrame();
    InFrame(const InFrame&) = delete;
    InFrame& operator=(const InFrame&) = delete;
    const char* bytes() const { return payload.data(); }
    size_t size() const { return header.size; }
    // Takes the first descriptor (-1 when none).
    int TakeDescriptor();
    void Clear();
};

// Reads a stream into frames.
class FrameAssembler {
public:
    enum class Status { More, Frame, Broken };

    // Where the next bytes go and how many fit (at least 1 unless broken).
    char* Space(size_t& room);
    // `n` bytes were written at Space(). Frame: frame() is complete (take it,
    // then call Next()); Broken: problem() says why, the stream is lost.
    Status Took(size_t n);
    InFrame& frame() { return frame_; }
    void Next();
    const std::string& problem() const { return problem_; }
    // Whether a header or payload is part read.
    bool Partial() const { return headerHave_ > 0; }

private:
    char header_[kHeaderSize] = {};
    size_t headerHave_ = 0;
    size_t payloadHave_ = 0;
    bool broken_ = false;
    std::string problem_;
    InFrame frame_;
};

// Writes a frame's payload. Small values are copied; large buffers are
// referred to (Attach) and go out from where they lie.
class OutFrame {
public:
    OutFrame() { small_.resize(kHeaderSize); }
    void Begin(FrameKind kind, uint16_t op = 0, uint32_t caller = 0, uint32_t tag = 0);
    void SetFlags(uint8_t flags) { header_.flags = flags; }
    FrameKind kind() const { return header_.kind; }

    void Put8(uint8_t v) { small_.push_back(static_cast<char>(v)); }
    void Put32(uint32_t v);
    void Put64(uint64_t v);
    void PutBytes(const void* data, size_t size);
    // u32 length (0xFFFFFFFF for null) and the bytes.
    void PutText(const char* text);
    void PutText(std::string_view text);
    // Pads the payload to a multiple of 8.
    void Align8();
    // Aligns, then adds `size` bytes from `data` without copying them: they
    // must stay as they are until the frame has been sent.
    void Attach(const void* data, size_t size);

    uint64_t PayloadSize() const { return small_.size() - kHeaderSize + attached_; }
    // The payload of a frame with nothing attached.
    std::string_view CopiedPayload() const
    {
        return std::string_view(small_).substr(kHeaderSize);
    }
    // The whole frame as pieces to write, the header filled in.
    void Pieces(std::vector<iovec>& pieces);

private:
    struct Attached {
        size_t at;  // in small_
        const void* data;
        size_t size;
    };
    FrameHeader header_;
    std::string small_;
    std::vector<Attached> attachedParts_;
    uint64_t attached_ = 0;
};

// Reads a payload's values; every read checks the bytes are there.
class ByteReader {
public:
    ByteReader(const char* data, size_t size) : data_(data), size_(size) {}
    bool Get8(uint8_t& v);
    bool Get32(uint32_t& v);
    bool Get64(uint64_t& v);
    // A pointer to `size` bytes in place.
    bool GetBytes(size_t size, const char*& bytes);
    // A text as PutText wrote it: null → isNull.
    bool GetText(std::string& text, bool& isNull);
    bool Align8();
    size_t left() const { return size_ - at_; }
    bool AtEnd() const { return at_ == size_; }

private:
    const char* data_;
    size_t size_;
    size_t at_ = 0;
};

// The payloads the program reads from the host besides replies; false
// when the frame does not hold one.
struct FaultReport {
    uint16_t op = 0;  // the operation it faulted in (0xFFFF: none known)
    uint32_t signal = 0;
    std::string thread;
    std::string dumpPath;
};
bool ReadFault(const InFrame& frame, FaultReport& fault);
bool ReadReady(const InFrame& frame, uint64_t& present);
bool ReadText(const InFrame& frame, std::string& text);

// The greeting's payload, and its check on the program's side: empty when
// it is one this program speaks with, else why not.
void PutGreeting(OutFrame& frame, const char* programVersion);
std::string CheckGreeting(const InFrame& frame, std::string& peerVersion);

}  // namespace HostWire
