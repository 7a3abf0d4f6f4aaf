// The stepper drive of an HDC-K board, moved on a worker thread of its own.
//
// JixMoveStepper returns only when the move has ended, and a move of 65535
// steps at one step a second takes most of a day, so the window must not
// wait for it: the move runs on "CorvaneStepperThread" and the page polls for
// its result. There is one drive, hence one instance. An engine abort ends a
// move in progress (the call then answers RVAL_ABORTED); StopMove is how the
// Job page's Abort and the closing window end it and wait for its worker.
//
// Start, TakeResult and StopMove belong to the user-interface thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/ResultCode.h"
#include "base/Singleton.h"
#include "base/WorkerThread.h"

class TStepperThread : public Singleton<TStepperThread> {
public:
    // How long an abort may take to end a move before the worker is left to
    // finish on its own.
    static constexpr std::chrono::milliseconds kStopWait{3000};

    // Control bits of JixMoveStepper's third argument.
    static constexpr uint32_t kRateMask = 0x3FF;
    static constexpr uint32_t kDirection = 0x400;
    static constexpr uint32_t kStepper1 = 0x800;
    static constexpr uint32_t kStepper2 = 0x1000;
    static constexpr int kCountShift = 16;

    // (rate & 0x3FF) | direction | stepper 1 | stepper 2 | count << 16.
    static uint32_t ControlWord(uint32_t rate, bool direction, bool stepper1, bool stepper2, uint32_t count);

    // Starts JixMoveStepper(1, 1, controlWord) on the worker. False while a
    // move is in progress or when the worker cannot start. The result of an
    // earlier move nobody took is dropped.
    bool Start(uint32_t controlWord);

    // A move was started and its result has not been taken yet.
    bool Moving() const { return worker_.IsStarted(); }

    // The result of a move that has ended, exactly once; nullopt while it is
    // still moving or when no move was started. A move whose worker faulted
    // reads RVAL_EXCEPTION.
    std::optional<JixResult> TakeResult();

    // Ends the move in progress, if any, and waits up to `timeout` for its
    // worker. A move whose call has not reached the engine yet is not made at
    // all (it reads RVAL_ABORTED). With abortEngine the engine is aborted,
    // which ends the move, and aborted again while the move goes on (an abort
    // that came just before the engine took the move misses it); the Job
    // page's Abort has aborted the engine itself and passes false. True when
    // no move is left; false when it is still moving (logged).
    static bool StopMove(bool abortEngine, std::chrono::milliseconds timeout = kStopWait);

private:
    friend class Singleton<TStepperThread>;
    TStepperThread() = default;

    // How often a stop that aborts the engine aborts it again.
    static constexpr std::chrono::milliseconds kAbortRepeat{100};

    WorkerThread worker_{"CorvaneStepperThread"};
    // Set by StopMove; shared with the worker, which may outlive a stop.
    std::shared_ptr<std::atomic<bool>> stop_;
};
