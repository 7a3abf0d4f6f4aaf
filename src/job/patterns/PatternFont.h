// The few glyphs test patterns label themselves with: digits, ':' and '-',
// five by seven cells, drawn as blocks so that they need no font machinery
// (a headless run has none) and scale to any resolution.
#pragma once

#include <cstdint>
#include <string_view>

namespace PatternFont {

constexpr uint32_t kGlyphWidth = 5;
constexpr uint32_t kGlyphHeight = 7;
constexpr uint32_t kAdvance = 6;  // cells from one glyph to the next

// Whether cell (column, row) of the glyph for `c` is inked; unknown
// characters are blank.
bool Inked(char c, uint32_t column, uint32_t row);

// Fills `out` (one level per pixel of a pattern row) with the row `row` of
// `text` drawn at x, each cell scaleX by scaleY pixels.
void DrawRow(std::string_view text, uint32_t x, uint32_t row, uint32_t scaleX, uint32_t scaleY, uint8_t level,
             uint8_t* out, uint32_t width);

}  // namespace PatternFont
