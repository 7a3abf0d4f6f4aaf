// Streams the rows of an uncompressed BMP straight from the file.
//
// Handles the everyday layouts: Windows info headers (40, 108 or 124 bytes),
// 1, 4 and 8-bit paletted rows, 24-bit and 32-bit rows (plain, or bit
// fields in the usual 8-bit positions), bottom-up or top-down. Everything
// else (RLE, 16-bit, unusual masks, OS/2 headers) is left to QImage.
#pragma once

#include <memory>
#include <string>

#include "job/images/ImageMemory.h"
#include "job/images/ImageRows.h"

class BmpRowReader final : public ImageRowReader {
public:
    // Null when the file is not a BMP that this reader streams.
    static std::unique_ptr<BmpRowReader> Open(const std::string& path);
    ~BmpRowReader() override;

    ImageReadStatus Begin() override;
    const uint8_t* NextRow() override;
    const char* DecoderName() const override { return "bmp"; }

    uint32_t BandRows() const override { return uint32_t(blockRows_); }
    std::unique_ptr<ImageRowReader> OpenAnother() const override;
    void SeekRow(uint32_t row) override { nextRow_ = row; }

private:
    BmpRowReader() = default;
    bool LoadBlockFor(uint64_t fileRow);

    std::string path_;
    int fd_ = -1;
    bool ownsFd_ = true;  // false for another reader's helper, which reads through its handle
    uint32_t bitCount_ = 0;
    bool bottomUp_ = true;
    uint64_t dataOffset_ = 0;
    uint64_t stride_ = 0;      // bytes per file row, padded to 4
    uint64_t fileSize_ = 0;

    BandBuffer block_;                  // whole file rows, read several at a time
    uint8_t* blockRows0_ = nullptr;     // where in it the block's first row is
    uint64_t blockRows_ = 0;            // rows the block holds at most
    uint64_t blockFirst_ = 0;           // file row of the block's first row
    uint64_t blockCount_ = 0;           // rows loaded
    std::unique_ptr<uint8_t[]> expanded_;  // 1- and 4-bit rows as index bytes
    uint32_t nextRow_ = 0;
};
