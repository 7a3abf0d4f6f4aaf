#include "engine/DisabledNozzles.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr uint32_t kMaxNumber = 65536;

bool Separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\n' || c == '\r'; }

// A whole number from 1 to kMaxNumber spanning all of `text`.
std::optional<uint32_t> Number(std::string_view text)
{
    if (text.empty() || text.size() > 6)
        return std::nullopt;
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > kMaxNumber)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::vector<DisabledNozzle>> ParseDisabledNozzles(std::string_view text, std::string& error)
{
    error.clear();
    std::vector<DisabledNozzle> nozzles;
    size_t i = 0;
    while (i < text.size()) {
        if (Separator(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !Separator(text[end]))
            ++end;
        const std::string_view item = text.substr(i, end - i);
        i = end;
        const auto fail = [&](const char* why) {
            error = "item '" + std::string(item.substr(0, 40)) + "' " + why;
            return std::nullopt;
        };
        const size_t first = item.find(':');
        const size_t second = first == std::string_view::npos ? first : item.find(':', first + 1);
        if (second == std::string_view::npos || item.find(':', second + 1) != std::string_view::npos)
            return fail("is not PCC:HEAD:NOZZLE or PCC:HEAD:FIRST-LAST");
        const std::optional<uint32_t> pcc = Number(item.substr(0, first));
        const std::optional<uint32_t> head = Number(item.substr(first + 1, second - first - 1));
        const std::string_view span = item.substr(second + 1);
        const size_t dash = span.find('-');
        const std::optional<uint32_t> low = Number(span.substr(0, dash));
        const std::optional<uint32_t> high = dash == std::string_view::npos ? low : Number(span.substr(dash + 1));
        if (!pcc || *pcc > 255 || !head || *head > 255)
            return fail("names no PCC and head (each 1 to 255)");
        if (!low || !high)
            return fail("names no nozzle (1 to 65536, or FIRST-LAST)");
        if (*high < *low)
            return fail("ends before it starts");
        if (nozzles.size() + (*high - *low + 1) > kMaxDisabledNozzles)
            return fail("disables more nozzles than one text may (1048576)");
        for (uint32_t n = *low; n <= *high; ++n)
            nozzles.push_back(DisabledNozzle{*pcc, *head, n});
    }
    std::sort(nozzles.begin(), nozzles.end());
    nozzles.erase(std::unique(nozzles.begin(), nozzles.end()), nozzles.end());
    return nozzles;
}

std::string DisabledNozzlesText(std::vector<DisabledNozzle> nozzles)
{
    std::sort(nozzles.begin(), nozzles.end());
    nozzles.erase(std::unique(nozzles.begin(), nozzles.end()), nozzles.end());
    std::string text;
    for (size_t i = 0; i < nozzles.size();) {
        size_t j = i;
        while (j + 1 < nozzles.size() && nozzles[j + 1].pcc == nozzles[i].pcc &&
               nozzles[j + 1].head == nozzles[i].head && nozzles[j + 1].nozzle == nozzles[j].nozzle + 1)
            ++j;
        if (!text.empty())
            text += ' ';
        text += std::to_string(nozzles[i].pcc) + ":" + std::to_string(nozzles[i].head) + ":" +
                std::to_string(nozzles[i].nozzle);
        if (j > i)
            text += "-" + std::to_string(nozzles[j].nozzle);
        i = j + 1;
    }
    return text;
}
