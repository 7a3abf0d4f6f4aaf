// The engine's disabled-nozzles text (string pool 19, one text per plane at
// index plane - 1): the nozzles a plane's compensation switches off, whose
// dots the engine moves to their working neighbours once PCMD_NOZZLECOMP
// enables compensation for the plane.
//
// Items are separated by blanks, tabs, commas, semicolons or line ends; each
// is PCC:HEAD:NOZZLE or PCC:HEAD:FIRST-LAST, nozzles counted from 1 within
// the head ("1:2:17 1:2:230-231"). An empty text disables none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DisabledNozzle {
    uint32_t pcc = 0;
    uint32_t head = 0;
    uint32_t nozzle = 0;
    auto operator<=>(const DisabledNozzle&) const = default;
};

// Most nozzles one text may disable (a range counts each of its nozzles).
constexpr size_t kMaxDisabledNozzles = size_t{1} << 20;

// The nozzles of a text, sorted, each once; none, with `error` naming the
// item, when an item is not of the form above or names PCC, head or nozzle 0
// (or a nozzle above 65536, or a range that ends before it starts).
std::optional<std::vector<DisabledNozzle>> ParseDisabledNozzles(std::string_view text, std::string& error);

// The text of a set of nozzles: sorted, runs of neighbours written as ranges.
std::string DisabledNozzlesText(std::vector<DisabledNozzle> nozzles);
