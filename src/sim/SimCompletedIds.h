// Ids of printed documents waiting to be reported in a printer status record.
//
// Each id is handed out exactly once: the JixGetPrinterStatus call that
// takes it reports it, later calls do not (ids "since the last report").
// With several callers, an id goes to whichever caller took it. The queue is
// bounded; when nobody collects, the oldest ids are dropped and counted.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

class SimCompletedIds {
public:
    explicit SimCompletedIds(size_t capacity) : capacity_(capacity) {}

    void Push(uint32_t id)
    {
        std::lock_guard guard(lock_);
        if (ids_.size() >= capacity_) {
            ids_.pop_front();
            ++dropped_;
        }
        ids_.push_back(id);
    }

    // Moves up to `max` ids into `out`; returns how many.
    uint32_t Take(uint32_t* out, uint32_t max)
    {
        std::lock_guard guard(lock_);
        uint32_t n = 0;
        while (n < max && !ids_.empty()) {
            out[n++] = ids_.front();
            ids_.pop_front();
        }
        return n;
    }

    uint64_t Dropped() const
    {
        std::lock_guard guard(lock_);
        return dropped_;
    }

    void Clear()
    {
        std::lock_guard guard(lock_);
        ids_.clear();
    }

private:
    const size_t capacity_;
    mutable std::mutex lock_;  // guards ids_ and dropped_
    std::deque<uint32_t> ids_;
    uint64_t dropped_ = 0;
};
