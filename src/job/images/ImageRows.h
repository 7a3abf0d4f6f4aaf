// An image file read one row at a time, from the top row down.
//
// Readers parse the file's header when they are opened (no pixel memory is
// taken then), so that the caller can check every size first; Begin takes
// the few rows of buffer a reader needs; NextRow hands over one row after
// the other. Memory stays near one row (or one strip of rows) whatever the
// size of the image.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "job/images/RowPacker.h"

enum class ImageReadStatus : uint8_t {
    Ok,
    Unreadable,  // not an image, a broken or truncated file, an unknown format
    NoMemory,    // the memory a size asks for cannot be had
    Cancelled,   // the thread's owner asked it to stop (ImageLoadCancel.h)
};

class ImageRowReader {
public:
    virtual ~ImageRowReader() = default;

    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    PixelLayout Layout() const { return layout_; }
    // Index8 rows: the colour (0xRRGGBB) of every index. Indices the file
    // does not define are black.
    const std::array<uint32_t, 256>& Colours() const { return colours_; }

    // Takes the buffers for reading rows; Error() says why not.
    virtual ImageReadStatus Begin() = 0;
    // The next row (Width() pixels in Layout()), or null on a read error.
    virtual const uint8_t* NextRow() = 0;

    const std::string& Error() const { return error_; }
    void TakeError(const ImageRowReader& other) { error_ = other.error_; }
    void TakeError(std::string text) { error_ = std::move(text); }

    // Bands: runs of this many rows (a strip or strips, a row of tiles, a
    // block of BMP rows) that a reader can start on anywhere, so that
    // several threads can read one file, each with its own reader. 0 when
    // the rows can only be read in order.
    virtual uint32_t BandRows() const { return 0; }
    // Another reader of the same file with its own decoder state and band
    // buffer, already begun; null when there is none. A reader of
    // uncompressed rows reads through this reader's file handle, so this
    // reader must outlive it. Called on other threads while this reader
    // reads rows: it reads only what Open and Begin set.
    virtual std::unique_ptr<ImageRowReader> OpenAnother() const { return nullptr; }
    // The next NextRow gives `row`, a multiple of BandRows().
    virtual void SeekRow(uint32_t) {}

    // Which decoder reads the file: "bmp", "tiff" or "qimage".
    virtual const char* DecoderName() const = 0;

protected:
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    PixelLayout layout_ = PixelLayout::Index8;
    std::array<uint32_t, 256> colours_{};
    std::string error_;
};

// Reads exactly `size` bytes at `offset` of a file; false on an error or
// the end of the file.
bool ReadFileAt(int fd, uint8_t* buffer, uint64_t size, uint64_t offset);

// Expands a row of 1-bit or 4-bit indices (leftmost pixel in the most
// significant bits) to one byte per pixel.
void ExpandIndexRow(const uint8_t* packed, uint32_t bitsPerIndex, uint32_t width, uint8_t* out);
