// One command for the print engine: a self-describing array of 32-bit words.
//
// Word 0 is the identifier (ePCMD), word 1 the number of words that follow
// word 1 (parameters plus payload), then the parameters and the payload.
// A CommandBuffer owns its words (made where CommandMemory says: in the
// shared command arena while an engine host on this machine is the engine,
// so that they reach it uncopied). Every size is checked: a command whose
// word count does not fit the 32-bit count, or whose memory cannot be had,
// is never built (the factory returns an empty optional) - sizes never wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "engine/CommandMemory.h"
#include "engine/Commands.h"

// Bits per pixel an engine may report in its mask: 1 to 31.
constexpr uint32_t kMaxBitsPerPixel = 31;

// Field width in bits of one pixel at `bpp` bits per pixel: bpp itself, but
// 3 bpp travels in 4-bit fields; 0 for 0 or above kMaxBitsPerPixel.
uint32_t PixelFieldWidth(uint32_t bpp);

// (width x field width + 31) / 32, or nullopt for an unsupported bpp or a
// width whose row does not fit 32 bits of words.
std::optional<uint32_t> WordsPerRow(uint32_t width, uint32_t bpp);

// words per row x height, or nullopt when it does not fit 32 bits.
std::optional<uint32_t> PayloadWords(uint32_t width, uint32_t height, uint32_t bpp);

class CommandBuffer {
public:
    CommandBuffer() = default;
    // A moved-from buffer is empty, never a size without words.
    CommandBuffer(CommandBuffer&& other) noexcept
        : words_(std::move(other.words_)),
          size_(std::exchange(other.size_, 0)),
          paramWords_(std::exchange(other.paramWords_, 0))
    {
    }
    CommandBuffer& operator=(CommandBuffer&& other) noexcept
    {
        words_ = std::move(other.words_);
        size_ = std::exchange(other.size_, 0);
        paramWords_ = std::exchange(other.paramWords_, 0);
        return *this;
    }
    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;

    // Whether a builder zeroes the payload, or leaves it to a caller that
    // writes every payload word before the buffer goes anywhere (an image
    // packed row by row by several threads: no pass over megabytes on one
    // thread before they start, and each touches its own pages first). The
    // header and the parameters are always written.
    enum class Payload : uint8_t { Zeroed, Unfilled };

    // A zero-filled buffer with the identifier, word 1 = params + payload,
    // room for both. nullopt when word 1 would not fit 32 bits (after adding
    // the two header words) or the memory cannot be allocated.
    static std::optional<CommandBuffer> Create(uint32_t id, uint64_t paramWords, uint64_t payloadWords = 0,
                                               Payload payload = Payload::Zeroed);

    bool empty() const { return size_ == 0; }
    uint32_t id() const { return empty() ? 0 : words_[0]; }
    uint32_t count() const { return empty() ? 0 : words_[1]; }   // word 1
    size_t totalWords() const { return size_; }                  // word 1 + 2
    size_t paramWords() const { return paramWords_; }

    const uint32_t* data() const { return words_.get(); }
    uint32_t* data() { return words_.get(); }
    std::span<const uint32_t> words() const { return {words_.get(), size_}; }

    // Parameter i is word 2 + i.
    uint32_t param(size_t i) const { return words_[2 + i]; }
    void setParam(size_t i, uint32_t value) { words_[2 + i] = value; }
    // The payload follows the parameters.
    uint32_t* payload() { return words_.get() + 2 + paramWords_; }
    const uint32_t* payload() const { return words_.get() + 2 + paramWords_; }
    size_t payloadWords() const { return size_ - 2 - paramWords_; }

    // --- Builders, one per command, in the engine's exact layouts. ---------
    // A fixed command is a handful of words; should even that memory be
    // missing, the builder returns an empty buffer (empty() is true).
    static CommandBuffer StartJob(uint32_t jobId, uint32_t jobType, uint32_t resolution, uint32_t docWidth);
    static CommandBuffer StartFdoc(uint32_t docId);
    static CommandBuffer StartPdoc(uint32_t copies);
    static CommandBuffer StartScan(uint32_t direction);
    static CommandBuffer EndDoc();
    static CommandBuffer EndJob();
    static CommandBuffer RepeatStart(uint32_t count);
    static CommandBuffer RepeatEnd();
    static CommandBuffer Sort(uint32_t pcc, uint32_t output);
    static CommandBuffer SetRes(uint32_t resolution);
    static CommandBuffer SetRes(uint32_t resolution, uint32_t reverse);
    static CommandBuffer CardPrint(uint32_t pcc, uint32_t head, uint32_t xStart, uint32_t xLength, uint32_t blockAddress);
    static CommandBuffer DmmStatic(uint32_t staticRef, uint32_t xStart, uint32_t width);
    // Fractional inputs (the angle x 10 000 000, the nozzle compensation's
    // density and threshold values x 100) are truncated toward zero to a
    // 32-bit signed integer; beyond that range they saturate, NaN gives 0.
    static CommandBuffer Rotate(double angle, uint32_t xAdjust, uint32_t yAdjust, uint32_t tileWidth, uint32_t tileHeight);

    // PCMD_FILEIMAGE: 0x00010001, x, y, then the 64-bit address of the
    // NUL-terminated UTF-16 path, low half first. The path must outlive the
    // send call.
    static CommandBuffer FileImage(uint32_t x, uint32_t y, const char16_t* path);
    // PCMD_FILEDOC, 32 parameter words; preload documents carry copies,
    // FIFO documents their repeat count.
    static CommandBuffer FileDoc(uint32_t x, uint32_t y, bool preload, uint32_t copiesOrRepeat);

    struct NozzleComp {
        uint32_t plane = 1;
        uint32_t enable = 0;
        uint32_t sampleExtentVertical = 0;
        uint32_t sampleExtentHorizontal = 0;
        double densityOffset = 0, densityGain = 0;
        double altDensityOffset = 0, altDensityGain = 0;
        double interplaneThreshold = 0;
        uint32_t maxGreyLevel = 0, maxGreyDelta = 0;
    };
    static CommandBuffer NozzleCompensation(const NozzleComp& values);

    // Image commands: header and parameters filled, payload zeroed for the
    // caller (the image preparation) to pack. nullopt on unsupported bpp,
    // width 0 (the engine derives the height from the words per row) or a
    // size that does not fit.
    static std::optional<CommandBuffer> Image(uint32_t plane, uint32_t x, uint32_t y, uint32_t width,
                                              uint32_t height, uint32_t bpp, Payload payload = Payload::Zeroed);
    static std::optional<CommandBuffer> BigImage(uint32_t plane, uint32_t x, uint32_t y, uint32_t width,
                                                 uint32_t height, uint32_t bpp);
    static std::optional<CommandBuffer> DmmStaticImage(uint32_t staticRef, uint32_t width, uint32_t height,
                                                       uint32_t bpp, Payload payload = Payload::Zeroed);
    static std::optional<CommandBuffer> HeadImage(uint32_t pcc, uint32_t head, uint32_t x, uint32_t dataWords);
    static std::optional<CommandBuffer> CardWrite(uint32_t pcc, uint32_t blockAddressWord, uint32_t dataWords);
    // Fourteen parameter words (filled by the caller), then the pixel words.
    static std::optional<CommandBuffer> CfTranslateImage(uint32_t payloadWords);

private:
    CommandMemory::Words words_;
    size_t size_ = 0;
    size_t paramWords_ = 0;
};

// Block address word of PCMD_CARD_WRITE: bits 0-27 the block address,
// bit 28 first command of a transfer, bit 29 the last.
constexpr uint32_t CARD_WRITE_FIRST = 1u << 28;
constexpr uint32_t CARD_WRITE_LAST = 1u << 29;
constexpr uint32_t CARD_BLOCK_MASK = 0x0FFFFFFFu;

// Fixed values the print thread puts into its buffers.
constexpr uint32_t PRINT_THREAD_JOB_ID = 0x5555;
constexpr uint32_t FIRST_DOCUMENT_ID = 1000;
constexpr uint32_t FILEIMAGE_CONSTANT = 0x00010001;
