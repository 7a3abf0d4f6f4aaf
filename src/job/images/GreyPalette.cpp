/*
 * Supplies the grey palette for each supported depth and maps summed pixel values to ink levels.
 * The InkLevelMap constructor works out every sum in advance: NearestIndex finds the closest grey,
 * and InkLevelOfIndex turns its index round, so that black at index 0 gets the highest level.
 */
#include "job/images/GreyPalette.h"

namespace {

constexpr std::array<uint8_t, 2> kPalette1 = {0x00, 0xFF};

// The four greys repeat to fill 16 entries, so the low two bits of a 4-bit index decide the grey,
// just as InkLevelOfIndex masks them.
constexpr std::array<uint8_t, 16> kPalette2 = {
    0x00, 0x55, 0xAA, 0xFF, 0x00, 0x55, 0xAA, 0xFF,
    0x00, 0x55, 0xAA, 0xFF, 0x00, 0x55, 0xAA, 0xFF,
};

constexpr std::array<uint8_t, 16> kPalette3 = {
    0x00, 0x24, 0x48, 0x6C, 0x90, 0xB4, 0xD8, 0xFF,
    0x00, 0x24, 0x48, 0x6C, 0x90, 0xB4, 0xD8, 0xFF,
};

constexpr std::array<uint8_t, 16> MakeStepPalette()
{
    std::array<uint8_t, 16> p{};
    for (uint32_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(i * 0x11);
    return p;
}
constexpr std::array<uint8_t, 16> kPalette4 = MakeStepPalette();

constexpr std::array<uint8_t, 256> MakeRampPalette()
{
    std::array<uint8_t, 256> p{};
    for (uint32_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(i);
    return p;
}
constexpr std::array<uint8_t, 256> kPalette8 = MakeRampPalette();

}  // namespace

std::span<const uint8_t> GreyPalette(uint32_t bpp)
{
    switch (bpp) {
    case 1: return kPalette1;
    case 2: return kPalette2;
    case 3: return kPalette3;
    case 4: return kPalette4;
    case 8: return kPalette8;
    default: return {};
    }
}

uint32_t PaletteDepth(uint32_t bpp)
{
    switch (bpp) {
    case 1: return 1;
    // 2 and 3 bpp share the 4-bit depth because their palettes also have 16 entries.
    case 2:
    case 3:
    case 4: return 4;
    case 8: return 8;
    default: return 0;
    }
}

uint8_t InkLevelOfIndex(uint32_t bpp, uint32_t index)
{
    switch (bpp) {
    case 1: return uint8_t(1 - (index & 1));
    case 2: return uint8_t(3 - (index & 3));
    case 3: return uint8_t(7 - (index & 7));
    case 4: return uint8_t(15 - (index & 15));
    case 8: return uint8_t(255 - (index & 255));
    default: return 0;
    }
}

uint32_t InkLevelMap::NearestIndex(std::span<const uint8_t> palette, uint32_t sum)
{
    // Minimise 3v^2 - 2v*sum: the squared distance less the part that all
    // entries share. Strictly smaller wins, so ties keep the lower index.
    uint32_t best = 0;
    int64_t bestScore = INT64_MAX;
    for (uint32_t i = 0; i < palette.size(); ++i) {
        const int64_t v = palette[i];
        // The sum is compared with three times the grey: at 2 bpp, a sum of 300 scores -29325 for
        // 0x55 and -15300 for 0xAA, so index 1 wins and becomes ink level 2.
        const int64_t score = 3 * v * v - 2 * v * int64_t(sum);
        if (score < bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return best;
}

InkLevelMap::InkLevelMap(std::span<const uint8_t> palette, uint32_t bpp)
{
    if (palette.empty())
        return;
    for (uint32_t s = 0; s < kSums; ++s)
        bySum_[s] = InkLevelOfIndex(bpp, NearestIndex(palette, s));
    paddingLevel_ = InkLevelOfIndex(bpp, 0);
}
