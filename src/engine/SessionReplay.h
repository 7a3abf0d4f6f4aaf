// Replays the calls of a session recording against an engine, one by one,
// and compares what the engine answers with what was recorded.
//
// A result that differs fails the replay: the result code of every call,
// whether a record came back at all, and the printer status and printer
// configuration fields that describe the system (versions, head type,
// planes, lanes, bits per pixel, ...). What moves with time - the other
// record fields (states, counters), texts and values that came back,
// whether the engine was busy or had a message - is reported as moving and
// fails the replay only when the replay is strict. Two things are never
// compared, because no two readings agree: the times of day and dates in
// texts (a message's time stamp) and the readings of a head's temperature
// and voltage sensors.
//
// A command the engine answered RVAL_FULL (a disconnect: RVAL_BUSY) was
// offered again until its outcome: the replay offers it again until the
// engine gives an answer other than that, or, when the recorded outcome was
// still "again" (the sender gave up), as often as it was offered then. A
// disconnect the engine took waits first, while the engine's printer status
// shows it at work the session did not see when it let go: the session
// waited for its prints, a replay as fast as the engine goes did not.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/JixBackend.h"
#include "engine/SessionRecording.h"

class SessionReplay {
public:
    // How long an offer answered "again" is offered again at most, and how
    // long a disconnect waits for the engine's work at most.
    static constexpr std::chrono::seconds kOfferPatience{60};

    // One field of a call that differs.
    struct Difference {
        std::string call;     // "call 12 JixSendLaneCommand PCMD_IMAGE"
        bool moving = false;  // moves with time (fails only a strict replay)
        std::string text;     // "recorded res:0 (RVAL_OK), now res:4 (RVAL_BADPARAM)", "printer status numPlanes ..."
    };

    // `stop`: set to give up an offer that is answered "again" (Ctrl-C).
    SessionReplay(JixBackend& engine, const std::atomic<bool>& stop) : engine_(engine), stop_(stop) {}

    // Makes the call on the engine and adds what differs to `out`. The
    // texts of a drain of messages (one message operation called again and
    // again) are compared when the drain ends, as a whole: an engine's
    // threads that post at the same moment post in no fixed order. Their
    // differences then come with the call that ended the drain, each naming
    // its own call.
    void Replay(const RecordedCall& call, std::vector<Difference>& out);
    // Compares the drain still open; call it after the last call.
    void Finish(std::vector<Difference>& out);

    // One line for a call's differences that `pick` takes: "call 14
    // JixSendLaneCommand PCMD_IMAGE: recorded res:0 (RVAL_OK), now res:1
    // (RVAL_FAULT)", the fields one after another, as many as a log line
    // holds, then their count.
    template <typename Pick>
    static std::string Describe(const std::string& call, const std::vector<Difference>& differences, Pick pick);
    static std::string Named(const RecordedCall& call);

    // Texts as they are compared: a time of day (h:mm:ss or hh:mm:ss, with
    // or without a fraction after "." or ",") and a date (yyyy-mm-dd,
    // dd-mm-yyyy, dd.mm.yyyy, dd/mm/yyyy) become "<time>" and "<date>".
    static std::string WithoutTimes(const std::string& text);

private:
    // Waits while the engine's printer status shows it coming up after the
    // connection, starting a job, printing or loading a card, unless the
    // session saw that state last before it let go; kOfferPatience at most.
    void WaitWhileEngineWorks();
    // The printer state a recorded printer status call saw.
    void NoteRecordedState(const RecordedCall& call);
    // Pairs the drain's recorded texts with its texts now.
    void Settle(std::vector<Difference>& out);

    struct Drained {
        std::string call, then, now;
    };

    JixBackend& engine_;
    const std::atomic<bool>& stop_;
    JixOp drainOp_ = JixOp::Abort;
    std::vector<Drained> drain_;
    std::optional<uint32_t> seenState_;  // the state the session saw last
};

template <typename Pick>
std::string SessionReplay::Describe(const std::string& call, const std::vector<Difference>& differences, Pick pick)
{
    // A log line holds 255 characters: the stamp, "*** " or "Moves with
    // time: " and this.
    constexpr size_t kRoom = 210;
    std::string line = call + ": ";
    const size_t start = line.size();
    size_t shown = 0, picked = 0;
    bool full = false;
    for (const Difference& d : differences) {
        if (!pick(d))
            continue;
        ++picked;
        full = full || (shown > 0 && line.size() + 2 + d.text.size() > kRoom);
        if (full)
            continue;
        if (line.size() > start)
            line += "; ";
        line += d.text;
        ++shown;
    }
    if (picked > shown)
        line += "; " + std::to_string(picked - shown) + " more";
    return line;
}
