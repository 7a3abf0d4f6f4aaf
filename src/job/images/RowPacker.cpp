#include "job/images/RowPacker.h"

namespace {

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
    if (x == width)
        return;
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

template <PixelLayout Layout>
auto PickForLayout(uint32_t bpp)
{
    using Fn = void (*)(const uint8_t*, uint32_t, const uint8_t*, uint8_t, uint32_t*);
    switch (bpp) {
    case 1: return Fn(&PackRowT<1, Layout, false>);
    case 2: return Fn(&PackRowT<2, Layout, true>);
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
}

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
