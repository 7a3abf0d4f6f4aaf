/*
 * Packs a file through TTestImage::DrawBitmap, then unpacks the payload words into a grey image.
 * The bits per pixel, the file's headers, the packing and the payload size are checked in that
 * order, and each early return leaves packed false with the reason in why.
 */
#include "job/images/PlanePreview.h"

#include "engine/CommandBuffer.h"
#include "job/images/GreyPalette.h"
#include "job/images/ImageFile.h"
#include "job/images/ImageLoadCancel.h"
#include "job/images/TestImage.h"

uint8_t PreviewGrey(uint32_t level, uint32_t bpp)
{
    // The shift needs bpp below 32; MakePlanePreview passes on 8 at most.
    const uint32_t maxLevel = (1u << bpp) - 1;
    // Levels above the maximum also draw black; in the formula below they would wrap round to
    // light greys.
    if (maxLevel == 0 || level >= maxLevel)
        return 0;
    // Half of maxLevel is added to round to nearest: level 4 at 3 bpp gives 1023 / 7 = 146, so
    // grey 109.
    return static_cast<uint8_t>(255 - (level * 255 + maxLevel / 2) / maxLevel);
}

PlanePreview MakePlanePreview(const std::string& path, uint32_t bpp)
{
    PlanePreview preview;
    preview.bpp = bpp;
    if (GreyPalette(bpp).empty()) {
        preview.why = "the packer takes 1, 2, 3, 4 or 8 bits per pixel, not " + std::to_string(bpp);
        return preview;
    }
    // The headers first: the packer logs why a file does not open, the page
    // shows it.
    {
        // The reader is destroyed with this block, so it is not held while the image is packed.
        const OpenedImage opened = OpenImageRows(path);
        if (!opened.reader) {
            preview.why = opened.error.empty() ? "the file cannot be read" : opened.error;
            return preview;
        }
    }
    const std::unique_ptr<TTestImage> image = TTestImage::DrawBitmap(0, path, bpp, 1, 0);
    if (!image || !image->HasBuffer()) {
        // The predicate is asked afresh here, so a stop that arrives just after another failure
        // also reads as cancelled.
        preview.why = ImageLoadCancelled() ? "cancelled" : "the file could not be packed (the log says why)";
        return preview;
    }
    const CommandBuffer& buffer = image->Buffer();
    preview.width = static_cast<uint32_t>(image->width);
    preview.height = static_cast<uint32_t>(image->height);
    const std::optional<uint32_t> wordsPerRow = WordsPerRow(preview.width, bpp);
    const uint32_t field = PixelFieldWidth(bpp);
    preview.bytes = uint64_t{buffer.payloadWords()} * 4;
    // Keeps the loops below from reading past the payload; the product is taken in 64 bits so that
    // it cannot wrap.
    if (!wordsPerRow || uint64_t{*wordsPerRow} * preview.height > buffer.payloadWords()) {
        preview.why = "the packed image is smaller than its size says";
        return preview;
    }
    QImage grey(static_cast<int>(preview.width), static_cast<int>(preview.height), QImage::Format_Grayscale8);
    if (grey.isNull()) {
        preview.why = "no memory for the preview";
        return preview;
    }
    const uint32_t* words = buffer.payload();
    // With 4-bit fields a word holds 8 pixels: pixel 9 lies in word 1 and is shifted down by 32 -
    // 4 * 2 = 24.
    const uint32_t perWord = 32 / field;
    const uint32_t mask = (1u << field) - 1;
    for (uint32_t y = 0; y < preview.height; ++y) {
        const uint32_t* row = words + uint64_t{y} * *wordsPerRow;
        uchar* out = grey.scanLine(static_cast<int>(y));
        for (uint32_t x = 0; x < preview.width; ++x) {
            // Fields fill a word from its most significant end.
            const uint32_t shift = 32 - field * (x % perWord + 1);
            out[x] = PreviewGrey((row[x / perWord] >> shift) & mask, bpp);
        }
    }
    preview.grey = std::move(grey);
    preview.packed = true;
    return preview;
}
