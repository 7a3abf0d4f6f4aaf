#include "job/nozzles/NozzleScanReader.h"

#include <QImageReader>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <system_error>
#include <thread>

#include "base/SystemInfo.h"
#include "job/patterns/NozzleCheckGeometry.h"

namespace {

constexpr int kBlock = 64;                       // lighting is evened out over blocks of this size
constexpr int kFull = 8192;                      // darkness of full ink
constexpr uint64_t kMaxScanPixels = 400ull << 20;  // larger scans are refused, not half read
constexpr double kMaxTurnDegrees = 5;

// Ink per pixel: 0 white paper, kFull full ink; noise on paper may go below 0.
struct Darkness {
    int width = 0;
    int height = 0;
    std::vector<int16_t> d;

    double At(double x, double y) const
    {
        const double fx = std::floor(x), fy = std::floor(y);
        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        const double tx = x - fx, ty = y - fy;
        const auto px = [&](int xx, int yy) -> double {
            if (xx < 0 || yy < 0 || xx >= width || yy >= height)
                return 0;
            return d[size_t(yy) * size_t(width) + size_t(xx)];
        };
        const double top = px(x0, y0) * (1 - tx) + px(x0 + 1, y0) * tx;
        const double bottom = px(x0, y0 + 1) * (1 - tx) + px(x0 + 1, y0 + 1) * tx;
        return (top * (1 - ty) + bottom * ty) / kFull;
    }
};

// Runs body(first, end) over the rows on as many threads as the process may
// use (UsableProcessorCount), each with at least kMinRowsPerThread rows; a
// thread that cannot be had leaves its rows to the calling thread.
constexpr int kMinRowsPerThread = 64;

template <typename F>
void ForRows(int rows, F&& body)
{
    const int threads = std::clamp<int>(static_cast<int>(UsableProcessorCount()), 1, rows / kMinRowsPerThread);
    if (threads <= 1) {
        body(0, rows);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(size_t(threads) - 1);
    const int per = (rows + threads - 1) / threads;
    int given = 1;  // pieces handed to a thread, the first being the caller's
    for (; given < threads; ++given) {
        const int first = std::min(rows, given * per), end = std::min(rows, (given + 1) * per);
        try {
            workers.emplace_back([&body, first, end] { body(first, end); });
        } catch (const std::system_error&) {
            break;
        }
    }
    body(0, std::min(rows, per));
    if (given < threads)
        body(std::min(rows, given * per), rows);
    for (std::thread& w : workers)
        w.join();
}

// The paper's brightness block by block (a high percentile, so that ink
// does not count), spread to the neighbouring blocks, then the darkness of
// every pixel against the paper around it.
Darkness Normalise(const QImage& grey)
{
    Darkness out;
    out.width = grey.width();
    out.height = grey.height();
    const int bw = (out.width + kBlock - 1) / kBlock;
    const int bh = (out.height + kBlock - 1) / kBlock;
    std::vector<float> paper(size_t(bw) * size_t(bh), 255);
    ForRows(bh, [&](int first, int end) {
        for (int by = first; by < end; ++by)
            for (int bx = 0; bx < bw; ++bx) {
                std::array<uint32_t, 256> histogram{};
                uint32_t count = 0;
                for (int y = by * kBlock; y < std::min(out.height, (by + 1) * kBlock); ++y) {
                    const uint8_t* line = grey.constScanLine(y);
                    for (int x = bx * kBlock; x < std::min(out.width, (bx + 1) * kBlock); ++x, ++count)
                        ++histogram[line[x]];
                }
                uint32_t seen = 0;
                int value = 255;
                for (; value > 0; --value) {
                    seen += histogram[size_t(value)];
                    if (seen * 20 >= count)  // the brightest twentieth
                        break;
                }
                paper[size_t(by) * size_t(bw) + size_t(bx)] = float(value);
            }
    });
    std::vector<float> spread(paper.size());
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            float best = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int y = std::clamp(by + dy, 0, bh - 1), x = std::clamp(bx + dx, 0, bw - 1);
                    best = std::max(best, paper[size_t(y) * size_t(bw) + size_t(x)]);
                }
            spread[size_t(by) * size_t(bw) + size_t(bx)] = std::max(best, 32.0f);
        }
    // Paper brightness between block centres, bilinear.
    std::vector<int> x0(size_t(out.width));
    std::vector<float> xt(size_t(out.width));
    for (int x = 0; x < out.width; ++x) {
        const float f = std::clamp((x + 0.5f) / kBlock - 0.5f, 0.0f, float(bw - 1));
        x0[size_t(x)] = std::min(int(f), bw - 1);
        xt[size_t(x)] = f - x0[size_t(x)];
    }
    out.d.resize(size_t(out.width) * size_t(out.height));
    ForRows(out.height, [&](int first, int end) {
        std::vector<float> row(static_cast<size_t>(bw));
        for (int y = first; y < end; ++y) {
            const float f = std::clamp((y + 0.5f) / kBlock - 0.5f, 0.0f, float(bh - 1));
            const int y0 = std::min(int(f), bh - 1), y1 = std::min(y0 + 1, bh - 1);
            const float t = f - y0;
            for (int bx = 0; bx < bw; ++bx)
                row[size_t(bx)] = spread[size_t(y0) * size_t(bw) + size_t(bx)] * (1 - t) +
                                  spread[size_t(y1) * size_t(bw) + size_t(bx)] * t;
            const uint8_t* line = grey.constScanLine(y);
            int16_t* dark = out.d.data() + size_t(y) * size_t(out.width);
            for (int x = 0; x < out.width; ++x) {
                const int b = x0[size_t(x)];
                const float white = row[size_t(b)] * (1 - xt[size_t(x)]) + row[size_t(std::min(b + 1, bw - 1))] * xt[size_t(x)];
                const float value = (white - line[x]) / white * kFull;
                dark[x] = int16_t(std::clamp(value, float(-kFull), float(kFull)));
            }
        }
    });
    return out;
}

// A connected piece of ink.
struct Blob {
    int64_t area = 0;
    int minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
    double sumX = 0, sumY = 0;
    int Width() const { return maxX - minX + 1; }
    int Height() const { return maxY - minY + 1; }
    double CentreX() const { return sumX / double(area); }
    double CentreY() const { return sumY / double(area); }
    void Add(const Blob& o)
    {
        area += o.area;
        minX = std::min(minX, o.minX), maxX = std::max(maxX, o.maxX);
        minY = std::min(minY, o.minY), maxY = std::max(maxY, o.maxY);
        sumX += o.sumX, sumY += o.sumY;
    }
};

// Pieces of ink darker than half: runs joined row to row.
std::vector<Blob> FindBlobs(const Darkness& dark)
{
    struct Run {
        int y, x0, x1;
        uint32_t label;
    };
    std::vector<uint32_t> parent;
    const auto find = [&](uint32_t a) {
        while (parent[a] != a)
            a = parent[a] = parent[parent[a]];
        return a;
    };
    std::vector<Run> runs;
    size_t previous = 0, current = 0;
    for (int y = 0; y < dark.height; ++y) {
        previous = current;
        current = runs.size();
        const int16_t* line = dark.d.data() + size_t(y) * size_t(dark.width);
        size_t p = previous;
        for (int x = 0; x < dark.width;) {
            if (line[x] <= kFull / 2) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < dark.width && line[x] > kFull / 2)
                ++x;
            Run run{y, start, x - 1, uint32_t(parent.size())};
            parent.push_back(run.label);
            while (p < current && runs[p].x1 < start)
                ++p;
            for (size_t q = p; q < current && runs[q].x0 <= run.x1; ++q) {
                const uint32_t a = find(runs[q].label), b = find(run.label);
                if (a != b)
                    parent[std::max(a, b)] = std::min(a, b);
            }
            runs.push_back(run);
        }
    }
    std::vector<int64_t> index(parent.size(), -1);
    std::vector<Blob> blobs;
    for (const Run& run : runs) {
        const uint32_t root = find(run.label);
        if (index[root] < 0) {
            index[root] = int64_t(blobs.size());
            blobs.emplace_back();
        }
        Blob& b = blobs[size_t(index[root])];
        const int64_t n = run.x1 - run.x0 + 1;
        b.area += n;
        b.minX = std::min(b.minX, run.x0), b.maxX = std::max(b.maxX, run.x1);
        b.minY = std::min(b.minY, run.y), b.maxY = std::max(b.maxY, run.y);
        b.sumX += double(run.x0 + run.x1) * double(n) / 2;
        b.sumY += double(run.y) * double(n);
    }
    return blobs;
}

// Marks that a dead nozzle's white row cut in two are joined again: pieces
// one above the other, as wide as each other, a small gap apart.
// A piece is only ever joined to the pieces whose tops lie just below its
// bottom, so a scan of thousands of small pieces (text, dust, a page that
// is no nozzle check) is sorted through once instead of pair by pair.
std::vector<Blob> JoinCutSquares(std::vector<Blob> pieces)
{
    std::sort(pieces.begin(), pieces.end(), [](const Blob& a, const Blob& b) { return a.minY < b.minY; });
    int tallest = 0;
    for (const Blob& b : pieces)
        tallest = std::max(tallest, b.Height());
    // The widest gap two pieces of one mark may leave between them.
    const int reach = int(std::max(2.0, 0.25 * tallest)) + 1;
    const auto fits = [](const Blob& a, const Blob& b) {
        const int overlap = std::min(a.maxX, b.maxX) - std::max(a.minX, b.minX) + 1;
        const int gap = b.minY - a.maxY - 1;
        return overlap >= 0.8 * std::min(a.Width(), b.Width()) &&
               std::abs(a.Width() - b.Width()) <= 0.2 * std::max(a.Width(), b.Width()) && gap >= 0 &&
               gap <= std::max(2.0, 0.25 * std::max(a.Height(), b.Height()));
    };
    std::vector<bool> joined(pieces.size(), false);
    std::vector<Blob> out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (joined[i])
            continue;
        Blob a = pieces[i];
        // The pieces below, top down; a piece taken in moves the bottom on.
        for (bool grew = true; grew;) {
            grew = false;
            auto j = size_t(std::upper_bound(pieces.begin() + long(i) + 1, pieces.end(), a.maxY,
                                             [](int y, const Blob& b) { return y < b.minY; }) -
                            pieces.begin());
            for (; j < pieces.size() && pieces[j].minY <= a.maxY + reach; ++j)
                if (!joined[j] && fits(a, pieces[j])) {
                    a.Add(pieces[j]);
                    joined[j] = true;
                    grew = true;
                    break;
                }
        }
        out.push_back(a);
    }
    return out;
}

struct Point {
    double x = 0, y = 0;
};

// x' = a x + b y + c, y' = d x + e y + f.
struct Affine {
    double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
    Point Map(double x, double y) const { return {a * x + b * y + c, d * x + e * y + f}; }
};

std::optional<Affine> FitAffine(const std::vector<Point>& from, const std::vector<Point>& to)
{
    // Normal equations of the least squares fit, one 3x3 system per output.
    double m[3][3] = {}, vx[3] = {}, vy[3] = {};
    for (size_t i = 0; i < from.size(); ++i) {
        const double row[3] = {from[i].x, from[i].y, 1};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] += row[r] * row[c];
            vx[r] += row[r] * to[i].x;
            vy[r] += row[r] * to[i].y;
        }
    }
    const auto det3 = [](const double q[3][3]) {
        return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
               q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
    };
    const double det = det3(m);
    if (std::abs(det) < 1e-9)
        return std::nullopt;
    const auto solve = [&](const double v[3], double out[3]) {
        for (int k = 0; k < 3; ++k) {
            double q[3][3];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    q[r][c] = c == k ? v[r] : m[r][c];
            out[k] = det3(q) / det;
        }
    };
    double px[3], py[3];
    solve(vx, px);
    solve(vy, py);
    return Affine{px[0], px[1], px[2], py[0], py[1], py[2]};
}

// Each level's pair of marks, top to bottom: left then right.
struct Level {
    Blob left, right;
};

std::optional<std::vector<Level>> FindLevels(const Darkness& dark, std::string& problem)
{
    std::vector<Blob> candidates;
    for (const Blob& b : FindBlobs(dark))
        if (b.area >= 16 && b.Height() >= 3 && b.Width() <= 4 * b.Height() && b.Height() <= 4 * b.Width())
            candidates.push_back(b);
    std::vector<Blob> squares;
    for (const Blob& b : JoinCutSquares(std::move(candidates))) {
        const double fill = double(b.area) / (double(b.Width()) * double(b.Height()));
        const double aspect = double(b.Width()) / double(b.Height());
        if (b.area >= 64 && fill >= 0.6 && aspect >= 0.6 && aspect <= 1.67)
            squares.push_back(b);
    }
    int64_t largest = 0;
    for (const Blob& b : squares)
        largest = std::max(largest, b.area);
    std::vector<Blob> marks;
    for (const Blob& b : squares)
        if (b.area * 2 >= largest)
            marks.push_back(b);
    if (marks.size() < 2) {
        problem = "the scan holds no nozzle check: its marks were not found";
        return std::nullopt;
    }
    if (marks.size() < 4) {
        problem = "the scan holds part of a nozzle check at most: " + std::to_string(marks.size()) +
                  " marks where a whole one has at least 4";
        return std::nullopt;
    }
    std::sort(marks.begin(), marks.end(), [](const Blob& a, const Blob& b) { return a.CentreY() < b.CentreY(); });
    std::vector<int> heights;
    for (const Blob& b : marks)
        heights.push_back(b.Height());
    std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
    const double markHeight = heights[heights.size() / 2];
    std::vector<int> widths;
    for (const Blob& b : marks)
        widths.push_back(b.Width());
    std::nth_element(widths.begin(), widths.begin() + long(widths.size() / 2), widths.end());
    const double markWidth = widths[widths.size() / 2];
    std::vector<Level> levels;
    for (size_t i = 0; i < marks.size();) {
        size_t j = i + 1;
        while (j < marks.size() && marks[j].CentreY() - marks[i].CentreY() < 2.5 * markHeight)
            ++j;
        if (j - i != 2) {
            problem = "the scan holds no whole nozzle check: " + std::to_string(j - i) +
                      " marks side by side where a level has 2";
            return std::nullopt;
        }
        Level level{marks[i], marks[i + 1]};
        if (level.left.CentreX() > level.right.CentreX())
            std::swap(level.left, level.right);
        // A mark at the scan's edge is whole unless it came out smaller than the others.
        for (const Blob* m : {&level.left, &level.right})
            if ((m->minX == 0 || m->minY == 0 || m->maxX == dark.width - 1 || m->maxY == dark.height - 1) &&
                (m->Height() < 0.85 * markHeight || m->Width() < 0.85 * markWidth)) {
                problem = "the scan holds part of a nozzle check: a mark is cut by the scan's edge";
                return std::nullopt;
            }
        levels.push_back(level);
        i = j;
    }
    return levels;
}

Point MarkPoint(const NozzleCheckGeometry& g, uint32_t level, bool right)
{
    return {g.MarkCentreX(right), g.MarkCentreY(level)};
}

std::optional<Affine> SegmentMap(const NozzleCheckGeometry& g, const std::vector<Level>& levels, uint32_t first,
                                 uint32_t count)
{
    std::vector<Point> from, to;
    for (uint32_t l = first; l < first + count; ++l) {
        from.push_back(MarkPoint(g, l, false));
        to.push_back({levels[l].left.CentreX(), levels[l].left.CentreY()});
        from.push_back(MarkPoint(g, l, true));
        to.push_back({levels[l].right.CentreX(), levels[l].right.CentreY()});
    }
    return FitAffine(from, to);
}

// The plane's code under the top right mark; none when its start square is blank.
std::optional<uint32_t> ReadCode(const NozzleCheckGeometry& g, const Affine& map, const Darkness& dark)
{
    if (!g.HasCode())
        return std::nullopt;
    uint32_t plane = 1;
    for (uint32_t bit = 0; bit <= NozzleCheckGeometry::kCodeBits; ++bit) {
        double sum = 0;
        int n = 0;
        for (int sy = 0; sy < 5; ++sy)
            for (int sx = 0; sx < 5; ++sx) {
                const double x = g.CodeX() + g.CodeWidth() * (0.2 + 0.15 * sx) - 0.5;
                const double y = g.CodeTop(bit) + g.CodeHeight() * (0.2 + 0.15 * sy) - 0.5;
                const Point p = map.Map(x, y);
                sum += dark.At(p.x, p.y);
                ++n;
            }
        const bool inked = sum / n > 0.45;
        if (bit == 0 && !inked)
            return std::nullopt;
        if (bit > 0 && inked)
            plane += 1u << (bit - 1);
    }
    return plane;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

}  // namespace

QImage LoadScanImage(const std::string& path, std::string& error)
{
    QImageReader reader(QString::fromStdString(path));
    const QSize size = reader.size();
    if (!size.isValid()) {
        error = "cannot read the scan " + path + ": " + reader.errorString().toStdString();
        return {};
    }
    if (uint64_t(size.width()) * uint64_t(size.height()) > kMaxScanPixels) {
        error = "the scan " + path + " is too large (" + std::to_string(size.width()) + "x" +
                std::to_string(size.height()) + " pixels; at most 400 megapixels)";
        return {};
    }
    reader.setAllocationLimit(int(kMaxScanPixels * 4 >> 20));
    QImage image = reader.read();
    if (image.isNull()) {
        error = "cannot read the scan " + path + ": " + reader.errorString().toStdString();
        return {};
    }
    return image.convertToFormat(QImage::Format_Grayscale8);
}

NozzleScanResult ReadNozzleScan(const QImage& scan, const PrintBarLayout& layout, const NozzleScanOptions& options)
{
    NozzleScanResult result;
    if (scan.isNull() || scan.width() < 8 || scan.height() < 8) {
        result.problem = "the scan is empty";
        return result;
    }
    if (uint64_t(scan.width()) * uint64_t(scan.height()) > kMaxScanPixels) {
        result.problem = "the scan is too large (at most 400 megapixels)";
        return result;
    }
    const QImage grey = scan.format() == QImage::Format_Grayscale8 ? scan : scan.convertToFormat(QImage::Format_Grayscale8);
    const Darkness dark = Normalise(grey);
    const std::optional<std::vector<Level>> levels = FindLevels(dark, result.problem);
    if (!levels)
        return result;
    if (levels->size() < 2) {
        result.problem = "the scan holds no whole nozzle check: one level of marks";
        return result;
    }

    // Which plane: as asked, else as the code under the top right mark says.
    std::string error;
    std::optional<NozzleCheckGeometry> geometry;
    if (options.plane) {
        geometry = NozzleCheckGeometry::For(layout, *options.plane, error);
        if (!geometry) {
            result.problem = error;
            return result;
        }
    } else {
        std::vector<uint32_t> fits;
        for (const LayoutPlane& p : layout.planes) {
            std::optional<NozzleCheckGeometry> g = NozzleCheckGeometry::For(layout, p.plane, error);
            if (!g || !g->HasCode())
                continue;
            const std::optional<Affine> top = SegmentMap(*g, *levels, 0, 2);
            const std::optional<uint32_t> code = top ? ReadCode(*g, *top, dark) : std::nullopt;
            if (code && *code == p.plane)
                fits.push_back(p.plane);
        }
        if (fits.empty()) {
            for (const LayoutPlane& p : layout.planes) {
                std::optional<NozzleCheckGeometry> g = NozzleCheckGeometry::For(layout, p.plane, error);
                if (g && !g->HasCode() && g->Levels() == levels->size())
                    fits.push_back(p.plane);
            }
            if (fits.size() != 1) {
                result.problem = fits.empty() ? "the scan holds no nozzle check of a plane of the layout (its plane "
                                                "code is not there; name the plane if the scan is of one)"
                                              : "several planes of the layout fit the scan; name the plane";
                return result;
            }
        }
        geometry = NozzleCheckGeometry::For(layout, fits.front(), error);
        result.planeFromCode = true;
    }
    const NozzleCheckGeometry& g = *geometry;
    result.plane = g.Plane().plane;
    if (levels->size() != g.Levels()) {
        result.problem = "the scan holds " + std::string(levels->size() < g.Levels() ? "part of " : "more than ") +
                         "a nozzle check of plane " + std::to_string(result.plane) + ": " +
                         std::to_string(levels->size()) + " levels of marks where the pattern has " +
                         std::to_string(g.Levels());
        return result;
    }

    // One map per pair of neighbouring levels; each checked against its marks.
    std::vector<Affine> maps;
    for (uint32_t l = 0; l + 1 < g.Levels(); ++l) {
        const std::optional<Affine> map = SegmentMap(g, *levels, l, 2);
        if (!map) {
            result.problem = "the marks of the scan do not form a nozzle check";
            return result;
        }
        const double scaleX = std::hypot(map->a, map->d), scaleY = std::hypot(map->b, map->e);
        const double turn = std::atan2(map->d, map->a) * 180 / M_PI;
        const double markScan = std::min(scaleX * g.MarkWidth(), scaleY * g.MarkHeight());
        double worst = 0;
        for (uint32_t k = l; k <= l + 1; ++k)
            for (bool right : {false, true}) {
                const Point want = map->Map(MarkPoint(g, k, right).x, MarkPoint(g, k, right).y);
                const Blob& seen = right ? (*levels)[k].right : (*levels)[k].left;
                worst = std::max(worst, std::hypot(want.x - seen.CentreX(), want.y - seen.CentreY()));
            }
        if (scaleX < 0.3 || scaleY < 0.3 || worst > 0.25 * markScan) {
            result.problem = "the marks of the scan do not lie as a nozzle check of plane " +
                             std::to_string(result.plane) + " has them";
            return result;
        }
        if (std::abs(turn) > kMaxTurnDegrees) {
            result.problem = "the scan is turned by " + std::to_string(int(std::lround(turn))) +
                             " degrees; at most 5 can be read";
            return result;
        }
        maps.push_back(*map);
    }
    result.scanDpiX = std::hypot(maps[0].a, maps[0].d) * layout.xResolution;
    result.scanDpiY = std::hypot(maps[0].b, maps[0].e) * layout.yResolution;
    result.angleDegrees = std::atan2(maps[0].d, maps[0].a) * 180 / M_PI;

    const auto mapFor = [&](double row) -> const Affine& {
        for (uint32_t l = 0; l + 1 < g.Levels(); ++l)
            if (row <= g.MarkCentreY(l + 1))
                return maps[l];
        return maps.back();
    };

    // Every nozzle's dash: the ink across its row within half the steps.
    const double half = g.Steps() / 2.0 - 0.5;
    const double rowScan = std::hypot(maps[0].b, maps[0].e);
    const double dt = std::min(0.5, 1.0 / std::max(1.0, rowScan));
    constexpr int kAlong = 12;
    const PlaneRows& rows = g.Rows();
    std::vector<std::vector<double>> strength(g.Plane().heads.size());
    for (uint32_t i = 0; i < g.Plane().heads.size(); ++i) {
        const LayoutHead& h = g.Plane().heads[i];
        HeadReading head;
        head.pcc = h.pcc;
        head.head = h.head;
        head.nozzles = h.nozzles;
        head.readings.resize(h.nozzles);
        strength[i].assign(h.nozzles, 0);
        for (uint32_t n = 1; n <= h.nozzles; ++n) {
            const std::optional<NozzleDash> dash = g.Dash(i, n);
            NozzleReading& reading = head.readings[n - 1];
            if (!dash) {
                reading.state = NozzleState::Idle;
                continue;
            }
            const Affine& map = mapFor(dash->row);
            double sum = 0, weighted = 0, peak = 0, peakAt = 0;
            std::vector<double> profile;
            for (double t = -half; t <= half + 1e-9; t += dt) {
                double along = 0;
                for (int k = 0; k < kAlong; ++k) {
                    const double x = dash->x + dash->length * (0.15 + 0.7 * k / (kAlong - 1)) - 0.5;
                    const Point p = map.Map(x, dash->row + t);
                    along += dark.At(p.x, p.y);
                }
                along /= kAlong;
                profile.push_back(along);
                if (along > peak)
                    peak = along, peakAt = t;
            }
            // The paper's own level in the window (most of it is paper) is
            // taken off: noise and uneven light leave some everywhere.
            const double paper = Median(profile);
            for (double& v : profile)
                v -= paper;
            peak -= paper;
            // The ink's centre: the profile around its peak, down to half of it.
            const int at = int(std::lround((peakAt + half) / dt));
            int lo = at, hi = at;
            while (lo > 0 && profile[size_t(lo - 1)] >= peak / 2)
                --lo;
            while (hi + 1 < int(profile.size()) && profile[size_t(hi + 1)] >= peak / 2)
                ++hi;
            for (int k = lo; k <= hi; ++k) {
                sum += profile[size_t(k)];
                weighted += profile[size_t(k)] * (-half + k * dt);
            }
            double total = 0;
            for (double v : profile)
                total += v;
            strength[i][n - 1] = total * dt;
            reading.offset = sum > 0 ? float(weighted / sum) : 0;
        }
        result.heads.push_back(std::move(head));
    }

    // Against the head's median, or half the plane's for a head that printed little.
    std::vector<double> medians;
    for (uint32_t i = 0; i < result.heads.size(); ++i) {
        std::vector<double> printing;
        for (uint32_t n = rows.FirstPrinting(i); n <= rows.LastPrinting(i); ++n)
            printing.push_back(strength[i][n - 1]);
        medians.push_back(Median(printing));
    }
    const double planeMedian = Median(medians);

    // What the marks leave of the map across the web (a mark whose edge row
    // a dead nozzle left white lies half a row off) is the same for all
    // dashes near each other: their median offset, bin by bin, is taken off.
    constexpr uint32_t kBin = 32;
    const uint32_t bins = (rows.Height() + kBin - 1) / kBin;
    std::vector<std::vector<double>> binned(bins);
    for (uint32_t i = 0; i < result.heads.size(); ++i)
        for (uint32_t n = rows.FirstPrinting(i); n <= rows.LastPrinting(i); ++n)
            if (strength[i][n - 1] >= 0.5 * medians[i])
                binned[rows.RowOf(i, n) / kBin].push_back(result.heads[i].readings[n - 1].offset);
    std::vector<double> drift(bins, 0);
    std::vector<bool> known(bins, false);
    for (uint32_t b = 0; b < bins; ++b)
        if (binned[b].size() >= 8) {
            drift[b] = Median(binned[b]);
            known[b] = true;
        }
    const auto driftAt = [&](uint32_t row) {
        const double at = (row + 0.5) / kBin - 0.5;
        int below = std::clamp(int(std::floor(at)), 0, int(bins) - 1), above = std::min(below + 1, int(bins) - 1);
        while (below > 0 && !known[size_t(below)])
            --below;
        while (above + 1 < int(bins) && !known[size_t(above)])
            ++above;
        if (!known[size_t(below)] && !known[size_t(above)])
            return 0.0;
        if (!known[size_t(below)] || below == above)
            return known[size_t(above)] ? drift[size_t(above)] : drift[size_t(below)];
        if (!known[size_t(above)])
            return drift[size_t(below)];
        const double t = std::clamp((at - below) / (above - below), 0.0, 1.0);
        return drift[size_t(below)] * (1 - t) + drift[size_t(above)] * t;
    };
    for (uint32_t i = 0; i < result.heads.size(); ++i)
        for (uint32_t n = rows.FirstPrinting(i); n <= rows.LastPrinting(i); ++n)
            result.heads[i].readings[n - 1].offset -= float(driftAt(rows.RowOf(i, n)));
    for (uint32_t i = 0; i < result.heads.size(); ++i) {
        HeadReading& head = result.heads[i];
        const double reference = std::max({medians[i], 0.5 * planeMedian, 0.05});
        for (uint32_t n = 1; n <= head.nozzles; ++n) {
            NozzleReading& r = head.readings[n - 1];
            if (r.state == NozzleState::Idle)
                continue;
            r.ink = float(strength[i][n - 1] / reference);
            if (r.ink < options.missingBelow) {
                r.state = NozzleState::Missing;
                r.offset = 0;
                head.missing.push_back(n);
            } else if (std::abs(r.offset) > options.deviationLimit) {
                r.state = NozzleState::Deviated;
                head.deviated.push_back(n);
            } else if (r.ink < options.weakBelow) {
                r.state = NozzleState::Weak;
                head.weak.push_back(n);
            }
        }
    }
    result.found = true;
    return result;
}
