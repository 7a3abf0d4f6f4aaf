// The grey palettes images are converted with, and the ink level each
// colour gets at a job's bits per pixel.
//
// A pixel is first matched to the nearest palette entry (smallest RGB
// distance, ties to the lower index, alpha ignored); the ink level is the
// complement of that entry's index within the pixel's field, so black gives
// full ink and white none.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// Grey values (red = green = blue) of the palette for 1, 2, 3, 4 or 8 bits
// per pixel; empty for any other bpp.
std::span<const uint8_t> GreyPalette(uint32_t bpp);

// Bits per pixel of the paletted bitmap the palette belongs to: 1 for 1 bpp,
// 4 for 2, 3 and 4 bpp, 8 for 8 bpp; 0 for any other bpp.
uint32_t PaletteDepth(uint32_t bpp);

// The complement of palette index `index` within a pixel's field:
// 1 - i, 3 - (i mod 4), 7 - (i mod 8), 15 - i, 255 - i.
uint8_t InkLevelOfIndex(uint32_t bpp, uint32_t index);

// Maps colours to ink levels for one palette at one bpp.
//
// For a grey entry (v, v, v) the squared distance to (r, g, b) is
// r^2 + g^2 + b^2 - 2v(r + g + b) + 3v^2; the first term is the same for
// every entry, so which entry is nearest - ties included - depends on
// r + g + b alone. One table over the 766 sums is therefore exact.
class InkLevelMap {
public:
    static constexpr uint32_t kSums = 3 * 255 + 1;

    // `palette` holds the grey value of each entry (at most 256 entries,
    // at least one).
    InkLevelMap(std::span<const uint8_t> palette, uint32_t bpp);

    uint8_t BySum(uint32_t sum) const { return bySum_[sum]; }
    uint8_t ByColour(uint8_t r, uint8_t g, uint8_t b) const { return bySum_[uint32_t(r) + g + b]; }
    const uint8_t* SumTable() const { return bySum_.data(); }
    // Level of palette index 0: what the padding nibble of an odd-width row
    // of a 4-bit bitmap carries.
    uint8_t PaddingLevel() const { return paddingLevel_; }

    // Nearest entry for a sum, as the table was built (exposed for tests).
    static uint32_t NearestIndex(std::span<const uint8_t> palette, uint32_t sum);

private:
    std::array<uint8_t, kSums> bySum_{};
    uint8_t paddingLevel_ = 0;
};
