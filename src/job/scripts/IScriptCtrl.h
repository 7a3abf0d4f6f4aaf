// What a command script needs from the print thread that runs it.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/Jix.h"

class IScriptCtrl {
public:
    virtual ~IScriptCtrl() = default;

    // Sends one command buffer on the thread's own lane (retrying RVAL_FULL
    // until accepted, another result arrives, or the thread is asked to stop).
    virtual JixResult SendCommand(const uint32_t* buffer) = 0;
    virtual bool IsBusy() = 0;
    // True once the user has asked the running script to stop.
    virtual bool IsAbortRequested() = 0;

    // True once the thread running the script is asked to stop (abort of the
    // whole program, Halt Lane, shut-down).
    virtual bool IsStopRequested() = 0;
    // Waits up to `ms` milliseconds; returns false early when an abort or a
    // stop is asked for, true when the full time passed.
    virtual bool Pause(uint32_t ms) = 0;

    // The script waits until the printer reaches `state` (PS_IDLE, PS_READY),
    // however long that takes; nothing once the wait is over. Whoever runs the
    // script may bound such a wait by asking for an abort (a headless run
    // does); in the window the user does.
    virtual void AwaitingPrinterState(std::optional<uint32_t> state) { (void)state; }
};
