// The run summary: one JSON object that a station's CI reads instead of the
// log (docs/run-summary.md).
//
// Made at start-up when --summary is given. It counts the run's lines as
// they go to standard output (Tee), watches the engine calls through a
// CallTally around the installed engine (WatchEngine), and is written
// whole or not at all when the run ends, however it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>

#include "base/LogBase.h"
#include "run/AppOptions.h"

class CallTally;

class RunSummary {
public:
    // The "***" lines kept in "errors".
    static constexpr size_t kKeptErrors = 100;

    explicit RunSummary(const AppOptions& options);
    ~RunSummary();
    RunSummary(const RunSummary&) = delete;
    RunSummary& operator=(const RunSummary&) = delete;

    // Whether the summary file can be written where it was asked; a message
    // naming the file when not.
    static bool CheckWritable(const std::string& path, std::string& error);

    // Puts a CallTally around the installed engine. Call it at start-up,
    // before any thread calls the engine.
    void WatchEngine();

    // A sink that counts the lines it passes on to `out`.
    LogLineSink& Tee(LogLineSink& out);

    // What only the run knows.
    void MarkInterrupted() { interrupted_ = true; }
    void SetReason(std::string reason) { reason_ = std::move(reason); }
    struct Replay {
        uint64_t calls = 0;        // calls in the recording
        uint64_t replayed = 0;     // calls replayed
        uint64_t differences = 0;  // calls that differed (failing the replay)
        uint64_t moving = 0;       // calls whose differences all move with time
        std::string version;       // the recording's format version
        bool ended = false;        // the recording has its end line
        bool cut = false;          // its last line was cut off
        uint64_t uncheckedCalls = 0;   // calls no digest covers
        uint64_t unfinishedCalls = 0;  // calls under way when the recording closed
    };
    void SetReplay(const Replay& replay) { replay_ = replay; }

    // The summary as JSON text, for an exit code.
    std::string Json(int exitCode) const;
    // Writes it to the file (temporary file, then rename). False with a
    // message when it cannot be written.
    bool Write(int exitCode, std::string& error) const;

private:
    class LineTee;

    const AppOptions options_;
    const QDateTime started_;
    const std::chrono::steady_clock::time_point startedClock_;
    std::shared_ptr<CallTally> tally_;
    std::unique_ptr<LineTee> tee_;
    bool interrupted_ = false;
    std::string reason_;
    std::optional<Replay> replay_;
};
