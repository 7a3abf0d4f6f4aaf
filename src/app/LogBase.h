// The process-wide log facility.
//
// Any thread writes time-stamped lines with CLogBase::Instance().Write();
// they wait in a fixed ring (CMsgQueue) until the user-interface thread's
// main timer - or the headless runner - takes them. Nothing is written to a
// file. Lines containing "***" are errors (shown red).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>

#include "engine/Jix.h"

class CBase {
public:
    virtual ~CBase() = default;
};

// A fixed ring of NUL-terminated messages, 262,144 bytes, guarded by one lock.
class CMsgQueue : public CBase {
public:
    static constexpr uint32_t kRingSize = 0x40000;
    static constexpr uint32_t kMaxMessageSize = 256;  // including the NUL

    CMsgQueue();

    // size counts the bytes including the NUL. RVAL_OK, RVAL_BADPARAM (null,
    // size 0, or no NUL at size-1), RVAL_FAULT (size > 256), RVAL_FULL (no room;
    // sets the overflow flag).
    JixResult Put(const char* message, uint32_t size);

    // Takes the oldest message into `buffer` (always NUL-terminated).
    // Returns false when no message is queued.
    bool Get(char (&buffer)[kMaxMessageSize]);

    // When no message is queued and the overflow flag is set: clears the flag
    // and returns true (the overflow notice is due). Otherwise false.
    bool TakeOverflowNotice();

    uint32_t MessageCount() const;
    uint32_t BytesUsed() const;
    bool Overflowed() const;

    // Drops every queued message and the overflow flag (used by Stop).
    void Clear();

private:
    mutable std::mutex lock_;
    uint32_t writePos_ = 0;
    uint32_t bytesUsed_ = 0;
    uint32_t messageCount_ = 0;
    uint32_t maxMessageSize_ = kMaxMessageSize;
    uint32_t overflow_ = 0;
    char ring_[kRingSize];
};

// Shown by the timer once the queue has drained after a refused line.
extern const char* const kMsgQueueOverflowNotice;

class CLogBase {
public:
    static constexpr size_t kLineSize = 256;  // a line holds at most 255 characters

    static CLogBase& Instance();
    virtual ~CLogBase();

    // Creates the queue (once) and writes the start-up lines.
    virtual void Start();
    // Closes the queue: queued lines are discarded, later lines dropped.
    virtual void Stop();
    // printf-style; callable from any thread; one lock, no heap allocation.
    // Returns the length of the line put (callers ignore it).
    virtual int Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int WriteV(const char* format, va_list args);

    bool IsStarted() const;

    // The consumer's side (main timer, headless runner): one pass.
    enum class Take { Line, OverflowNotice, Nothing };
    Take TakeLine(char (&buffer)[kLineSize]);

    // Formats a complete line (stamp + text, cut to 255 with "...") into
    // buffer; returns its length. Exposed for tests.
    static size_t FormatLine(char (&buffer)[kLineSize], const char* format, va_list args);

protected:
    CLogBase();
    virtual void OnStart() {}
    virtual void OnStop() {}

private:
    void WriteStartupLines();

    std::mutex lock_;            // guards Start and Stop
    CMsgQueue* queue_ = nullptr; // kept for the process once created; see Stop
    bool open_ = false;          // read under queue's lock via IsStarted
    int lastMemoryLoad_ = 0;
};

// Shorthand used across the program: LOG("fmt", args...).
#define LOG(...) CLogBase::Instance().Write(__VA_ARGS__)
