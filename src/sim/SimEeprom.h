// The EEPROM of every head: raw 16-bit items read and written through
// JixEepromControl, and the JSON text the EEPROM status query reports.
//
// A force read or a write keeps the EEPROM busy for the configured time and
// then leaves it idle, or failed when an injected fault says so; a write's
// items take effect only when it completes. Get-data hands out the items
// at the block's address, at most the 64 that the block holds.
//
// The JSON text describes the head and its items: "ItemCount", "Items" (the
// first 128 items in hexadecimal) and "Checksum" (16-bit sum of all items),
// so that it changes when items are written. A configured text is reported
// as given until a write completes; from then on a configured object
// carries those members as well. A configured empty text means no data.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/Jix.h"
#include "sim/SimClock.h"
#include "sim/SimConfig.h"

class SimFaults;

class SimEeprom {
public:
    static constexpr uint32_t kBlockItems = 64;

    SimEeprom(const SimConfig& config, const SimClock& clock, SimFaults& faults);

    // `pcc` and `head` must name a head of the system.
    JixResult Control(uint32_t pcc, uint32_t head, EepromControlBlock& block, SimClock::Micros now);
    std::string Json(uint32_t pcc, uint32_t head, SimClock::Micros now);
    std::vector<uint16_t> Items(uint32_t pcc, uint32_t head) const;

private:
    struct Head {
        std::optional<std::string> configured;  // the configured JSON text
        std::string generated;                  // else: what describes the head, without its items
        bool written = false;                   // a write has completed
        std::vector<uint16_t> items;
        bool busy = false;
        bool failed = false;
        SimClock::Micros doneAt = 0;
        bool writing = false;
        uint32_t writeAddress = 0;
        std::vector<uint16_t> writeItems;
    };
    Head& At(uint32_t pcc, uint32_t head) { return heads_[(pcc - 1) * headsPerPcc_ + head - 1]; }
    void Settle(Head& h, SimClock::Micros now);
    void Start(Head& h, SimClock::Micros now);

    const uint32_t headsPerPcc_;
    const SimClock::Micros duration_;
    SimFaults& faults_;
    mutable std::mutex lock_;  // guards the heads
    std::vector<Head> heads_;
};
