#include "job/images/TiffLzw.h"

#include <cstring>

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kTableSize = 4096;
constexpr uint32_t kMinWidth = 9;
constexpr uint32_t kMaxWidth = 12;

// Codes come most significant bit first; the bit buffer holds them from its
// top bit down. A refill loads eight bytes at once and keeps whole bytes;
// the bits of the next bytes it leaves below are the same ones the next
// refill ORs in, so they need no masking.
class CodeReader {
public:
    explicit CodeReader(std::span<const uint8_t> in) : in_(in) {}

    // False when the strip has no whole code left.
    bool Next(uint32_t width, uint32_t& code)
    {
        if (have_ < kMaxWidth) {
            if (at_ + 8 <= in_.size()) {
                uint64_t w;
                std::memcpy(&w, in_.data() + at_, 8);
                bits_ |= __builtin_bswap64(w) >> have_;
                const uint32_t take = (63 - have_) / 8;
                at_ += take;
                have_ += take * 8;
            } else {
                while (have_ <= 56 && at_ < in_.size()) {
                    bits_ |= uint64_t(in_[at_++]) << (56 - have_);
                    have_ += 8;
                }
                if (have_ < width)
                    return false;
            }
        }
        code = uint32_t(bits_ >> (64 - width));
        bits_ <<= width;
        have_ -= width;
        return true;
    }

private:
    std::span<const uint8_t> in_;
    size_t at_ = 0;
    uint64_t bits_ = 0;
    uint32_t have_ = 0;
};

}  // namespace

bool DecodeTiffLzwStrip(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    // Old-style (bit-reversed) LZW, which libtiff still reads, starts so.
    if (in.size() >= 2 && in[0] == 0 && (in[1] & 1))
        return false;
    // Every string the table holds is a run of bytes already written to
    // `out`: an entry is where that run starts and how long it is.
    uint32_t starts[kTableSize];
    uint16_t lengths[kTableSize];
    uint8_t* const o = out.data();
    const size_t end = out.size();
    CodeReader codes(in);
    uint32_t width = kMinWidth;
    uint32_t next = kFirstFree;
    size_t pos = 0;
    bool cleared = false;    // a clear code has been seen
    bool firstCode = false;  // the code that follows a clear code
    uint32_t prevStart = 0;
    uint32_t prevLength = 0;
    for (;;) {
        uint32_t code;
        if (!codes.Next(width, code))
            return false;
        if (code == kClear) {
            if (firstCode)
                return false;  // libtiff takes a second clear code as a byte
            cleared = firstCode = true;
            width = kMinWidth;
            next = kFirstFree;
            continue;
        }
        if (!cleared)
            return false;
        if (code == kEnd)
            return pos == end;
        uint32_t length;
        if (code < 256) {
            if (pos >= end)
                return false;
            o[pos] = uint8_t(code);
            length = 1;
        } else if (firstCode) {
            return false;
        } else if (code < next) {
            length = lengths[code];
            if (length > end - pos)
                return false;
            const uint8_t* from = o + starts[code];
            // The run lies wholly before `pos`; short runs go as one 16-byte
            // copy (through a register: the bytes past the run may overlap
            // the target), the bytes past the run written over later.
            if (length <= 16 && end - pos >= 16) {
                uint8_t chunk[16];
                std::memcpy(chunk, from, 16);
                std::memcpy(o + pos, chunk, 16);
            } else {
                std::memmove(o + pos, from, length);
            }
        } else if (code == next) {
            // The string being defined: the previous one and its own first
            // byte.
            length = prevLength + 1;
            if (length > end - pos)
                return false;
            for (uint32_t i = 0; i + 1 < length; ++i)
                o[pos + i] = o[prevStart + i];
            o[pos + length - 1] = o[prevStart];
        } else {
            return false;
        }
        if (firstCode) {
            firstCode = false;
        } else {
            if (next >= kTableSize)
                return false;  // libtiff goes on past a full table; leave it to it
            starts[next] = prevStart;
            lengths[next] = uint16_t(prevLength + 1);
            ++next;
            // Codes widen one entry early, as the format has it.
            if (next >= (1u << width) - 1 && width < kMaxWidth)
                ++width;
        }
        prevStart = uint32_t(pos);
        prevLength = length;
        pos += length;
    }
}

void UndoHorizontalPredictor8(uint8_t* rows, uint64_t rowBytes, uint32_t rowCount, uint32_t samples)
{
    for (uint32_t r = 0; r < rowCount; ++r) {
        uint8_t* row = rows + r * rowBytes;
        if (samples == 3) {
            uint8_t a = row[0], b = row[1], c = row[2];
            for (uint64_t i = 3; i + 2 < rowBytes; i += 3) {
                row[i] = a = uint8_t(a + row[i]);
                row[i + 1] = b = uint8_t(b + row[i + 1]);
                row[i + 2] = c = uint8_t(c + row[i + 2]);
            }
        } else {
            for (uint64_t i = samples; i < rowBytes; ++i)
                row[i] = uint8_t(row[i] + row[i - samples]);
        }
    }
}
