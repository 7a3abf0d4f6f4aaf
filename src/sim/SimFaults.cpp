#include "sim/SimFaults.h"

#include <algorithm>
#include <cmath>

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

std::optional<SimFaults::Hit> SimFaults::CheckRules(SimOp op, uint32_t command, uint32_t lane)
{
    std::lock_guard guard(lock_);
    std::optional<Hit> hit;
    for (size_t index : rulesByOp_[static_cast<size_t>(op)]) {
        auto& state = rules_[index];
        const auto& rule = state.rule;
        if ((rule.command != 0 && rule.command != command) || (rule.lane != 0 && rule.lane != lane))
            continue;
        const uint64_t call = ++state.calls;
        bool fires = false;
        if (rule.probability > 0) {
            fires = Draw(state) < rule.probability;
        } else {
            fires = call >= rule.firstCall && call <= rule.lastCall;
        }
        if (fires && !hit)
            hit = Hit{rule.result, rule.printerFault, rule.outOfMemory};
    }
    return hit;
}

double SimFaults::Draw(RuleState& state)
{
    // 53 random bits give a uniform value in [0, 1) the same on every platform.
    return static_cast<double>(state.random() >> 11) * 0x1.0p-53;
}

std::optional<uint64_t> SimFaults::FirstFailure(SimOp op, uint32_t lane, uint64_t count)
{
    if (rulesByOp_[static_cast<size_t>(op)].empty() || count == 0)
        return std::nullopt;
    std::lock_guard guard(lock_);
    std::optional<uint64_t> first;
    const auto candidate = [&first](uint64_t offset) {
        if (!first || offset < *first)
            first = offset;
    };
    for (size_t index : rulesByOp_[static_cast<size_t>(op)]) {
        auto& state = rules_[index];
        const auto& rule = state.rule;
        // A batch carries no command, so rules that name one neither count it nor fire.
        if (rule.command != 0 || (rule.lane != 0 && rule.lane != lane))
            continue;
        const uint64_t before = state.calls;
        const uint64_t last = count > UINT64_MAX - before ? UINT64_MAX : before + count;
        state.calls = last;
        if (rule.probability > 0) {
            // The gaps between failing calls: each call fails with the
            // probability, independently of the others.
            const auto gap = [&] {
                if (rule.probability >= 1)
                    return uint64_t{1};
                // Geometric distribution: with probability 0.5 and a draw of 0.75,
                // log(0.25)/log(0.5) is 2, so two calls pass and the third fails. The draw stays
                // below 1, which keeps the logarithm finite.
                const double calls = std::floor(std::log1p(-Draw(state)) / std::log1p(-rule.probability));
                // The cap keeps the conversion to an integer in range for tiny probabilities.
                return calls >= 0x1.0p62 ? uint64_t{1} << 62 : static_cast<uint64_t>(calls) + 1;
            };
            if (state.nextFailure == 0)
                state.nextFailure = gap();
            if (state.nextFailure <= last) {
                candidate(state.nextFailure - before - 1);
                state.nextFailure = last + std::min(gap(), UINT64_MAX - last);  // a failure stops the printer: one per batch will do
            }
        } else if (rule.lastCall > before && rule.firstCall <= last) {
            candidate(std::max(rule.firstCall, before + 1) - before - 1);
        }
    }
    return first;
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
    // A zero in the configured entry matches any PCC or head; a zero argument matches only such an
    // entry.
    for (const auto& rec : absent_)
        if (rec.record == record && (rec.pcc == 0 || rec.pcc == pcc) && (rec.head == 0 || rec.head == head))
            return true;
    return false;
}
