// Packs rows of pixels into payload words.
//
// Each row starts a new word; inside a word the fields fill from the most
// significant end; a pixel's field holds its ink level. A row's last partial
// word is zero after the last pixel, except that a 4-bit bitmap (2, 3 and
// 4 bpp) of odd width carries its padding nibble - palette index 0, full
// ink - in the field after the last pixel.
#pragma once

#include <cstdint>

// How a reader hands over the pixels of a row.
enum class PixelLayout : uint8_t {
    Sum3,    // three colour bytes per pixel, in any order (BGR or RGB)
    Sum4,    // three colour bytes, then one byte that is ignored (alpha, filler)
    Index8,  // one byte per pixel: an index into a 256-entry level table
};

class RowPacker {
public:
    // `levels`: for Sum3 and Sum4 the 766-entry table by r + g + b
    // (InkLevelMap::SumTable), for Index8 a 256-entry table by index.
    // `paddingLevel`: the level of palette index 0. bpp is 1, 2, 3, 4 or 8.
    RowPacker(uint32_t bpp, PixelLayout layout, const uint8_t* levels, uint8_t paddingLevel);

    // False for a bpp other than 1, 2, 3, 4 or 8; Pack must not be called then.
    bool IsValid() const { return pack_ != nullptr; }

    // Writes the row's words (WordsPerRow of the width at this bpp).
    void Pack(const uint8_t* pixels, uint32_t width, uint32_t* out) const
    {
        if (packStep_)
            packStep_(pixels, width, step_, out);
        else
            pack_(pixels, width, levels_, padding_, out);
    }

    // One ink level per pixel, unpacked (for images that are rearranged
    // before packing).
    void Levels(const uint8_t* pixels, uint32_t width, uint8_t* out) const;

    // A 1-bpp table of 24-bit pixels that is a step - one level below a sum
    // of r + g + b, the other from it on, as every grey palette gives - is
    // packed 16 pixels at a time by comparing the sums with the step (on
    // processors with SSSE3): the same words as the table gives.
    struct Step {
        uint32_t key = 0;        // first sum of the upper level
        uint32_t belowMask = 0;  // all ones when the levels differ
        uint32_t upperMask = 0;  // all ones when the upper level is 1
    };
    bool PacksByStep() const { return packStep_ != nullptr; }
    // Packs by the table even where a step would serve (to compare them).
    void PackByTable(const uint8_t* pixels, uint32_t width, uint32_t* out) const
    {
        pack_(pixels, width, levels_, padding_, out);
    }

private:
    using PackFn = void (*)(const uint8_t*, uint32_t, const uint8_t*, uint8_t, uint32_t*);
    using StepFn = void (*)(const uint8_t*, uint32_t, const Step&, uint32_t*);
    PackFn pack_ = nullptr;
    StepFn packStep_ = nullptr;
    Step step_;
    PixelLayout layout_;
    const uint8_t* levels_;
    uint8_t padding_;
};
