// The nozzles of the simulated print bar: which are dead, weak or deviated
// (configured, or dropped out at random from a seed), which the plane's
// compensation has disabled (the disabled-nozzles text of string pool 19)
// and whether PCMD_NOZZLECOMP has enabled compensation for the plane.
//
// A printed plane's page goes through Print before it is written: every row
// of the bar is printed by its nozzle (PrintBarLayout), so a dead nozzle's
// row stays white, a weak one's is lighter and a deviated one's dots land
// rows away; a disabled nozzle fires nothing, and with compensation on its
// dots go to its working neighbours, which cover its row (even columns from
// the nozzle before it, odd ones from the nozzle after it, all of them from
// one neighbour when the other does not work). Rows beyond the bar are
// printed as sent.
//
// Thread-safe: the lanes' workers print while the user-interface thread
// sets texts and compensation.
#pragma once

#include <QImage>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/DisabledNozzles.h"
#include "engine/PrintBarLayout.h"

struct SimConfig;
class SimMessageQueue;

class SimNozzles {
public:
    enum class State : uint8_t { Good, Dead, Weak, Deviated };

    SimNozzles(const SimConfig& config, SimMessageQueue& messages);

    const PrintBarLayout& Layout() const { return layout_; }

    // The disabled-nozzles text of plane index + 1. False, with `why`, when
    // it is not the engine's syntax or names a nozzle the plane lacks; the
    // plane then has no disabled nozzles.
    bool SetDisabledText(uint32_t index, const std::string& text, std::string& why);
    void SetCompensation(uint32_t plane, bool enabled);

    State StateOf(uint32_t pcc, uint32_t head, uint32_t nozzle) const;
    // Dead nozzles of every head, configured and dropped out, sorted.
    std::vector<DisabledNozzle> DeadNozzles() const;

    // Prints a plane's page (8-bit grey, 255 = no ink) through the bar.
    void Print(uint32_t plane, QImage& page) const;

private:
    struct Head {
        std::vector<State> state;   // by nozzle - 1
        std::vector<float> ink;     // weak: share of ink that lands
        std::vector<int32_t> rows;  // deviated: rows off
    };
    bool TakeDisabledText(uint32_t index, const std::string& text, std::string& why);
    Head* Find(uint32_t pcc, uint32_t head);
    const Head* Find(uint32_t pcc, uint32_t head) const;

    PrintBarLayout layout_;
    std::map<std::pair<uint32_t, uint32_t>, Head> heads_;
    bool anyFault_ = false;
    SimMessageQueue& messages_;

    mutable std::mutex lock_;  // guards the two below
    std::array<std::set<DisabledNozzle>, PrintBarLayout::kMaxPlanes> disabled_;
    std::array<bool, PrintBarLayout::kMaxPlanes> compensation_{};
};
