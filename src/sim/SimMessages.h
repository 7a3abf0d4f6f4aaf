// A bounded queue of message lines that the library hands out one at a time
// (JixGetLogMessage, JixGetEngineMessage).
//
// Each line reads "13:05:09.042 Engine: document 1000 printed": a time stamp,
// a blank, a short source tag, a blank and the text. The log window drops
// everything up to the second blank, so it shows the text alone. When the
// queue is full, new lines are dropped and counted; once the queue has been
// emptied a single line tells how many were lost.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/Jix.h"

// How head power is switched on, for the engine's messages about work that
// waits for it: the library call, and where the program makes it.
inline const char* SimHeadPowerHint()
{
    return "switch it on with JixSetHeadPower(1): \"Start Job\" on the Job page, or SETHEADPWR,1 in a script";
}

class SimMessageQueue {
public:
    SimMessageQueue(std::string tag, size_t capacity);

    void Post(std::string_view text);
    void Postf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Copies the oldest line (cut to size - 1 bytes, NUL-terminated):
    // RVAL_OK; RVAL_EMPTY when there is none; RVAL_BADPARAM for no buffer.
    JixResult Take(char* buffer, uint32_t size);

    size_t Size() const;
    void Clear();

    static constexpr size_t kMaxLine = JIX_MESSAGE_SIZE - 1;

private:
    const std::string tag_;
    const size_t capacity_;
    mutable std::mutex lock_;  // guards lines_ and dropped_
    std::deque<std::string> lines_;
    uint64_t dropped_ = 0;
};
