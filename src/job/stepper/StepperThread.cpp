/*
 * Runs one stepper move at a time on a worker. Start launches it, and TakeResult collects the exit
 * code and closes the worker so that the next move can start. StopMove ends a move early but
 * leaves the worker unclosed, so the result still waits for TakeResult or is dropped by the next
 * Start.
 */
#include "job/stepper/StepperThread.h"

#include <algorithm>

#include "base/LogBase.h"
#include "engine/Jix.h"

// Rate 100 with direction, stepper 1 and count 5 gives 0x50C64. Rates above 1023 and counts above
// 65535 lose their upper bits.
uint32_t TStepperThread::ControlWord(uint32_t rate, bool direction, bool stepper1, bool stepper2, uint32_t count)
{
    return (rate & kRateMask) | (direction ? kDirection : 0) | (stepper1 ? kStepper1 : 0) |
           (stepper2 ? kStepper2 : 0) | (count << kCountShift);
}

bool TStepperThread::Start(uint32_t controlWord)
{
    if (worker_.IsStarted()) {
        if (!worker_.IsFinished())
            return false;
        worker_.Close();  // a move whose window went away before it ended
    }
    // The worker's exit code carries the result; the stop flag is the only
    // other thing it shares, by shared ownership.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    // The flag is read once, before the call, so setting it does not end a move already under way.
    return worker_.Start([controlWord, stop = stop_]() -> unsigned {
        if (stop->load())
            return RVAL_ABORTED;
        return JixMoveStepper(1, 1, controlWord);
    });
}

std::optional<JixResult> TStepperThread::TakeResult()
{
    if (!worker_.IsStarted() || !worker_.IsFinished())
        return std::nullopt;
    const JixResult result = worker_.Crashed() ? static_cast<JixResult>(RVAL_EXCEPTION) : worker_.ExitCode();
    worker_.Close();
    return result;
}

bool TStepperThread::StopMove(bool abortEngine, std::chrono::milliseconds timeout)
{
    TStepperThread* stepper = Existing();
    if (stepper == nullptr || !stepper->worker_.IsStarted() || stepper->worker_.IsFinished())
        return true;
    stepper->stop_->store(true);
    if (!abortEngine) {
        if (stepper->worker_.WaitFinished(timeout))
            return true;
    } else {
        using std::chrono::milliseconds;
        const auto until = std::chrono::steady_clock::now() + timeout;
        do {
            JixAbort();
            const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
            // Waits up to 100 ms after each abort, or just the time left when that is shorter; a
            // negative remainder becomes 0.
            if (stepper->worker_.WaitFinished(std::clamp(left, milliseconds(0), kAbortRepeat)))
                return true;
        } while (std::chrono::steady_clock::now() < until);
    }
    LOG("*** The stepper is still moving %lld ms after the abort", static_cast<long long>(timeout.count()));
    return false;
}
