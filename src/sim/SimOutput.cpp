#include "sim/SimOutput.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <map>

#include "sim/SimCommand.h"
#include "sim/SimConfig.h"
#include "sim/SimMessages.h"
#include "sim/SimNozzles.h"

namespace {

constexpr uint64_t kMaxPixels = 512ull << 20;   // larger pages are not written
constexpr size_t kMaxFeedbackBytes = 4u << 20;  // feedback kept between two finishes

// Copies a part's grey pixels onto the page (the page fits every part).
void Place(QImage& page, const SimOutput::Part& part)
{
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
    if (field == 0 || !perRow || width == 0 || height == 0 || uint64_t{width} * height > kMaxPixels)
        return {};
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    const uint32_t maxLevel = bpp == 8 ? 255 : (1u << bpp) - 1;  // 3 bpp: levels 0-7 in 4-bit fields
    uint8_t grey[256];
    for (uint32_t v = 0; v < 256; ++v)
        grey[v] = static_cast<uint8_t>(255 - std::min(v, maxLevel) * 255 / maxLevel);
    const uint32_t perWord = 32 / field;
    const uint32_t mask = field == 32 ? ~0u : (1u << field) - 1;
    for (uint32_t row = 0; row < height; ++row) {
        const uint32_t* in = words + uint64_t{row} * *perRow;
        uint8_t* out = image.scanLine(static_cast<int>(row));
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t word = in[x / perWord];
            const uint32_t shift = 32 - field * (x % perWord + 1);
            out[x] = grey[(word >> shift) & mask];
        }
    }
    return image;
}

SimOutput::SimOutput(const SimConfig& config, SimMessageQueue& messages, const SimNozzles& nozzles)
    : folder_(QString::fromStdString(config.outputFolder)),
      feedbackPath_(QString::fromStdString(config.feedbackFile)),
      messages_(messages),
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
            messages_.Postf("*** cannot create the output folder %s", folder_.toLocal8Bit().constData());
            return;
        }
        folderMade_ = true;
    }
    // The page of each plane is just large enough for its parts.
    std::map<uint32_t, std::pair<uint64_t, uint64_t>> size;
    for (const auto& part : parts) {
        if (part.image.isNull())
            continue;
        auto& [w, h] = size[part.plane];
        w = std::max<uint64_t>(w, uint64_t{part.x} + part.image.width());
        h = std::max<uint64_t>(h, uint64_t{part.y} + part.image.height());
    }
    for (const auto& [plane, extent] : size) {
        if (extent.first * extent.second > kMaxPixels || extent.first > INT32_MAX || extent.second > INT32_MAX) {
            messages_.Postf("*** %s plane %u is too large to write (%llux%llu)", name.c_str(), plane,
                            static_cast<unsigned long long>(extent.first),
                            static_cast<unsigned long long>(extent.second));
            continue;
        }
        QImage page(static_cast<int>(extent.first), static_cast<int>(extent.second), QImage::Format_Grayscale8);
        page.fill(255);
        for (const auto& part : parts)
            if (part.plane == plane && !part.image.isNull())
                Place(page, part);
        nozzles_.Print(plane, page);
        const QString file =
            QDir(folder_).filePath(QString::fromStdString(name) + QStringLiteral("_plane%1.png").arg(plane));
        if (!page.save(file, "PNG"))
            messages_.Postf("*** cannot write %s", file.toLocal8Bit().constData());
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
    QFile file(feedbackPath_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
        messages_.Postf("*** cannot write the feedback file %s", feedbackPath_.toLocal8Bit().constData());
}
