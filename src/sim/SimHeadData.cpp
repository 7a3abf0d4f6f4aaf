/*
 * Tallies the bytes and commands sent to print heads and records which heads of each PCC were
 * addressed, then renders those heads as compact text.
 */
#include "sim/SimHeadData.h"

#include <vector>

void SimHeadData::Add(uint32_t pcc, uint32_t head, uint64_t bytes)
{
    heads_[pcc].insert(head);
    bytes_ += bytes;
    ++commands_;
}

std::string SimHeadData::Heads() const
{
    std::string text;
    for (const auto& [pcc, heads] : heads_) {
        // Runs of consecutive heads, first and last of each.
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        // A head extends the last run only if it directly follows it, so this relies on ascending
        // order: 1, 2, 3, 5 on PCC 1 gives "PCC 1 heads 1-3,5".
        for (uint32_t head : heads) {
            if (!runs.empty() && runs.back().second + 1 == head)
                runs.back().second = head;
            else
                runs.emplace_back(head, head);
        }
        if (!text.empty())
            text += ", ";
        text += "PCC " + std::to_string(pcc) + (heads.size() == 1 ? " head " : " heads ");
        for (size_t i = 0; i < runs.size(); ++i) {
            if (i > 0)
                text += ",";
            text += std::to_string(runs[i].first);
            if (runs[i].second != runs[i].first)
                text += "-" + std::to_string(runs[i].second);
        }
    }
    return text;
}
