#include "engine/SteadyBuffers.h"

#include <atomic>

namespace {

std::atomic<uint64_t> lastPromise{0};
thread_local uint64_t threadPromise = 0;

}  // namespace

SteadyBuffers::SteadyBuffers()
{
    if (threadPromise == 0) {
        made_ = lastPromise.fetch_add(1, std::memory_order_relaxed) + 1;
        threadPromise = made_;
    }
}

SteadyBuffers::~SteadyBuffers()
{
    // Ended on another thread by mistake it leaves that thread's own alone.
    if (made_ != 0 && threadPromise == made_)
        threadPromise = 0;
}

uint64_t SteadyBuffers::Current() { return threadPromise; }
