#include "job/nozzles/NozzleVerdict.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/AppSettings.h"
#include "engine/DisabledNozzles.h"

namespace {

std::vector<uint32_t> Out(const HeadReading& head)
{
    std::vector<uint32_t> out = head.missing;
    out.insert(out.end(), head.deviated.begin(), head.deviated.end());
    std::sort(out.begin(), out.end());
    return out;
}

uint32_t LongestRun(const std::vector<uint32_t>& sorted)
{
    uint32_t longest = 0, run = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        run = i > 0 && sorted[i] == sorted[i - 1] + 1 ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    return longest;
}

std::string HeadName(const HeadReading& h) { return "PCC " + std::to_string(h.pcc) + " head " + std::to_string(h.head); }

std::string List(const std::vector<uint32_t>& nozzles)
{
    std::string text;
    for (uint32_t n : nozzles)
        text += (text.empty() ? "" : " ") + std::to_string(n);
    return text.empty() ? "none" : text;
}

}  // namespace

NozzleRules NozzleRules::FromSettings()
{
    NozzleRules rules;
    const auto read = [](const char* name, uint32_t fallback) {
        return uint32_t(std::max(0, AppSettings::ProfileInt("NozzleTab", name, int32_t(fallback))));
    };
    rules.maxOutPerHead = read("MaxOutPerHead", rules.maxOutPerHead);
    rules.maxAdjacentOut = read("MaxAdjacentOut", rules.maxAdjacentOut);
    rules.maxOutPerPlane = read("MaxOutPerPlane", rules.maxOutPerPlane);
    return rules;
}

NozzleVerdict JudgeNozzles(const NozzleScanResult& result, const NozzleRules& rules)
{
    NozzleVerdict verdict;
    if (!result.found) {
        verdict.reasons.push_back(result.problem);
        return verdict;
    }
    size_t planeOut = 0;
    for (const HeadReading& head : result.heads) {
        const std::vector<uint32_t> out = Out(head);
        planeOut += out.size();
        if (out.size() > rules.maxOutPerHead)
            verdict.reasons.push_back(HeadName(head) + ": " + std::to_string(out.size()) + " nozzles out (at most " +
                                      std::to_string(rules.maxOutPerHead) + ")");
        const uint32_t run = LongestRun(out);
        if (run > rules.maxAdjacentOut)
            verdict.reasons.push_back(HeadName(head) + ": " + std::to_string(run) + " neighbouring nozzles out (at most " +
                                      std::to_string(rules.maxAdjacentOut) + ")");
    }
    if (planeOut > rules.maxOutPerPlane)
        verdict.reasons.push_back("plane " + std::to_string(result.plane) + ": " + std::to_string(planeOut) +
                                  " nozzles out (at most " + std::to_string(rules.maxOutPerPlane) + ")");
    verdict.accepted = verdict.reasons.empty();
    return verdict;
}

std::string ProposedDisabledNozzles(const NozzleScanResult& result)
{
    std::vector<DisabledNozzle> nozzles;
    for (const HeadReading& head : result.heads)
        for (uint32_t n : Out(head))
            nozzles.push_back(DisabledNozzle{head.pcc, head.head, n});
    return DisabledNozzlesText(std::move(nozzles));
}

std::string NozzleResultText(const NozzleScanResult& result, const NozzleVerdict& verdict)
{
    if (!result.found)
        return "No nozzle check read: " + result.problem + "\n";
    char line[256];
    std::snprintf(line, sizeof line, "Nozzle check of plane %u: scan at %.0f x %.0f dpi, turned %.2f degrees\n",
                  result.plane, result.scanDpiX, result.scanDpiY, result.angleDegrees);
    std::string text = line;
    for (const HeadReading& head : result.heads) {
        text += "  " + HeadName(head) + ": " + std::to_string(head.nozzles) + " nozzles; missing " + List(head.missing) +
                "; deviated " + List(head.deviated) + "; weak " + List(head.weak) + "\n";
    }
    text += verdict.accepted ? "Accepted\n" : "Not accepted\n";
    for (const std::string& reason : verdict.reasons)
        text += "  " + reason + "\n";
    const std::string disabled = ProposedDisabledNozzles(result);
    if (!disabled.empty())
        text += "Disabled nozzles: " + disabled + "\n";
    return text;
}

std::string NozzleResultJson(const NozzleScanResult& result, const NozzleVerdict& verdict)
{
    Json::Value root(Json::objectValue);
    root["found"] = result.found;
    root["problem"] = result.found ? Json::Value() : Json::Value(result.problem);
    root["plane"] = result.plane;
    Json::Value heads(Json::arrayValue);
    for (const HeadReading& head : result.heads) {
        Json::Value h(Json::objectValue);
        h["pcc"] = head.pcc;
        h["head"] = head.head;
        h["nozzles"] = head.nozzles;
        Json::Value missing(Json::arrayValue), deviated(Json::arrayValue), weak(Json::arrayValue);
        for (uint32_t n : head.missing)
            missing.append(n);
        for (uint32_t n : head.deviated) {
            Json::Value d(Json::objectValue);
            d["nozzle"] = n;
            d["offset"] = std::round(head.readings[n - 1].offset * 100) / 100;
            deviated.append(d);
        }
        for (uint32_t n : head.weak)
            weak.append(n);
        h["missing"] = missing;
        h["deviated"] = deviated;
        h["weak"] = weak;
        heads.append(h);
    }
    root["heads"] = heads;
    root["accepted"] = verdict.accepted;
    Json::Value reasons(Json::arrayValue);
    for (const std::string& r : verdict.reasons)
        reasons.append(r);
    root["reasons"] = reasons;
    root["disabled_nozzles"] = ProposedDisabledNozzles(result);
    Json::Value scan(Json::objectValue);
    scan["dpi_x"] = std::round(result.scanDpiX * 10) / 10;
    scan["dpi_y"] = std::round(result.scanDpiY * 10) / 10;
    scan["angle_degrees"] = std::round(result.angleDegrees * 1000) / 1000;
    root["scan"] = scan;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, root) + "\n";
}
