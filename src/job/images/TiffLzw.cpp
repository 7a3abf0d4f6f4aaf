#include "job/images/TiffLzw.h"

#include <array>
#include <cstring>

#include <immintrin.h>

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
    // Single bytes, each readable as 16 (for the copy below).
    static const std::array<uint8_t, 256 + 16> kBytes = [] {
        std::array<uint8_t, 256 + 16> bytes{};
        for (uint32_t i = 0; i < 256; ++i)
            bytes[i] = uint8_t(i);
        return bytes;
    }();
    // Every string of the table is a run of bytes already written to `out`
    // (or a single byte of kBytes): an entry is where that run starts and
    // how long it is. The clear and end codes have length 0.
    const uint8_t* starts[kTableSize];
    uint16_t lengths[kTableSize];
    for (uint32_t i = 0; i < 256; ++i) {
        starts[i] = kBytes.data() + i;
        lengths[i] = 1;
    }
    lengths[kClear] = lengths[kEnd] = 0;
    uint8_t* const o = out.data();
    const size_t end = out.size();
    CodeReader codes(in);
    uint32_t width = kMinWidth;
    uint32_t next = kFirstFree;
    size_t pos = 0;
    uint32_t code;
    if (!codes.Next(width, code) || code != kClear)
        return false;
    bool firstCode = true;  // the code that follows a clear code
    const uint8_t* prevStart = nullptr;
    uint32_t prevLength = 0;
    for (;;) {
        if (!codes.Next(width, code))
            return false;
        uint32_t length;
        if (code < next) [[likely]] {
            length = lengths[code];
            if (length == 0) [[unlikely]] {
                if (code == kEnd)
                    return pos == end;
                if (firstCode)
                    return false;  // libtiff takes a second clear code as a byte
                firstCode = true;
                width = kMinWidth;
                next = kFirstFree;
                continue;
            }
            if (length > end - pos)
                return false;
            // The run lies wholly before `pos`; short runs go as one 16-byte
            // copy (through a register: the bytes past the run may overlap
            // the target), the bytes past the run written over later.
            if (length <= 16 && end - pos >= 16) [[likely]] {
                uint8_t chunk[16];
                std::memcpy(chunk, starts[code], 16);
                std::memcpy(o + pos, chunk, 16);
            } else {
                std::memmove(o + pos, starts[code], length);
            }
        } else if (code == next && !firstCode) {
            // The string being defined: the previous one and its own first
            // byte.
            length = prevLength + 1;
            if (length > end - pos)
                return false;
            for (uint32_t i = 0; i + 1 < length; ++i)
                o[pos + i] = prevStart[i];
            o[pos + length - 1] = prevStart[0];
        } else {
            return false;
        }
        if (firstCode) [[unlikely]] {
            if (code >= 256)
                return false;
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
        prevStart = o + pos;
        prevLength = length;
        pos += length;
    }
}

namespace {

// 8-bit RGB: five pixels at a time. Adding the bytes shifted by 3, 6 and 12
// places sums each channel along the 16 bytes; the channel sums carried
// from the bytes before are added to that. Byte 15 (the sixth pixel's red)
// is the next step's first byte: the next bytes are loaded before this
// step's are stored (loading them after would wait for the store), and
// after the last step the byte's difference is put back for the rest of
// the row.
__attribute__((target("ssse3"))) uint64_t UndoRgbPredictorSsse3(uint8_t* row, uint64_t rowBytes, uint8_t sums[3])
{
    if (rowBytes < 16)
        return 0;
    const __m128i carryPattern = _mm_setr_epi8(12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12);
    __m128i carry = _mm_setzero_si128();
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    uint64_t i = 0;
    for (;;) {
        v = _mm_add_epi8(v, _mm_slli_si128(v, 3));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 6));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 12));
        v = _mm_add_epi8(v, carry);
        carry = _mm_shuffle_epi8(v, carryPattern);
        if (i + 31 > rowBytes) {
            const uint8_t nextDifference = row[i + 15];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
            row[i + 15] = nextDifference;
            i += 15;
            break;
        }
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 15));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
        v = next;
        i += 15;
    }
    sums[0] = row[i - 3];
    sums[1] = row[i - 2];
    sums[2] = row[i - 1];
    return i;
}

}  // namespace

void UndoHorizontalPredictor8(uint8_t* rows, uint64_t rowBytes, uint32_t rowCount, uint32_t samples)
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    for (uint32_t r = 0; r < rowCount; ++r) {
        uint8_t* row = rows + r * rowBytes;
        if (samples == 3) {
            uint8_t sums[3] = {0, 0, 0};
            const uint64_t done = ssse3 ? UndoRgbPredictorSsse3(row, rowBytes, sums) : 0;
            uint64_t i = done;
            if (i == 0) {
                sums[0] = row[0];
                sums[1] = row[1];
                sums[2] = row[2];
                i = 3;
            }
            for (; i + 2 < rowBytes; i += 3) {
                row[i] = sums[0] = uint8_t(sums[0] + row[i]);
                row[i + 1] = sums[1] = uint8_t(sums[1] + row[i + 1]);
                row[i + 2] = sums[2] = uint8_t(sums[2] + row[i + 2]);
            }
        } else {
            for (uint64_t i = samples; i < rowBytes; ++i)
                row[i] = uint8_t(row[i] + row[i - samples]);
        }
    }
}
