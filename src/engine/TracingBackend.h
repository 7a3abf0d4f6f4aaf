// Records the engine calls that pass to another backend.
//
// Every call goes on to the inner backend unchanged; when it returns, one
// JSON object per line is written to the trace file, numbered from 1 in the
// order the calls return (docs/trace-format.md). The polling operations are
// recorded only when asked to (traceAll). Each line is flushed as soon as it
// is written, so a crash loses nothing already recorded.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "engine/JixBackend.h"

class TraceRecord;

class TracingBackend final : public JixBackend {
public:
    // Opens (truncates) the trace file at `path`. Null, with `error` set,
    // when the file cannot be opened or there is no inner backend.
    static std::shared_ptr<TracingBackend> Open(std::shared_ptr<JixBackend> inner, const std::string& path,
                                                bool traceAll, std::string& error);

    ~TracingBackend() override;
    TracingBackend(const TracingBackend&) = delete;
    TracingBackend& operator=(const TracingBackend&) = delete;

    const std::shared_ptr<JixBackend>& inner() const { return inner_; }
    // Number of calls recorded so far (the last seq written).
    uint64_t RecordedCalls() const;

    PROBIX_JIX_OPERATIONS(PROBIX_JIX_OVERRIDE)

private:
    TracingBackend(std::shared_ptr<JixBackend> inner, std::string path, std::FILE* file, bool traceAll);

    // Calls through, then records the call with its integer result (none
    // for JixAbort and the record pointers).
    template <typename Call>
    auto Traced(TraceRecord record, Call call);
    // Numbers the record and writes its line, both under one lock.
    void Write(const TraceRecord& record);

    const std::shared_ptr<JixBackend> inner_;
    const std::string path_;
    const bool traceAll_;

    mutable std::mutex lock_;  // guards the three fields below
    std::FILE* file_;
    uint64_t seq_ = 0;
    bool writeFailed_ = false;
};
