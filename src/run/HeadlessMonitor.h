// The monitor file of a headless run (--monitor FILE): while the run lasts,
// a thread of its own takes one sample per main timer period - the printer
// status record and one head status query - and writes it as a CSV row,
// flushed at once, so a station keeps a record of every run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "job/monitor/MonitorSampler.h"

class HeadlessMonitor {
public:
    HeadlessMonitor() = default;
    ~HeadlessMonitor();
    HeadlessMonitor(const HeadlessMonitor&) = delete;
    HeadlessMonitor& operator=(const HeadlessMonitor&) = delete;

    // Creates the file with its header and starts sampling; false with a
    // reason in `error` when the file cannot be written.
    bool Start(const std::string& path, std::string& error);
    // Stops sampling after the row in progress and closes the file. False,
    // with a "***" line, when writing failed on the way.
    bool Stop();
    uint64_t Rows() const { return rows_.load(); }

private:
    void Run();

    MonitorSampler sampler_;
    MonitorCsvFile file_;
    std::string path_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;  // under lock_
    std::atomic<uint64_t> rows_{0};
    std::atomic<bool> writeFailed_{false};
};
