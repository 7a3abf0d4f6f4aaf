#include "base/LogBase.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/SafeText.h"
#include "base/SystemInfo.h"
#include "base/ResultCode.h"

const char* const kMsgQueueOverflowNotice = "### ### #########  MsgQ overflow: some log messages lost #########";

// ---------------------------------------------------------------- CMsgQueue

namespace {

// Parameter checks shared by Put and TryPut; RVAL_OK when the message may go in.
JixResult CheckMessage(const char* message, uint32_t size)
{
    // The size includes the closing NUL, which must be the last byte. The size is tested for 0
    // first, so size - 1 cannot wrap.
    if (message == nullptr || size == 0 || message[size - 1] != '\0')
        return RVAL_BADPARAM;
    if (size > CMsgQueue::kMaxMessageSize)
        return RVAL_FAULT;
    return RVAL_OK;
}

}  // namespace

CMsgQueue::CMsgQueue() = default;

JixResult CMsgQueue::Put(const char* message, uint32_t size)
{
    JixResult check = CheckMessage(message, size);
    // An empty message returns RVAL_OK without being queued.
    if (check != RVAL_OK || message[0] == '\0')
        return check;
    std::lock_guard guard(lock_);
    return PutLocked(message, size);
}

// Put without waiting: RVAL_BUSY means the lock was not free and nothing was stored, so the caller
// may try again.
JixResult CMsgQueue::TryPut(const char* message, uint32_t size)
{
    JixResult check = CheckMessage(message, size);
    if (check != RVAL_OK || message[0] == '\0')
        return check;
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock())
        return RVAL_BUSY;
    return PutLocked(message, size);
}

// Copies one message into the ring; the caller holds lock_. A message is stored whole or not at
// all.
JixResult CMsgQueue::PutLocked(const char* message, uint32_t size)
{
    if (closed_)
        return RVAL_CLOSING;
    // The room is tested against the full size passed in, even if an earlier NUL makes the stored
    // part shorter. A refusal leaves older messages untouched and sets the flag for
    // TakeOverflowNotice.
    if (kRingSize - bytesUsed_ < size) {
        overflow_ = 1;
        return RVAL_FULL;
    }
    // Only the bytes up to the first NUL are stored.
    const uint32_t length = static_cast<uint32_t>(strnlen(message, size)) + 1;
    // The copy is split where the ring ends: with 10 bytes left there, a 25-byte message puts 10
    // at the end and 15 at the start. If it fits, the second copy has length 0.
    const uint32_t first = length < kRingSize - writePos_ ? length : kRingSize - writePos_;
    std::memcpy(ring_ + writePos_, message, first);
    std::memcpy(ring_, message + first, length - first);
    writePos_ = (writePos_ + length) % kRingSize;
    bytesUsed_ += length;
    ++messageCount_;
    return RVAL_OK;
}

// Takes the oldest message. Its start is not stored but derived from the write position and the
// bytes in use.
bool CMsgQueue::Get(char (&buffer)[kMaxMessageSize])
{
    buffer[0] = '\0';
    std::lock_guard guard(lock_);
    if (messageCount_ == 0)
        return false;
    // Up to the first NUL, at most one message's size, wrapping at the end.
    uint32_t readPos = (writePos_ + kRingSize - bytesUsed_) % kRingSize;
    uint32_t count = 0;
    bool terminated = false;
    while (!terminated && bytesUsed_ > 0 && count < maxMessageSize_) {
        // A piece is limited by the end of the ring, the bytes in use and the room left in the
        // buffer, so a wrapped message takes two rounds.
        uint32_t chunk = kRingSize - readPos;
        chunk = chunk < bytesUsed_ ? chunk : bytesUsed_;
        chunk = chunk < maxMessageSize_ - count ? chunk : maxMessageSize_ - count;
        const void* nul = std::memchr(ring_ + readPos, '\0', chunk);
        if (nul != nullptr) {
            // The NUL is included, so that the next message starts right behind it.
            chunk = static_cast<uint32_t>(static_cast<const char*>(nul) - (ring_ + readPos)) + 1;
            terminated = true;
        }
        std::memcpy(buffer + count, ring_ + readPos, chunk);
        count += chunk;
        bytesUsed_ -= chunk;
        readPos = (readPos + chunk) % kRingSize;
    }
    // Always terminated, even if the ring held no NUL where one was due.
    buffer[count < kMaxMessageSize ? count : kMaxMessageSize - 1] = '\0';
    --messageCount_;
    return true;
}

// Answers true once per overflow, and not before the queue is empty, so the notice comes after the
// messages that were kept.
bool CMsgQueue::TakeOverflowNotice()
{
    std::lock_guard guard(lock_);
    if (messageCount_ != 0 || overflow_ == 0)
        return false;
    overflow_ = 0;
    return true;
}

uint32_t CMsgQueue::MessageCount() const
{
    std::lock_guard guard(lock_);
    return messageCount_;
}

uint32_t CMsgQueue::BytesUsed() const
{
    std::lock_guard guard(lock_);
    return bytesUsed_;
}

bool CMsgQueue::Overflowed() const
{
    std::lock_guard guard(lock_);
    return overflow_ != 0;
}

void CMsgQueue::Clear()
{
    std::lock_guard guard(lock_);
    EmptyLocked();
}

// Setting the flag and emptying happen under one lock, so no message can slip in between and
// survive the close.
void CMsgQueue::Close()
{
    std::lock_guard guard(lock_);
    closed_ = true;
    EmptyLocked();
}

// The caller holds lock_. A pending overflow is forgotten too, so no notice follows for it.
void CMsgQueue::EmptyLocked()
{
    writePos_ = 0;
    bytesUsed_ = 0;
    messageCount_ = 0;
    overflow_ = 0;
}

void CMsgQueue::Reopen()
{
    std::lock_guard guard(lock_);
    closed_ = false;
}

bool CMsgQueue::IsOpen() const
{
    std::lock_guard guard(lock_);
    return !closed_;
}

// ---------------------------------------------------------------- time stamp

namespace {

// The UTC offset last seen by any writer, for the signal-safe path, which
// must not call localtime_r.
std::atomic<long> g_lastUtcOffset{0};

// localtime_r takes the C library's time-zone lock; ask it once a minute per
// thread only (offset changes fall on whole minutes).
long UtcOffsetAt(time_t seconds)
{
    thread_local time_t cachedMinute = -1;
    thread_local long cachedOffset = 0;
    // Rounds down for times before 1970 as well: -1 and -60 both give minute -1, and -61 gives -2.
    const time_t minute = seconds >= 0 ? seconds / 60 : (seconds - 59) / 60;
    if (minute != cachedMinute) {
        tm local{};
        // If the conversion fails, the previous offset stays in use.
        if (localtime_r(&seconds, &local) != nullptr)
            cachedOffset = local.tm_gmtoff;
        cachedMinute = minute;
        // Shared with WriteAsyncSafe. Relaxed order is enough, as no other data depends on this
        // value.
        g_lastUtcOffset.store(cachedOffset, std::memory_order_relaxed);
    }
    return cachedOffset;
}

// Fills from the right with leading zeros and adds no NUL: 7 in 3 digits gives "007". The value
// must not be negative, and digits that do not fit are dropped.
void PutDigits(char* out, long value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Cuts a complete line at 255 characters, marking the cut with "...".
size_t MarkCut(char (&buffer)[CLogBase::kLineSize])
{
    constexpr size_t kLast = CLogBase::kLineSize - 1;  // 255
    // A short line is padded with blanks, so the dots stand in the same columns even when
    // formatting failed right after the stamp.
    size_t length = strnlen(buffer, kLast);
    while (length < kLast - 3)
        buffer[length++] = ' ';
    std::memcpy(buffer + kLast - 3, "...", 3);
    buffer[kLast] = '\0';
    return kLast;
}

}  // namespace

// Calendar arithmetic without the C library's time functions, so that the signal path can use it
// too. Writes 24 characters, the last a blank, and leaves the NUL to the caller.
void CLogBase::FormatStamp(char* stamp, const timespec& now, long utcOffset)
{
    const int64_t local = static_cast<int64_t>(now.tv_sec) + utcOffset;
    int64_t days = local / 86400;
    int64_t secondOfDay = local % 86400;
    // Division rounds toward zero, so times before 1970 need a step back: -1 becomes day -1,
    // second 86399.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    const int64_t z = days + 719468;
    // Days are regrouped into 400-year eras of 146097 days, with years starting in March so that a
    // leap day comes last. Day 0 gives era 4, year 369 of it and day 306, which is 1 January 1970.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const long day = static_cast<long>(dayOfYear - (153 * mp + 2) / 5 + 1);
    // Month 0 is March here, so 10 and 11 are January and February of the next calendar year,
    // hence the extra year below.
    const long month = static_cast<long>(mp < 10 ? mp + 3 : mp - 9);
    long year = static_cast<long>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    // The stamp has room for four digits; a year outside that range is shown as 0000.
    if (year < 0 || year > 9999)
        year = 0;

    // "%02d-%02d-%04d %02d:%02d:%02d.%03d "
    PutDigits(stamp + 0, day, 2);
    stamp[2] = '-';
    PutDigits(stamp + 3, month, 2);
    stamp[5] = '-';
    PutDigits(stamp + 6, year, 4);
    stamp[10] = ' ';
    PutDigits(stamp + 11, static_cast<long>(secondOfDay / 3600), 2);
    stamp[13] = ':';
    PutDigits(stamp + 14, static_cast<long>(secondOfDay / 60 % 60), 2);
    stamp[16] = ':';
    PutDigits(stamp + 17, static_cast<long>(secondOfDay % 60), 2);
    stamp[19] = '.';
    PutDigits(stamp + 20, now.tv_nsec / 1000000, 3);
    stamp[23] = ' ';
}

size_t CLogBase::FormatLine(char (&buffer)[kLineSize], const char* format, va_list args)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    FormatStamp(buffer, now, UtcOffsetAt(now.tv_sec));
    // Ends the text after the stamp, so that MarkCut finds a valid string even if a null format
    // skips vsnprintf.
    buffer[kStampLength] = '\0';

    const int textLength =
        format != nullptr ? vsnprintf(buffer + kStampLength, kLineSize - kStampLength, format, args) : -1;
    // The result of vsnprintf is the length the full text would have had. A line that would reach
    // 255 characters is marked as cut, so an unmarked one has at most 254.
    if (textLength < 0 || kStampLength + static_cast<size_t>(textLength) >= kLineSize - 1)
        return MarkCut(buffer);
    return kStampLength + static_cast<size_t>(textLength);
}

// ---------------------------------------------------------------- CLogBase

CLogBase& CLogBase::Instance()
{
    // Never destroyed: worker threads may still write during process exit.
    static CLogBase* const instance = new CLogBase();
    return *instance;
}

CLogBase::CLogBase() = default;

CLogBase::~CLogBase()
{
    delete queue_.load();
}

// Calling it again while the queue is open does nothing. The startup lines are written with lock_
// held, which works because Write does not take lock_ itself.
void CLogBase::Start()
{
    std::lock_guard guard(lock_);
    CMsgQueue* queue = queue_.load(std::memory_order_acquire);
    if (queue == nullptr) {
        queue_.store(new CMsgQueue(), std::memory_order_release);
    } else if (queue->IsOpen()) {
        return;
    } else {
        // The old queue is reused and not replaced, since writers read the pointer without lock_
        // and may still be using it.
        queue->Reopen();
    }
    OnStart();
    WriteStartupLines();
}

void CLogBase::Stop()
{
    std::lock_guard guard(lock_);
    // OnStop runs while the queue is still open; Close then discards whatever is left in it.
    OnStop();
    if (CMsgQueue* queue = queue_.load(std::memory_order_acquire))
        queue->Close();
}

bool CLogBase::IsStarted() const
{
    CMsgQueue* queue = queue_.load(std::memory_order_acquire);
    return queue != nullptr && queue->IsOpen();
}

int CLogBase::Write(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = WriteV(format, args);
    va_end(args);
    return length;
}

int CLogBase::WriteV(const char* format, va_list args)
{
    char line[kLineSize];
    const size_t length = FormatLine(line, format, args);
    if (LogLineSink* sink = sink_.load(std::memory_order_acquire)) {
        PassQueuedLines();
        sink->Line(line, length);
    } else if (CMsgQueue* queue = queue_.load(std::memory_order_acquire))
        queue->Put(line, static_cast<uint32_t>(length + 1));
    return static_cast<int>(length);
}

// Null sends lines to the queue again. A writer may already have loaded the old pointer, so the
// old sink must outlive calls still under way.
void CLogBase::SetLineSink(LogLineSink* sink)
{
    sink_.store(sink, std::memory_order_release);
}

// Returns true only if the line was queued, which lets the caller use another output. A line sink
// is not used here.
bool CLogBase::WriteAsyncSafe(const char* text)
{
    CMsgQueue* queue = queue_.load(std::memory_order_acquire);
    if (queue == nullptr)
        return false;

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char stamp[kStampLength + 1];
    // Uses the offset an ordinary write last stored; before the first one it is 0, which gives
    // UTC.
    FormatStamp(stamp, now, g_lastUtcOffset.load(std::memory_order_relaxed));
    stamp[kStampLength] = '\0';

    SafeText<kLineSize + 1> line;  // one more than a line, to see a cut
    line.Add(stamp).Add(text);
    char buffer[kLineSize];
    // A shorter text is copied with its NUL; a longer one fills the buffer and is ended by the
    // next line.
    std::memcpy(buffer, line.c_str(), line.size() < kLineSize ? line.size() + 1 : kLineSize);
    buffer[kLineSize - 1] = '\0';
    const size_t length = line.size() >= kLineSize - 1 ? MarkCut(buffer) : line.size();

    // Another writer holds the lock only for one copy; the faulting thread
    // itself may hold it too, so the retry is bounded.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const JixResult result = queue->TryPut(buffer, static_cast<uint32_t>(length + 1));
        // Any answer but busy is final: a full or closed queue will not be helped by trying again
        // at once.
        if (result != RVAL_BUSY)
            return result == RVAL_OK;
        sched_yield();
    }
    return false;
}

void CLogBase::PassQueuedLines()
{
    LogLineSink* sink = sink_.load(std::memory_order_acquire);
    if (sink == nullptr || queue_.load(std::memory_order_acquire) == nullptr)
        return;
    // Taken also when the queue is empty: a line another thread took may
    // still be on its way to the sink.
    std::lock_guard order(passLock_);
    const Deliver toSink = [](const char* line, void* to) { static_cast<LogLineSink*>(to)->Line(line, strlen(line)); };
    while (MoveLine(toSink, sink) != Take::Nothing) {
    }
}

CLogBase::Take CLogBase::MoveLine(Deliver deliver, void* context)
{
    std::lock_guard order(passLock_);
    char line[kLineSize];
    const Take taken = TakeLine(line);
    if (taken != Take::Nothing)
        deliver(line, context);
    return taken;
}

// Does not wait. Queued lines come first, and the overflow notice follows when none is left.
CLogBase::Take CLogBase::TakeLine(char (&buffer)[kLineSize])
{
    buffer[0] = '\0';
    CMsgQueue* queue = queue_.load(std::memory_order_acquire);
    if (queue == nullptr)
        return Take::Nothing;
    if (queue->Get(buffer))
        return Take::Line;
    if (queue->TakeOverflowNotice()) {
        std::snprintf(buffer, kLineSize, "%s", kMsgQueueOverflowNotice);
        return Take::OverflowNotice;
    }
    return Take::Nothing;
}

// Each query that fails logs its error code in place of its values, and the later queries still
// run.
void CLogBase::WriteStartupLines()
{
    Write("----- Logging started -----");

    OsVersion os;
    int error = 0;
    if (QueryOsVersion(os, error))
        Write("OS version %d.%d.%d (%d) %s", os.major, os.minor, os.build, os.productType, os.text.c_str());
    else
        Write("GetVersionExA failed [0x%08x]", static_cast<unsigned>(error));

    SystemInfo info;
    bool isWow64 = false;
    if (QuerySystemInfo(info, isWow64, error)) {
        Write("Processor arch=0x%04x level=0x%04x revision=0x%04x numprocessors=%d", info.processorArchitecture,
              info.processorLevel, info.processorRevision, static_cast<int>(info.numberOfProcessors));
        const CompilerVersion compiler = BuildCompilerVersion();
        Write("Compiler = %02d.%02d.%05d", compiler.major, compiler.minor, compiler.build);
        Write("IsWow64Process = %s", isWow64 ? "TRUE" : "FALSE");
        // Tells the pointer size of this program, not that of the machine.
        Write("Is64BitProcess = %s", sizeof(void*) == 8 ? "TRUE" : "FALSE");
    } else {
        Write("GetModuleHandleEx for kernel32.dll failed [0x%08x]", static_cast<unsigned>(error));
    }

    MemoryStatus memory;
    if (QueryMemoryStatus(memory, error)) {
        // The last load is remembered across restarts of the log, so an unchanged value is not
        // written again.
        if (memory.load != lastMemoryLoad_) {
            Write("Memory load %d%% of %.2f GB", memory.load,
                  static_cast<double>(memory.totalPhysical) / (1024.0 * 1024.0 * 1024.0));
            lastMemoryLoad_ = memory.load;
        }
    } else {
        Write("GlobalMemoryStatusEx failed [0x%08x]", static_cast<unsigned>(error));
    }
}
