#include "base/InterruptNotice.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {

std::atomic<bool> g_raised{false};
// Made on first use, never at start-up: the program makes sure of its
// standard descriptors first, and a descriptor made before would take the
// place of a closed one.
std::atomic<int> g_fd{-1};
std::mutex g_making;

void Signal(int fd)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

}  // namespace

namespace InterruptNotice {

void Raise()
{
    g_raised.store(true, std::memory_order_release);
    const int fd = g_fd.load(std::memory_order_acquire);
    if (fd >= 0)
        Signal(fd);
}

bool Raised() { return g_raised.load(std::memory_order_acquire); }

int WakeFd()
{
    int fd = g_fd.load(std::memory_order_acquire);
    if (fd >= 0)
        return fd;
    std::lock_guard guard(g_making);
    fd = g_fd.load(std::memory_order_acquire);
    if (fd < 0) {
        fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        g_fd.store(fd, std::memory_order_release);
        // Raised before there was a descriptor to tell.
        if (fd >= 0 && Raised())
            Signal(fd);
    }
    return fd;
}

}  // namespace InterruptNotice
