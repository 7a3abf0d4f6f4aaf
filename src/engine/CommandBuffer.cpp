#include "engine/CommandBuffer.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <new>

namespace {

// Word 1 plus the two header words must fit the 32-bit count the engine
// reads back, so no buffer is ever longer than this.
constexpr uint64_t kMaxTotalWords = std::numeric_limits<uint32_t>::max();

// A command with the given parameters and room for payloadWords after them.
std::optional<CommandBuffer> WithParams(uint32_t id, std::initializer_list<uint32_t> params,
                                        uint64_t payloadWords = 0,
                                        CommandBuffer::Payload payload = CommandBuffer::Payload::Zeroed)
{
    auto buffer = CommandBuffer::Create(id, params.size(), payloadWords, payload);
    if (!buffer)
        return std::nullopt;
    size_t i = 0;
    for (uint32_t value : params)
        buffer->setParam(i++, value);
    return buffer;
}

// A command of fixed size with all its parameters given. Such a buffer is a
// handful of words; if even that cannot be had, the result is empty.
CommandBuffer Fixed(uint32_t id, std::initializer_list<uint32_t> params)
{
    return WithParams(id, params).value_or(CommandBuffer{});
}

// value x scale truncated toward zero to a 32-bit signed integer, sent as its
// two's-complement word. Values beyond the 32-bit range saturate and NaN
// gives 0, so no input can make the conversion undefined.
uint32_t ScaledWord(double value, double scale)
{
    const double product = std::trunc(value * scale);
    if (std::isnan(product))
        return 0;
    constexpr double lowest = std::numeric_limits<int32_t>::min();
    constexpr double highest = std::numeric_limits<int32_t>::max();
    const double clamped = product < lowest ? lowest : (product > highest ? highest : product);
    return static_cast<uint32_t>(static_cast<int32_t>(clamped));
}

// An image command: the given parameters, then the pixel words of a
// width x height image at bpp. An image without columns is refused: the
// engine derives the height of PCMD_IMAGE from the words per row.
std::optional<CommandBuffer> ImageCommand(uint32_t id, std::initializer_list<uint32_t> params, uint32_t width,
                                          uint32_t height, uint32_t bpp,
                                          CommandBuffer::Payload fill = CommandBuffer::Payload::Zeroed)
{
    if (width == 0)
        return std::nullopt;
    const auto payload = PayloadWords(width, height, bpp);
    if (!payload)
        return std::nullopt;
    return WithParams(id, params, *payload, fill);
}

}  // namespace

uint32_t PixelFieldWidth(uint32_t bpp)
{
    if (bpp == 0 || bpp > kMaxBitsPerPixel)
        return 0;
    return bpp == 3 ? 4 : bpp;  // 3 bpp travels in 4-bit fields
}

std::optional<uint32_t> WordsPerRow(uint32_t width, uint32_t bpp)
{
    const uint32_t fieldWidth = PixelFieldWidth(bpp);
    if (fieldWidth == 0)
        return std::nullopt;
    const uint64_t words = (uint64_t{width} * fieldWidth + 31) / 32;
    if (words > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return static_cast<uint32_t>(words);
}

std::optional<uint32_t> PayloadWords(uint32_t width, uint32_t height, uint32_t bpp)
{
    const auto perRow = WordsPerRow(width, bpp);
    if (!perRow)
        return std::nullopt;
    const uint64_t words = uint64_t{*perRow} * height;
    if (words > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return static_cast<uint32_t>(words);
}

std::optional<CommandBuffer> CommandBuffer::Create(uint32_t id, uint64_t paramWords, uint64_t payloadWords,
                                                   Payload payload)
{
    if (paramWords > kMaxTotalWords - 2 || payloadWords > kMaxTotalWords - 2 - paramWords)
        return std::nullopt;
    const uint64_t count = paramWords + payloadWords;
    const uint64_t total = count + 2;
    if (total > std::numeric_limits<size_t>::max() / sizeof(uint32_t))
        return std::nullopt;

    CommandMemory::Words words = CommandMemory::Make(total, payload == Payload::Zeroed);
    if (!words)
        return std::nullopt;
    if (payload == Payload::Unfilled)
        std::fill(words.get(), words.get() + 2 + paramWords, 0u);
    words[0] = id;
    words[1] = static_cast<uint32_t>(count);

    CommandBuffer buffer;
    buffer.words_ = std::move(words);
    buffer.size_ = static_cast<size_t>(total);
    buffer.paramWords_ = static_cast<size_t>(paramWords);
    return buffer;
}

CommandBuffer CommandBuffer::StartJob(uint32_t jobId, uint32_t jobType, uint32_t resolution, uint32_t docWidth)
{
    return Fixed(PCMD_STARTJOB, {jobId, jobType, resolution, docWidth});
}

CommandBuffer CommandBuffer::StartFdoc(uint32_t docId) { return Fixed(PCMD_STARTFDOC, {docId}); }

CommandBuffer CommandBuffer::StartPdoc(uint32_t copies) { return Fixed(PCMD_STARTPDOC, {copies}); }

CommandBuffer CommandBuffer::StartScan(uint32_t direction) { return Fixed(PCMD_STARTSCAN, {direction}); }

CommandBuffer CommandBuffer::EndDoc() { return Fixed(PCMD_ENDDOC, {}); }

CommandBuffer CommandBuffer::EndJob() { return Fixed(PCMD_ENDJOB, {}); }

CommandBuffer CommandBuffer::RepeatStart(uint32_t count) { return Fixed(PCMD_REPEAT_START, {count}); }

CommandBuffer CommandBuffer::RepeatEnd() { return Fixed(PCMD_REPEAT_END, {}); }

CommandBuffer CommandBuffer::Sort(uint32_t pcc, uint32_t output) { return Fixed(PCMD_SORT, {pcc, output}); }

CommandBuffer CommandBuffer::SetRes(uint32_t resolution) { return Fixed(PCMD_SETRES, {resolution}); }

CommandBuffer CommandBuffer::SetRes(uint32_t resolution, uint32_t reverse)
{
    return Fixed(PCMD_SETRES, {resolution, reverse});
}

CommandBuffer CommandBuffer::CardPrint(uint32_t pcc, uint32_t head, uint32_t xStart, uint32_t xLength,
                                       uint32_t blockAddress)
{
    return Fixed(PCMD_CARD_PRINT, {pcc, head, xStart, xLength, blockAddress});
}

CommandBuffer CommandBuffer::DmmStatic(uint32_t staticRef, uint32_t xStart, uint32_t width)
{
    return Fixed(PCMD_DMM_STATIC, {staticRef, xStart, width});
}

CommandBuffer CommandBuffer::Rotate(double angle, uint32_t xAdjust, uint32_t yAdjust, uint32_t tileWidth,
                                    uint32_t tileHeight)
{
    return Fixed(PCMD_ROTATE, {ScaledWord(angle, 10'000'000.0), xAdjust, yAdjust, tileWidth, tileHeight});
}

CommandBuffer CommandBuffer::FileImage(uint32_t x, uint32_t y, const char16_t* path)
{
    const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(path));
    return Fixed(PCMD_FILEIMAGE, {FILEIMAGE_CONSTANT, x, y, static_cast<uint32_t>(address),
                                  static_cast<uint32_t>(address >> 32)});
}

CommandBuffer CommandBuffer::FileDoc(uint32_t x, uint32_t y, bool preload, uint32_t copiesOrRepeat)
{
    // Parameter i is buffer word 2 + i.
    constexpr size_t kParamWords = 32;
    auto buffer = Create(PCMD_FILEDOC, kParamWords);
    if (!buffer)
        return {};
    buffer->setParam(6 - 2, 1);
    buffer->setParam(7 - 2, x);
    buffer->setParam(8 - 2, y);
    buffer->setParam(12 - 2, preload ? 16 : 0);
    buffer->setParam(13 - 2, 2000);
    buffer->setParam(14 - 2, copiesOrRepeat);
    return std::move(*buffer);
}

CommandBuffer CommandBuffer::NozzleCompensation(const NozzleComp& v)
{
    // Buffer words 13 to 15 stay 0.
    return Fixed(PCMD_NOZZLECOMP, {v.plane, v.enable, v.sampleExtentVertical, v.sampleExtentHorizontal,
                                   ScaledWord(v.densityOffset, 100.0), ScaledWord(v.densityGain, 100.0),
                                   ScaledWord(v.altDensityOffset, 100.0), ScaledWord(v.altDensityGain, 100.0),
                                   ScaledWord(v.interplaneThreshold, 100.0), v.maxGreyLevel, v.maxGreyDelta,
                                   0, 0, 0});
}

std::optional<CommandBuffer> CommandBuffer::Image(uint32_t plane, uint32_t x, uint32_t y, uint32_t width,
                                                  uint32_t height, uint32_t bpp, Payload payload)
{
    return ImageCommand(PCMD_IMAGE, {plane, x, y, width}, width, height, bpp, payload);
}

std::optional<CommandBuffer> CommandBuffer::BigImage(uint32_t plane, uint32_t x, uint32_t y, uint32_t width,
                                                     uint32_t height, uint32_t bpp)
{
    return ImageCommand(PCMD_BIGIMAGE, {plane, x, y, width, height}, width, height, bpp);
}

std::optional<CommandBuffer> CommandBuffer::DmmStaticImage(uint32_t staticRef, uint32_t width, uint32_t height,
                                                           uint32_t bpp, Payload payload)
{
    // The static image is always plane 1 at y 0.
    return ImageCommand(PCMD_DMM_STATICIMAGE, {staticRef, 1, 0, width}, width, height, bpp, payload);
}

std::optional<CommandBuffer> CommandBuffer::HeadImage(uint32_t pcc, uint32_t head, uint32_t x, uint32_t dataWords)
{
    return WithParams(PCMD_HEADIMAGE, {pcc, head, x}, dataWords);
}

std::optional<CommandBuffer> CommandBuffer::CardWrite(uint32_t pcc, uint32_t blockAddressWord, uint32_t dataWords)
{
    return WithParams(PCMD_CARD_WRITE, {pcc, blockAddressWord}, dataWords);
}

std::optional<CommandBuffer> CommandBuffer::CfTranslateImage(uint32_t payloadWords)
{
    constexpr uint64_t kParamWords = 14;
    return Create(PCMD_CF_TRANSLATEIMAGE, kParamWords, payloadWords);
}
