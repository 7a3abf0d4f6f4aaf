// Replaces the global operator new/delete for the whole benchmark program.
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Constant-initialised, so allocations made by static constructors in other files are counted too.
std::atomic<uint64_t> g_allocations{0};

// Null means malloc failed, and the caller either throws or passes it on; the failed attempt is
// still counted.
void* CountedAlloc(std::size_t size) noexcept
{
    // Relaxed is enough: the total stays exact across threads, and no other data is ordered by it.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which plain new would report as bad_alloc.
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size)
{
    if (void* p = CountedAlloc(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* p = CountedAlloc(size))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
// Every delete form must use free, since the memory comes from malloc; the count does not drop.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// A running total for the whole process, so callers subtract two readings; other threads'
// allocations in between are included.
uint64_t Allocations() { return g_allocations.load(std::memory_order_relaxed); }
