/*
 * Blocks the calling thread after an abort until the engine reports idle or a steady-clock
 * deadline passes.
 */
#include "engine/AbortWait.h"

#include <thread>

#include "base/LogBase.h"
#include "engine/Jix.h"

bool WaitUntilAbortSettled(std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    // Only the low byte of the answer counts. The engine is asked before the clock, so even a zero
    // limit polls once.
    while ((JixIsBusy() & 0xFF) != 0) {
        if (std::chrono::steady_clock::now() >= until) {
            LOG("*** The engine is still busy after the abort");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
