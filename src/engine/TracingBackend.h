// Records the engine calls that pass to another backend.
//
// Every call goes on to the inner backend unchanged; when it returns, one
// JSON object per line is written to the trace file, numbered from 1 in the
// order the calls return (docs/trace-format.md). The polling operations are
// recorded only when asked to (traceAll). Each line reaches the file as soon
// as it is written (StreamFile), so a crash loses nothing already recorded;
// a FIFO or a device is written as a stream. The file is locked while it is
// written (OutputLock). A write that fails is reported once as an output
// failure (OutputFailures.h): the calls go on, untraced.
//
// A sender retries a command while the lane answers RVAL_FULL, as fast as it
// can: the consecutive refused offers of one buffer by one thread become one
// line with their count, and the buffer's words and checksum are read once
// for all of them. The line is written before the next line of any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/OutputFile.h"
#include "engine/JixBackend.h"

class TraceRecord;

class TracingBackend final : public JixBackend {
public:
    // Opens (truncates) the trace file at `path`. Null, with `error` set,
    // when the file cannot be opened, another run writes it, or there is no
    // inner backend.
    static std::shared_ptr<TracingBackend> Open(std::shared_ptr<JixBackend> inner, const std::string& path,
                                                bool traceAll, std::string& error);

    // Writes what is pending, syncs and closes the file (a failure is
    // reported); later calls pass through untraced. The destructor closes too.
    void Close();
    ~TracingBackend() override;
    TracingBackend(const TracingBackend&) = delete;
    TracingBackend& operator=(const TracingBackend&) = delete;

    const std::shared_ptr<JixBackend>& inner() const { return inner_; }
    // Number of calls recorded so far (the last seq written).
    uint64_t RecordedCalls() const;

    PROBIX_JIX_OPERATIONS(PROBIX_JIX_OVERRIDE)

    // What makes two offers of a command the same offer again.
    struct Offer {
        const void* buffer = nullptr;
        uint32_t word0 = 0, word1 = 0;
        const void* path = nullptr;
        uint32_t lane = 0;
        bool hasLane = false;
        bool operator==(const Offer&) const = default;
    };

private:
    TracingBackend(std::shared_ptr<JixBackend> inner, std::string path, std::unique_ptr<OutputLock> fileLock,
                   std::unique_ptr<StreamFile> file, bool traceAll);

    // Calls through, then records the call with its integer result (none
    // for JixAbort and the record pointers). `describe` builds the record
    // without its result; a command offer (`offer` set) refused with
    // RVAL_FULL joins the thread's run of refusals instead.
    template <typename OfferT, typename Describe, typename Call>
    auto Traced(const OfferT& offer, Describe describe, Call call);

    // A run of refused offers of one command by one thread, not yet written.
    struct Refusals {
        Offer offer;
        std::string body;      // op, lane, args, cmd of the offer
        uint64_t pending = 0;  // refused offers since the last line written for them
    };
    template <typename Describe>
    void Refused(const Offer& offer, Describe describe);
    // The body of an offer the thread's run of refusals already described,
    // or empty.
    std::string KnownBody(const Offer& offer);

    // Writes the runs of refusals still pending, then the record's line
    // (both under one lock); the calling thread's run ends with it.
    void Write(const std::string& body);
    // With lock_ held; `failedNow` is set by the write that failed first.
    void WritePendingLocked(Refusals& refusals, bool& failedNow);
    void WriteLineLocked(const std::string& body, bool& failedNow);
    void ReportFailure(bool failedNow) const;

    const std::shared_ptr<JixBackend> inner_;
    const std::string path_;
    const bool traceAll_;

    mutable std::mutex lock_;  // guards the fields below
    std::unique_ptr<OutputLock> fileLock_;
    std::unique_ptr<StreamFile> file_;  // null once closed
    uint64_t seq_ = 0;
    bool writeFailed_ = false;
    std::string error_;       // the first failure
    std::map<std::thread::id, Refusals> refusals_;
};
