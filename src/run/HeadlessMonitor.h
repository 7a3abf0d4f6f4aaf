// The monitor file of a headless run (--monitor FILE): while the run lasts,
// a thread of its own takes one sample per main timer period - the printer
// status record and one head status query - and writes it as a CSV row,
// which reaches the file at once, so a station keeps a record of every run.
// The first row is taken by the run itself as soon as it has connected the
// engine, and the ticks follow it.
// The file is locked for the run (OutputLock); a write that fails is an
// output failure of the run (OutputFailures.h), and sampling ends there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/OutputFile.h"
#include "job/monitor/MonitorSampler.h"

class HeadlessMonitor {
public:
    HeadlessMonitor() = default;
    ~HeadlessMonitor();
    HeadlessMonitor(const HeadlessMonitor&) = delete;
    HeadlessMonitor& operator=(const HeadlessMonitor&) = delete;

    // Creates the file with its header and starts sampling; false with a
    // message naming the file in `error` when it cannot be written or
    // another run writes it.
    bool Start(const std::string& path, std::string& error);
    // Stops sampling after the row in progress and closes the file. False
    // when writing failed on the way (reported as an output failure).
    bool Stop();
    // The run has connected the engine: a sample at once, on the calling
    // thread, so that a run connected for less than a period still has its
    // row (and a file that fails, its failure); the ticks follow it.
    // Nothing when not started.
    void Connected();
    uint64_t Rows() const { return rows_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    void Run();
    void Sample();
    // One row when the engine is connected and answers; false once writing
    // has failed (sampling ends).
    bool SampleOnce();
    void OutOfMemory();

    std::mutex sampleLock_;  // one sample at a time: the sampler and the file
    MonitorSampler sampler_;
    std::unique_ptr<OutputLock> fileLock_;
    MonitorCsvFile file_;
    std::string path_;
    Clock::time_point start_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;  // under lock_
    std::optional<Clock::time_point> firstRow_;  // under lock_: when the run connected; the ticks follow it
    std::atomic<uint64_t> rows_{0};
    std::atomic<bool> writeFailed_{false};
};
