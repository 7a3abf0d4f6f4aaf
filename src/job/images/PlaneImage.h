// The image of one plane as the Job page and folder printing send it: the
// file packed at the bits per pixel that the engine's head type takes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/StatusRecords.h"
#include "job/images/TestImage.h"

// The bits per pixel a plane is converted at. `bppListValue` is the value
// of the Job page's BPP entry; 0 ("Mixed") takes the plane's entry of the
// configuration record (planes 1 to 32; 1 for any other plane or without a
// record). The head type then fixes or bounds it:
//   HT_SPECTRA, HT_XJ500: 1; HT_HSS: 3; HT_SPT_508GS, HT_SPT_254GS,
//   HT_SPT_RC512: 2; HT_K1200, HT_TTEC_CF3, HT_TTEC_CK3, HT_KM1280I: at
//   most 4; HT_DLase96: as requested; any other: at most 3.
int32_t PlaneBitsPerPixel(int32_t plane, uint32_t bppListValue, uint32_t headType, const PrinterConfig* config);

// What starting a job or a script sets before it starts: the engine's bits
// per pixel (JixSetParam CCP_BITS_PER_PIXEL) and the program's current bits
// per pixel.
struct JobBitsPerPixel {
    uint32_t engineValue = 0;
    int32_t current = 0;
};

// For the BPP entry `chosen` of a list built from `listMask` (0: "Mixed"):
// nothing without a printer status record or on a mixed system; HT_HSS heads
// take 4 and the current bits per pixel is 3; any other head takes `chosen`.
std::optional<JobBitsPerPixel> JobBitsPerPixelFor(const PrinterStatus* status, uint32_t listMask, uint32_t chosen);

// The mask the BPP list is built from: 0 ("Mixed") on a system of mixed bits
// per pixel, otherwise the record's mask.
uint32_t BitsPerPixelListMask(const PrinterStatus& status);

// DrawBitmap (PCMD_IMAGE) of the file for the plane at x = `xLeft`, y, at
// PlaneBitsPerPixel. Null without a printer status record, or as DrawBitmap.
std::unique_ptr<TTestImage> LoadPlaneImage(int32_t plane, const std::string& path, int32_t y, int32_t xLeft,
                                           uint32_t bppListValue, const PrinterStatus* status,
                                           const PrinterConfig* config);

// The same with the engine's current records (Printer::GetStatus,
// JixGetPrinterConfig).
std::unique_ptr<TTestImage> LoadPlaneImage(int32_t plane, const std::string& path, int32_t y, int32_t xLeft,
                                           uint32_t bppListValue);

// A decimal field read as "%d" reads it: optional blanks and sign, then
// digits; 0 when it does not start with a number.
int32_t ParseDecimalField(std::string_view text);
