#include "job/images/RowPacker.h"

#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PROBIX_STEP_PACKING 1
#endif

namespace {

// Keys of Sum3 and Sum4 pixels: r + g + b.
constexpr uint32_t kSumKeys = 3 * 255 + 1;

// Has no general definition, so a layout without its own specialization fails to compile.
template <PixelLayout Layout>
struct Pixel;

template <>
struct Pixel<PixelLayout::Sum3> {
    static constexpr uint32_t kStride = 3;
    static uint32_t Key(const uint8_t* p) { return uint32_t(p[0]) + p[1] + p[2]; }
};
template <>
struct Pixel<PixelLayout::Sum4> {
    static constexpr uint32_t kStride = 4;
    static uint32_t Key(const uint8_t* p) { return uint32_t(p[0]) + p[1] + p[2]; }
};
template <>
struct Pixel<PixelLayout::Index8> {
    static constexpr uint32_t kStride = 1;
    static uint32_t Key(const uint8_t* p) { return p[0]; }
};

// One row at FieldBits bits per field. Whole words first (the compiler
// unrolls the inner loop), then the partial word with the padding field.
template <uint32_t FieldBits, PixelLayout Layout, bool PadOddWidth>
void PackRowT(const uint8_t* src, uint32_t width, const uint8_t* levels, uint8_t padding, uint32_t* out)
{
    using P = Pixel<Layout>;
    constexpr uint32_t kPerWord = 32 / FieldBits;
    uint32_t x = 0;
    for (; width - x >= kPerWord; x += kPerWord) {
        uint32_t word = 0;
        for (uint32_t k = 0; k < kPerWord; ++k, src += P::kStride)
            word = (word << FieldBits) | levels[P::Key(src)];
        *out++ = word;
    }
    // A row that ends on a word boundary, or a width of 0, must not write one more word.
    if (x == width)
        return;
    // At 4 bits, five pixels with levels 1 to 5 and padding 15 give 0x12345F with six fields used,
    // then move up two fields to 0x12345F00.
    uint32_t word = 0;
    uint32_t used = 0;
    for (; x < width; ++x, ++used, src += P::kStride)
        word = (word << FieldBits) | levels[P::Key(src)];
    if (PadOddWidth && (width & 1)) {
        // An odd width never fills the last word of a 4-bit bitmap's row
        // (8 or 16 fields per word), so the padding field always fits.
        word = (word << FieldBits) | padding;
        ++used;
    }
    *out = word << (FieldBits * (kPerWord - used));
}

// The step of a 1-bpp table of `size` entries, if it is one.
std::optional<RowPacker::Step> FindStep(const uint8_t* levels, uint32_t size)
{
    if (levels[0] > 1)
        return std::nullopt;
    // The value size means that no change has been seen, since i never reaches it.
    uint32_t change = size;
    for (uint32_t i = 1; i < size; ++i) {
        if (levels[i] > 1)
            return std::nullopt;
        if (levels[i] != levels[i - 1]) {
            if (change != size)
                return std::nullopt;
            change = i;
        }
    }
    RowPacker::Step step;
    const uint8_t upper = levels[size - 1];
    // A table of one level gets key 0 and belowMask 0, so every pixel takes upperMask. With level
    // 1 up to sum 382 and 0 from 383 on, key is 383, belowMask all ones and upperMask 0: sum 100
    // gives 1, sum 400 gives 0.
    step.key = change == size ? 0 : change;
    step.belowMask = levels[0] != upper ? ~0u : 0u;
    step.upperMask = upper ? ~0u : 0u;
    return step;
}

#ifdef PROBIX_STEP_PACKING
// Shuffles that gather byte 3k + n of 48 bytes (three vectors v) into byte k:
// kGather[n][v], -1 where the byte lies in another vector.
struct GatherTable {
    // The aligned load in Channel faults on an address that is not a multiple of 16.
    alignas(16) int8_t bytes[3][3][16];
};
constexpr GatherTable MakeGather()
{
    GatherTable t{};
    for (int n = 0; n < 3; ++n)
        for (int v = 0; v < 3; ++v)
            for (int k = 0; k < 16; ++k) {
                // For n = 1 and k = 5 the wanted byte is 16: outside vector 0, but byte 0 of
                // vector 1.
                const int at = 3 * k + n - 16 * v;
                t.bytes[n][v][k] = at >= 0 && at < 16 ? int8_t(at) : int8_t(-1);
            }
    return t;
}
constexpr GatherTable kGather = MakeGather();

// May run only after the processor check in the constructor. The shuffle writes zero wherever the
// index is negative, so OR merges the three parts.
__attribute__((target("ssse3"))) inline __m128i Channel(int n, __m128i a, __m128i b, __m128i c)
{
    const auto mask = [n](int v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.bytes[n][v])); };
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, mask(0)), _mm_shuffle_epi8(b, mask(1))),
                        _mm_shuffle_epi8(c, mask(2)));
}

// Bits of 16 pixels of 24 bits (48 bytes), the first pixel in bit 15: set
// where r + g + b is below the step.
__attribute__((target("ssse3"))) inline uint32_t Below16(const uint8_t* src, __m128i step)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
    const __m128i c0 = Channel(0, a, b, c);
    const __m128i c1 = Channel(1, a, b, c);
    const __m128i c2 = Channel(2, a, b, c);
    const __m128i zero = _mm_setzero_si128();
    // Sums reach 765, so the bytes are widened to 16 bits before adding; they stay positive in the
    // signed comparison.
    const __m128i sumLow = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(c0, zero), _mm_unpacklo_epi8(c1, zero)),
                                         _mm_unpacklo_epi8(c2, zero));
    const __m128i sumHigh = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(c0, zero), _mm_unpackhi_epi8(c1, zero)),
                                          _mm_unpackhi_epi8(c2, zero));
    // Each comparison gives 0 or -1, which signed saturation keeps as byte 0x00 or 0xFF.
    const __m128i below = _mm_packs_epi16(_mm_cmplt_epi16(sumLow, step), _mm_cmplt_epi16(sumHigh, step));
    // Reversed, so that the first pixel's byte gives the highest bit.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return uint32_t(_mm_movemask_epi8(_mm_shuffle_epi8(below, reverse)));
}

__attribute__((target("ssse3"))) void PackRowStep3(const uint8_t* src, uint32_t width, const RowPacker::Step& step,
                                                   uint32_t* out)
{
    const __m128i key = _mm_set1_epi16(int16_t(step.key));
    uint32_t x = 0;
    for (; width - x >= 32; x += 32, src += 96) {
        const uint32_t below = Below16(src, key) << 16 | Below16(src + 48, key);
        *out++ = (below & step.belowMask) ^ step.upperMask;
    }
    if (x == width)
        return;
    const uint32_t used = width - x;
    uint32_t below = 0;
    for (uint32_t k = 0; k < used; ++k, src += 3)
        below |= uint32_t(uint32_t(src[0]) + src[1] + src[2] < step.key) << (31 - k);
    *out = ((below & step.belowMask) ^ step.upperMask) & ~(~0u >> used);
}

// The same 32 pixels at a time (AVX2): the first 16 in the upper half of
// each vector, the next 16 in the lower half. Each half sums its 16 pixels
// as two runs of 8 in 16-bit lanes: one shuffle of each source vector puts
// the first two bytes of a pixel side by side (added by one multiply-add),
// another puts the third beside a zero.
// kSums[run][part][source][k]: the byte of source vector `source` (the run's
// first or second) for lane byte k; -1 where it lies in the other vector.
struct SumTable {
    alignas(16) int8_t bytes[2][2][2][16];
};
constexpr SumTable MakeSums()
{
    SumTable t{};
    for (int run = 0; run < 2; ++run)
        for (int part = 0; part < 2; ++part)
            for (int source = 0; source < 2; ++source)
                for (int k = 0; k < 16; ++k) {
                    const int pixel = 8 * run + k / 2;
                    // The first two bytes side by side, or the third and a zero.
                    const int byte = part == 0 ? 3 * pixel + k % 2 : (k % 2 == 0 ? 3 * pixel + 2 : -1000);
                    const int at = byte - 16 * (run + source);
                    t.bytes[run][part][source][k] = at >= 0 && at < 16 ? int8_t(at) : int8_t(-1);
                }
    return t;
}
constexpr SumTable kSums = MakeSums();

__attribute__((target("avx2"))) inline __m256i SumMask(int run, int part, int source)
{
    return _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kSums.bytes[run][part][source])));
}

// r + g + b of 8 pixels a half, in 16-bit lanes, from the run's two vectors.
__attribute__((target("avx2"))) inline __m256i Sums8(int run, __m256i first, __m256i second)
{
    const __m256i pairs = _mm256_or_si256(_mm256_shuffle_epi8(first, SumMask(run, 0, 0)),
                                          _mm256_shuffle_epi8(second, SumMask(run, 0, 1)));
    const __m256i third = _mm256_or_si256(_mm256_shuffle_epi8(first, SumMask(run, 1, 0)),
                                          _mm256_shuffle_epi8(second, SumMask(run, 1, 1)));
    return _mm256_add_epi16(_mm256_maddubs_epi16(pairs, _mm256_set1_epi8(1)), third);
}

__attribute__((target("avx2"))) inline __m256i LoadHalves(const uint8_t* upper, const uint8_t* lower)
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

__attribute__((target("avx2"))) void PackRowStep3Avx2(const uint8_t* src, uint32_t width,
                                                      const RowPacker::Step& step, uint32_t* out)
{
    const __m256i key = _mm256_set1_epi16(int16_t(step.key));
    const __m256i reverse =
        _mm256_broadcastsi128_si256(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    uint32_t x = 0;
    for (; width - x >= 32; x += 32, src += 96) {
        const __m256i a = LoadHalves(src, src + 48);
        const __m256i b = LoadHalves(src + 16, src + 64);
        const __m256i c = LoadHalves(src + 32, src + 80);
        const __m256i sumLow = Sums8(0, a, b);
        const __m256i sumHigh = Sums8(1, b, c);
        const __m256i below = _mm256_packs_epi16(_mm256_cmpgt_epi16(key, sumLow), _mm256_cmpgt_epi16(key, sumHigh));
        const uint32_t bits = uint32_t(_mm256_movemask_epi8(_mm256_shuffle_epi8(below, reverse)));
        *out++ = (bits & step.belowMask) ^ step.upperMask;
    }
    if (x == width)
        return;
    const uint32_t used = width - x;
    uint32_t below = 0;
    for (uint32_t k = 0; k < used; ++k, src += 3)
        below |= uint32_t(uint32_t(src[0]) + src[1] + src[2] < step.key) << (31 - k);
    *out = ((below & step.belowMask) ^ step.upperMask) & ~(~0u >> used);
}
#endif

template <PixelLayout Layout>
auto PickForLayout(uint32_t bpp)
{
    using Fn = void (*)(const uint8_t*, uint32_t, const uint8_t*, uint8_t, uint32_t*);
    switch (bpp) {
    case 1: return Fn(&PackRowT<1, Layout, false>);
    case 2: return Fn(&PackRowT<2, Layout, true>);
    // 3 bpp shares the 4-bit fields, padding included.
    case 3:
    case 4: return Fn(&PackRowT<4, Layout, true>);
    case 8: return Fn(&PackRowT<8, Layout, false>);
    default: return Fn(nullptr);
    }
}

}  // namespace

RowPacker::RowPacker(uint32_t bpp, PixelLayout layout, const uint8_t* levels, uint8_t paddingLevel)
    : layout_(layout), levels_(levels), padding_(paddingLevel)
{
    switch (layout) {
    case PixelLayout::Sum3: pack_ = PickForLayout<PixelLayout::Sum3>(bpp); break;
    case PixelLayout::Sum4: pack_ = PickForLayout<PixelLayout::Sum4>(bpp); break;
    case PixelLayout::Index8: pack_ = PickForLayout<PixelLayout::Index8>(bpp); break;
    }
#ifdef PROBIX_STEP_PACKING
    if (bpp != 1 || layout != PixelLayout::Sum3 || !__builtin_cpu_supports("ssse3"))
        return;
    if (const std::optional<Step> step = FindStep(levels, kSumKeys)) {
        step_ = *step;
        packStep_ = __builtin_cpu_supports("avx2") ? &PackRowStep3Avx2 : &PackRowStep3;
    }
#endif
}

// Uses neither pack_ nor bpp, so the result depends only on layout and table.
void RowPacker::Levels(const uint8_t* pixels, uint32_t width, uint8_t* out) const
{
    switch (layout_) {
    case PixelLayout::Sum3:
        for (uint32_t x = 0; x < width; ++x, pixels += 3)
            out[x] = levels_[Pixel<PixelLayout::Sum3>::Key(pixels)];
        break;
    case PixelLayout::Sum4:
        for (uint32_t x = 0; x < width; ++x, pixels += 4)
            out[x] = levels_[Pixel<PixelLayout::Sum4>::Key(pixels)];
        break;
    case PixelLayout::Index8:
        for (uint32_t x = 0; x < width; ++x)
            out[x] = levels_[pixels[x]];
        break;
    }
}
