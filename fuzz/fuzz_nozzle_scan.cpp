// The scan reader: any image file is read or refused with a message, and a
// read image is measured or refused with a message, never a crash or a hang.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/PrintBarLayout.h"
#include "job/nozzles/NozzleScanReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A small bar at 300 dpi, so that a whole check (the seed, nozzles 1:1:9
    // and 1:2:30 dead) is a few thousand bytes and read many times a second.
    static const PrintBarLayout layout = [] {
        std::string error;
        return *PrintBarLayoutFromText(R"({"x_dpi": 300, "y_dpi": 300, "nozzles": 64, "rows": 2, "overlap": 4,
            "planes": [{"plane": 1, "heads": [{"pcc": 1, "head": 1}, {"pcc": 1, "head": 2}]}]})", error);
    }();
    const std::string path = fuzz::WriteScratch("scan.img", data, size);
    std::string error;
    const QImage scan = LoadScanImage(path, error);
    if (scan.isNull()) {
        fuzz::Require(!error.empty(), "an unreadable scan says why");
        return 0;
    }
    if (uint64_t(scan.width()) * uint64_t(scan.height()) > (4u << 20))
        return 0;
    const NozzleScanResult result = ReadNozzleScan(scan, layout, {});
    fuzz::Require(result.found || !result.problem.empty(), "a scan not read says why");
    return 0;
}
