// Reads any format QImage knows: compressed BMP, PNG, JPEG, the TIFF
// layouts the streaming reader leaves alone, and so on. The image is
// decoded whole (after its size has been checked); rows are then handed
// over like those of the streaming readers.
#pragma once

#include <QImage>

#include <memory>
#include <string>

#include "job/images/ImageRows.h"

class QImageReader;

class QImageRowReader final : public ImageRowReader {
public:
    // Null with `why` set when QImage cannot read the file.
    static std::unique_ptr<QImageRowReader> Open(const std::string& path, std::string& why);
    ~QImageRowReader() override;

    ImageReadStatus Begin() override;
    const uint8_t* NextRow() override;
    const char* DecoderName() const override { return "qimage"; }

private:
    QImageRowReader();
    ImageReadStatus Decode();
    void ChooseLayout();

    std::unique_ptr<QImageReader> reader_;
    QImage image_;
    bool decoded_ = false;
    bool convertRows_ = false;   // rows go through a converted band
    bool expandMono_ = false;
    QImage band_;                // converted rows [bandFirst_, bandFirst_ + band height)
    uint32_t bandFirst_ = 0;
    std::unique_ptr<uint8_t[]> expanded_;
    uint32_t nextRow_ = 0;
};
