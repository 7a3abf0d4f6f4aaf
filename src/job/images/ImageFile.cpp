#include "job/images/ImageFile.h"

#include "base/InputFile.h"
#include "job/images/BmpRowReader.h"
#include "job/images/QImageRowReader.h"
#include "job/images/TiffRowReader.h"

OpenedImage OpenImageRows(const std::string& path, ImageDecoder decoder)
{
    OpenedImage opened;
    // Every reader below opens the path itself: one that is not a regular
    // file (a FIFO would block the open) never reaches them.
    opened.error = InputFileProblem(path);
    if (!opened.error.empty())
        return opened;
    if (decoder == ImageDecoder::Auto) {
        if (auto bmp = BmpRowReader::Open(path)) {
            opened.reader = std::move(bmp);
            return opened;
        }
        if (auto tif = TiffRowReader::Open(path)) {
            opened.reader = std::move(tif);
            return opened;
        }
    }
    opened.error = TiffRowReader::ShapeProblem(path);
    if (!opened.error.empty())
        return opened;
    opened.reader = QImageRowReader::Open(path, opened.error);
    if (!opened.reader && opened.error.empty())
        opened.error = "unknown image format";
    return opened;
}
