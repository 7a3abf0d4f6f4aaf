// Reads a scanned nozzle check: finds the pattern's marks, maps the pattern
// onto the scan from them (whatever the scan's resolution, a turn of a few
// degrees, x and y scaled apart), reads the plane from its code and
// measures every nozzle's dash: printed, weak, missing or deviated (with its
// offset across the web, in nozzle rows).
//
// Plain code over the pattern's known geometry (NozzleCheckGeometry): the
// lighting is evened out block by block, the marks are the largest filled
// squares, each pair of marks a level; between two levels an affine map of
// their four centres places every dash. A dash is measured by the ink it
// leaves across its row (blur keeps that sum), against the median of its
// head, and by where the ink's centre lies.
#pragma once

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/PrintBarLayout.h"

enum class NozzleState : uint8_t { Printed, Weak, Missing, Deviated, Idle };

struct NozzleReading {
    NozzleState state = NozzleState::Printed;
    float ink = 0;     // ink of its dash against the head's median (1: as the others)
    float offset = 0;  // rows across the web its dash lies off its place
};

struct HeadReading {
    uint32_t pcc = 0;
    uint32_t head = 0;
    uint32_t nozzles = 0;
    std::vector<NozzleReading> readings;  // by nozzle - 1
    std::vector<uint32_t> missing, deviated, weak;
};

struct NozzleScanResult {
    bool found = false;        // a whole nozzle check was read
    std::string problem;       // why not: no nozzle check, part of one, unreadable
    uint32_t plane = 0;
    bool planeFromCode = false;
    double scanDpiX = 0, scanDpiY = 0;
    double angleDegrees = 0;
    std::vector<HeadReading> heads;
};

struct NozzleScanOptions {
    std::optional<uint32_t> plane;  // none: read from the pattern's code
    double deviationLimit = 0.5;    // rows off that make a nozzle deviated
    double missingBelow = 0.25;     // ink against the head's median
    double weakBelow = 0.7;
};

NozzleScanResult ReadNozzleScan(const QImage& scan, const PrintBarLayout& layout, const NozzleScanOptions& options);

// The scan file (PNG, TIFF, BMP, or any format QImage reads) as 8-bit grey;
// a null image, with `error`, when it cannot be read or is too large.
QImage LoadScanImage(const std::string& path, std::string& error);
