// The print bar's layout: which heads print which plane, in order across the
// web, how many nozzles each head has, in how many rows, at what native
// resolution, and how many nozzles neighbouring heads share.
//
// A plane's rows (the rows of its images, from the top) are its nozzles
// across the web: the first head's nozzle 1 prints row 0, its nozzle n row
// n - 1; the next head starts `overlap` rows before the first one ends. In
// an overlap the earlier head prints the first half (rounded up) of the
// shared rows and the later head the rest: the nozzles that the stitch
// leaves to the neighbour stay idle. The simulated engine and the test
// patterns read the same layout, so a pattern knows which nozzle prints each
// of its marks and the engine which row each nozzle prints.
//
// The layout file (docs/nozzle-check.md) is JSON; the simulated engine's
// configuration carries the same object under "layout".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Json {
class Value;
}

struct LayoutHead {
    uint32_t pcc = 0;
    uint32_t head = 0;
    uint32_t nozzles = 0;  // counted from 1 within the head
    uint32_t rows = 1;     // nozzle n sits in row (n - 1) % rows
};

struct LayoutPlane {
    uint32_t plane = 0;              // the engine's plane number, 1 to 32
    uint32_t overlap = 0;            // nozzles each head shares with the next
    std::vector<LayoutHead> heads;   // in order across the web
};

// Where one nozzle of a plane is.
struct NozzleRef {
    uint32_t headIndex = 0;  // index into the plane's heads
    uint32_t nozzle = 0;     // from 1
};

struct PrintBarLayout {
    static constexpr uint32_t kMaxPlanes = 32;
    static constexpr uint32_t kMaxNozzles = 65536;
    static constexpr uint32_t kMaxRows = 64;

    uint32_t headType = 0;      // eHEADTYPE the layout was made for (shown only)
    uint32_t xResolution = 600; // dpi along the web: the print columns
    uint32_t yResolution = 600; // dpi across the web: the heads' native nozzle pitch
    std::vector<LayoutPlane> planes;

    const LayoutPlane* Plane(uint32_t plane) const;
};

// Row arithmetic of one plane of a layout.
class PlaneRows {
public:
    explicit PlaneRows(LayoutPlane plane);

    const LayoutPlane& Plane() const { return plane_; }
    uint32_t Height() const { return height_; }  // rows from the first head's first nozzle to the last's last
    // Plane row of nozzle 1 of head `index`.
    uint32_t HeadStart(uint32_t index) const { return starts_[index]; }
    // The nozzles of head `index` that print (the stitch leaves the others idle).
    uint32_t FirstPrinting(uint32_t index) const;
    uint32_t LastPrinting(uint32_t index) const;
    bool Prints(uint32_t index, uint32_t nozzle) const
    {
        return nozzle >= FirstPrinting(index) && nozzle <= LastPrinting(index);
    }
    uint32_t RowOf(uint32_t index, uint32_t nozzle) const { return starts_[index] + nozzle - 1; }
    // The nozzle that prints plane row `row`; none beyond the bar.
    std::optional<NozzleRef> NozzleAt(uint32_t row) const;
    // The head of the plane that is `pcc`, `head`.
    std::optional<uint32_t> IndexOf(uint32_t pcc, uint32_t head) const;

private:
    LayoutPlane plane_;
    std::vector<uint32_t> starts_;
    uint32_t height_ = 0;
};

// What the engine reports that a default layout is made from.
struct EngineBarFacts {
    uint32_t headType = 0;
    uint32_t planes = 1;
    std::vector<std::pair<uint32_t, uint32_t>> activeHeads;  // (pcc, head), PCC by PCC, heads in order
    uint32_t xResolution = 600;                              // the PCC's base X resolution
    std::optional<uint32_t> nozzlesReported;                 // the heads' EEPROM "NozzleCount"
};

// Nozzles per head of the head types whose images Probix lays out itself
// (the card storage dialogs): Spectra 256, HSS 1024, RG5 1280, Starfire
// 1024; none for the others.
std::optional<uint32_t> KnownNozzleCount(uint32_t headType);
// Used when neither the engine nor the head type says.
constexpr uint32_t kFallbackNozzleCount = 1024;

// The active heads dealt out over the planes in order, the same number to
// each (at least one while heads last); one row of nozzles per head, no
// overlap, both resolutions the engine's X resolution; nozzles as the
// engine's EEPROM reports, else as the head type has them, else 1024.
PrintBarLayout DefaultPrintBarLayout(const EngineBarFacts& facts);

// "NozzleCount" of a head EEPROM text (a JSON object); none when absent.
std::optional<uint32_t> NozzleCountOfEepromText(const std::string& text);

// Reads a layout object. Errors name the key ("layout.planes[1].heads[0].pcc
// must be between 1 and 255"); `base` is put in front of every key.
std::optional<PrintBarLayout> ParsePrintBarLayout(const Json::Value& root, const std::string& base,
                                                  std::string& error);
// Reads a layout file; the error names the file and the key.
std::optional<PrintBarLayout> LoadPrintBarLayout(const std::string& path, std::string& error);
std::optional<PrintBarLayout> PrintBarLayoutFromText(const std::string& text, std::string& error);
// The layout as the file holds it (two-blank indentation).
std::string PrintBarLayoutText(const PrintBarLayout& layout);
