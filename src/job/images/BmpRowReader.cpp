#include "job/images/BmpRowReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/InputFile.h"
#include "job/images/ImageMemory.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kCompressionRgb = 0;
constexpr uint32_t kCompressionBitfields = 3;
// Rows are read in blocks of about this size, so that a bottom-up file is
// read backwards in few calls and a block is still in the caches when it is
// packed; half a megabyte took about a twentieth less processor time than a
// quarter (one read in two fewer), with the same wall time on every core.
constexpr uint64_t kBlockBytes = 1 << 19;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

bool ReadFileAt(int fd, uint8_t* buffer, uint64_t size, uint64_t offset)
{
    while (size > 0) {
        const ssize_t got = pread(fd, buffer, size, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        size -= uint64_t(got);
        offset += uint64_t(got);
    }
    return true;
}

void ExpandIndexRow(const uint8_t* packed, uint32_t bitsPerIndex, uint32_t width, uint8_t* out)
{
    // The leftmost pixel sits in the highest bits: at 1 bit, 0xA0 gives 1, 0, 1, 0 and so on; at 4
    // bits, 0x5C gives 5, then 12. Any depth other than 1 is unpacked as 4 bits.
    if (bitsPerIndex == 1) {
        for (uint32_t x = 0; x < width; ++x)
            out[x] = (packed[x >> 3] >> (7 - (x & 7))) & 1;
    } else {
        for (uint32_t x = 0; x < width; ++x)
            out[x] = (x & 1) ? (packed[x >> 1] & 0x0F) : (packed[x >> 1] >> 4);
    }
}

std::unique_ptr<BmpRowReader> BmpRowReader::Open(const std::string& path)
{
    std::string notRegular;
    const int fd = OpenInputFile(path, notRegular);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<BmpRowReader> reader(new BmpRowReader);
    reader->fd_ = fd;
    reader->path_ = path;

    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    reader->fileSize_ = uint64_t(st.st_size);

    // File header, info header and, for 40-byte headers, the bit masks.
    uint8_t h[kFileHeaderSize + 124] = {};
    if (reader->fileSize_ < kFileHeaderSize + 40 || !ReadFileAt(fd, h, kFileHeaderSize + 40, 0))
        return nullptr;
    if (h[0] != 'B' || h[1] != 'M')
        return nullptr;
    const uint32_t offBits = Le32(h + 10);
    const uint8_t* info = h + kFileHeaderSize;
    const uint32_t infoSize = Le32(info);
    if (infoSize != 40 && infoSize != 108 && infoSize != 124)
        return nullptr;
    const int32_t width = int32_t(Le32(info + 4));
    const int32_t height = int32_t(Le32(info + 8));
    const uint16_t planes = Le16(info + 12);
    const uint16_t bitCount = Le16(info + 14);
    const uint32_t compression = Le32(info + 16);
    const uint32_t coloursUsed = Le32(info + 32);
    if (width <= 0 || height == 0 || height == INT32_MIN || planes != 1)
        return nullptr;

    uint64_t tablesEnd = kFileHeaderSize + infoSize;
    if (compression == kCompressionBitfields) {
        // Only 32-bit pixels laid out as plain B, G, R, X bytes.
        if (bitCount != 32)
            return nullptr;
        uint8_t masks[12];
        if (!ReadFileAt(fd, masks, sizeof masks, kFileHeaderSize + 40))
            return nullptr;
        if (Le32(masks) != 0x00FF0000 || Le32(masks + 4) != 0x0000FF00 || Le32(masks + 8) != 0x000000FF)
            return nullptr;
        if (infoSize == 40)
            tablesEnd += sizeof masks;
    } else if (compression != kCompressionRgb) {
        return nullptr;
    }

    switch (bitCount) {
    case 1:
    case 4:
    case 8: {
        const uint32_t count = coloursUsed ? coloursUsed : 1u << bitCount;
        if (count > 256)
            return nullptr;
        uint8_t table[256 * 4];
        if (!ReadFileAt(fd, table, uint64_t(count) * 4, tablesEnd))
            return nullptr;
        for (uint32_t i = 0; i < count; ++i)
            reader->colours_[i] = uint32_t(table[4 * i + 2]) << 16 | uint32_t(table[4 * i + 1]) << 8 | table[4 * i];
        tablesEnd += uint64_t(count) * 4;
        reader->layout_ = PixelLayout::Index8;
        break;
    }
    case 24: reader->layout_ = PixelLayout::Sum3; break;
    case 32: reader->layout_ = PixelLayout::Sum4; break;
    default: return nullptr;
    }

    reader->width_ = uint32_t(width);
    reader->height_ = height > 0 ? uint32_t(height) : uint32_t(-int64_t(height));
    reader->bottomUp_ = height > 0;
    reader->bitCount_ = bitCount;
    // A data offset that points back into the tables is ignored: the rows
    // then follow the tables.
    reader->dataOffset_ = offBits <= uint32_t(INT32_MAX) && offBits > tablesEnd ? offBits : tablesEnd;
    reader->stride_ = (uint64_t(reader->width_) * bitCount + 31) / 32 * 4;
    return reader;
}

BmpRowReader::~BmpRowReader()
{
    if (fd_ >= 0 && ownsFd_)
        ::close(fd_);
}

ImageReadStatus BmpRowReader::Begin()
{
    uint64_t dataSize = 0;
    if (__builtin_mul_overflow(stride_, uint64_t(height_), &dataSize) || dataOffset_ + dataSize > fileSize_
        || dataOffset_ + dataSize < dataOffset_) {
        error_ = "the file is shorter than its pixel data";
        return ImageReadStatus::Unreadable;
    }
    blockRows_ = std::max<uint64_t>(1, std::min<uint64_t>(kBlockBytes / stride_, height_));
    // Every byte of a block is read from the file before a row of it is used.
    block_ = BandBuffer::Take(blockRows_ * stride_);
    if (bitCount_ < 8)
        expanded_ = AllocateImageArray<uint8_t>(width_);
    if (!block_ || (bitCount_ < 8 && !expanded_)) {
        error_ = "no memory for a row";
        return ImageReadStatus::NoMemory;
    }
    nextRow_ = 0;
    blockCount_ = 0;
    return ImageReadStatus::Ok;
}

// Reads through this reader's file handle (pread leaves its position
// alone), which outlives it: no open, no header read again, and the same
// file whatever has happened to its name since.
std::unique_ptr<ImageRowReader> BmpRowReader::OpenAnother() const
{
    std::unique_ptr<BmpRowReader> other(new BmpRowReader);
    other->width_ = width_;
    other->height_ = height_;
    other->layout_ = layout_;
    other->colours_ = colours_;
    other->path_ = path_;
    other->fd_ = fd_;
    other->ownsFd_ = false;
    other->bitCount_ = bitCount_;
    other->bottomUp_ = bottomUp_;
    other->dataOffset_ = dataOffset_;
    other->stride_ = stride_;
    other->fileSize_ = fileSize_;
    if (other->Begin() != ImageReadStatus::Ok)
        return nullptr;
    return other;
}

// Loads the block of file rows that holds `fileRow`: the rows below it for a
// bottom-up file (read next), the rows above it for a top-down one.
bool BmpRowReader::LoadBlockFor(uint64_t fileRow)
{
    const uint64_t first = bottomUp_ ? (fileRow + 1 >= blockRows_ ? fileRow + 1 - blockRows_ : 0) : fileRow;
    const uint64_t count = std::min<uint64_t>(blockRows_, height_ - first);
    const uint64_t offset = dataOffset_ + first * stride_;
    blockRows0_ = block_.At(offset);
    if (!ReadFileAt(fd_, blockRows0_, count * stride_, offset)) {
        error_ = "the file could not be read";
        return false;
    }
    blockFirst_ = first;
    blockCount_ = count;
    return true;
}

const uint8_t* BmpRowReader::NextRow()
{
    if (!block_ || nextRow_ >= height_)
        return nullptr;
    const uint64_t fileRow = bottomUp_ ? height_ - 1 - nextRow_ : nextRow_;
    if (blockCount_ == 0 || fileRow < blockFirst_ || fileRow >= blockFirst_ + blockCount_) {
        if (!LoadBlockFor(fileRow))
            return nullptr;
    }
    ++nextRow_;
    const uint8_t* row = blockRows0_ + (fileRow - blockFirst_) * stride_;
    if (bitCount_ < 8) {
        ExpandIndexRow(row, bitCount_, width_, expanded_.get());
        return expanded_.get();
    }
    return row;
}
