// LoadPlaneImage with the engine's own records; kept apart so that code
// which only converts files does not pull in the printer connection.
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "job/images/PlaneImage.h"

std::unique_ptr<TTestImage> LoadPlaneImage(int32_t plane, const std::string& path, int32_t y, int32_t xLeft,
                                           uint32_t bppListValue)
{
    const PrinterConfig* config = bppListValue == 0 ? JixGetPrinterConfig() : nullptr;
    const PrinterStatus* status = Printer::Instance().GetStatus();
    return LoadPlaneImage(plane, path, y, xLeft, bppListValue, status, config);
}
