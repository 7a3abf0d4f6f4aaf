// The streaming BMP and TIFF readers against QImage on the same bytes: a
// file the streaming reader takes gives the same words as QImage's decoding
// of it, or one of them refuses it with a reason. The TIFF reader's own
// strip decoding is also held against libtiff's of the same file: the same
// words, or the same failure with the same message. Built twice, once
// seeded with BMP files and once with TIFF files.
#include <cstdint>
#include <string>
#include <vector>

#include <QImageReader>
#include <QtGlobal>
#include <tiffio.h>

#include "FuzzSupport.h"
#include "job/images/GreyPalette.h"
#include "job/images/ImageFile.h"
#include "job/images/ImagePacking.h"
#include "job/images/QImageRowReader.h"
#include "job/images/TiffRowReader.h"

namespace {

// Bigger pictures find nothing more and only slow the run; the readers'
// own size checks are reached with the header alone.
constexpr uint64_t kMaxPixels = 1u << 16;
constexpr uint32_t kBitsPerPixel = 8;
// Qt's limit for one decoded picture, in MB. The program raises it to half
// the machine's memory; here pictures past kMaxPixels are not compared, and
// Qt's BMP plug-in decodes a 27-byte file whose header it takes for a
// top-down one as a picture of half a gigabyte, which only slowed the run.
constexpr int kQtAllocationLimitMb = 16;

struct Packed {
    bool opened = false;
    std::string decoder;
    ImageReadStatus status = ImageReadStatus::Unreadable;
    std::string error;
    std::vector<uint32_t> words;
};

Packed PackWith(const std::string& path, ImageDecoder decoder)
{
    Packed packed;
    OpenedImage opened = OpenImageRows(path, decoder);
    if (!opened.reader) {
        fuzz::Require(!opened.error.empty(), "a refused file has a reason");
        packed.error = opened.error;
        return packed;
    }
    packed.opened = true;
    ImageRowReader& reader = *opened.reader;
    packed.decoder = reader.DecoderName();
    if (uint64_t(reader.Width()) * reader.Height() > kMaxPixels)
        return packed;
    packed.status = reader.Begin();
    if (packed.status != ImageReadStatus::Ok) {
        packed.error = reader.Error();
        return packed;
    }
    const uint32_t wordsPerRow = (reader.Width() * kBitsPerPixel + 31) / 32;
    packed.words.assign(size_t(wordsPerRow) * reader.Height(), 0xDEADBEEF);
    const ImageLevels levels(reader, GreyPalette(kBitsPerPixel), kBitsPerPixel);
    packed.status = PackImageRows(reader, levels.Packer(), wordsPerRow, packed.words.data());
    if (packed.status != ImageReadStatus::Ok)
        packed.error = reader.Error();
    return packed;
}

void Discard(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

// Qt's image plug-ins warn on stderr about what they find in a broken file
// (a thousand lines a second here), and Qt's TIFF plug-in leaves libtiff's
// own handlers printing too: the run's output would be nothing else.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(&Discard);
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    // The first open raises Qt's limit once; lower it after that.
    std::string why;
    (void)QImageRowReader::Open(fuzz::ScratchFolder() + "/none", why);
    QImageReader::setAllocationLimit(kQtAllocationLimitMb);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteScratch("image", data, size);
    const Packed streamed = PackWith(path, ImageDecoder::Auto);
    if (!streamed.opened || (streamed.decoder != "bmp" && streamed.decoder != "tiff"))
        return 0;  // not a file for the streaming readers: QImage's own
    if (streamed.decoder == "tiff") {
        // On one thread: with several, the words of a failed load (thrown
        // away) depend on how far the other threads got, and libtiff's
        // message on which strip the failing thread's reader read before.
        SetImageLoadThreads(1);
        const Packed own = PackWith(path, ImageDecoder::Auto);
        TiffRowReader::SetLibraryDecodingOnly(true);
        const Packed byLibtiff = PackWith(path, ImageDecoder::Auto);
        TiffRowReader::SetLibraryDecodingOnly(false);
        SetImageLoadThreads(0);
        fuzz::Require(byLibtiff.status == own.status, "same outcome as libtiff's decoding");
        fuzz::Require(byLibtiff.error == own.error, "same message as libtiff's decoding");
        fuzz::Require(byLibtiff.words == own.words, "same words as libtiff's decoding");
    }
    if (streamed.status != ImageReadStatus::Ok || streamed.words.empty())
        return 0;  // refused with a reason, or too big to compare
    const Packed decoded = PackWith(path, ImageDecoder::QImageOnly);
    if (!decoded.opened || decoded.status != ImageReadStatus::Ok)
        return 0;  // QImage refuses what the streaming reader reads: no words to compare
    fuzz::Require(decoded.words.size() == streamed.words.size(), "same size as QImage");
    fuzz::Require(decoded.words == streamed.words, "same words as QImage");
    return 0;
}
