// Packs the rows of an opened image with a palette at a bits per pixel.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "job/images/GreyPalette.h"
#include "job/images/ImageRows.h"
#include "job/images/RowPacker.h"

// The level tables of one image: by r + g + b for colour rows, by index for
// paletted rows (the image's own colours matched to the palette).
class ImageLevels {
public:
    ImageLevels(const ImageRowReader& reader, std::span<const uint8_t> palette, uint32_t bpp);

    const RowPacker& Packer() const { return packer_; }
    const InkLevelMap& Map() const { return map_; }

private:
    InkLevelMap map_;
    std::array<uint8_t, 256> byIndex_{};
    RowPacker packer_;
};

// Reads every row of `reader` (after Begin) and packs row r at
// payload + r * wordsPerRow. Unreadable when a row cannot be read (the
// reader's Error() then says why, for the first row that failed),
// Cancelled when the thread is asked to stop (ImageLoadCancel.h).
//
// A file whose reader reads in bands is read by several threads at once,
// each with its own reader of the file taking the next unread band: the
// calling thread and up to ImageLoadThreads() - 1 of the image helper
// threads (ImageHelpers.h; no more than there are bands), which open their
// readers themselves and are done with the file when the call returns.
// Only the calling thread asks whether to stop; it tells the others.
ImageReadStatus PackImageRows(ImageRowReader& reader, const RowPacker& packer, uint32_t wordsPerRow, uint32_t* payload);

// Threads that read one image: the processors the process may use
// (UsableProcessorCount), or the count set (0 restores the default; 1 reads
// on the calling thread alone).
uint32_t ImageLoadThreads();
void SetImageLoadThreads(uint32_t threads);
