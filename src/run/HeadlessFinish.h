// The end of a headless run: waiting until the engine has printed what the
// run sent, then letting go of it.
//
// What the engine still has to do is read from its own records - documents
// and copies to go, the printer state, head power, the print counts and
// JixIsBusy - not from a fixed sequence of states: an engine may pass
// through states of its own (starting up, a grace time after printing)
// on the way. Its word alone is not enough: the run's count (CallTally)
// must show a print for every document the run sent. The wait goes on for as long as the engine makes progress -
// prints, takes or moves on to documents - up to an overall limit; an
// engine that only says it is busy or working makes none.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/LogBase.h"
#include "engine/StatusRecords.h"

// What the engine reports at one look.
struct EngineProgress {
    bool hasStatus = false;  // the printer status record was there
    uint32_t printerState = PS_DISCONNECTED;
    int32_t documentsToGo = 0;
    int32_t copiesToGo = 0;
    int32_t currentDocument = 0;
    int32_t printCount1 = 0;
    int32_t printCount2 = 0;
    int32_t fifoDocsSent = 0;
    int32_t preloadDocsSent = 0;
    uint32_t headPower = 0;
    bool busy = false;       // JixIsBusy's low byte
    // Documents the run sent that no reported print covers (an abort's
    // dropped ones aside: CallTally::Counts::Owed); 0 when not counted.
    uint64_t owed = 0;

    // Takes the printer status record (through the printer connection) and
    // JixIsBusy.
    static EngineProgress Now();
    bool operator==(const EngineProgress&) const = default;

    // Progress since `before`: something printed, a document taken or moved
    // on to, or the heads or the printer changed state. The busy word, and a
    // state that stays as it is, are no progress.
    bool AdvancedSince(const EngineProgress& before) const;
};

// What the run left of its job: an ended job brings the engine back to
// Idle, an open one leaves it Ready once everything is printed.
enum class JobAtEnd {
    MayBeOpen,
    Ended,
};

// Decides, look by look, whether the engine has finished what it was sent.
class PrintWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Looks in a row that must find the engine finished before it counts
    // as finished: the engine may take a moment to move what a lane queued
    // into its documents.
    static constexpr int kQuietLooks = 5;
    // Without any progress for this long the engine is not going to finish,
    // whatever it says of itself.
    static constexpr std::chrono::milliseconds kStallLimit{10000};
    // The stall limit under an overall limit.
    static std::chrono::milliseconds StallLimit(std::chrono::milliseconds limit,
                                                std::chrono::milliseconds stallLimit = kStallLimit)
    {
        return std::min<std::chrono::milliseconds>(stallLimit, limit);
    }

    enum class Verdict {
        Waiting,   // still working, or not finished long enough
        Finished,  // everything printed and the engine idle
        Fault,     // the printer is in fault: nothing more prints until an abort
        Stalled,   // no progress for the stall limit (or the overall limit, if shorter)
        TooLong,   // the overall limit has passed
    };

    PrintWatch(Clock::time_point start, std::chrono::milliseconds limit, JobAtEnd job = JobAtEnd::MayBeOpen,
               std::chrono::milliseconds stallLimit = kStallLimit);

    Verdict Look(const EngineProgress& progress, Clock::time_point now);

    // The engine has nothing left: no documents or copies to go, not busy,
    // idle, or ready when the job may have been left open, and a print
    // reported for every document the run sent. An ended job still waiting
    // in a lane keeps the engine ready for a moment. Without a printer
    // status only a run that owes no print can be finished.
    static bool Finished(const EngineProgress& progress, JobAtEnd job = JobAtEnd::MayBeOpen);

private:
    const Clock::time_point start_;
    const std::chrono::milliseconds limit_;
    const std::chrono::milliseconds stallLimit_;
    const JobAtEnd job_;
    Clock::time_point lastProgress_;
    EngineProgress last_{};
    bool looked_ = false;
    int quietLooks_ = 0;
};

// The engine's messages of a run, as far as they tell why work waits: the
// last one that speaks of waiting or of a failure ("***").
class EngineWords {
public:
    void Heard(const char* message);
    const std::string& AboutWaitingWork() const { return last_; }

private:
    std::string last_;
};

class HeadlessProgress;
class CallTally;

// How the end of a run waits.
struct FinishSettings {
    std::chrono::milliseconds limit{600000};  // at most this long in all
    std::chrono::milliseconds stallLimit = PrintWatch::kStallLimit;
    JobAtEnd job = JobAtEnd::MayBeOpen;
    int lane = 0;                        // the lane the run used; 0: none
    std::vector<uint32_t> sentFifoIds;   // FIFO documents the engine took whole, oldest first
    bool stalledAlready = false;         // the run has seen no progress for the stall limit: give up at once
    bool printThreadEnded = false;       // a fault ended the run's print thread: give up at once, abort
    // The run's count of what it sent and what printed: a run is finished
    // only once a print was reported for every document it sent. Null: the
    // engine's own word alone.
    const CallTally* tally = nullptr;
    EngineWords* words = nullptr;        // fed with the engine's messages; may be null
    HeadlessProgress* progress = nullptr;  // writes the progress line while waiting; may be null
};

// How the end of a run went: a value a caller can report.
struct FinishOutcome {
    enum class Reason {
        NotConnected,      // nothing to wait for
        Finished,          // everything printed
        Fault,             // the printer went into fault
        Stalled,           // no progress for the stall limit
        TooLong,           // the overall limit passed
        Interrupted,       // Ctrl-C
        PrintThreadEnded,  // a fault ended the run's print thread
    };
    // Work the engine still had when the run gave up on it.
    struct LaneLeft {
        int lane = 0;                      // 0: not known which lane
        int32_t documents = 0;             // documents to go
        int32_t copies = 0;                // copies to go
        std::vector<uint32_t> documentIds; // the FIFO ids among them, where known
    };

    Reason reason = Reason::NotConnected;
    bool printed = true;          // everything sent was printed
    std::vector<LaneLeft> left;   // empty when printed
    std::string engineSaid;       // the engine's last word on the waiting work, if any
    uint64_t dropped = 0;         // documents sent before an abort of the run's (a script's ABORT) and never printed
    std::chrono::milliseconds stallLimit{0};
};

// Waits (moving the engine's messages to `sink`) until the engine has
// finished, for at most the settings' limit, then disconnects. A line says
// what it waits for. An engine that cannot finish - in fault, stalled, past
// the limit, failed, or an interrupt (`interrupted` set) - is aborted with
// a "***" line that says what is left unprinted, which documents where
// known, and what the engine last said about them. A job left open with
// everything printed is ended by an abort too, which is no failure.
FinishOutcome FinishAndLetGo(LogLineSink& sink, const FinishSettings& settings, const std::atomic<bool>& interrupted);

// "document 1000", "documents 1000 to 1002", "documents 7, 9 and 12": the
// last `count` of `sentIds` (fewer when fewer are known); empty for none.
std::string UnprintedDocuments(const std::vector<uint32_t>& sentIds, int32_t count);

// The printer state's name as the status records name it ("Idle", ...).
const char* PrinterStateName(uint32_t state);
