// The memory cards of the simulated system (an SD and/or a compact-flash
// card per PCC) and the operations that write them.
//
// Card operations run one after another in submission order, each for
// bytes / card speed of simulated time; the card status record shows the
// running operation's percent complete, the operations waiting and a fault
// when one failed. Progress is worked out from the clock when asked for, so
// the cards need no thread. What a write stores is kept as its size and a
// checksum of its data: a card print finds the image at its block address
// and reports that checksum in the feedback file, without the engine holding
// gigabytes of card data.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/Jix.h"
#include "engine/StatusRecords.h"
#include "sim/SimClock.h"
#include "sim/SimConfig.h"

class SimFaults;
class SimMessageQueue;

// A checksum of command data: the same words always give the same value.
uint64_t SimChecksum(const uint32_t* words, size_t count);

class SimCards {
public:
    struct Stored {
        uint32_t blocks = 0;
        uint64_t bytes = 0;
        uint64_t checksum = 0;
    };

    SimCards(const SimConfig& config, const SimClock& clock, SimFaults& faults, SimMessageQueue& messages);

    // PCMD_CARD_WRITE of `bytes` bytes at `block` on `pcc`'s card.
    // RVAL_BADPARAM when the PCC has no card or the data does not fit it;
    // RVAL_BUSY when the operation queue is full.
    JixResult Write(uint32_t pcc, uint32_t block, uint64_t bytes, uint64_t checksum, SimClock::Micros now);
    // PCMD_CF_TRANSLATEIMAGE: every PCC with an SD card translates the image.
    JixResult Translate(uint64_t bytes, uint64_t checksum, SimClock::Micros now);
    // PCMD_CF_STOREIMAGE: stores the translated image at eight block
    // addresses (heads 1 to 8) of every SD card. RVAL_BADSEQ before any
    // translate.
    JixResult Store(const uint32_t (&blocks)[8], SimClock::Micros now);

    // When the operation queue will have room for `needed` more operations
    // (now when it has; an empty queue takes any number).
    SimClock::Micros RoomAt(SimClock::Micros now, size_t needed = 1);
    bool Idle(SimClock::Micros now);
    // When every operation on `pcc`'s card submitted so far will have ended
    // (now when none is left).
    SimClock::Micros DoneAt(uint32_t pcc, SimClock::Micros now);

    // What a card print finds at `block` on `pcc`'s card.
    std::optional<Stored> Find(uint32_t pcc, uint32_t block, SimClock::Micros now);

    void Fill(CardStatus& out, SimClock::Micros now);
    // Drops every waiting and running operation (abort).
    void Cancel();

private:
    enum class Kind { Write, Translate, Store };
    struct Op {
        Kind kind = Kind::Write;
        uint32_t pcc = 0;
        uint32_t block = 0;
        uint32_t blocks[8] = {};
        uint64_t bytes = 0;
        uint64_t checksum = 0;
        bool fails = false;
        SimClock::Micros duration = 0;
        SimClock::Micros start = 0;  // set when it reaches the front
    };
    struct Pcc {
        uint32_t sdBlocks = 0;
        uint32_t cfBlocks = 0;
        uint32_t lastPercent = 0;
        bool fault = false;
        std::map<uint32_t, Stored> stored;  // by first block
        std::optional<Stored> translated;
    };

    uint32_t CardBlocks(const Pcc& p) const { return p.sdBlocks != 0 ? p.sdBlocks : p.cfBlocks; }
    void Submit(Op op, SimClock::Micros now);  // with the lock held and room checked
    bool HasRoom(size_t needed) const { return ops_.empty() || ops_.size() + needed <= config_.cardQueueDepth; }
    void Settle(SimClock::Micros now);              // with the lock held
    void Complete(const Op& op);                    // with the lock held
    void Keep(Pcc& p, uint32_t block, const Stored& image);

    static constexpr size_t kMaxStoredPerPcc = 65536;

    const SimConfig& config_;
    const SimClock& clock_;
    SimFaults& faults_;
    SimMessageQueue& messages_;
    std::mutex lock_;  // guards everything below
    std::deque<Op> ops_;  // front is running
    std::vector<Pcc> pccs_;
    bool translateSubmitted_ = false;
};
