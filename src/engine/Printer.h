// The one connection to the print engine.
//
// Records whether the program holds a connection and collects the ids of
// documents the engine reports complete, so the Status page can show every
// completed document even when it was not looking at that moment.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/Jix.h"
#include "base/Singleton.h"

class Printer : public Singleton<Printer> {
public:
    static constexpr size_t kMaxCompletedIds = 64;

    // Written only by Connect/Disconnect on the user-interface thread; read
    // everywhere.
    std::atomic<bool> connected{false};

    // JixGetPrinterStatus, merging its completed document ids; null when the
    // engine has no record.
    const PrinterStatus* GetStatus();

    // Copies and clears the completed ids and their count, in one step so a
    // merge running meanwhile lands wholly in this drain or the next.
    struct Drained {
        std::array<uint32_t, kMaxCompletedIds> ids{};
        uint32_t count = 0;
    };
    Drained Drain();

    // Connect/disconnect actions; they return the library's result. The
    // caller calls UpdateControlStates as its page requires.
    // Connect: when not connected, JixConnect; a 0 result sets `connected`.
    // Already connected: RVAL_OK without an engine call.
    JixResult Connect();
    // Disconnect: when connected, JixDisconnect; any result but RVAL_BUSY
    // clears `connected` (busy: still connected, the user may try again).
    // Not connected: RVAL_OK without an engine call.
    JixResult Disconnect();

    // The engine went away by itself (its host ended): the program is
    // disconnected from now on, and the window learns it once.
    void EngineLost();
    // True once after EngineLost.
    bool TakeEngineLost() { return lost_.exchange(false); }

    // At process exit while connected: JixDisconnect; if the engine is busy,
    // JixAbort, 50 ms for the engine to settle, and one more JixDisconnect.
    ~Printer() override;

private:
    friend class Singleton<Printer>;
    Printer() = default;

    // Adds one completed id to the first free slot unless it is held already.
    void Remember(uint32_t id);

    std::atomic<bool> lost_{false};
    std::mutex connectLock_;  // one connect or disconnect at a time
    std::mutex lock_;         // guards the two fields below; never held across an engine call
    uint32_t completedDocCount_ = 0;
    std::array<uint32_t, kMaxCompletedIds> completedDocIds_{};
};
