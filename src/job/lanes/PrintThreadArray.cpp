#include "job/lanes/PrintThreadArray.h"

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
    for (auto& thread : doomed)
        thread.reset();
}

TPrintThread* TPrintThreadArray::GetLaneThread(int laneIndex)
{
    if (!ValidIndex(laneIndex))
        return nullptr;
    std::lock_guard guard(lock_);
    auto& slot = threads_[laneIndex];
    if (!slot) {
        auto thread = std::make_unique<TPrintThread>(static_cast<uint32_t>(laneIndex + 1));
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

void TPrintThreadArray::DeleteLaneThread(int laneIndex)
{
    if (!ValidIndex(laneIndex))
        return;
    std::unique_ptr<TPrintThread> doomed;
    {
        std::lock_guard guard(lock_);
        doomed = std::move(threads_[laneIndex]);
    }
    doomed.reset();  // outside the lock: it waits for the worker
}
