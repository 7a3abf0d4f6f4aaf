// Counts what a run asked of the engine, for the run summary.
//
// Every call goes on to the inner backend unchanged. On the way back the
// tally counts, per lane, the documents the engine took (PCMD_ENDDOC taken,
// a lane file taken), the prints the engine reported in the printer status
// records it handed out, and the calls the engine refused. Counting costs a
// few atomic additions per call; the printer status is read only when a
// caller asked for it anyway.
//
// An abort drops what the engine had not printed yet: from each JixAbort
// on, the tally also counts what is owed - the documents taken since that
// no print seen since covers. Prints cannot be told apart, so a print of a
// document taken before the abort that the tally sees only after it counts
// for a later document.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/JixBackend.h"

class CallTally final : public JixBackend {
public:
    static constexpr uint32_t kLanes = 2;

    explicit CallTally(std::shared_ptr<JixBackend> inner);

    // The tally of the installed engine: the active backend when it is a
    // tally, otherwise a new one installed around it (call it before any
    // thread calls the engine, as JixInstallBackend asks).
    static std::shared_ptr<CallTally> Installed();

    const std::shared_ptr<JixBackend>& inner() const { return inner_; }

    PROBIX_JIX_OPERATIONS(PROBIX_JIX_OVERRIDE)

    struct Counts {
        std::array<uint64_t, kLanes> sent{};    // documents the engine took, lane 1 and 2
        std::array<uint64_t, kLanes> prints{};  // prints the engine reported since the first status seen
        uint64_t refused = 0;                   // calls answered with neither RVAL_OK nor "offer again"
        uint64_t aborts = 0;                    // JixAbort calls
        std::array<uint64_t, kLanes> sentBeforeAbort{};    // sent and prints when the last abort came
        std::array<uint64_t, kLanes> printsBeforeAbort{};
        std::optional<int32_t> engineVersion;   // from the last printer status seen
        std::optional<uint32_t> engineBuild;

        // Documents of lane `index` (0 or 1) the engine reported printed: at
        // most those sent.
        uint64_t Printed(uint32_t index) const;
        // Documents of lane `index` taken since the last abort that no print
        // seen since covers; all unprinted ones when there was no abort.
        uint64_t Owed(uint32_t index) const;
        uint64_t Owed() const;  // both lanes
    };
    Counts Now() const;

    // Called on the way back from each operation (public for the table's
    // per-operation helpers).
    void Refused() { refused_.fetch_add(1, std::memory_order_relaxed); }
    void DocumentTaken(uint32_t lane);
    void StatusSeen(const PrinterStatus& status);
    void Aborted();

private:
    const std::shared_ptr<JixBackend> inner_;
    std::array<std::atomic<uint64_t>, kLanes> sent_{};
    std::atomic<uint64_t> refused_{0};

    mutable std::mutex lock_;  // guards the fields below
    bool seen_ = false;
    std::array<int32_t, kLanes> lastPrintCount_{};
    std::array<uint64_t, kLanes> prints_{};
    uint64_t aborts_ = 0;
    std::array<uint64_t, kLanes> sentBeforeAbort_{};
    std::array<uint64_t, kLanes> printsBeforeAbort_{};
    int32_t engineVersion_ = 0;
    uint32_t engineBuild_ = 0;
};
