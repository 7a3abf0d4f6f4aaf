// Where everything of a plane's nozzle check is, in print pixels (x: print
// columns along the web, y: the plane's rows, one per nozzle across it).
//
// The pattern is a staircase: nozzle n of a head prints one short dash in
// step (n - 1) % steps, so the nozzles printing in one step are `steps` rows
// apart and neighbours never touch. Square marks at both sides, at the top
// and bottom and at levels between, let a reader find the pattern in a scan
// and map it whatever the scan's resolution and small turn; small squares
// under the top right mark carry the plane's number. Nozzle numbers stand
// at intervals beside the staircase, each head's PCC:head at its first
// nozzle. The generator draws from this geometry and the scan reader looks
// where it says, so both always agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/PrintBarLayout.h"

struct NozzleDash {
    uint32_t row = 0;  // plane row
    uint32_t x = 0;    // first column
    uint32_t length = 0;
};

struct PatternLabel {
    uint32_t x = 0;
    uint32_t top = 0;
    std::string text;
};

class NozzleCheckGeometry {
public:
    static constexpr uint32_t kCodeBits = 5;  // plane - 1, after a start square that is always inked

    // None, with `error`, for a plane the layout lacks or one too short to
    // carry the marks.
    static std::optional<NozzleCheckGeometry> For(const PrintBarLayout& layout, uint32_t plane, std::string& error);

    const LayoutPlane& Plane() const { return rows_.Plane(); }
    const PlaneRows& Rows() const { return rows_; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return rows_.Height(); }
    uint32_t Steps() const { return steps_; }

    // The dash of a nozzle; none for a nozzle the stitch leaves idle.
    std::optional<NozzleDash> Dash(uint32_t headIndex, uint32_t nozzle) const;

    // Marks: a square of MarkWidth x MarkHeight at the left (x 0) and at the
    // right (RightMarkX) of every level, its top at LevelTop(level).
    uint32_t MarkWidth() const { return markW_; }
    uint32_t MarkHeight() const { return markH_; }
    uint32_t RightMarkX() const { return rightX_; }
    uint32_t Levels() const { return static_cast<uint32_t>(levelTops_.size()); }
    uint32_t LevelTop(uint32_t level) const { return levelTops_[level]; }
    // Centres, in pixel-centre coordinates (pixel 0 spans -0.5 to 0.5).
    double MarkCentreX(bool right) const { return (right ? rightX_ : 0) + markW_ / 2.0 - 0.5; }
    double MarkCentreY(uint32_t level) const { return levelTops_[level] + markH_ / 2.0 - 0.5; }

    // The plane code: squares of CodeWidth x CodeHeight, bit 0 the start
    // square, bit 1 + b bit b of plane - 1. None on planes too short.
    bool HasCode() const { return hasCode_; }
    uint32_t CodeWidth() const { return markW_ / 2; }
    uint32_t CodeHeight() const { return codeH_; }
    uint32_t CodeX() const { return rightX_ + (markW_ - CodeWidth()) / 2; }
    uint32_t CodeTop(uint32_t bit) const { return levelTops_[0] + markH_ + codeH_ + bit * 2 * codeH_; }
    bool CodeInked(uint32_t bit) const { return bit == 0 || ((Plane().plane - 1) >> (bit - 1) & 1) != 0; }

    // Labels in glyph cells of GlyphScaleX x GlyphScaleY pixels.
    const std::vector<PatternLabel>& Labels() const { return labels_; }
    uint32_t GlyphScaleX() const { return glyphX_; }
    uint32_t GlyphScaleY() const { return glyphY_; }
    uint32_t LabelInterval() const { return interval_; }

private:
    explicit NozzleCheckGeometry(const LayoutPlane& plane) : rows_(plane) {}

    PlaneRows rows_;
    uint32_t width_ = 0;
    uint32_t steps_ = 8;
    uint32_t dashLength_ = 0;
    uint32_t dashGap_ = 0;
    uint32_t stairX_ = 0;
    uint32_t markW_ = 0;
    uint32_t markH_ = 0;
    uint32_t rightX_ = 0;
    uint32_t codeH_ = 0;
    bool hasCode_ = false;
    std::vector<uint32_t> levelTops_;
    uint32_t glyphX_ = 1;
    uint32_t glyphY_ = 1;
    uint32_t interval_ = 100;
    std::vector<PatternLabel> labels_;
};

// Lengths in print pixels at a resolution: `at600` pixels at 600 dpi,
// scaled, and never below `least`.
uint32_t ScaledPixels(double at600, uint32_t dpi, uint32_t least);
