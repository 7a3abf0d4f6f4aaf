#include "job/patterns/PatternFont.h"

namespace PatternFont {
namespace {

// Each glyph: seven rows of five bits, the leftmost cell in bit 4.
struct Glyph {
    char c;
    uint8_t rows[kGlyphHeight];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
};

}  // namespace

bool Inked(char c, uint32_t column, uint32_t row)
{
    if (column >= kGlyphWidth || row >= kGlyphHeight)
        return false;
    for (const Glyph& g : kGlyphs)
        if (g.c == c)
            return (g.rows[row] >> (kGlyphWidth - 1 - column) & 1) != 0;
    return false;
}

void DrawRow(std::string_view text, uint32_t x, uint32_t row, uint32_t scaleX, uint32_t scaleY, uint8_t level,
             uint8_t* out, uint32_t width)
{
    const uint32_t cellRow = row / scaleY;
    if (cellRow >= kGlyphHeight)
        return;
    for (size_t i = 0; i < text.size(); ++i)
        for (uint32_t column = 0; column < kGlyphWidth; ++column) {
            if (!Inked(text[i], column, cellRow))
                continue;
            const uint64_t left = x + (uint64_t(i) * kAdvance + column) * scaleX;
            for (uint64_t px = left; px < left + scaleX && px < width; ++px)
                out[px] = level;
        }
}

}  // namespace PatternFont
