// The process-wide log facility.
//
// Any thread writes time-stamped lines with CLogBase::Instance().Write();
// they wait in a fixed ring (CMsgQueue) until the user-interface thread's
// main timer - or the headless runner - takes them. Nothing is written to a
// file. Lines containing "***" are errors (shown red).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "base/ResultCode.h"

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
    // sets the overflow flag), RVAL_CLOSING (the queue is closed; dropped).
    JixResult Put(const char* message, uint32_t size);
    // As Put, but never waits: RVAL_BUSY when another thread holds the lock.
    // For the crash guard's signal handler, which must not block.
    JixResult TryPut(const char* message, uint32_t size);

    // Takes the oldest message into `buffer` (always NUL-terminated).
    // Returns false when no message is queued.
    bool Get(char (&buffer)[kMaxMessageSize]);

    // When no message is queued and the overflow flag is set: clears the flag
    // and returns true (the overflow notice is due). Otherwise false.
    bool TakeOverflowNotice();

    uint32_t MessageCount() const;
    uint32_t BytesUsed() const;
    bool Overflowed() const;

    // Drops every queued message and the overflow flag.
    void Clear();
    // Close drops every queued message and refuses (drops) later ones until
    // Reopen. A new queue is open.
    void Close();
    void Reopen();
    bool IsOpen() const;

private:
    JixResult PutLocked(const char* message, uint32_t size);
    void EmptyLocked();  // drops every message and the overflow flag; lock_ held

    mutable std::mutex lock_;
    uint32_t writePos_ = 0;
    uint32_t bytesUsed_ = 0;
    uint32_t messageCount_ = 0;
    uint32_t maxMessageSize_ = kMaxMessageSize;
    uint32_t overflow_ = 0;
    bool closed_ = false;
    char ring_[kRingSize];
};

// Where lines go instead of the queue, e.g. standard output in a headless
// run, so that no line is ever refused. Line() is called on the writer's
// thread and must do its own locking.
class LogLineSink {
public:
    virtual ~LogLineSink() = default;
    virtual void Line(const char* line, size_t length) = 0;
};

// Shown by the timer once the queue has drained after a refused line.
extern const char* const kMsgQueueOverflowNotice;

class CLogBase {
public:
    static constexpr size_t kLineSize = 256;  // a line holds at most 255 characters

    static CLogBase& Instance();
    virtual ~CLogBase();

    // Creates the queue (once; it is kept for the process) or reopens it after
    // Stop, then writes the start-up lines. Does nothing when started.
    virtual void Start();
    // Closes the queue: queued lines are discarded, later lines dropped. The
    // queue itself stays, so a writer racing with Stop never touches freed
    // memory.
    virtual void Stop();
    // printf-style; callable from any thread; one lock, no heap allocation.
    // Returns the length of the line put (callers ignore it).
    virtual int Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int WriteV(const char* format, va_list args);
    // Async-signal-safe: stamps `text` (cut to a line) without the printf
    // family and puts it only if the queue's lock is free within a short
    // bounded retry; never blocks. Returns true when the line was queued.
    bool WriteAsyncSafe(const char* text);

    bool IsStarted() const;

    // Sends every later Write line to `sink` instead of the queue (null: back
    // to the queue). The sink must live for the rest of the process: a writer
    // may still hold it after it is replaced. Lines that still reach the
    // queue (WriteAsyncSafe's, which cannot call a sink) go to the sink
    // before any later Write line, so that a crash report comes before the
    // lines written after it.
    void SetLineSink(LogLineSink* sink);

    // The consumer's side (main timer, headless runner): one pass.
    enum class Take { Line, OverflowNotice, Nothing };
    Take TakeLine(char (&buffer)[kLineSize]);
    // As TakeLine, and hands the line to `deliver` before any later Write
    // line reaches the line sink (one consumer at a time).
    using Deliver = void (*)(const char* line, void* context);
    Take MoveLine(Deliver deliver, void* context);
    // With a line sink: moves every queued line to it, in order.
    void PassQueuedLines();

    // Formats a complete line (stamp + text, cut to 255 with "...") into
    // buffer; returns its length. Exposed for tests.
    static size_t FormatLine(char (&buffer)[kLineSize], const char* format, va_list args);
    // Writes the 24-character time stamp "dd-mm-yyyy hh:mm:ss.mmm " (local
    // time at `now`, UTC offset in seconds) into stamp; async-signal-safe.
    static constexpr size_t kStampLength = 24;
    static void FormatStamp(char* stamp, const timespec& now, long utcOffset);

protected:
    CLogBase();
    virtual void OnStart() {}
    virtual void OnStop() {}

private:
    void WriteStartupLines();

    std::mutex lock_;                       // guards Start and Stop
    std::atomic<CMsgQueue*> queue_{nullptr}; // created once, then kept; see Stop
    std::atomic<LogLineSink*> sink_{nullptr};
    // Held while a queued line is taken and delivered: the queue's lines
    // reach a sink in order with the lines written straight to it. A sink
    // that fails writes a log line itself, on the same thread: recursive.
    std::recursive_mutex passLock_;
    int lastMemoryLoad_ = 0;                // under lock_
};

// Shorthand used across the program: LOG("fmt", args...).
#define LOG(...) CLogBase::Instance().Write(__VA_ARGS__)
