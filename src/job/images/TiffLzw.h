// Decoding of TIFF LZW strips (and the horizontal predictor of 8-bit
// samples) for the common case only: a strip as libtiff and every usual
// writer make it, that starts with a clear code, ends with the end code
// right where the strip's rows end and never lets the table overflow.
// Anything else is refused, so that the caller hands the strip to libtiff,
// whose way with broken or unusual strips (old-style codes, strips that end
// early or run on, corrupted tables) and whose messages stay the reference.
// For a strip it accepts, the bytes are exactly libtiff's.
#pragma once

#include <cstdint>
#include <span>

// Decodes `in` into all of `out`; false (and `out` in any state) when the
// strip is not one it decodes.
bool DecodeTiffLzwStrip(std::span<const uint8_t> in, std::span<uint8_t> out);

// Undoes horizontal differencing of 8-bit samples in `rowCount` rows of
// `rowBytes` bytes, `samples` samples per pixel.
void UndoHorizontalPredictor8(uint8_t* rows, uint64_t rowBytes, uint32_t rowCount, uint32_t samples);
