/*
 * Stamps message lines and holds them until a reader takes them. Post builds the complete line
 * before it takes the lock, so only the change to the queue is serialised; Postf formats its text
 * and then goes through Post. Take removes lines from the front and turns the count of dropped
 * lines into a line of its own once nothing else is left.
 */
#include "sim/SimMessages.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/EngineCodes.h"

namespace {

// "HH:MM:SS.mmm " in local time.
std::string TimeStamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Keeps the part below one second: 1234567 ms since the epoch gives 567.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

}  // namespace

SimMessageQueue::SimMessageQueue(std::string tag, size_t capacity) : tag_(std::move(tag)), capacity_(capacity) {}

void SimMessageQueue::Post(std::string_view text)
{
    std::string line = TimeStamp() + tag_ + ": ";
    // Prefix and text together stay within kMaxLine; the comparison keeps the unsigned subtraction
    // from wrapping when the prefix alone is that long.
    line.append(text.substr(0, kMaxLine > line.size() ? kMaxLine - line.size() : 0));
    std::lock_guard guard(lock_);
    if (lines_.size() >= capacity_) {
        ++dropped_;
        return;
    }
    lines_.push_back(std::move(line));
}

void SimMessageQueue::Postf(const char* format, ...)
{
    char text[JIX_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Post(text);
}

JixResult SimMessageQueue::Take(char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return RVAL_BADPARAM;
    std::string line;
    {
        std::lock_guard guard(lock_);
        if (!lines_.empty()) {
            line = std::move(lines_.front());
            lines_.pop_front();
        } else if (dropped_ > 0) {
            // This line is made on demand and never stored, so it needs no room in a full queue.
            // With the count back at 0, the next Take finds nothing unless a new line was posted.
            line = TimeStamp() + tag_ + ": *** " + std::to_string(dropped_) + " messages lost (queue full)";
            dropped_ = 0;
        } else {
            return RVAL_EMPTY;
        }
    }
    // A size of 1 gives n = 0 and just the terminator. The line has already left the queue, so a
    // part cut off here cannot be read later.
    const size_t n = std::min<size_t>(line.size(), size - 1);
    std::memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
    return RVAL_OK;
}

size_t SimMessageQueue::Size() const
{
    std::lock_guard guard(lock_);
    return lines_.size();
}

void SimMessageQueue::Clear()
{
    std::lock_guard guard(lock_);
    lines_.clear();
    dropped_ = 0;
}
