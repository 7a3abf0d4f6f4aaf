#include "base/InterruptNotice.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<bool> g_raised{false};

// Made before any signal handler can run: the first Raised() or WakeFd()
// call, or static initialisation, whichever is first.
int Fd()
{
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

[[maybe_unused]] const int g_made = Fd();

}  // namespace

namespace InterruptNotice {

void Raise()
{
    g_raised.store(true, std::memory_order_release);
    const uint64_t one = 1;
    if (Fd() >= 0) {
        [[maybe_unused]] const ssize_t written = write(Fd(), &one, sizeof one);
    }
}

bool Raised() { return g_raised.load(std::memory_order_acquire); }

int WakeFd() { return Fd(); }

}  // namespace InterruptNotice
