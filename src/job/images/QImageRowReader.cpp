#include "job/images/QImageRowReader.h"

#include <QImageReader>

#include <mutex>

#include "job/images/ImageMemory.h"

namespace {

// Rows of formats that are packed from a converted copy are converted this
// many at a time.
constexpr int kBandRows = 64;

// Qt refuses to decode images above 128 MB by default; print images are
// often larger. Raised once, to the same limit every image obeys.
void RaiseAllocationLimit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const uint64_t mb = ImageMemoryLimit() >> 20;
        QImageReader::setAllocationLimit(int(std::min<uint64_t>(mb, INT32_MAX)));
    });
}

uint32_t Rgb(QRgb c) { return uint32_t(qRed(c)) << 16 | uint32_t(qGreen(c)) << 8 | uint32_t(qBlue(c)); }

}  // namespace

QImageRowReader::QImageRowReader() = default;
QImageRowReader::~QImageRowReader() = default;

std::unique_ptr<QImageRowReader> QImageRowReader::Open(const std::string& path, std::string& why)
{
    RaiseAllocationLimit();
    std::unique_ptr<QImageRowReader> reader(new QImageRowReader);
    reader->reader_ = std::make_unique<QImageReader>(QString::fromStdString(path));
    reader->reader_->setAutoTransform(false);
    if (!reader->reader_->canRead()) {
        why = reader->reader_->errorString().toStdString();
        return nullptr;
    }
    QSize size = reader->reader_->size();
    if (!size.isValid()) {
        // The format does not tell its size up front: decode to learn it.
        if (reader->Decode() != ImageReadStatus::Ok) {
            why = reader->error_;
            return nullptr;
        }
        size = reader->image_.size();
    }
    if (size.width() <= 0 || size.height() <= 0) {
        why = "the image has no pixels";
        return nullptr;
    }
    reader->width_ = uint32_t(size.width());
    reader->height_ = uint32_t(size.height());
    return reader;
}

ImageReadStatus QImageRowReader::Decode()
{
    if (decoded_)
        return ImageReadStatus::Ok;
    // Bytes per pixel of the format it decodes to, where the reader says;
    // otherwise assume the widest common one.
    uint64_t bytesPerPixel = 8;
    const QSize size = reader_->size();
    if (size.isValid()) {
        // Only a plug-in that has read the header knows the format: Qt's JPEG
        // plug-in answers an unset value for a file without an image.
        const QImage::Format format = reader_->imageFormat();
        if (format > QImage::Format_Invalid && format < QImage::NImageFormats)
            bytesPerPixel = std::max<uint64_t>(1, QImage::toPixelFormat(format).bitsPerPixel() / 8);
        if (!ImageMemoryFits(uint64_t(size.width()) * uint64_t(size.height()), bytesPerPixel)) {
            error_ = "the decoded image would not fit in memory";
            return ImageReadStatus::NoMemory;
        }
    }
    if (!reader_->read(&image_)) {
        error_ = reader_->errorString().toStdString();
        return ImageReadStatus::Unreadable;
    }
    decoded_ = true;
    if (image_.width() <= 0 || image_.height() <= 0 || (width_ && (uint32_t(image_.width()) != width_
                                                                   || uint32_t(image_.height()) != height_))) {
        error_ = "the decoded image is not the size its header gives";
        return ImageReadStatus::Unreadable;
    }
    ChooseLayout();
    return ImageReadStatus::Ok;
}

void QImageRowReader::ChooseLayout()
{
    switch (image_.format()) {
    case QImage::Format_MonoLSB:
        image_ = image_.convertToFormat(QImage::Format_Mono);
        [[fallthrough]];
    case QImage::Format_Mono:
        expandMono_ = true;
        [[fallthrough]];
    case QImage::Format_Indexed8: {
        const QList<QRgb> table = image_.colorTable();
        for (qsizetype i = 0; i < table.size() && i < 256; ++i)
            colours_[size_t(i)] = Rgb(table[i]);
        layout_ = PixelLayout::Index8;
        break;
    }
    case QImage::Format_Grayscale8:
        for (uint32_t i = 0; i < 256; ++i)
            colours_[i] = i << 16 | i << 8 | i;
        layout_ = PixelLayout::Index8;
        break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        // In memory B, G, R, then alpha or filler.
        layout_ = PixelLayout::Sum4;
        break;
    default:
        convertRows_ = true;
        layout_ = PixelLayout::Sum4;
        break;
    }
}

ImageReadStatus QImageRowReader::Begin()
{
    const ImageReadStatus status = Decode();
    if (status != ImageReadStatus::Ok)
        return status;
    if (expandMono_ && !(expanded_ = AllocateImageArray<uint8_t>(width_))) {
        error_ = "no memory for a row";
        return ImageReadStatus::NoMemory;
    }
    nextRow_ = 0;
    band_ = QImage();
    return ImageReadStatus::Ok;
}

const uint8_t* QImageRowReader::NextRow()
{
    if (!decoded_ || nextRow_ >= height_)
        return nullptr;
    const uint32_t y = nextRow_++;
    if (expandMono_) {
        ExpandIndexRow(image_.constScanLine(int(y)), 1, width_, expanded_.get());
        return expanded_.get();
    }
    if (!convertRows_)
        return image_.constScanLine(int(y));
    if (band_.isNull() || y >= bandFirst_ + uint32_t(band_.height())) {
        const int rows = int(std::min<uint32_t>(kBandRows, height_ - y));
        band_ = image_.copy(0, int(y), int(width_), rows).convertToFormat(QImage::Format_ARGB32);
        bandFirst_ = y;
        if (band_.isNull()) {
            error_ = "no memory to convert a row";
            return nullptr;
        }
    }
    return band_.constScanLine(int(y - bandFirst_));
}
