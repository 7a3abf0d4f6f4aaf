#include "engine/host/HostWire.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

static_assert(std::endian::native == std::endian::little, "frames are written as the values lie in memory");

namespace HostWire {

namespace {

// Payloads beyond this live in a mapping of their own.
constexpr size_t kMappedFrom = size_t{256} << 10;
// A payload buffer kept for the next frame is at most this large.
constexpr size_t kKeptCapacity = size_t{4} << 20;
constexpr uint32_t kNullText = 0xFFFFFFFFu;

uint32_t Load32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

size_t PageRound(size_t bytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

void EncodeHeader(const FrameHeader& header, char (&bytes)[kHeaderSize])
{
    std::memcpy(bytes, &header.size, 4);
    bytes[4] = static_cast<char>(header.kind);
    bytes[5] = static_cast<char>(header.flags);
    std::memcpy(bytes + 6, &header.op, 2);
    std::memcpy(bytes + 8, &header.caller, 4);
    std::memcpy(bytes + 12, &header.tag, 4);
}

FrameHeader DecodeHeader(const char (&bytes)[kHeaderSize])
{
    FrameHeader header;
    header.size = Load32(bytes);
    header.kind = static_cast<FrameKind>(static_cast<uint8_t>(bytes[4]));
    header.flags = static_cast<uint8_t>(bytes[5]);
    std::memcpy(&header.op, bytes + 6, 2);
    header.caller = Load32(bytes + 8);
    header.tag = Load32(bytes + 12);
    return header;
}

bool KnownKind(uint8_t kind)
{
    return (kind >= static_cast<uint8_t>(FrameKind::Greeting) && kind <= static_cast<uint8_t>(FrameKind::Pong)) ||
           (kind >= static_cast<uint8_t>(FrameKind::Open) && kind <= static_cast<uint8_t>(FrameKind::CommandArena));
}

// ---- Payload --------------------------------------------------------------------

Payload::~Payload() { Free(); }

Payload::Payload(Payload&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false))
{
}

Payload& Payload::operator=(Payload&& other) noexcept
{
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

void Payload::Free()
{
    if (data_ == nullptr)
        return;
    if (mapped_)
        munmap(data_, capacity_);
    else
        std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
}

bool Payload::Reserve(size_t bytes)
{
    if (bytes <= capacity_)
        return true;
    if (bytes < kMappedFrom) {
        // Malloc's alignment (16) serves the words; the old bytes are copied.
        const size_t grown = std::max<size_t>(bytes, 4096);
        void* memory = std::realloc(mapped_ ? nullptr : data_, grown);
        if (memory == nullptr)
            return false;
        data_ = static_cast<char*>(memory);
        capacity_ = grown;
        return true;
    }
    const size_t grown = PageRound(bytes);
    void* memory = nullptr;
    if (mapped_) {
        memory = mremap(data_, capacity_, grown, MREMAP_MAYMOVE);
    } else {
        memory = mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED && data_ != nullptr) {
            std::memcpy(memory, data_, capacity_);
            std::free(data_);
        }
    }
    if (memory == MAP_FAILED)
        return false;
    data_ = static_cast<char*>(memory);
    capacity_ = grown;
    mapped_ = true;
    return true;
}

void Payload::Trim()
{
    if (capacity_ > kKeptCapacity)
        Free();
}

// ---- InFrame --------------------------------------------------------------------

InFrame::~InFrame() { Clear(); }

int InFrame::TakeDescriptor()
{
    if (descriptors.empty())
        return -1;
    const int fd = descriptors.front();
    descriptors.erase(descriptors.begin());
    return fd;
}

void InFrame::Clear()
{
    for (int fd : descriptors)
        close(fd);
    descriptors.clear();
    header = FrameHeader{};
    payload.Trim();
}

// ---- FrameAssembler -------------------------------------------------------------

char* FrameAssembler::Space(size_t& room)
{
    room = 0;
    if (broken_)
        return nullptr;
    if (headerHave_ < kHeaderSize) {
        room = kHeaderSize - headerHave_;
        return header_ + headerHave_;
    }
    const size_t size = frame_.header.size;
    if (payloadHave_ == frame_.payload.capacity() || frame_.payload.capacity() < std::min<size_t>(size, 4096)) {
        // Grows with what has arrived: at most double what is already there.
        const size_t want = std::min<size_t>(size, std::max<size_t>(payloadHave_ * 2, 64 << 10));
        if (!frame_.payload.Reserve(want)) {
            broken_ = true;
            problem_ = "no memory for a frame of " + std::to_string(size) + " bytes";
            return nullptr;
        }
    }
    room = std::min(size, frame_.payload.capacity()) - payloadHave_;
    return frame_.payload.data() + payloadHave_;
}

FrameAssembler::Status FrameAssembler::Took(size_t n)
{
    if (broken_)
        return Status::Broken;
    if (headerHave_ < kHeaderSize) {
        headerHave_ += n;
        if (headerHave_ < kHeaderSize)
            return Status::More;
        frame_.header = DecodeHeader(header_);
        if (!KnownKind(static_cast<uint8_t>(frame_.header.kind))) {
            broken_ = true;
            // Often text from the far side's shell: show it.
            std::string seen;
            for (char c : header_)
                seen += c >= 0x20 && c < 0x7F ? c : '.';
            problem_ = "a frame of unknown kind " + std::to_string(static_cast<unsigned>(frame_.header.kind)) +
                       " (it began \"" + seen + "\")";
            return Status::Broken;
        }
        if (frame_.header.size > kMaxPayload) {
            broken_ = true;
            problem_ = "a frame that claims " + std::to_string(frame_.header.size) + " bytes";
            return Status::Broken;
        }
        payloadHave_ = 0;
        return frame_.header.size == 0 ? Status::Frame : Status::More;
    }
    payloadHave_ += n;
    return payloadHave_ == frame_.header.size ? Status::Frame : Status::More;
}

void FrameAssembler::Next()
{
    frame_.Clear();
    headerHave_ = 0;
    payloadHave_ = 0;
}

// ---- OutFrame -------------------------------------------------------------------

void OutFrame::Begin(FrameKind kind, uint16_t op, uint32_t caller, uint32_t tag)
{
    header_ = FrameHeader{};
    header_.kind = kind;
    header_.op = op;
    header_.caller = caller;
    header_.tag = tag;
    small_.resize(kHeaderSize);
    attachedParts_.clear();
    attached_ = 0;
}

void OutFrame::Put32(uint32_t v) { small_.append(reinterpret_cast<const char*>(&v), 4); }

void OutFrame::Put64(uint64_t v) { small_.append(reinterpret_cast<const char*>(&v), 8); }

void OutFrame::PutBytes(const void* data, size_t size)
{
    if (size > 0)
        small_.append(static_cast<const char*>(data), size);
}

void OutFrame::PutText(const char* text)
{
    if (text == nullptr) {
        Put32(kNullText);
        return;
    }
    PutText(std::string_view(text, strnlen(text, kMaxText)));
}

void OutFrame::PutText(std::string_view text)
{
    const size_t size = std::min<size_t>(text.size(), kMaxText);
    Put32(static_cast<uint32_t>(size));
    PutBytes(text.data(), size);
}

void OutFrame::Align8()
{
    while (PayloadSize() % 8 != 0)
        small_.push_back('\0');
}

void OutFrame::Attach(const void* data, size_t size)
{
    Align8();
    if (size == 0)
        return;
    attachedParts_.push_back(Attached{small_.size(), data, size});
    attached_ += size;
}

void OutFrame::Pieces(std::vector<iovec>& pieces)
{
    header_.size = static_cast<uint32_t>(PayloadSize());
    char header[kHeaderSize];
    EncodeHeader(header_, header);
    std::memcpy(small_.data(), header, kHeaderSize);
    pieces.clear();
    size_t from = 0;
    for (const Attached& part : attachedParts_) {
        if (part.at > from)
            pieces.push_back(iovec{small_.data() + from, part.at - from});
        pieces.push_back(iovec{const_cast<void*>(part.data), part.size});
        from = part.at;
    }
    if (small_.size() > from)
        pieces.push_back(iovec{small_.data() + from, small_.size() - from});
}

// ---- ByteReader -----------------------------------------------------------------

bool ByteReader::Get8(uint8_t& v)
{
    if (left() < 1)
        return false;
    v = static_cast<uint8_t>(data_[at_++]);
    return true;
}

bool ByteReader::Get32(uint32_t& v)
{
    if (left() < 4)
        return false;
    std::memcpy(&v, data_ + at_, 4);
    at_ += 4;
    return true;
}

bool ByteReader::Get64(uint64_t& v)
{
    if (left() < 8)
        return false;
    std::memcpy(&v, data_ + at_, 8);
    at_ += 8;
    return true;
}

bool ByteReader::GetBytes(size_t size, const char*& bytes)
{
    if (left() < size)
        return false;
    bytes = data_ + at_;
    at_ += size;
    return true;
}

bool ByteReader::GetText(std::string& text, bool& isNull)
{
    uint32_t size = 0;
    if (!Get32(size))
        return false;
    isNull = size == kNullText;
    text.clear();
    if (isNull)
        return true;
    const char* bytes = nullptr;
    if (size > kMaxText || !GetBytes(size, bytes))
        return false;
    text.assign(bytes, size);
    return true;
}

bool ByteReader::Align8()
{
    const size_t pad = (8 - at_ % 8) % 8;
    if (left() < pad)
        return false;
    at_ += pad;
    return true;
}

// ---- What the program reads ------------------------------------------------------

bool ReadFault(const InFrame& frame, FaultReport& fault)
{
    ByteReader in(frame.bytes(), frame.size());
    bool isNull = false;
    fault.op = frame.header.op;
    return frame.header.kind == FrameKind::Fault && in.Get32(fault.signal) && in.GetText(fault.thread, isNull) &&
           in.GetText(fault.dumpPath, isNull);
}

bool ReadReady(const InFrame& frame, uint64_t& present)
{
    ByteReader in(frame.bytes(), frame.size());
    uint32_t count = 0;
    return frame.header.kind == FrameKind::Ready && in.Get32(count) && in.Get64(present);
}

bool ReadText(const InFrame& frame, std::string& text)
{
    ByteReader in(frame.bytes(), frame.size());
    bool isNull = false;
    return in.GetText(text, isNull) && !isNull;
}

// ---- Greeting -------------------------------------------------------------------

void PutGreeting(OutFrame& frame, const char* programVersion)
{
    frame.Begin(FrameKind::Greeting);
    frame.PutText(std::string_view(kGreeting));
    frame.Put32(kProtocolMajor);
    frame.Put32(kProtocolMinor);
    frame.PutText(programVersion);
}

std::string CheckGreeting(const InFrame& frame, std::string& peerVersion)
{
    ByteReader in(frame.bytes(), frame.size());
    std::string magic;
    bool isNull = false;
    uint32_t major = 0, minor = 0;
    if (frame.header.kind != FrameKind::Greeting || !in.GetText(magic, isNull) || magic != kGreeting ||
        !in.Get32(major) || !in.Get32(minor) || !in.GetText(peerVersion, isNull))
        return "it does not greet as an engine host";
    if (major != kProtocolMajor)
        return "it speaks version " + std::to_string(major) + "." + std::to_string(minor) +
               " of the engine host's stream, this program version " + std::to_string(kProtocolMajor) + "." +
               std::to_string(kProtocolMinor) + " (" + peerVersion + ")";
    return {};
}

}  // namespace HostWire
