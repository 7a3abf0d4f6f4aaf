// Whether a read nozzle check passes the station's rules, the compensation
// it proposes, and the result as text and as JSON (docs/nozzle-check.md).
//
// A nozzle is out when it is missing or deviated. The rules (settings of the
// Nozzles page, section [NozzleTab]): at most MaxOutPerHead out in any head
// (default 2), at most MaxAdjacentOut out side by side in a head (1: two
// neighbours out fail), at most MaxOutPerPlane out in the plane (4).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/nozzles/NozzleScanReader.h"

struct NozzleRules {
    uint32_t maxOutPerHead = 2;
    uint32_t maxAdjacentOut = 1;
    uint32_t maxOutPerPlane = 4;

    // The rules of the settings file (defaults where a value is missing).
    static NozzleRules FromSettings();
};

struct NozzleVerdict {
    bool accepted = false;
    std::vector<std::string> reasons;  // why not, one line per rule broken
};

NozzleVerdict JudgeNozzles(const NozzleScanResult& result, const NozzleRules& rules);

// The disabled-nozzles text that switches off every nozzle out.
std::string ProposedDisabledNozzles(const NozzleScanResult& result);

// Lines for people: the plane, the scan's resolution and turn, each head's
// nozzles out, the verdict.
std::string NozzleResultText(const NozzleScanResult& result, const NozzleVerdict& verdict);
// The JSON document: plane, heads (pcc, head, nozzles, missing, deviated
// with offsets, weak), accepted, reasons, disabled_nozzles, scan.
std::string NozzleResultJson(const NozzleScanResult& result, const NozzleVerdict& verdict);
