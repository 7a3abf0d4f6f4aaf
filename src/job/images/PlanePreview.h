// A plane as the engine will see it: the file packed at a bits per pixel by
// the same packer the Job page sends with, then drawn back as grey levels
// (no ink white, full ink black). Made on a worker thread for the Planes
// page; no window is touched here.
#pragma once

#include <cstdint>
#include <string>

#include <QImage>

struct PlanePreview {
    bool packed = false;
    std::string why;        // why the file could not be packed; empty when it was
    uint32_t bpp = 0;
    uint32_t width = 0;     // pixels
    uint32_t height = 0;
    uint64_t bytes = 0;     // the packed payload's size in bytes
    QImage grey;            // Format_Grayscale8, width x height
};

// Packs `path` at `bpp` (1, 2, 3, 4 or 8) and draws the words back. Ends
// early, not packed, when the thread's image load is cancelled
// (ImageLoadCancel.h).
PlanePreview MakePlanePreview(const std::string& path, uint32_t bpp);

// The grey of an ink level at `bpp`: 255 for no ink down to 0 for full ink.
uint8_t PreviewGrey(uint32_t level, uint32_t bpp);
