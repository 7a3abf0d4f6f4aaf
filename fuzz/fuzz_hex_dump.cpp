// The EEPROM dump reader: any text is read or refused with the failing
// token named, and what it reads comes back the same through the dump the
// dialog shows.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "pages/EepromDlgText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint16_t> items;
    int failing = 0;
    const bool read = ParseHexDumpLine(text, items, failing);
    if (!read) {
        fuzz::Require(failing >= 1, "a refused dump names its failing token");
        return 0;
    }
    fuzz::Require(failing == 0 || failing >= 1, "failing token untouched or counted from 1");
    const std::string shown = EepromDumpText(items.data(), items.size()).toStdString();
    std::vector<uint16_t> again;
    int againFailing = 0;
    fuzz::Require(ParseHexDumpLine(shown, again, againFailing), "the shown dump reads back");
    fuzz::Require(again == items, "the shown dump gives the same items");
    return 0;
}
