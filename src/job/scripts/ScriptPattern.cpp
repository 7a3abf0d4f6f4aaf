#include "job/scripts/ScriptPattern.h"

#include "engine/Jix.h"
#include "engine/Printer.h"
#include "job/images/PlaneImage.h"
#include "job/patterns/StationLayout.h"
#include "job/patterns/TestPattern.h"

std::function<uint32_t(uint32_t)> PatternBitsPerPixel(uint32_t current)
{
    if (current != 0)
        return [current](uint32_t) { return current; };
    const PrinterStatus* status = Printer::Instance().GetStatus();
    const uint32_t headType = status != nullptr ? status->headType : 0;
    std::optional<PrinterConfig> config;
    if (const PrinterConfig* record = status != nullptr ? JixGetPrinterConfig() : nullptr)
        config = *record;
    return [headType, config](uint32_t plane) {
        const int32_t bpp = PlaneBitsPerPixel(int32_t(plane), 0, headType, config ? &*config : nullptr);
        return bpp > 0 ? uint32_t(bpp) : 0;
    };
}

ScriptPatternResult ScriptPatternImages(const ScriptLine& line, uint32_t runBitsPerPixel)
{
    ScriptPatternResult result;
    const std::optional<PatternKind> kind = line.argCount >= 2 ? PatternKindByName(line.Arg(1)) : std::nullopt;
    const bool all = line.argCount >= 2 && (SameWord(line.Arg(2), "ALL") || line.Arg(2) == "0");
    const int32_t plane = all ? 0 : line.argCount >= 2 ? line.Value(2) : -1;
    if (!kind || line.argCount > 3 || plane < 0 || plane > 32 || (plane == 0 && !all) || line.Value(3) < 0) {
        result.formatError = true;
        result.message = kPatternFormat;
        return result;
    }
    const std::optional<PrintBarLayout> layout = StationLayout(result.message);
    if (!layout)
        return result;
    result.images = DrawPatternImages(*kind, *layout, uint32_t(plane), PatternBitsPerPixel(runBitsPerPixel),
                                      line.Value(3), result.message);
    return result;
}
