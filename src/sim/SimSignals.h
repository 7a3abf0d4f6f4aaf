// Raw signals (JixSetSignal) as the simulated system records them.
//
// A signal id holds the extension address (bits 24-31), the PCC (16-23, 0 =
// every PCC), the HDC (8-15; spits put the head number there, 0 = all) and
// the signal number (0-7). Every signal's last value and number of settings
// are kept; the ones the system acts on are decoded: spits add to the spit
// total of each head that can spit (a ready head), tickle enable and
// frequency are kept per PCC, GPIO outputs are kept per HDC (1 to 8; HDC 0
// sets the output on every HDC of the PCC), product detect gates the PD
// counters, feedback starts and ends the card print feedback.
//
// The PCC's IO signals show the GPIO outputs that are driven: bit
// 4 x (HDC - 1) + n - 1 is output n (1 to 4) of that HDC, set while the
// output is enabled and its value is 1.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/Jix.h"
#include "sim/SimConfig.h"

class SimSignals {
public:
    static constexpr uint32_t kOutputValue0 = 0x00;   // 0x00..0x03
    static constexpr uint32_t kOutputEnable0 = 0x04;  // 0x04..0x07
    static constexpr uint32_t kSpit = 0x0B;
    static constexpr uint32_t kProductDetect = 0x0F;
    static constexpr uint32_t kTickleEnable = 0x11;
    static constexpr uint32_t kFeedback = 0x12;
    static constexpr uint32_t kTickleFrequency = 0x19;

    static constexpr uint32_t kGpioHdcs = 8;

    // `canSpit` tells whether a head spits now (it is active and ready).
    SimSignals(const SimConfig& config, std::function<bool(uint32_t pcc, uint32_t head)> canSpit);

    // RVAL_OK, or RVAL_BADPARAM for a PCC or HDC the system does not have.
    JixResult Set(uint32_t id, uint32_t value);
    // Whether a spit signal with this id reaches at least one head that can spit.
    bool SpitReachesAHead(uint32_t id) const;

    uint32_t Value(uint32_t id) const;    // last value set, 0 when never set
    uint64_t Count(uint32_t id) const;    // how often it was set
    uint64_t Spits(uint32_t pcc, uint32_t head) const;
    bool TickleEnabled(uint32_t pcc) const;
    uint32_t TickleFrequency(uint32_t pcc) const;
    uint32_t IoSignals(uint32_t pcc) const;
    // GPIO outputs of one HDC (1 to 8): values in bits 0-3, enables in bits 4-7.
    uint32_t GpioOutputs(uint32_t pcc, uint32_t hdc) const;
    bool ProductDetect() const { return productDetect_.load(std::memory_order_relaxed); }

    static uint32_t Number(uint32_t id) { return id & 0xFF; }
    // Whether the system acts on the signal (spits, tickle, GPIO outputs of
    // HDCs 0 to 8, product detect, feedback) rather than only recording it.
    static bool ActsOn(uint32_t id);

private:
    struct Pcc {
        bool tickle = false;
        uint32_t tickleHz = 0;
        std::array<uint8_t, kGpioHdcs> gpio{};  // per HDC: values bits 0-3, enables bits 4-7
    };
    void Apply(uint32_t pcc, uint32_t hdc, uint32_t number, uint32_t value);
    bool Spits(uint32_t pcc, uint32_t hdc, uint32_t head) const;  // the head is one `hdc` addresses and can spit

    const SimConfig& config_;
    const std::function<bool(uint32_t, uint32_t)> canSpit_;
    std::atomic<bool> productDetect_{true};
    mutable std::mutex lock_;  // guards everything below
    std::unordered_map<uint32_t, std::pair<uint32_t, uint64_t>> signals_;  // id -> value, count
    std::vector<uint64_t> spits_;  // per head
    std::vector<Pcc> pccs_;
};
