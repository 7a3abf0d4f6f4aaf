#include "job/patterns/TestPattern.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cstring>

#include "job/images/RowPacker.h"
#include "job/patterns/NozzleCheckGeometry.h"
#include "job/patterns/PatternFont.h"

namespace {

constexpr const char* kDrawTitle = "TTestPattern::Draw";

struct KindName {
    PatternKind kind;
    const char* name;
    const char* title;
};
constexpr KindName kKindNames[] = {
    {PatternKind::NozzleCheck, "NOZZLECHECK", "Nozzle check"},
    {PatternKind::Ramp, "RAMP", "Density ramp"},
    {PatternKind::Stitch, "STITCH", "Stitch"},
    {PatternKind::Bidir, "BIDIR", "Bidirectional offset"},
    {PatternKind::Purge, "PURGE", "Purge bars"},
};

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
           });
}

void Fill(uint8_t* levels, uint32_t width, uint64_t from, uint64_t length, uint8_t level)
{
    if (from >= width)
        return;
    std::memset(levels + from, level, static_cast<size_t>(std::min<uint64_t>(length, width - from)));
}

// The staircase, its marks, plane code and labels.
class NozzleCheckPattern final : public TTestPattern {
public:
    NozzleCheckPattern(NozzleCheckGeometry geometry, uint8_t full)
        : TTestPattern(PatternKind::NozzleCheck, geometry.Plane().plane, geometry.Width(), geometry.Height(), full),
          g_(std::move(geometry))
    {
    }

    void Row(uint32_t row, uint8_t* levels) const override
    {
        const uint32_t width = Width();
        std::memset(levels, 0, width);
        for (uint32_t level = 0; level < g_.Levels(); ++level)
            if (row >= g_.LevelTop(level) && row < g_.LevelTop(level) + g_.MarkHeight()) {
                Fill(levels, width, 0, g_.MarkWidth(), FullInk());
                Fill(levels, width, g_.RightMarkX(), g_.MarkWidth(), FullInk());
            }
        if (g_.HasCode())
            for (uint32_t bit = 0; bit <= NozzleCheckGeometry::kCodeBits; ++bit)
                if (g_.CodeInked(bit) && row >= g_.CodeTop(bit) && row < g_.CodeTop(bit) + g_.CodeHeight())
                    Fill(levels, width, g_.CodeX(), g_.CodeWidth(), FullInk());
        const uint32_t glyphRows = PatternFont::kGlyphHeight * g_.GlyphScaleY();
        for (const PatternLabel& label : g_.Labels())
            if (row >= label.top && row < label.top + glyphRows)
                PatternFont::DrawRow(label.text, label.x, row - label.top, g_.GlyphScaleX(), g_.GlyphScaleY(),
                                     FullInk(), levels, width);
        if (const std::optional<NozzleRef> ref = g_.Rows().NozzleAt(row))
            if (const std::optional<NozzleDash> dash = g_.Dash(ref->headIndex, ref->nozzle))
                Fill(levels, width, dash->x, dash->length, FullInk());
    }

private:
    NozzleCheckGeometry g_;
};

// Bands of every level, over all rows.
class RampPattern final : public TTestPattern {
public:
    RampPattern(uint32_t plane, uint32_t band, uint32_t height, uint8_t full)
        : TTestPattern(PatternKind::Ramp, plane, band * full + (band * full & 1), height, full), band_(band)
    {
    }
    void Row(uint32_t, uint8_t* levels) const override
    {
        std::memset(levels, 0, Width());
        for (uint32_t level = 1; level <= FullInk(); ++level)
            Fill(levels, Width(), uint64_t(level - 1) * band_, band_, static_cast<uint8_t>(level));
    }

private:
    uint32_t band_;
};

// Vernier lines: one set of rows every `pitch` columns, the other every
// pitch + 1, meeting at the centre pair, which is twice as long.
struct Vernier {
    uint32_t upperFirst, upperEnd;  // rows [first, end) of the upper lines
    uint32_t lowerFirst, lowerEnd;
};

class VernierPattern final : public TTestPattern {
public:
    static constexpr int32_t kLines = 10;  // on each side of the centre

    VernierPattern(PatternKind kind, uint32_t plane, uint32_t pitch, uint32_t lineRows, uint32_t height,
                   std::vector<Vernier> verniers, uint8_t full)
        : TTestPattern(kind, plane, Span(pitch), height, full),
          pitch_(pitch),
          lineRows_(lineRows),
          verniers_(std::move(verniers))
    {
    }

    void Row(uint32_t row, uint8_t* levels) const override
    {
        std::memset(levels, 0, Width());
        const int64_t centre = Width() / 2;
        for (const Vernier& v : verniers_) {
            const bool upper = row >= v.upperFirst && row < v.upperEnd;
            const bool lower = row >= v.lowerFirst && row < v.lowerEnd;
            if (!upper && !lower)
                continue;
            // The centre pair reaches further from the meeting line.
            const bool inner = upper ? row + lineRows_ >= v.upperEnd : row < v.lowerFirst + lineRows_;
            const int64_t pitch = upper ? pitch_ : pitch_ + 1;
            for (int32_t j = -kLines; j <= kLines; ++j) {
                if (!inner && j != 0)
                    continue;
                levels[centre + j * pitch] = FullInk();
            }
        }
    }

private:
    static uint32_t Span(uint32_t pitch)
    {
        const uint32_t half = kLines * (pitch + 1) + pitch;
        return 2 * half + 2;
    }
    uint32_t pitch_;
    uint32_t lineRows_;
    std::vector<Vernier> verniers_;
};

class PurgePattern final : public TTestPattern {
public:
    struct Bar {
        uint32_t first, end;  // rows
    };
    PurgePattern(uint32_t plane, uint32_t length, uint32_t gap, uint32_t height, std::vector<Bar> bars, uint8_t full)
        : TTestPattern(PatternKind::Purge, plane, uint32_t(bars.size()) * (length + gap), height, full),
          length_(length),
          gap_(gap),
          bars_(std::move(bars))
    {
    }
    void Row(uint32_t row, uint8_t* levels) const override
    {
        std::memset(levels, 0, Width());
        for (size_t i = 0; i < bars_.size(); ++i)
            if (row >= bars_[i].first && row < bars_[i].end)
                Fill(levels, Width(), uint64_t(i) * (length_ + gap_), length_, FullInk());
    }

private:
    uint32_t length_;
    uint32_t gap_;
    std::vector<Bar> bars_;
};

}  // namespace

std::optional<PatternKind> PatternKindByName(std::string_view name)
{
    for (const KindName& k : kKindNames)
        if (SameName(name, k.name))
            return k.kind;
    return std::nullopt;
}

const char* PatternKindName(PatternKind kind)
{
    for (const KindName& k : kKindNames)
        if (k.kind == kind)
            return k.name;
    return "";
}

const char* PatternKindTitle(PatternKind kind)
{
    for (const KindName& k : kKindNames)
        if (k.kind == kind)
            return k.title;
    return "";
}

uint8_t FullInkLevel(uint32_t bpp)
{
    switch (bpp) {
    case 1: return 1;
    case 2: return 3;
    case 3: return 7;
    case 4: return 15;
    case 8: return 255;
    default: return 0;
    }
}

std::unique_ptr<TTestPattern> TTestPattern::Create(PatternKind kind, const PrintBarLayout& layout, uint32_t plane,
                                                   uint32_t bpp, std::string& error)
{
    const uint8_t full = FullInkLevel(bpp);
    if (full == 0) {
        error = "no pattern at " + std::to_string(bpp) + " bits per pixel (1, 2, 3, 4 or 8)";
        return nullptr;
    }
    const LayoutPlane* p = layout.Plane(plane);
    if (p == nullptr) {
        error = "the layout has no plane " + std::to_string(plane);
        return nullptr;
    }
    const PlaneRows rows(*p);
    const uint32_t xdpi = layout.xResolution;
    const uint32_t ydpi = layout.yResolution;
    const uint32_t heads = static_cast<uint32_t>(p->heads.size());
    switch (kind) {
    case PatternKind::NozzleCheck: {
        std::optional<NozzleCheckGeometry> geometry = NozzleCheckGeometry::For(layout, plane, error);
        if (!geometry)
            return nullptr;
        return std::make_unique<NozzleCheckPattern>(std::move(*geometry), full);
    }
    case PatternKind::Ramp:
        return std::make_unique<RampPattern>(plane, ScaledPixels(full > 15 ? 6 : 48, xdpi, 2), rows.Height(), full);
    case PatternKind::Stitch:
    case PatternKind::Bidir: {
        const uint32_t lineRows = ScaledPixels(24, ydpi, 4);
        std::vector<Vernier> verniers;
        if (kind == PatternKind::Stitch) {
            if (heads < 2) {
                error = "plane " + std::to_string(plane) + " has a single head: there is no stitch to check";
                return nullptr;
            }
            for (uint32_t i = 0; i + 1 < heads; ++i) {
                // The first row the later head prints.
                const uint32_t stitch = rows.RowOf(i + 1, rows.FirstPrinting(i + 1));
                const uint32_t before = rows.RowOf(i, rows.FirstPrinting(i));
                const uint32_t after = rows.RowOf(i + 1, rows.LastPrinting(i + 1)) + 1;
                verniers.push_back(Vernier{stitch - std::min(2 * lineRows, stitch - before), stitch, stitch,
                                           std::min(stitch + 2 * lineRows, after)});
            }
        } else {
            for (uint32_t i = 0; i < heads; ++i) {
                const uint32_t first = rows.RowOf(i, rows.FirstPrinting(i));
                const uint32_t end = rows.RowOf(i, rows.LastPrinting(i)) + 1;
                const uint32_t middle = first + (end - first) / 2;
                verniers.push_back(Vernier{std::max(first, middle - std::min(middle, 2 * lineRows)), middle, middle,
                                           std::min(end, middle + 2 * lineRows)});
            }
        }
        return std::make_unique<VernierPattern>(kind, plane, ScaledPixels(10, xdpi, 4), lineRows, rows.Height(),
                                                std::move(verniers), full);
    }
    case PatternKind::Purge: {
        std::vector<PurgePattern::Bar> bars;
        for (uint32_t i = 0; i < heads; ++i)
            bars.push_back({rows.RowOf(i, rows.FirstPrinting(i)), rows.RowOf(i, rows.LastPrinting(i)) + 1});
        return std::make_unique<PurgePattern>(plane, ScaledPixels(120, xdpi, 8), ScaledPixels(24, xdpi, 4),
                                              rows.Height(), std::move(bars), full);
    }
    }
    error = "unknown pattern";
    return nullptr;
}

std::unique_ptr<TTestImage> TTestPattern::Draw(uint32_t bpp, int32_t x, int32_t y) const
{
    if (FullInkLevel(bpp) != FullInk())
        return nullptr;
    std::array<uint8_t, 256> identity{};
    for (uint32_t i = 0; i < identity.size(); ++i)
        identity[i] = static_cast<uint8_t>(i);
    const RowPacker packer(bpp, PixelLayout::Index8, identity.data(), 0);
    const std::optional<uint32_t> wordsPerRow = WordsPerRow(Width(), bpp);
    std::optional<CommandBuffer> buffer;
    if (wordsPerRow)
        buffer = CommandBuffer::Image(Plane(), uint32_t(x), uint32_t(y), Width(), Height(), bpp);
    std::unique_ptr<uint8_t[]> levels(new (std::nothrow) uint8_t[Width()]);
    if (!buffer || !levels) {
        ReportNoMemoryForImage(kDrawTitle);
        return nullptr;
    }
    uint32_t* out = buffer->payload();
    for (uint32_t row = 0; row < Height(); ++row, out += *wordsPerRow) {
        Row(row, levels.get());
        packer.Pack(levels.get(), Width(), out);
    }
    auto image = std::make_unique<TTestImage>(x, y, int32_t(Width()));
    image->height = int32_t(Height());
    image->AdoptBuffer(std::move(*buffer));
    return image;
}

QImage TTestPattern::Grey() const
{
    QImage image(int(Width()), int(Height()), QImage::Format_Grayscale8);
    if (image.isNull())
        return image;
    std::array<uint8_t, 256> grey{};
    for (uint32_t v = 0; v < grey.size(); ++v)
        grey[v] = static_cast<uint8_t>(255 - std::min<uint32_t>(v, FullInk()) * 255 / FullInk());
    std::vector<uint8_t> levels(Width());
    for (uint32_t row = 0; row < Height(); ++row) {
        Row(row, levels.data());
        uint8_t* line = image.scanLine(int(row));
        for (uint32_t x = 0; x < Width(); ++x)
            line[x] = grey[levels[x]];
    }
    return image;
}

std::vector<std::unique_ptr<TTestImage>> DrawPatternImages(PatternKind kind, const PrintBarLayout& layout,
                                                           uint32_t plane,
                                                           const std::function<uint32_t(uint32_t)>& planeBpp,
                                                           int32_t x, std::string& error)
{
    std::vector<std::unique_ptr<TTestImage>> images;
    for (const LayoutPlane& p : layout.planes) {
        if (plane != 0 && p.plane != plane)
            continue;
        const uint32_t bpp = planeBpp(p.plane);
        const std::unique_ptr<TTestPattern> pattern = TTestPattern::Create(kind, layout, p.plane, bpp, error);
        std::unique_ptr<TTestImage> image = pattern ? pattern->Draw(bpp, x, 0) : nullptr;
        if (!image) {
            if (pattern)
                error = "no memory for the pattern of plane " + std::to_string(p.plane);
            return {};
        }
        images.push_back(std::move(image));
    }
    if (images.empty() && error.empty())
        error = "the layout has no plane " + std::to_string(plane);
    return images;
}

std::string PatternTiff(const TTestPattern& pattern, const PrintBarLayout& layout)
{
    QImage image = pattern.Grey();
    if (image.isNull())
        return {};
    image.setDotsPerMeterX(static_cast<int>(layout.xResolution / 0.0254 + 0.5));
    image.setDotsPerMeterY(static_cast<int>(layout.yResolution / 0.0254 + 0.5));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    writer.setCompression(1);  // LZW
    if (!writer.write(image))
        return {};
    return bytes.toStdString();
}
