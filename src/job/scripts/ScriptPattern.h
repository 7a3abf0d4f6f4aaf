// The script command PATTERN,<kind>,<plane>[,<xstart>]: a generated test
// pattern (NOZZLECHECK, RAMP, STITCH, BIDIR, PURGE) of one plane, or of
// every plane of the layout with ALL (or 0), added to the current document
// as IMAGE adds an image. The layout is the station's (StationLayout); each
// plane's pattern is packed at the run's bits per pixel, as IMAGE packs its
// images, or with "Mixed" (0) at the plane's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "job/images/TestImage.h"
#include "job/scripts/ScriptLine.h"

struct ScriptPatternResult {
    std::vector<std::unique_ptr<TTestImage>> images;  // in plane order; empty on failure
    bool formatError = false;                         // the line is not PATTERN's form: the script stops
    std::string message;                              // why there are no images
};

inline constexpr const char* kPatternFormat =
    "Format is:  PATTERN,<NOZZLECHECK/RAMP/STITCH/BIDIR/PURGE>,<plane/ALL>[,<xstart>]";

ScriptPatternResult ScriptPatternImages(const ScriptLine& line, uint32_t runBitsPerPixel);

// The bits per pixel each plane's pattern is packed at when the run packs
// at `current`: `current` itself, which the engine was set to; with "Mixed"
// (0) the plane's own from the engine's configuration record, as the Job
// page converts a plane's file (PlaneBitsPerPixel). The engine's records
// are read once, here.
std::function<uint32_t(uint32_t)> PatternBitsPerPixel(uint32_t current);
