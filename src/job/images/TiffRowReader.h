// Reads the rows of a TIFF through libtiff in bands: whole strips (up to
// about a quarter of a megabyte of rows, which the core's own cache holds)
// or one row of tiles at a time, so that readers of their own can read other
// bands of the file on other threads.
// Strips too large to hold are read row by row, in order. Uncompressed
// strips, whatever their layout, are read straight from the file in bands of
// rows of their own (the rows are the strips' bytes), once libtiff's strip
// table has shown that libtiff would read every strip too.
//
// Handles the layouts QImage also reads without colour conversion: 1-bit
// and 8-bit grey (min-is-black or min-is-white), 8-bit palette and 8-bit
// RGB with interleaved samples, in strips or tiles and with any compression
// libtiff decodes. Everything else (16-bit, alpha, CMYK, YCbCr, separate
// planes) is left to QImage. LZW strips of the usual kind are decoded here,
// faster than libtiff does (TiffLzw.h); every other strip and every tile
// goes through libtiff.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "job/images/ImageMemory.h"
#include "job/images/ImageRows.h"

struct tiff;

class TiffRowReader final : public ImageRowReader {
public:
    // Null when the file is not a TIFF that this reader handles.
    static std::unique_ptr<TiffRowReader> Open(const std::string& path);

    // Why a TIFF must not go to QImage either, or "" (also for a file that
    // is no TIFF). libtiff's RGBA path, which QImage takes for the layouts
    // this reader leaves alone, spends minutes on a small file that states
    // thousands of samples per pixel; no real print image has more than a
    // few.
    static constexpr uint16_t kMaxSamplesPerPixel = 8;
    static constexpr uint16_t kMaxBitsPerSample = 16;
    static std::string ShapeProblem(const std::string& path);
    ~TiffRowReader() override;

    ImageReadStatus Begin() override;
    const uint8_t* NextRow() override;
    const char* DecoderName() const override { return "tiff"; }

    uint32_t BandRows() const override { return rows_ ? bandRows_ : 0; }
    std::unique_ptr<ImageRowReader> OpenAnother() const override;
    void SeekRow(uint32_t row) override { nextRow_ = row; }

    // Every strip through libtiff, for comparing the reader's own LZW
    // decoding with libtiff's (tests, fuzz targets); for all readers opened
    // after the call.
    static void SetLibraryDecodingOnly(bool only);
    // LZW strips decoded here, not by libtiff, by every reader so far: the
    // words are the same either way, only the speed tells them apart.
    static uint64_t OwnLzwStrips();

    // libtiff's last error for this file (used by its error handler).
    void NoteLibraryError(const std::string& text) { libraryError_ = text; }

private:
    TiffRowReader() = default;
    bool LoadTileBand(uint32_t firstRow);
    bool LoadStripBand(uint32_t firstRow);
    bool DecodeLzwStrip(uint32_t strip, uint8_t* out, uint64_t bytes);
    bool EveryStripReadable();
    bool LoadDirectBand(uint32_t firstRow);
    bool TakeRowBuffer(uint64_t bytes);
    void CatchUpLibrary();

    std::string path_;
    tiff* tif_ = nullptr;
    uint32_t bitsPerSample_ = 8;
    uint64_t rowBytes_ = 0;       // bytes of one full image row as stored
    bool tiled_ = false;
    uint32_t tileWidth_ = 0;
    uint32_t tileLength_ = 0;
    uint32_t rowsPerStrip_ = 0;
    uint16_t samplesPerPixel_ = 1;
    // LZW strips decoded here (whole strips only), with the horizontal
    // predictor of 8-bit samples undone here too.
    bool ownLzw_ = false;
    bool undoPredictor_ = false;
    // Uncompressed strips read with pread, by row, from where the strip
    // table puts them (the file handle is libtiff's, or that of the reader a
    // helper reads beside; pread leaves its file position alone).
    bool direct_ = false;
    int directFd_ = -1;
    const uint64_t* stripOffsets_ = nullptr;  // libtiff's, of the reader that opened the file
    std::vector<uint8_t> raw_;  // one strip as stored
    // The last strip decoded here since libtiff last read one, or -1.
    int64_t lastOwnStrip_ = -1;
    // Rows read at once: a row of tiles, or whole strips of about
    // kBandBytes; 0 for strips too large to hold, read row by row.
    uint32_t bandRows_ = 0;
    BandBuffer rows_;                      // one band of rows, or one row
    uint8_t* band_ = nullptr;              // where in it the band's first row is
    std::unique_ptr<uint8_t[]> tile_;
    std::unique_ptr<uint8_t[]> expanded_;  // 1-bit rows as index bytes
    uint32_t bandFirst_ = 0;
    uint32_t bandCount_ = 0;
    uint32_t nextRow_ = 0;
    std::string libraryError_;
};
