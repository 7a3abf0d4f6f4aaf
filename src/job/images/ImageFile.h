// Opens an image file with the reader that suits it: uncompressed BMP and
// the common TIFF layouts stream from the file; every other format QImage
// reads is decoded by QImage. Both give the same rows for the same file.
#pragma once

#include <memory>
#include <string>

#include "job/images/ImageRows.h"

enum class ImageDecoder : uint8_t {
    Auto,        // streaming readers where they apply, QImage otherwise
    QImageOnly,  // always QImage (to compare the two)
};

struct OpenedImage {
    std::unique_ptr<ImageRowReader> reader;  // null when the file cannot be read
    std::string error;                       // why not
};

// A path that is not a regular file (a folder, a FIFO, a device) is refused
// before any reader opens it, the error saying what it is.
OpenedImage OpenImageRows(const std::string& path, ImageDecoder decoder = ImageDecoder::Auto);
