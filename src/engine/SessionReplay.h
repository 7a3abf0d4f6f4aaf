// Replays the calls of a session recording against an engine, one by one,
// and compares what the engine answers with what was recorded.
//
// A result that differs fails the replay: the result code of every call,
// whether a record came back at all, and the printer status and printer
// configuration fields that describe the system (versions, head type,
// planes, lanes, bits per pixel, ...). What moves with time - the other
// record contents (temperatures, counters, states), texts and values that
// came back, whether the engine was busy or had a message - is reported as
// moving and fails the replay only when the replay is strict.
//
// A command the engine answered RVAL_FULL (a disconnect: RVAL_BUSY) was
// offered again until its outcome: the replay offers it again until the
// engine gives an answer other than that, or, when the recorded outcome was
// still "again" (the sender gave up), as often as it was offered then.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/JixBackend.h"
#include "engine/SessionRecording.h"

class SessionReplay {
public:
    // How long an offer answered "again" is offered again at most.
    static constexpr std::chrono::seconds kOfferPatience{60};

    struct Difference {
        bool moving = false;  // moves with time (fails only a strict replay)
        std::string text;     // "call 12 JixSendLaneCommand PCMD_IMAGE: recorded res:0 (RVAL_OK), now res:4 ..."
    };

    // `stop`: set to give up an offer that is answered "again" (Ctrl-C).
    SessionReplay(JixBackend& engine, const std::atomic<bool>& stop) : engine_(engine), stop_(stop) {}

    // Makes the call on the engine and adds what differs to `out`.
    void Replay(const RecordedCall& call, std::vector<Difference>& out);

private:
    JixBackend& engine_;
    const std::atomic<bool>& stop_;
};
