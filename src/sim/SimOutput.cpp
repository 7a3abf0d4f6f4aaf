#include "sim/SimOutput.h"

#include <QBuffer>
#include <QDir>

#include <algorithm>
#include <map>

#include "base/OutputFailures.h"
#include "base/OutputFile.h"

#include "sim/SimCommand.h"
#include "sim/SimConfig.h"
#include "sim/SimNozzles.h"

namespace {

constexpr uint64_t kMaxPixels = SimOutput::kMaxPagePixels;
constexpr size_t kMaxFeedbackBytes = 4u << 20;  // feedback kept between two finishes

// Copies a part's grey pixels onto the page (the page fits every part).
void Place(QImage& page, const SimOutput::Part& part)
{
    // The row copy below assumes one byte per pixel, so other formats are converted first.
    const QImage grey = part.image.format() == QImage::Format_Grayscale8
                            ? part.image
                            : part.image.convertToFormat(QImage::Format_Grayscale8);
    const int x = static_cast<int>(part.x);
    for (int row = 0; row < grey.height(); ++row)
        std::copy_n(grey.constScanLine(row), grey.width(), page.scanLine(static_cast<int>(part.y) + row) + x);
}

}  // namespace

QImage SimOutput::DecodePixels(const uint32_t* words, uint32_t width, uint32_t height, uint32_t bpp)
{
    const uint32_t field = SimFieldWidth(bpp);
    const auto perRow = SimWordsPerRow(width, bpp);
    // The width is widened before the multiplication, so the product of two 32-bit sizes cannot
    // wrap and slip under the limit.
    if (field == 0 || !perRow || width == 0 || height == 0 || uint64_t{width} * height > kMaxPixels)
        return {};
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    const uint32_t maxLevel = bpp == 8 ? 255 : (1u << bpp) - 1;  // 3 bpp: levels 0-7 in 4-bit fields
    uint8_t grey[256];
    // Level 0 becomes 255 (white) and maxLevel becomes 0 (black). At 2 bpp, maxLevel is 3 and
    // level 1 gives 255 - 85 = 170. Values above maxLevel are clamped to black, which covers
    // levels 8-15 in the 4-bit fields of 3 bpp.
    for (uint32_t v = 0; v < 256; ++v)
        grey[v] = static_cast<uint8_t>(255 - std::min(v, maxLevel) * 255 / maxLevel);
    const uint32_t perWord = 32 / field;
    const uint32_t mask = field == 32 ? ~0u : (1u << field) - 1;
    for (uint32_t row = 0; row < height; ++row) {
        // Rows start on whole words, so the step is the words per row, not the pixel count; the
        // index is computed in 64 bits.
        const uint32_t* in = words + uint64_t{row} * *perRow;
        uint8_t* out = image.scanLine(static_cast<int>(row));
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t word = in[x / perWord];
            // The leftmost pixel has the largest shift. With 4-bit fields, pixel 0 is shifted by
            // 28, pixel 7 by 0, and pixel 8 starts the next word at 28 again.
            const uint32_t shift = 32 - field * (x % perWord + 1);
            out[x] = grey[(word >> shift) & mask];
        }
    }
    return image;
}

SimOutput::SimOutput(const SimConfig& config, const SimNozzles& nozzles)
    : folder_(QString::fromStdString(config.outputFolder)),
      feedbackPath_(QString::fromStdString(config.feedbackFile)),
      nozzles_(nozzles)
{
}

void SimOutput::WriteDocument(const std::string& name, const std::vector<Part>& parts)
{
    if (!Enabled())
        return;
    std::lock_guard guard(writeLock_);
    if (!folderMade_) {
        if (!QDir().mkpath(folder_)) {
            ReportOutputFailure(folder_.toStdString(), "cannot create the output folder " + folder_.toStdString());
            return;
        }
        folderMade_ = true;
    }
    // The page of each plane is just large enough for its parts.
    struct Page {
        uint64_t width = 0;
        uint64_t height = 0;
        bool undecoded = false;  // a part whose image could not be had
    };
    std::map<uint32_t, Page> pages;
    for (const auto& part : parts) {
        Page& page = pages[part.plane];
        const uint64_t width = part.image.isNull() ? part.width : uint64_t(part.image.width());
        const uint64_t height = part.image.isNull() ? part.height : uint64_t(part.image.height());
        page.undecoded = page.undecoded || part.image.isNull();
        page.width = std::max(page.width, uint64_t{part.x} + width);
        page.height = std::max(page.height, uint64_t{part.y} + height);
    }
    for (const auto& [plane, extent] : pages) {
        const QString fileName = QString::fromStdString(name) + QStringLiteral("_plane%1.png").arg(plane);
        const std::string file = QDir(folder_).filePath(fileName).toStdString();
        const std::string size = std::to_string(extent.width) + " x " + std::to_string(extent.height);
        if (extent.width > INT32_MAX || extent.height > INT32_MAX || extent.width * extent.height > kMaxPixels) {
            ReportOutputFailure(file, "cannot write " + file + ": the page of " + size +
                                          " pixels is larger than the " + std::to_string(kMaxPixels) +
                                          " pixels an output page may have");
            continue;
        }
        if (extent.undecoded) {
            ReportOutputFailure(file, "cannot write " + file + ": a part of the page could not be decoded");
            continue;
        }
        if (extent.width == 0 || extent.height == 0)
            continue;  // nothing of this plane holds a picture
        QImage page(static_cast<int>(extent.width), static_cast<int>(extent.height), QImage::Format_Grayscale8);
        if (page.isNull()) {
            ReportOutputFailure(file, "cannot write " + file + ": no memory for a page of " + size + " pixels");
            continue;
        }
        page.fill(255);
        for (const auto& part : parts)
            if (part.plane == plane && !part.image.isNull())
                Place(page, part);
        nozzles_.Print(plane, page);
        QByteArray png;
        QBuffer buffer(&png);
        std::string error;
        if (!buffer.open(QIODevice::WriteOnly) || !page.save(&buffer, "PNG"))
            ReportOutputFailure(file, "cannot write " + file + ": the page could not be encoded as PNG");
        else if (!WriteWholeFile(file, std::string_view(png.constData(), size_t(png.size())), error))
            ReportOutputFailure(file, error);
    }
}

void SimOutput::FeedbackStart()
{
    std::lock_guard guard(feedbackLock_);
    feedback_.clear();
}

void SimOutput::FeedbackAdd(const std::string& line)
{
    std::lock_guard guard(feedbackLock_);
    // The added 1 is the newline. A line that does not fit is left out whole, never cut, and a
    // shorter one after it may still be kept.
    if (feedback_.size() + line.size() + 1 <= kMaxFeedbackBytes)
        feedback_ += line + "\n";
}

void SimOutput::FeedbackFinish()
{
    std::string text;
    {
        std::lock_guard guard(feedbackLock_);
        text.swap(feedback_);
    }
    if (feedbackPath_.isEmpty())
        return;
    const std::string path = feedbackPath_.toStdString();
    std::string error;
    if (!WriteWholeFile(path, text, error))
        ReportOutputFailure(path, error);
}
