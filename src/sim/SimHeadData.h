// What a document's head data commands (PCMD_HEADIMAGE) carry, for the
// engine's messages: which heads of which PCCs get data, and how many bytes.
//
// A scan document sends one head data command per head; the engine reports
// the document once it is streamed (its end arrived) and again once printed,
// naming the heads, so a soak test's progress shows head by head.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

class SimHeadData {
public:
    // One head data command for `head` of `pcc`, `bytes` long (whole buffer).
    void Add(uint32_t pcc, uint32_t head, uint64_t bytes);

    bool Empty() const { return heads_.empty(); }
    uint64_t Bytes() const { return bytes_; }
    uint32_t Commands() const { return commands_; }

    // "PCC 1 heads 1-2, PCC 2 head 1": PCCs in order, runs of heads as ranges.
    std::string Heads() const;

private:
    std::map<uint32_t, std::set<uint32_t>> heads_;  // PCC -> heads
    uint64_t bytes_ = 0;
    uint32_t commands_ = 0;
};
