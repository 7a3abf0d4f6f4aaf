#include "sim/SimFaults.h"

SimFaults::SimFaults(const SimConfig& config) : neverReady_(config.headsNeverReady), absent_(config.absentRecords)
{
    for (size_t i = 0; i < config.faults.size(); ++i) {
        const auto& rule = config.faults[i];
        // Each rule draws from its own stream, so adding a rule does not
        // change which calls another rule fails.
        rules_.push_back(RuleState{rule, 0, std::mt19937_64(config.faultSeed + 0x9E3779B97F4A7C15ull * (i + 1))});
        rulesByOp_[static_cast<size_t>(rule.op)].push_back(i);
    }
}

std::optional<SimFaults::Hit> SimFaults::CheckRules(SimOp op, uint32_t command)
{
    std::lock_guard guard(lock_);
    std::optional<Hit> hit;
    for (size_t index : rulesByOp_[static_cast<size_t>(op)]) {
        auto& state = rules_[index];
        const auto& rule = state.rule;
        if (rule.command != 0 && rule.command != command)
            continue;
        const uint64_t call = ++state.calls;
        bool fires = false;
        if (rule.probability > 0) {
            // 53 random bits give a uniform value in [0, 1) the same on every platform.
            const double draw = static_cast<double>(state.random() >> 11) * 0x1.0p-53;
            fires = draw < rule.probability;
        } else {
            fires = call >= rule.firstCall && call <= rule.lastCall;
        }
        if (fires && !hit)
            hit = Hit{rule.result, rule.printerFault};
    }
    return hit;
}

bool SimFaults::HeadNeverReady(uint32_t pcc, uint32_t head) const
{
    for (const auto& ref : neverReady_)
        if (ref.pcc == pcc && ref.head == head)
            return true;
    return false;
}

bool SimFaults::RecordAbsent(SimRecord record, uint32_t pcc, uint32_t head) const
{
    for (const auto& rec : absent_)
        if (rec.record == record && (rec.pcc == 0 || rec.pcc == pcc) && (rec.head == 0 || rec.head == head))
            return true;
    return false;
}
