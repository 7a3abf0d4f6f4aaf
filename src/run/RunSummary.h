// The run summary: one JSON object that a station's CI reads instead of the
// log (docs/run-summary.md), and the same run as a JUnit XML test report.
//
// Made at start-up when --summary or --junit is given. It counts the run's
// lines as they go to standard output (Tee), watches the engine calls
// through a CallTally around the installed engine (WatchEngine), and writes
// each report whole: at the start one that says the run has not finished,
// so a run that is killed never leaves an earlier run's success behind, and
// at the end, however the run ends, the one that says what it did.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/LogBase.h"
#include "base/OutputFile.h"
#include "run/AppOptions.h"

class CallTally;

class RunSummary {
public:
    // The "***" lines kept in "errors".
    static constexpr size_t kKeptErrors = 100;
    // The summary's layout version ("schema"): a reader can tell this
    // layout from a later one that changes a key's meaning.
    static constexpr int kSchema = 1;

    explicit RunSummary(const AppOptions& options);
    ~RunSummary();
    RunSummary(const RunSummary&) = delete;
    RunSummary& operator=(const RunSummary&) = delete;

    // Locks each report file for the run (OutputLock) and writes into each
    // regular one the report of a run that has not finished ("running",
    // exit null). False, with a message naming the file, when a report
    // cannot be written or another run writes it; nothing is written then.
    bool Begin(std::string& error);

    // Puts a CallTally around the installed engine. Call it at start-up,
    // before any thread calls the engine.
    void WatchEngine();

    // A sink that counts the lines it passes on to `out`.
    LogLineSink& Tee(LogLineSink& out);

    // What only the run knows.
    void MarkInterrupted() { interrupted_ = true; }
    void MarkOutOfMemory() { outOfMemory_ = true; }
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
    // The script line that ended the run (its number from 1, its text).
    void SetScriptLine(uint32_t number, std::string text) { scriptLine_ = ScriptLine{number, std::move(text)}; }

    // The reports' texts for an exit code; none: the run has not finished.
    std::string Json(std::optional<int> exitCode) const;
    std::string JUnit(std::optional<int> exitCode) const;

    // Writes the final reports, each replaced whole, and lets go of their
    // locks. A report that cannot be written is said on standard error,
    // named in the other one, and makes the exit code EXIT_USAGE. Returns
    // the exit code.
    int Finish(int exitCode);

private:
    class LineTee;
    struct Facts;
    Facts Gather(std::optional<int> exitCode) const;
    std::string Text(const std::string& path, std::optional<int> exitCode) const;

    const AppOptions options_;
    const std::chrono::system_clock::time_point started_;
    const std::chrono::steady_clock::time_point startedClock_;
    std::optional<std::chrono::steady_clock::time_point> ended_;  // set by Finish: both reports give one time
    std::shared_ptr<CallTally> tally_;
    std::unique_ptr<LineTee> tee_;
    std::vector<std::unique_ptr<OutputLock>> locks_;
    bool interrupted_ = false;
    bool outOfMemory_ = false;
    std::string reason_;
    std::optional<Replay> replay_;
    struct ScriptLine {
        uint32_t number;
        std::string text;
    };
    std::optional<ScriptLine> scriptLine_;
};
