#include "engine/CommandMemory.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace CommandMemory {

namespace {

// The arena's size: address space only (its pages are made as they are
// written and given back when freed), more than the long buffers of any
// session hold at once. A buffer that finds no room goes on the heap.
constexpr uint64_t kArenaBytes = uint64_t{16} << 30;
constexpr uint64_t kPage = 4096;
// Freed buffers up to this size are kept ready for the next ones, up to the
// budget in all, oldest given back first.
constexpr uint64_t kReadyUpTo = uint64_t{32} << 20;
constexpr uint64_t kReadyBudget = uint64_t{64} << 20;

std::atomic<int> g_sharing{0};

uint64_t PageRound(uint64_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// Makes the pages of a new buffer before it is written. A page of shared
// memory made by a write's fault costs half as much again as one of the
// heap; made in one go by the kernel it costs less than either. A long
// buffer has its pages made on several threads at once, as several packing
// threads would fault them.
void MakePages(char* at, uint64_t bytes)
{
    constexpr uint64_t kPerThread = uint64_t{16} << 20;
    constexpr int kMaxThreads = 4;
    cpu_set_t allowed;
    const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    const int threads = static_cast<int>(std::min<uint64_t>({uint64_t(std::max(processors, 1)), kMaxThreads,
                                                             std::max<uint64_t>(bytes / kPerThread, 1)}));
    const uint64_t share = PageRound((bytes + threads - 1) / threads);
    auto make = [=](int part) {
        const uint64_t from = share * static_cast<uint64_t>(part);
        if (from < bytes)
            madvise(at + from, std::min(share, bytes - from), MADV_POPULATE_WRITE);
    };
    std::vector<std::thread> helpers;
    for (int part = 1; part < threads; ++part) {
        try {
            helpers.emplace_back(make, part);
        } catch (const std::system_error&) {
            make(part);
        }
    }
    make(0);
    for (std::thread& helper : helpers)
        helper.join();
}

}  // namespace

// ---- Words --------------------------------------------------------------------

void Release::operator()(uint32_t* words) const noexcept
{
    if (words == nullptr)
        return;
    if (arenaBytes == 0)
        delete[] words;
    else if (Arena* arena = Arena::Get())
        arena->Give(words, arenaBytes);
}

Words Make(uint64_t count, bool zeroed)
{
    if (count > SIZE_MAX / sizeof(uint32_t))
        return Words();
    const uint64_t bytes = count * sizeof(uint32_t);
    if (bytes > kSharedAboveBytes && g_sharing.load(std::memory_order_acquire) > 0) {
        if (Arena* arena = Arena::Get()) {
            uint64_t taken = 0;
            if (uint32_t* words = arena->Take(bytes, zeroed, taken))
                return Words(words, Release{taken});
        }
    }
    const auto n = static_cast<size_t>(count);
    return Words(zeroed ? new (std::nothrow) uint32_t[n]() : new (std::nothrow) uint32_t[n], Release{});
}

Sharing::Sharing() { g_sharing.fetch_add(1, std::memory_order_acq_rel); }

Sharing::~Sharing() { g_sharing.fetch_sub(1, std::memory_order_acq_rel); }

// ---- Arena --------------------------------------------------------------------

struct Arena::Ranges {
    // Free and without pages (reads as zeros): offset to bytes, neighbours
    // joined.
    std::map<uint64_t, uint64_t> empty;
    // Freed with their pages still there, oldest first.
    struct Range {
        uint64_t offset;
        uint64_t bytes;
    };
    std::deque<Range> ready;
    uint64_t readyBytes = 0;
    uint64_t inUse = 0;

    // The first empty range of `need` bytes, cut from the front of one.
    bool TakeEmpty(uint64_t need, uint64_t& offset)
    {
        const auto fit = std::find_if(empty.begin(), empty.end(), [&](const auto& e) { return e.second >= need; });
        if (fit == empty.end())
            return false;
        offset = fit->first;
        const uint64_t length = fit->second;
        empty.erase(fit);
        if (length > need)
            empty[offset + need] = length - need;
        inUse += need;
        return true;
    }
};

Arena* Arena::Get()
{
    // Never destroyed: buffers may be freed while the program exits.
    static Arena* const arena = []() -> Arena* {
        const int fd = memfd_create("probix-commands", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0)
            return nullptr;
        // Sealed at its size: a host can read every byte of it at any time.
        void* memory = MAP_FAILED;
        if (ftruncate(fd, static_cast<off_t>(kArenaBytes)) == 0 &&
            fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
            memory = mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        return new Arena(fd, static_cast<char*>(memory), kArenaBytes);
    }();
    return arena;
}

Arena::Arena(int fd, char* base, uint64_t size) : fd_(fd), base_(base), size_(size), ranges_(std::make_unique<Ranges>())
{
    ranges_->empty[0] = size;
}

int Arena::HostDescriptor() const
{
    // Opened afresh for reading only: a host can neither write the
    // program's buffers nor map them writable.
    const std::string path = "/proc/self/fd/" + std::to_string(fd_);
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

bool Arena::Holds(const void* words, uint64_t bytes, uint64_t& offset) const
{
    const auto at = reinterpret_cast<uintptr_t>(words);
    const auto base = reinterpret_cast<uintptr_t>(base_);
    if (at < base || at - base > size_ || bytes > size_ - (at - base))
        return false;
    offset = at - base;
    return true;
}

uint32_t* Arena::Take(uint64_t bytes, bool zeroed, uint64_t& taken)
{
    const uint64_t need = PageRound(std::max<uint64_t>(bytes, 1));
    std::vector<Ranges::Range> giveBack;
    char* at = nullptr;
    bool clean = false;
    {
        std::lock_guard guard(lock_);
        Ranges& r = *ranges_;
        // A ready range that fits closely: its pages are there already.
        auto best = r.ready.end();
        for (auto it = r.ready.begin(); it != r.ready.end(); ++it)
            if (it->bytes >= need && it->bytes <= 2 * need && (best == r.ready.end() || it->bytes < best->bytes))
                best = it;
        if (best != r.ready.end()) {
            at = base_ + best->offset;
            taken = best->bytes;
            r.readyBytes -= best->bytes;
            r.inUse += best->bytes;
            r.ready.erase(best);
        } else if (uint64_t offset = 0; r.TakeEmpty(need, offset)) {
            at = base_ + offset;
            taken = need;
            clean = true;
        } else if (!r.ready.empty()) {
            // The ready ranges may be what stands in the way: given back
            // and joined with their neighbours, they may make room.
            giveBack.assign(r.ready.begin(), r.ready.end());
            r.ready.clear();
            r.readyBytes = 0;
        }
    }
    if (at == nullptr && !giveBack.empty()) {
        for (const Ranges::Range& range : giveBack)
            GiveBack(range.offset, range.bytes);
        std::lock_guard guard(lock_);
        if (uint64_t offset = 0; ranges_->TakeEmpty(need, offset)) {
            at = base_ + offset;
            taken = need;
            clean = true;
        }
    }
    if (at == nullptr)
        return nullptr;
    if (zeroed && !clean)
        std::memset(at, 0, bytes);
    else if (clean)
        MakePages(at, bytes);
    return reinterpret_cast<uint32_t*>(at);
}

void Arena::Give(uint32_t* words, uint64_t taken)
{
    const uint64_t offset = static_cast<uint64_t>(reinterpret_cast<char*>(words) - base_);
    std::vector<Ranges::Range> giveBack;
    {
        std::lock_guard guard(lock_);
        Ranges& r = *ranges_;
        r.inUse -= taken;
        if (taken <= kReadyUpTo) {
            r.ready.push_back({offset, taken});
            r.readyBytes += taken;
            while (r.readyBytes > kReadyBudget) {
                giveBack.push_back(r.ready.front());
                r.readyBytes -= r.ready.front().bytes;
                r.ready.pop_front();
            }
        } else {
            giveBack.push_back({offset, taken});
        }
    }
    for (const Ranges::Range& range : giveBack)
        GiveBack(range.offset, range.bytes);
}

void Arena::GiveBack(uint64_t offset, uint64_t bytes)
{
    // The pages go back to the system first (outside the lock: hundreds of
    // megabytes take a while), from the program and from every host's
    // mapping; the range then reads as zeros.
    if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(bytes)) != 0 &&
        madvise(base_ + offset, bytes, MADV_REMOVE) != 0)
        std::memset(base_ + offset, 0, bytes);  // kept, but as zeros: an empty range reads as zeros
    std::lock_guard guard(lock_);
    std::map<uint64_t, uint64_t>& empty = ranges_->empty;
    auto next = empty.lower_bound(offset);
    if (next != empty.end() && next->first == offset + bytes) {
        bytes += next->second;
        next = empty.erase(next);
    }
    if (next != empty.begin()) {
        auto before = std::prev(next);
        if (before->first + before->second == offset) {
            before->second += bytes;
            return;
        }
    }
    empty[offset] = bytes;
}

uint64_t Arena::BytesInUse() const
{
    std::lock_guard guard(lock_);
    return ranges_->inUse;
}

uint64_t Arena::BytesKeptReady() const
{
    std::lock_guard guard(lock_);
    return ranges_->readyBytes;
}

}  // namespace CommandMemory
