#include "job/images/TestImage.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <array>
#include <climits>

#include "base/LogBase.h"
#include "base/Prompts.h"
#include "job/images/GreyPalette.h"
#include "job/images/ImageFile.h"
#include "job/images/ImageLoadCancel.h"
#include "job/images/ImageMemory.h"
#include "job/images/ImagePacking.h"

namespace {

constexpr const char* kDrawBitmapTitle = "TestImage::DrawBitmap";
constexpr const char* kDrawBigImageTitle = "TTestImage::DrawBigImage";
constexpr const char* kDrawCfHdBitmapTitle = "TestImage::DrawCfHdBitmap";

// Every payload word of the synthetic big image: the byte 200 (0xC8) four times.
constexpr uint32_t kBigImageFill = 0xC8C8C8C8;

// A message box needs a window: on the user-interface thread of a program
// with an application object. A headless run has none.
bool OnUserInterfaceThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// A command buffer of `payloadWords` payload words may be built: the count
// fits word 1 and the memory can be had.
bool PayloadFits(std::optional<uint32_t> payloadWords, uint32_t paramWords)
{
    return payloadWords && uint64_t(*payloadWords) + paramWords <= UINT32_MAX
           && ImageMemoryFits(uint64_t(*payloadWords) + paramWords + 2, sizeof(uint32_t));
}

// Opens the file (headers only). Null when it cannot be read (logged).
std::unique_ptr<ImageRowReader> OpenForPacking(const std::string& path, ImageDecoder decoder = ImageDecoder::Auto)
{
    OpenedImage opened = OpenImageRows(path, decoder);
    if (!opened.reader && !ImageLoadQuiet())
        LOG("*** Can't read image %s: %s", path.c_str(), opened.error.c_str());
    return std::move(opened.reader);
}

// Takes the reader's buffers: false when the file turns out unreadable
// (logged) or the buffers cannot be had (reported under `title`).
bool BeginReading(ImageRowReader& reader, const std::string& path, const char* title)
{
    const ImageReadStatus status = reader.Begin();
    if (status == ImageReadStatus::NoMemory)
        ReportNoMemoryForImage(title);
    else if (status != ImageReadStatus::Ok && !ImageLoadQuiet())
        LOG("*** Can't read image %s: %s", path.c_str(), reader.Error().c_str());
    return status == ImageReadStatus::Ok;
}

}  // namespace

void ReportNoMemoryForImage(const char* title)
{
    if (ImageLoadQuiet())
        return;
    if (OnUserInterfaceThread())
        ActivePrompts().Message(TTestImage::kNoMemoryText, title, Prompts::Icon::None, Prompts::Buttons::Ok);
    else
        LOG("*** %s: %s", title, TTestImage::kNoMemoryText);
}

uint32_t ReverseFields(uint32_t word, uint32_t fieldBits)
{
    if (fieldBits == 0 || fieldBits >= 32)
        return word;
    const uint32_t mask = (1u << fieldBits) - 1;
    uint32_t out = 0;
    for (uint32_t k = 0; k < 32 / fieldBits; ++k) {
        out = (out << fieldBits) | (word & mask);
        word >>= fieldBits;
    }
    return out;
}

std::unique_ptr<TTestImage> TTestImage::DrawBitmap(int32_t x, const std::string& path, uint32_t bpp, uint32_t plane,
                                                   int32_t y, uint32_t command, uint32_t reference,
                                                   ImageDecoder decoder)
{
    const std::span<const uint8_t> palette = GreyPalette(bpp);
    if (palette.empty() || (command != PCMD_IMAGE && command != PCMD_DMM_STATICIMAGE))
        return nullptr;
    std::unique_ptr<ImageRowReader> reader = OpenForPacking(path, decoder);
    if (!reader)
        return nullptr;

    const uint32_t width = reader->Width();
    const uint32_t height = reader->Height();
    const std::optional<uint32_t> wordsPerRow = WordsPerRow(width, bpp);
    const std::optional<uint32_t> payloadWords = PayloadWords(width, height, bpp);
    if (!wordsPerRow || !PayloadFits(payloadWords, 4) || width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) {
        ReportNoMemoryForImage(kDrawBitmapTitle);
        return nullptr;
    }
    if (!BeginReading(*reader, path, kDrawBitmapTitle))
        return nullptr;

    // PackImageRows writes every payload word, or the buffer is dropped.
    constexpr auto kUnfilled = CommandBuffer::Payload::Unfilled;
    std::optional<CommandBuffer> buffer =
        command == PCMD_IMAGE ? CommandBuffer::Image(plane, uint32_t(x), uint32_t(y), width, height, bpp, kUnfilled)
                              : CommandBuffer::DmmStaticImage(reference, width, height, bpp, kUnfilled);
    if (!buffer) {
        ReportNoMemoryForImage(kDrawBitmapTitle);
        return nullptr;
    }
    if (command == PCMD_DMM_STATICIMAGE) {
        buffer->setParam(1, plane);
        buffer->setParam(2, uint32_t(y));
    }

    const ImageLevels levels(*reader, palette, bpp);
    const ImageReadStatus packed = PackImageRows(*reader, levels.Packer(), *wordsPerRow, buffer->payload());
    if (packed == ImageReadStatus::Cancelled)
        return nullptr;  // the thread's owner stops it and knows why
    if (packed != ImageReadStatus::Ok) {
        if (!ImageLoadQuiet())
            LOG("*** Can't read image %s: %s", path.c_str(), reader->Error().c_str());
        return nullptr;
    }

    auto image = std::make_unique<TTestImage>(x, y, int32_t(width));
    image->height = int32_t(height);
    image->buffer_ = std::move(*buffer);
    return image;
}

bool TTestImage::DrawBigImage(uint32_t imageWidth, uint32_t imageHeight, uint32_t bpp)
{
    buffer_ = CommandBuffer();
    // Any bits per pixel of the engine's mask is packed in its field width;
    // the "Mixed" entry has no single value to pack.
    if (bpp == 0) {
        LOG("*** %s: no image for \"Mixed\" bits per pixel; choose one value", kDrawBigImageTitle);
        return false;
    }
    if (bpp > kMaxBitsPerPixel) {
        LOG("*** %s: %u bits per pixel is not supported", kDrawBigImageTitle, bpp);
        return false;
    }
    std::optional<CommandBuffer> buffer;
    if (PayloadFits(PayloadWords(imageWidth, imageHeight, bpp), 5))
        buffer = CommandBuffer::BigImage(1, uint32_t(x), uint32_t(y), imageWidth, imageHeight, bpp);
    if (!buffer) {
        ReportNoMemoryForImage(kDrawBigImageTitle);
        return false;
    }
    // Filled in chunks, so a draw on a worker that is asked to stop ends
    // within one chunk (ImageLoadCancel.h).
    constexpr size_t kChunkWords = size_t{1} << 20;
    uint32_t* payload = buffer->payload();
    const size_t words = buffer->payloadWords();
    for (size_t start = 0; start < words; start += kChunkWords) {
        if (ImageLoadCancelled())
            return false;
        const size_t end = std::min(words, start + kChunkWords);
        std::fill(payload + start, payload + end, kBigImageFill);
    }
    buffer_ = std::move(*buffer);
    return true;
}

std::unique_ptr<TTestImage> TTestImage::DrawCfHdBitmap(uint32_t pcc, uint32_t blockAddress, uint32_t nozzleCount,
                                                       uint32_t bpp, std::span<const uint8_t> palette,
                                                       const std::string& path)
{
    if (bpp < 1 || bpp > 4 || nozzleCount == 0 || palette.empty() || palette.size() > (1u << PaletteDepth(bpp)))
        return nullptr;
    std::unique_ptr<ImageRowReader> reader = OpenForPacking(path);
    if (!reader)
        return nullptr;

    // The output's rows are the source's columns.
    const uint32_t sourceWidth = reader->Width();
    const uint32_t keptRows = std::min(reader->Height(), nozzleCount);
    const std::optional<uint32_t> wordsPerRow = WordsPerRow(nozzleCount, bpp);
    const std::optional<uint32_t> payloadWords = PayloadWords(nozzleCount, sourceWidth, bpp);
    if (!wordsPerRow || !PayloadFits(payloadWords, 2) || !ImageMemoryFits(uint64_t(keptRows) * sourceWidth, 1)) {
        ReportNoMemoryForImage(kDrawCfHdBitmapTitle);
        return nullptr;
    }
    if (!BeginReading(*reader, path, kDrawCfHdBitmapTitle))
        return nullptr;

    // Ink levels of the rows that reach a nozzle, source row by row.
    const ImageLevels levels(*reader, palette, bpp);
    std::unique_ptr<uint8_t[]> sourceLevels = AllocateImageArray<uint8_t>(uint64_t(keptRows) * sourceWidth);
    std::unique_ptr<uint8_t[]> outputRow = AllocateImageArray<uint8_t>(nozzleCount);
    std::optional<CommandBuffer> buffer;
    if (sourceLevels && outputRow)
        buffer = CommandBuffer::CardWrite(pcc, blockAddress, *payloadWords);
    if (!buffer) {
        ReportNoMemoryForImage(kDrawCfHdBitmapTitle);
        return nullptr;
    }
    for (uint32_t j = 0; j < keptRows; ++j) {
        if (ImageLoadCancelled())
            return nullptr;
        const uint8_t* row = reader->NextRow();
        if (!row) {
            LOG("*** Can't read image %s: %s", path.c_str(), reader->Error().c_str());
            return nullptr;
        }
        levels.Packer().Levels(row, sourceWidth, sourceLevels.get() + uint64_t(j) * sourceWidth);
    }

    // Nozzles below the source's height print white.
    std::array<uint8_t, 256> identity{};
    for (uint32_t i = 0; i < identity.size(); ++i)
        identity[i] = uint8_t(i);
    const RowPacker packer(bpp, PixelLayout::Index8, identity.data(), levels.Map().PaddingLevel());
    const uint8_t white = levels.Map().ByColour(0xFF, 0xFF, 0xFF);
    uint32_t* payload = buffer->payload();
    for (uint32_t c = 0; c < sourceWidth; ++c) {
        for (uint32_t j = 0; j < nozzleCount; ++j)
            outputRow[j] = j < keptRows ? sourceLevels[uint64_t(j) * sourceWidth + c] : white;
        packer.Pack(outputRow.get(), nozzleCount, payload + uint64_t(c) * *wordsPerRow);
    }

    // The card stores each word's fields in reverse order; at 2 bpp the two
    // pixels of a 4-bit group keep their order.
    const uint32_t group = (bpp == 2 || bpp == 3) ? 4 : bpp;
    for (size_t i = 0; i < buffer->payloadWords(); ++i)
        payload[i] = ReverseFields(payload[i], group);

    auto image = std::make_unique<TTestImage>(0, 0, int32_t(nozzleCount));
    image->buffer_ = std::move(*buffer);
    return image;
}
