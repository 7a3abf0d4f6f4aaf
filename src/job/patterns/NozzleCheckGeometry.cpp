#include "job/patterns/NozzleCheckGeometry.h"

#include <algorithm>
#include <cmath>

#include "job/patterns/PatternFont.h"

namespace {

constexpr uint32_t kSteps = 8;
constexpr uint32_t kLabelChars = 7;  // "255:255", "65536"
constexpr uint32_t kMarkLevelsApart = 16;  // mark heights between levels, at most

}  // namespace

uint32_t ScaledPixels(double at600, uint32_t dpi, uint32_t least)
{
    return std::max<uint32_t>(least, static_cast<uint32_t>(std::lround(at600 * dpi / 600.0)));
}

std::optional<NozzleCheckGeometry> NozzleCheckGeometry::For(const PrintBarLayout& layout, uint32_t planeNumber,
                                                             std::string& error)
{
    const LayoutPlane* plane = layout.Plane(planeNumber);
    if (plane == nullptr) {
        error = "the layout has no plane " + std::to_string(planeNumber);
        return std::nullopt;
    }
    NozzleCheckGeometry g(*plane);
    const uint32_t xdpi = layout.xResolution;
    const uint32_t ydpi = layout.yResolution;
    g.markW_ = ScaledPixels(24, xdpi, 8);
    g.markH_ = ScaledPixels(24, ydpi, 8);
    const uint32_t height = g.rows_.Height();
    if (height < 3 * g.markH_) {
        error = "plane " + std::to_string(planeNumber) + " has too few nozzle rows (" + std::to_string(height) +
                ") for a nozzle check's marks (" + std::to_string(3 * g.markH_) + ")";
        return std::nullopt;
    }

    // Every step prints the nozzles of one row of the heads.
    uint32_t rows = 1;
    for (const LayoutHead& h : plane->heads)
        rows = std::max(rows, h.rows);
    g.steps_ = rows >= kSteps ? rows : (kSteps + rows - 1) / rows * rows;
    g.dashLength_ = ScaledPixels(36, xdpi, 6);
    g.dashGap_ = ScaledPixels(12, xdpi, 3);
    g.glyphX_ = ScaledPixels(2, xdpi, 1);
    g.glyphY_ = ScaledPixels(2, ydpi, 1);

    const uint32_t gap = std::max<uint32_t>(2, g.markW_ / 2);
    const uint32_t labelWidth = kLabelChars * PatternFont::kAdvance * g.glyphX_;
    const uint32_t headLabelX = g.markW_ + gap;
    const uint32_t numberX = headLabelX + labelWidth + gap;
    g.stairX_ = numberX + labelWidth + gap;
    const uint32_t stairEnd = g.stairX_ + g.steps_ * (g.dashLength_ + g.dashGap_) - g.dashGap_;
    g.rightX_ = stairEnd + 2 * gap;
    g.width_ = g.rightX_ + g.markW_;
    g.width_ += g.width_ & 1;  // even, so no packing pads a row

    // Levels of marks, evenly spread from the top to the bottom.
    const uint32_t span = height - g.markH_;
    const uint32_t apart = kMarkLevelsApart * g.markH_;
    const uint32_t levels = std::max<uint32_t>(2, (span + apart - 1) / apart + 1);
    for (uint32_t j = 0; j < levels; ++j)
        g.levelTops_.push_back(static_cast<uint32_t>(uint64_t(span) * j / (levels - 1)));
    g.codeH_ = std::max<uint32_t>(3, g.markH_ / 2);
    g.hasCode_ = g.CodeTop(kCodeBits) + 2 * g.codeH_ <= g.levelTops_[1];

    // Labels: each head's PCC:head at its first printing nozzle, and nozzle
    // numbers at intervals that leave room between them.
    const uint32_t glyphRows = PatternFont::kGlyphHeight * g.glyphY_;
    for (uint32_t interval : {10u, 20u, 50u, 100u, 200u, 500u, 1000u, 2000u, 5000u}) {
        g.interval_ = interval;
        if (interval >= 4 * glyphRows)
            break;
    }
    uint32_t nextFree = 0;  // first row a number label may start at
    for (uint32_t i = 0; i < plane->heads.size(); ++i) {
        const LayoutHead& head = plane->heads[i];
        const uint32_t first = g.rows_.FirstPrinting(i);
        const uint32_t headTop = std::min(g.rows_.RowOf(i, first), height - glyphRows);
        g.labels_.push_back(
            PatternLabel{headLabelX, headTop, std::to_string(head.pcc) + ":" + std::to_string(head.head)});
        for (uint32_t n = first; n <= g.rows_.LastPrinting(i); ++n) {
            if (n != first && n % g.interval_ != 0)
                continue;
            const uint32_t row = g.rows_.RowOf(i, n);
            const uint32_t top = std::min(row >= glyphRows / 2 ? row - glyphRows / 2 : 0, height - glyphRows);
            if (top < nextFree)
                continue;
            const std::string text = std::to_string(n);
            const uint32_t textWidth = uint32_t(text.size()) * PatternFont::kAdvance * g.glyphX_;
            g.labels_.push_back(PatternLabel{numberX + labelWidth - textWidth, top, text});
            nextFree = top + glyphRows + glyphRows / 2;
        }
    }
    return g;
}

std::optional<NozzleDash> NozzleCheckGeometry::Dash(uint32_t headIndex, uint32_t nozzle) const
{
    if (headIndex >= Plane().heads.size() || !rows_.Prints(headIndex, nozzle))
        return std::nullopt;
    const uint32_t step = (nozzle - 1) % steps_;
    return NozzleDash{rows_.RowOf(headIndex, nozzle), stairX_ + step * (dashLength_ + dashGap_), dashLength_};
}
