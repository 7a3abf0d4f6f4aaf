/*
 * Turns a command identifier into its printable name by searching a fixed table from front to
 * back, which suits identifiers that have gaps between them.
 */
#include "engine/Commands.h"

#include <array>
#include <utility>

namespace {

// Adding a command means raising the 23 as well: one entry too many fails to compile, one too few
// leaves a trailing pair of 0 and null.
constexpr std::array<std::pair<uint32_t, const char*>, 23> kCommandNames{{
    {PCMD_STARTJOB, "PCMD_STARTJOB"},
    {PCMD_STARTFDOC, "PCMD_STARTFDOC"},
    {PCMD_STARTPDOC, "PCMD_STARTPDOC"},
    {PCMD_IMAGE, "PCMD_IMAGE"},
    {PCMD_HEADIMAGE, "PCMD_HEADIMAGE"},
    {PCMD_ENDDOC, "PCMD_ENDDOC"},
    {PCMD_ENDJOB, "PCMD_ENDJOB"},
    {PCMD_STARTSCAN, "PCMD_STARTSCAN"},
    {PCMD_FILEIMAGE, "PCMD_FILEIMAGE"},
    {PCMD_SORT, "PCMD_SORT"},
    {PCMD_CARD_WRITE, "PCMD_CARD_WRITE"},
    {PCMD_BIGIMAGE, "PCMD_BIGIMAGE"},
    {PCMD_SETRES, "PCMD_SETRES"},
    {PCMD_CARD_PRINT, "PCMD_CARD_PRINT"},
    {PCMD_DMM_STATIC, "PCMD_DMM_STATIC"},
    {PCMD_DMM_STATICIMAGE, "PCMD_DMM_STATICIMAGE"},
    {PCMD_CF_TRANSLATEIMAGE, "PCMD_CF_TRANSLATEIMAGE"},
    {PCMD_CF_STOREIMAGE, "PCMD_CF_STOREIMAGE"},
    {PCMD_FILEDOC, "PCMD_FILEDOC"},
    {PCMD_ROTATE, "PCMD_ROTATE"},
    {PCMD_NOZZLECOMP, "PCMD_NOZZLECOMP"},
    {PCMD_REPEAT_START, "PCMD_REPEAT_START"},
    {PCMD_REPEAT_END, "PCMD_REPEAT_END"},
}};

}  // namespace

const char* CommandName(uint32_t id)
{
    for (const auto& [value, name] : kCommandNames)
        if (value == id)
            return name;
    // 0x7A5535A8, for example, lies between two commands but has no entry, so callers must test
    // for null before printing.
    return nullptr;
}
