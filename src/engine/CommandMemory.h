// Where the words of command buffers are made.
//
// On the heap, unless an engine host on this machine is the engine: then a
// long buffer's words are made in the command arena, one sealed memfd that
// the program maps and that every host on this machine maps (read only)
// when it starts. Such a buffer reaches the host by its place in the arena:
// the library reads the very pages the program packed, and nothing is copied
// (engine/host/HostLink.cpp). An image made for the engine is written once.
//
// A buffer's words stay valid, where they are, for as long as its owner
// holds them; the host reads them only during a call that names them, as a
// library in the program would. Freed words go back to the arena: the
// arena keeps some of them ready for the next buffers (as the heap would)
// and gives the rest back to the system, so that the host never holds
// memory the program has let go of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace CommandMemory {

// Buffers longer than this are made in the arena while it is shared: the
// shorter ones travel inside a call's frame anyway.
inline constexpr uint64_t kSharedAboveBytes = uint64_t{64} << 10;

// Frees words where they were made: `arenaBytes` 0 for the heap.
struct Release {
    uint64_t arenaBytes = 0;
    void operator()(uint32_t* words) const noexcept;
};
using Words = std::unique_ptr<uint32_t[], Release>;

// Room for `count` words, all zero when `zeroed`; null when no memory can be
// had.
Words Make(uint64_t count, bool zeroed);

// While one of these lives, long buffers are made in the arena (a host on
// this machine is the engine).
class Sharing {
public:
    Sharing();
    ~Sharing();
    Sharing(const Sharing&) = delete;
    Sharing& operator=(const Sharing&) = delete;
};

// The arena: made on first use, mapped for as long as the program runs.
class Arena {
public:
    // The program's arena; null when none can be made (no memfd, no room
    // for its mapping): buffers are then made on the heap.
    static Arena* Get();

    // A descriptor of the arena for a host (read only where the system
    // allows it), for the caller to close; -1 when none can be had.
    int HostDescriptor() const;
    uint64_t size() const { return size_; }
    // Whether `bytes` at `words` lie in the arena, and where.
    bool Holds(const void* words, uint64_t bytes, uint64_t& offset) const;

    // The words of a buffer (whole pages), zeroed when asked; null when the
    // arena has no room for them.
    uint32_t* Take(uint64_t bytes, bool zeroed, uint64_t& taken);
    void Give(uint32_t* words, uint64_t taken);

    // Bytes the arena hands out now, and freed bytes it keeps ready.
    uint64_t BytesInUse() const;
    uint64_t BytesKeptReady() const;

private:
    Arena(int fd, char* base, uint64_t size);
    struct Ranges;
    void GiveBack(uint64_t offset, uint64_t bytes);

    const int fd_;
    char* const base_;
    const uint64_t size_;
    mutable std::mutex lock_;
    std::unique_ptr<Ranges> ranges_;  // under lock_
};

}  // namespace CommandMemory
