// Faults injected into the simulated engine as its configuration asks:
// results returned on chosen calls of an operation, heads that never become
// ready and status records that are absent.
//
// Calls are counted per rule, from 1, so "the third JixSendLaneCommand with
// PCMD_IMAGE" is exact. Probabilistic rules draw from a generator seeded
// from the configured seed: the same configuration and the same sequence of
// calls always fail the same calls.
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
    };

    // Counts one call of `op` carrying `command` (0 when it carries none) and
    // returns what an injected fault makes the call answer, if one fires.
    std::optional<Hit> Check(SimOp op, uint32_t command = 0)
    {
        if (rulesByOp_[static_cast<size_t>(op)].empty())
            return std::nullopt;  // the usual case: no lock, no counting
        return CheckRules(op, command);
    }

    bool HeadNeverReady(uint32_t pcc, uint32_t head) const;
    bool RecordAbsent(SimRecord record, uint32_t pcc = 0, uint32_t head = 0) const;

private:
    std::optional<Hit> CheckRules(SimOp op, uint32_t command);

    struct RuleState {
        SimFaultRule rule;
        uint64_t calls = 0;
        std::mt19937_64 random;
    };

    std::array<std::vector<size_t>, kSimOpCount> rulesByOp_;  // fixed after construction
    const std::vector<SimHeadRef> neverReady_;
    const std::vector<SimAbsentRecord> absent_;
    std::mutex lock_;  // guards the rule states
    std::vector<RuleState> rules_;
};
