// Prepared planes: image files and generated test patterns turned into
// command buffers that a print thread sends as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/CommandBuffer.h"
#include "job/images/ImageFile.h"

// One prepared plane: owns one command buffer.
class ITestDataFile {
public:
    virtual ~ITestDataFile() = default;
    // Word 0 of the command buffer; null when there is none.
    virtual const uint32_t* data() const = 0;
};

class TTestImage final : public ITestDataFile {
public:
    static constexpr const char* kNoMemoryText = "Can't alloc memory for image";

    TTestImage(int32_t x, int32_t y, int32_t width = 0) : x(x), y(y), width(width) {}

    const uint32_t* data() const override { return buffer_.empty() ? nullptr : buffer_.data(); }
    const CommandBuffer& Buffer() const { return buffer_; }
    bool HasBuffer() const { return !buffer_.empty(); }

    // An image file packed into PCMD_IMAGE (plane, x, y, width) or
    // PCMD_DMM_STATICIMAGE (reference, plane, y, width) at 1, 2, 3, 4 or
    // 8 bpp. Null when the file cannot be read, bpp or the command is not
    // supported, or the buffer cannot be had (then after the
    // "Can't alloc memory for image" message), or when the thread is asked
    // to stop while the rows are read (ImageLoadCancel.h). `decoder` chooses the reader
    // (QImageOnly serves comparisons); the words are the same either way.
    static std::unique_ptr<TTestImage> DrawBitmap(int32_t x, const std::string& path, uint32_t bpp, uint32_t plane,
                                                  int32_t y, uint32_t command = PCMD_IMAGE, uint32_t reference = 0,
                                                  ImageDecoder decoder = ImageDecoder::Auto);

    // Fills this image's buffer with a PCMD_BIGIMAGE test pattern (plane 1,
    // this image's x and y, every payload byte 0xC8) at any bits per pixel
    // from 1 to 31 (3 in 4-bit fields). False, and no buffer, for 0 (the
    // "Mixed" choice) or above 31, both logged, or when the buffer cannot be
    // had.
    bool DrawBigImage(uint32_t width, uint32_t height, uint32_t bpp);

    // A head image for card storage: PCMD_CARD_WRITE (pcc, block address)
    // whose rows are the source image's columns, nozzle count pixels each,
    // with the fields of every word in reverse order. `palette` holds the
    // grey value of each entry (GreyPalette). bpp 1, 2, 3 or 4. Null as for
    // DrawBitmap.
    static std::unique_ptr<TTestImage> DrawCfHdBitmap(uint32_t pcc, uint32_t blockAddress, uint32_t nozzleCount,
                                                      uint32_t bpp, std::span<const uint8_t> palette,
                                                      const std::string& path);

    // Takes a buffer that generated content was packed into.
    void AdoptBuffer(CommandBuffer buffer) { buffer_ = std::move(buffer); }

    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;  // rows of a DrawBitmap image

private:
    CommandBuffer buffer_;
};

// Tells the user that an image's memory cannot be had: a message box on
// the user-interface thread, a "***" log line on a worker (workers never
// prompt) and in a run without an application object (no window).
void ReportNoMemoryForImage(const char* title);

// Reverses the order of the `fieldBits`-wide fields of a word.
uint32_t ReverseFields(uint32_t word, uint32_t fieldBits);
