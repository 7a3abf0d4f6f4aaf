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
#include "engine/Singleton.h"

class Printer : public Singleton<Printer> {
public:
    static constexpr size_t kMaxCompletedIds = 64;

    // Written only by Connect/Disconnect on the user-interface thread; read
    // everywhere.
    std::atomic<bool> connected{false};

    // JixGetPrinterStatus, merging its completed document ids; null when the
    // engine has no record.
    const PrinterStatus* GetStatus();

    // Copies and clears the completed ids and their count.
    struct Drained {
        std::array<uint32_t, kMaxCompletedIds> ids{};
        uint32_t count = 0;
    };
    Drained Drain();

    // Connect/disconnect actions; they return the library's result. The
    // caller calls UpdateControlStates as its page requires.
    JixResult Connect();
    JixResult Disconnect();

    ~Printer() override;

private:
    friend class Singleton<Printer>;
    Printer() = default;

    std::mutex lock_;  // guards the two fields below
    uint32_t completedDocCount_ = 0;
    std::array<uint32_t, kMaxCompletedIds> completedDocIds_{};
};
