// The image of one plane as the Job page and folder printing send it: the
// file packed at the bits per pixel that the engine's head type takes.
#pragma once

#include <cstdint>
#include <memory>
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
