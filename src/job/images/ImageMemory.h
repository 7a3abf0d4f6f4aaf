// How much memory one image may take.
//
// On Linux an oversized allocation usually "succeeds" and the process is
// killed later when the pages are touched, so a request is refused up front
// when it could not be had: more than half of the machine's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

uint64_t ImageMemoryLimit();

// True when `count` elements of `elementSize` bytes fit the limit (and do
// not overflow).
bool ImageMemoryFits(uint64_t count, uint64_t elementSize);

// An array whose every element the caller writes before it reads one (no
// time spent filling it, and its pages are first touched by whichever thread
// writes them), or null as for AllocateImageArray.
template <class T>
std::unique_ptr<T[]> AllocateImageBuffer(uint64_t count)
{
    if (!ImageMemoryFits(count, sizeof(T)))
        return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[count ? size_t(count) : 1]);
}

// A zero-initialised array, or null when it does not fit the limit or the
// allocation fails. Never throws.
template <class T>
std::unique_ptr<T[]> AllocateImageArray(uint64_t count)
{
    if (!ImageMemoryFits(count, sizeof(T)))
        return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[count ? size_t(count) : 1]());
}

// Memory for a band of rows that a reader writes whole before it reads a
// byte of it. A thread's band buffer goes back to that thread when its
// reader ends, and the thread's next reader takes it again if it is large
// enough: its pages are in memory already, where a new buffer would have
// every page faulted in again on every load (the image helper threads read
// one band after the other, load after load). At most kKeptBytes stay with
// a thread.
//
// A band read from a file goes where At() says: the system's copy from the
// page cache runs at a quarter of its speed on some processors (AMD's, with
// `rep movsb`) when the destination lies just above the source within a
// page (by 1 to 31 bytes), which a buffer from the allocator (16 bytes past
// a page when the system maps it) hits for every read at a page's start.
class BandBuffer {
public:
    static constexpr uint64_t kKeptBytes = 1 << 20;
    static constexpr uint64_t kPage = 4096;

    BandBuffer() = default;
    // Room for `bytes` from get(), or from At(any offset); null when
    // `bytes` does not fit the limit or cannot be had.
    static BandBuffer Take(uint64_t bytes);
    ~BandBuffer();
    BandBuffer(BandBuffer&& other) noexcept;
    BandBuffer& operator=(BandBuffer&& other) noexcept;

    uint8_t* get() const { return data_.get(); }
    explicit operator bool() const { return data_ != nullptr; }
    // Where to read bytes from `fileOffset` on: 64 bytes past the source's
    // place within a page, in the buffer's first page.
    uint8_t* At(uint64_t fileOffset) const
    {
        const uint64_t base = uint64_t(reinterpret_cast<uintptr_t>(data_.get()));
        return data_.get() + ((fileOffset + 64 - base) & (kPage - 1));
    }

private:
    void GiveBack();

    std::unique_ptr<uint8_t[]> data_;
    uint64_t size_ = 0;
};
