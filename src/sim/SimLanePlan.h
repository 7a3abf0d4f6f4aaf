// The timeline of one print lane: when each accepted print starts and ends,
// when a job's start-up ends and when the job itself ends.
//
// Times are worked out when the work is accepted, not when the lane's
// worker reaches it: a document accepted at t prints from t (or once the
// work before it and the heads are ready), so time that passes before the
// worker gets to it still counts, and a manual clock gives the same answers
// however the threads were scheduled. Prints that wait for head power have
// no times yet; they get them when the heads come on and lose them again
// when head power goes off before they have started.
//
// The printer state of the lane follows from the timeline alone:
//   Idle      no job, or the job's end has been reached
//   Startup   the start-up time after a start job
//   Printing  the job has work (prints scheduled or waiting for head power,
//             a document or repeat still being sent) or had some less than
//             the grace time ago
//   Ready     the job has been without work for the grace time
//
// Not thread-safe: the lane guards it with its own lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>

#include "sim/SimClock.h"

class SimLanePlan {
public:
    using Micros = SimClock::Micros;

    // `startup`: clock time a job's start-up takes; `grace`: clock time the
    // job stays "Printing" after its work is done.
    SimLanePlan(Micros startup, Micros grace) : startup_(startup), grace_(grace) {}

    struct Slot {
        Micros start = 0;
        Micros end = 0;
        bool fails = false;  // an injected fault: the print fails at its end
    };
    enum class Find { Scheduled, WaitingForPower, Unknown };

    // --- What the accepting side reports. `ready` is when the heads are (or
    // will be) ready, nullopt while head power is off.
    void Accepted(Micros now) { lastAccepted_ = std::max(lastAccepted_, now); }
    void StartJob(Micros now, std::optional<Micros> ready);
    // `count` prints of `each` clock time, in the order they were accepted;
    // print `fails` (from 0) of them fails.
    void AddPrints(uint64_t count, Micros each, Micros now, std::optional<Micros> ready,
                   std::optional<uint64_t> fails = std::nullopt);
    void EndJob(Micros now, std::optional<Micros> ready);
    void SetAssembling(bool open) { assembling_ = open; }
    bool JobOpen() const { return jobOpen_; }

    // Head power came on or went off. Prints not yet started lose their
    // times when it goes off; a print already under way finishes.
    void PowerChanged(Micros now, std::optional<Micros> ready);

    // Drops everything (abort, halt).
    void Reset(Micros now);

    // --- What the worker asks. Print `n` counts from 0 on the lane since
    // the last reset.
    Find PrintSlot(uint64_t n, Slot& slot) const;
    // The worker has finished prints 0 to `done` - 1: their entries can go.
    void Forget(uint64_t done, Micros now);

    // --- The state the status records show.
    enum class State { Idle, Startup, Printing, Ready };
    State StateAt(Micros now) const;
    bool InJob(Micros now) const;
    bool StartingUp(Micros now) const;
    bool PrintingAt(Micros now) const;  // a print is under way

    // When the first failing print ends, once it has its time.
    std::optional<Micros> FaultTime() const;

    // Changes each time a slot's times change, so a waiting worker looks again.
    uint64_t Version() const { return version_; }

private:
    struct Segment {
        enum class Kind { Startup, Prints, EndJob } kind = Kind::Prints;
        uint64_t firstPrint = 0;
        uint64_t count = 0;   // prints
        Micros each = 0;      // one print; the start-up's length for Startup
        std::optional<uint64_t> fails;  // the print that fails, from firstPrint
        bool scheduled = false;
        Micros start = 0;
        Micros End() const;
    };

    void Schedule(Micros now, std::optional<Micros> ready);
    void Prune(Micros now);
    bool HasWork(Micros now) const;

    const Micros startup_;
    const Micros grace_;
    std::deque<Segment> segments_;
    uint64_t nextPrint_ = 0;       // number of the next accepted print
    uint64_t donePrints_ = 0;      // prints the worker has finished
    Micros cursor_ = 0;            // end of the last scheduled segment
    Micros lastAccepted_ = 0;
    bool jobOpen_ = false;         // a start job accepted and its end job not yet
    bool assembling_ = false;      // a document or repeat is open
    uint64_t version_ = 0;
};
