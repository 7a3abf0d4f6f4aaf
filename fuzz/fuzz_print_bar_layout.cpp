// The print bar's layout file and the disabled-nozzles text: any input is
// taken or refused with a message; a taken layout maps every row of each
// plane to one of its nozzles, and a taken text writes back to the same set.
#include <cstdint>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "engine/DisabledNozzles.h"
#include "engine/PrintBarLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (const auto nozzles = ParseDisabledNozzles(text, error)) {
        std::string again;
        const auto reread = ParseDisabledNozzles(DisabledNozzlesText(*nozzles), again);
        fuzz::Require(reread && *reread == *nozzles, "a disabled-nozzles text writes back to its nozzles");
    } else {
        fuzz::Require(!error.empty(), "a refused text says why");
    }
    const auto layout = PrintBarLayoutFromText(text, error);
    if (!layout) {
        fuzz::Require(!error.empty(), "a refused layout says why");
        return 0;
    }
    for (const LayoutPlane& plane : layout->planes) {
        const PlaneRows rows(plane);
        if (rows.Height() > (1u << 20))
            continue;
        for (uint32_t row = 0; row < rows.Height(); ++row) {
            const auto ref = rows.NozzleAt(row);
            fuzz::Require(ref && rows.Prints(ref->headIndex, ref->nozzle) && rows.RowOf(ref->headIndex, ref->nozzle) == row,
                          "every row of a plane has the one nozzle that prints it");
        }
    }
    return 0;
}
