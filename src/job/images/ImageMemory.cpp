/*
 * Derives a per-image byte limit from physical memory and checks array sizes against it.
 */
#include "job/images/ImageMemory.h"

#include <unistd.h>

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
