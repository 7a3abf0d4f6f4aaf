// Faults injected into the simulated engine as its configuration asks:
// results returned on chosen calls of an operation, heads that never become
// ready and status records that are absent.
//
// Calls are counted per rule, from 1: a rule counts only the calls of its
// own operation (and command, when it names one), so "the third
// JixSendLaneCommand with PCMD_IMAGE" is exact. Calls from several threads
// interleave as the threads are scheduled; a rule that names a lane counts
// only that lane's calls, which one thread makes in a fixed order (a lane's
// documents are printed by its own worker). Probabilistic rules draw from a
// generator seeded from the configured seed: the same configuration and the
// same sequence of calls always fail the same calls.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "sim/SimConfig.h"

class SimFaults {
public:
    explicit SimFaults(const SimConfig& config);

    struct Hit {
        uint32_t result = 0;
        bool printerFault = false;
        bool outOfMemory = false;
    };

    // Counts one call of `op` carrying `command` (0 when it carries none)
    // on `lane` (0 when the call has none) and returns what an injected
    // fault makes the call answer, if one fires.
    std::optional<Hit> Check(SimOp op, uint32_t command = 0, uint32_t lane = 0)
    {
        if (rulesByOp_[static_cast<size_t>(op)].empty())
            return std::nullopt;  // the usual case: no lock, no counting
        return CheckRules(op, command, lane);
    }

    // Counts `count` calls of `op` on `lane` at once and returns the number
    // (from 0) of the first of them that an injected fault fails. Documents
    // are counted this way as their prints are accepted, so that which print
    // fails is known before any of them prints.
    std::optional<uint64_t> FirstFailure(SimOp op, uint32_t lane, uint64_t count);

    bool HeadNeverReady(uint32_t pcc, uint32_t head) const;
    bool RecordAbsent(SimRecord record, uint32_t pcc = 0, uint32_t head = 0) const;

private:
    std::optional<Hit> CheckRules(SimOp op, uint32_t command, uint32_t lane);

    struct RuleState {
        SimFaultRule rule;
        uint64_t calls = 0;
        std::mt19937_64 random;
        uint64_t nextFailure = 0;  // FirstFailure with a probability: the call that fails next; 0 = not drawn
    };
    double Draw(RuleState& state);  // uniform in [0, 1)

    std::array<std::vector<size_t>, kSimOpCount> rulesByOp_;  // fixed after construction
    const std::vector<SimHeadRef> neverReady_;
    const std::vector<SimAbsentRecord> absent_;
    std::mutex lock_;  // guards the rule states
    std::vector<RuleState> rules_;
};
