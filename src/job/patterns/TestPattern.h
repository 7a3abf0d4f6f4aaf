// Generated head test patterns: drawn from the print bar's layout as ink
// levels and packed straight into the engine's image command at a bits per
// pixel, with no file in between.
//
//   NOZZLECHECK  every nozzle one short dash in a staircase, with marks a
//                scan is found and measured by (NozzleCheckGeometry)
//   RAMP         bands of every ink level the bits per pixel has, from
//                the lightest on the left to full ink, over every nozzle
//   STITCH       at each stitch of two neighbouring heads a vernier: the
//                earlier head's lines above the stitch every P columns, the
//                later head's below it every P + 1; the pair of lines that
//                meet, counted from the long centre pair (right positive),
//                is the later head's offset along the web in columns,
//                with its sign turned
//   BIDIR        the same vernier within each head, its upper half for the
//                forward pass and its lower half for the reverse pass of a
//                scanning system: the lines that meet give the passes' offset
//   PURGE        one solid bar per head, each beside the one before
//
// A pattern covers the plane's rows from row 0; its x is the caller's.
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/PrintBarLayout.h"
#include "job/images/TestImage.h"

enum class PatternKind { NozzleCheck, Ramp, Stitch, Bidir, Purge };

// "NOZZLECHECK", "RAMP", "STITCH", "BIDIR", "PURGE" (any case).
std::optional<PatternKind> PatternKindByName(std::string_view name);
const char* PatternKindName(PatternKind kind);
// What an engineer reads in a list: "Nozzle check", "Density ramp", ...
const char* PatternKindTitle(PatternKind kind);
constexpr PatternKind kPatternKinds[] = {PatternKind::NozzleCheck, PatternKind::Ramp, PatternKind::Stitch,
                                         PatternKind::Bidir, PatternKind::Purge};

// The ink levels of a pattern, row by row.
class TTestPattern {
public:
    virtual ~TTestPattern() = default;
    // None, with `error`, when the plane cannot carry the pattern (a plane
    // the layout lacks, a stitch pattern of a plane with one head, ...) or
    // bpp has no ink levels (1, 2, 3, 4 and 8 have).
    static std::unique_ptr<TTestPattern> Create(PatternKind kind, const PrintBarLayout& layout, uint32_t plane,
                                                uint32_t bpp, std::string& error);

    PatternKind Kind() const { return kind_; }
    uint32_t Plane() const { return plane_; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    uint8_t FullInk() const { return full_; }
    // Fills `levels` (Width() entries) with row `row`.
    virtual void Row(uint32_t row, uint8_t* levels) const = 0;

    // The pattern as PCMD_IMAGE for plane Plane() at x, y; null when the
    // buffer cannot be had (reported as images report it).
    std::unique_ptr<TTestImage> Draw(uint32_t bpp, int32_t x, int32_t y) const;
    // As grey, 255 no ink, 0 full ink (for a file or a preview).
    QImage Grey() const;

protected:
    TTestPattern(PatternKind kind, uint32_t plane, uint32_t width, uint32_t height, uint8_t full)
        : kind_(kind), plane_(plane), width_(width), height_(height), full_(full)
    {
    }

private:
    PatternKind kind_;
    uint32_t plane_;
    uint32_t width_;
    uint32_t height_;
    uint8_t full_;
};

// The full ink level of a bits per pixel (1, 3, 7, 15, 255); 0 for others.
uint8_t FullInkLevel(uint32_t bpp);

// The pattern packed for the plane (every plane of the layout when `plane`
// is 0, in the layout's order), each at its plane's bits per pixel; empty
// with `error` when one cannot be made.
std::vector<std::unique_ptr<TTestImage>> DrawPatternImages(PatternKind kind, const PrintBarLayout& layout,
                                                           uint32_t plane,
                                                           const std::function<uint32_t(uint32_t)>& planeBpp,
                                                           int32_t x, std::string& error);

// The grey pattern as TIFF bytes, its resolution the layout's.
std::string PatternTiff(const TTestPattern& pattern, const PrintBarLayout& layout);
