#include "job/lanes/PrintThreadArray.h"

#include <atomic>

namespace {

// Kept outside the holder object, so the counts outlast it.
std::array<std::atomic<uint64_t>, TPrintThreadArray::kLanes> g_generations{};

void NoteGone(int laneIndex)
{
    g_generations[static_cast<size_t>(laneIndex)].fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

uint64_t TPrintThreadArray::LaneGeneration(int laneIndex)
{
    return ValidIndex(laneIndex) ? g_generations[static_cast<size_t>(laneIndex)].load(std::memory_order_acquire) : 0;
}

TPrintThreadArray::~TPrintThreadArray()
{
    std::array<std::unique_ptr<TPrintThread>, kLanes> doomed;
    {
        std::lock_guard guard(lock_);
        doomed.swap(threads_);
    }
    for (auto& thread : doomed) {
        if (thread)
            thread->RequestStop();
    }
    for (size_t i = 0; i < doomed.size(); ++i) {
        if (doomed[i]) {
            NoteGone(static_cast<int>(i));
            doomed[i].reset();
        }
    }
}

TPrintThread* TPrintThreadArray::GetLaneThread(int laneIndex)
{
    if (!ValidIndex(laneIndex))
        return nullptr;
    std::lock_guard guard(lock_);
    auto& slot = threads_[laneIndex];
    if (!slot) {
        // Made under the lock, so two callers cannot both fill the slot.
        auto thread = std::make_unique<TPrintThread>(static_cast<uint32_t>(laneIndex + 1));
        // The slot stays empty here, so the next call tries again.
        if (!thread->IsStarted())
            return nullptr;  // reported when the worker failed to start
        slot = std::move(thread);
    }
    return slot.get();
}

TPrintThread* TPrintThreadArray::ExistingLaneThread(int laneIndex) const
{
    if (!ValidIndex(laneIndex))
        return nullptr;
    std::lock_guard guard(lock_);
    return threads_[laneIndex].get();
}

void TPrintThreadArray::NoteEngineAbort()
{
    std::lock_guard guard(lock_);
    for (const auto& thread : threads_) {
        if (thread != nullptr)
            thread->NoteEngineAbort();
    }
}

void TPrintThreadArray::DeleteLaneThread(int laneIndex)
{
    if (!ValidIndex(laneIndex))
        return;
    std::unique_ptr<TPrintThread> doomed;
    {
        std::lock_guard guard(lock_);
        doomed = std::move(threads_[laneIndex]);
    }
    // An empty slot leaves the count unchanged.
    if (doomed) {
        NoteGone(laneIndex);
        doomed.reset();  // outside the lock: it waits for the worker
    }
}
