#include "job/images/ImageMemory.h"

#include <unistd.h>

#include <cstdint>
#include <utility>

namespace {

// The band buffer a reader of this thread gave back last.
thread_local std::unique_ptr<uint8_t[]> t_keptBand;
thread_local uint64_t t_keptBandSize = 0;

}  // namespace

uint64_t ImageMemoryLimit()
{
    static const uint64_t limit = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        // sysconf answers -1 when it cannot tell; 1 GiB then stands in.
        if (pages <= 0 || pageSize <= 0)
            return uint64_t(1) << 30;
        return uint64_t(pages) * uint64_t(pageSize) / 2;
    }();
    return limit;
}

bool ImageMemoryFits(uint64_t count, uint64_t elementSize)
{
    uint64_t bytes = 0;
    // A wrapped product could look small enough to pass.
    if (__builtin_mul_overflow(count, elementSize, &bytes))
        return false;
    return bytes <= ImageMemoryLimit() && bytes <= uint64_t(SIZE_MAX);
}

BandBuffer BandBuffer::Take(uint64_t bytes)
{
    BandBuffer buffer;
    if (bytes > UINT64_MAX - kPage || !ImageMemoryFits(bytes + kPage, 1))
        return buffer;
    bytes += kPage;  // room for At()
    if (t_keptBand && t_keptBandSize >= bytes) {
        buffer.data_ = std::move(t_keptBand);
        buffer.size_ = t_keptBandSize;
        t_keptBandSize = 0;
        return buffer;
    }
    buffer.data_.reset(new (std::nothrow) uint8_t[bytes ? size_t(bytes) : 1]);
    buffer.size_ = buffer.data_ ? bytes : 0;
    return buffer;
}

BandBuffer::~BandBuffer() { GiveBack(); }

BandBuffer::BandBuffer(BandBuffer&& other) noexcept : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

BandBuffer& BandBuffer::operator=(BandBuffer&& other) noexcept
{
    if (this != &other) {
        GiveBack();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// The larger of this buffer and the one the thread keeps stays, if it is
// small enough to keep.
void BandBuffer::GiveBack()
{
    if (data_ && size_ <= kKeptBytes && size_ > t_keptBandSize) {
        t_keptBand = std::move(data_);
        t_keptBandSize = size_;
    }
    data_.reset();
    size_ = 0;
}
