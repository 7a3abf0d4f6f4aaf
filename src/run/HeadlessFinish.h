// The end of a headless run: waiting until the engine has printed what the
// run sent, then letting go of it.
//
// What the engine still has to do is read from its own records - documents
// and copies to go, the printer state, head power, the print counts and
// JixIsBusy - not from a fixed sequence of states: an engine may pass
// through states of its own (starting up, a grace time after printing)
// on the way. The wait goes on for as long as the engine makes progress,
// up to an overall limit.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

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

    // Takes the printer status record (through the printer connection) and
    // JixIsBusy.
    static EngineProgress Now();
    bool operator==(const EngineProgress&) const = default;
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
    // Without any progress for this long, an engine that is not working is
    // not going to finish.
    static constexpr std::chrono::seconds kStallLimit{10};
    // The stall limit under an overall limit.
    static std::chrono::milliseconds StallLimit(std::chrono::milliseconds limit)
    {
        return std::min<std::chrono::milliseconds>(kStallLimit, limit);
    }

    enum class Verdict {
        Waiting,   // still working, or not finished long enough
        Finished,  // everything printed and the engine idle
        Fault,     // the printer is in fault: nothing more prints until an abort
        Stalled,   // no progress for kStallLimit (or the overall limit, if shorter)
        TooLong,   // the overall limit has passed
    };

    PrintWatch(Clock::time_point start, std::chrono::milliseconds limit, JobAtEnd job = JobAtEnd::MayBeOpen);

    Verdict Look(const EngineProgress& progress, Clock::time_point now);

    // The engine has nothing left: no documents or copies to go, not busy,
    // idle, or ready when the job may have been left open. An ended job
    // still waiting in a lane keeps the engine ready for a moment.
    static bool Finished(const EngineProgress& progress, JobAtEnd job = JobAtEnd::MayBeOpen);
    // The engine is on its way: connecting, starting up, printing, loading
    // or powering its heads.
    static bool Working(const EngineProgress& progress);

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

// Why a headless run ends.
enum class RunEnd {
    Done,         // the run's work is over: wait for the engine to print it
    Interrupted,  // Ctrl-C: let go now, aborting what is left
};

// Waits (moving the engine's messages to `sink`) until the engine has
// finished, for at most `limit`, then disconnects. A line says what it waits
// for. An engine that cannot finish - in fault, stalled, past the limit, or
// an interrupt (`interrupted` set) - is aborted with a "***" line that says
// what is left unprinted. A job left open with everything printed is ended
// by an abort too, which is no failure. Returns true when everything was
// printed.
bool FinishAndLetGo(LogLineSink& sink, std::chrono::milliseconds limit, const std::atomic<bool>& interrupted,
                    JobAtEnd job = JobAtEnd::MayBeOpen);

// The printer state's name as the status records name it ("Idle", ...).
const char* PrinterStateName(uint32_t state);
