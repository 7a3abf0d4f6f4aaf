// The print threads of the two job lanes, one process-wide holder.
//
// Pages get their lane's thread with GetLaneThread, which creates it on
// first use. Destroy() (the abort sequences) stops and deletes both threads;
// Halt Lane deletes one lane's thread alone.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/Singleton.h"
#include "job/lanes/PrintThread.h"

class TPrintThreadArray : public Singleton<TPrintThreadArray> {
public:
    static constexpr int kLanes = 2;

    // Asks both workers to stop first, then waits for each: the whole
    // array is gone within one stop time-out.
    ~TPrintThreadArray() override;

    // The thread of lane index 0 (lane 1) or 1 (lane 2), created and started
    // when the slot is empty. Null for another index, or when the worker
    // could not be started.
    TPrintThread* GetLaneThread(int laneIndex);
    // The slot's thread, or null; never creates one.
    TPrintThread* ExistingLaneThread(int laneIndex) const;
    // Halt Lane: stops and deletes the lane's thread and empties its slot.
    void DeleteLaneThread(int laneIndex);
    // The engine was aborted by work of no lane: every lane's job is gone.
    void NoteEngineAbort();

    // Counts the threads of a lane that were deleted (Halt Lane, an abort,
    // the holder's end), for the life of the process. Whoever works with a
    // lane's thread over several ticks keeps this number rather than a
    // pointer: while it is unchanged, ExistingLaneThread gives the same
    // thread; once it changes, that thread is gone. 0 for another index.
    static uint64_t LaneGeneration(int laneIndex);

private:
    friend class Singleton<TPrintThreadArray>;
    TPrintThreadArray() = default;

    static bool ValidIndex(int laneIndex) { return laneIndex >= 0 && laneIndex < kLanes; }

    mutable std::mutex lock_;  // the slots; never held while a thread stops
    std::array<std::unique_ptr<TPrintThread>, kLanes> threads_;
};
