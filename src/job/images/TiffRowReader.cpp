#include "job/images/TiffRowReader.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "job/images/ImageMemory.h"
#include "job/images/TiffLzw.h"

namespace {

// Strips are read whole, several at a time up to about this many bytes of
// rows, straight into the band (no copy through libtiff's scanline buffer).
constexpr uint64_t kBandBytes = 1 << 18;
// A strip larger than this is read row by row instead, so that a file
// stored as one huge strip does not take its size in memory.
constexpr uint64_t kMaxStripBytes = 4 << 20;
// Uncompressed rows are read in bands of about this many bytes, as BMP rows
// are (BmpRowReader.cpp).
constexpr uint64_t kDirectBandBytes = 1 << 19;
// An LZW strip stores a byte in at most 12 bits, plus a few codes; one said
// to be larger than this is not of the usual kind and goes to libtiff.
uint64_t MaxLzwStripBytes(uint64_t decoded) { return decoded + decoded / 2 + 64; }

std::atomic<bool> g_libraryDecodingOnly{false};
std::atomic<uint64_t> g_ownLzwStrips{0};

bool HasTiffSignature(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char h[4] = {};
    const size_t got = std::fread(h, 1, 4, f);
    std::fclose(f);
    if (got != 4)
        return false;
    const bool little = h[0] == 'I' && h[1] == 'I' && (h[2] == 0x2A || h[2] == 0x2B) && h[3] == 0;
    const bool big = h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 0x2A || h[3] == 0x2B);
    return little || big;
}

// libtiff's errors and warnings go to the reader instead of standard error.
int OnLibraryError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (user)
        static_cast<TiffRowReader*>(user)->NoteLibraryError(std::string(module ? module : "") + ": " + text);
    return 1;
}

int OnLibraryWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

std::string TiffRowReader::ShapeProblem(const std::string& path)
{
    if (!HasTiffSignature(path))
        return {};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return {};
    TIFFOpenOptionsSetErrorHandlerExtR(options, &OnLibraryError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &OnLibraryWarning, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (!tif)
        return {};  // QImage says why it cannot read the file
    uint16_t samples = 1, bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFClose(tif);
    if (samples > kMaxSamplesPerPixel)
        return "a TIFF with " + std::to_string(samples) + " samples per pixel is not supported";
    if (bits > kMaxBitsPerSample)
        return "a TIFF with " + std::to_string(bits) + " bits per sample is not supported";
    return {};
}

void TiffRowReader::SetLibraryDecodingOnly(bool only) { g_libraryDecodingOnly.store(only); }

uint64_t TiffRowReader::OwnLzwStrips() { return g_ownLzwStrips.load(std::memory_order_relaxed); }

std::unique_ptr<TiffRowReader> TiffRowReader::Open(const std::string& path)
{
    if (!HasTiffSignature(path))
        return nullptr;
    std::unique_ptr<TiffRowReader> reader(new TiffRowReader);
    reader->path_ = path;

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, &OnLibraryError, reader.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options, &OnLibraryWarning, nullptr);
    // "m": read with plain reads, not a memory map, so the file's pages do
    // not count against the process while it streams.
    reader->tif_ = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (!reader->tif_)
        return nullptr;
    TIFF* tif = reader->tif_;

    uint32_t width = 0, height = 0;
    uint16_t photometric = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)
        || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || width == 0 || height == 0)
        return nullptr;
    uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, compression = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID)
        return nullptr;
    if (!TIFFIsCODECConfigured(compression))
        return nullptr;

    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    auto& colours = reader->colours_;
    if (samples == 1 && bits == 1 && grey) {
        const bool whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
        colours[0] = whiteIsZero ? 0xFFFFFF : 0x000000;
        colours[1] = whiteIsZero ? 0x000000 : 0xFFFFFF;
        reader->layout_ = PixelLayout::Index8;
    } else if (samples == 1 && bits == 8 && grey) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t v = photometric == PHOTOMETRIC_MINISBLACK ? i : 255 - i;
            colours[i] = v << 16 | v << 8 | v;
        }
        reader->layout_ = PixelLayout::Index8;
    } else if (samples == 1 && bits == 8 && photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
            return nullptr;
        // The upper 8 bits of each 16-bit map entry, as QImage takes them.
        for (uint32_t i = 0; i < 256; ++i)
            colours[i] = uint32_t(red[i] >> 8) << 16 | uint32_t(green[i] >> 8) << 8 | uint32_t(blue[i] >> 8);
        reader->layout_ = PixelLayout::Index8;
    } else if (samples == 3 && bits == 8 && photometric == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG) {
        reader->layout_ = PixelLayout::Sum3;
    } else {
        return nullptr;
    }

    reader->width_ = width;
    reader->height_ = height;
    reader->bitsPerSample_ = bits;
    reader->samplesPerPixel_ = samples;
    if (compression == COMPRESSION_LZW && !g_libraryDecodingOnly.load()) {
        uint16_t predictor = PREDICTOR_NONE, fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
        reader->undoPredictor_ = predictor == PREDICTOR_HORIZONTAL;
        reader->ownLzw_ = fillOrder == FILLORDER_MSB2LSB
                          && (predictor == PREDICTOR_NONE || (predictor == PREDICTOR_HORIZONTAL && bits == 8));
    }
    if (compression == COMPRESSION_NONE && !g_libraryDecodingOnly.load()) {
        // libtiff reverses the bits of every byte of the other fill order.
        uint16_t fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
        reader->direct_ = fillOrder == FILLORDER_MSB2LSB;
    }
    reader->rowBytes_ = (uint64_t(width) * bits * samples + 7) / 8;
    reader->tiled_ = TIFFIsTiled(tif);
    if (reader->tiled_) {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &reader->tileWidth_)
            || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &reader->tileLength_) || reader->tileWidth_ == 0
            || reader->tileLength_ == 0 || (uint64_t(reader->tileWidth_) * bits * samples) % 8 != 0)
            return nullptr;
    } else {
        uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        reader->rowsPerStrip_ = std::clamp<uint32_t>(rowsPerStrip, 1, height);
    }
    return reader;
}

std::unique_ptr<ImageRowReader> TiffRowReader::OpenAnother() const
{
    if (direct_ && stripOffsets_) {
        // Uncompressed rows need no libtiff state: through this reader's
        // handle (which outlives the helper) and its strip table, with no
        // open and no table read again, from the same file whatever has
        // happened to its name since.
        std::unique_ptr<TiffRowReader> other(new TiffRowReader);
        other->width_ = width_;
        other->height_ = height_;
        other->layout_ = layout_;
        other->colours_ = colours_;
        other->path_ = path_;
        other->bitsPerSample_ = bitsPerSample_;
        other->rowBytes_ = rowBytes_;
        other->rowsPerStrip_ = rowsPerStrip_;
        other->samplesPerPixel_ = samplesPerPixel_;
        other->direct_ = true;
        other->directFd_ = directFd_;
        other->stripOffsets_ = stripOffsets_;
        other->bandRows_ = bandRows_;
        if (!other->TakeRowBuffer(uint64_t(bandRows_) * rowBytes_))
            return nullptr;
        return other;
    }
    std::unique_ptr<TiffRowReader> other = Open(path_);
    // The file must still be the one this reader measured.
    if (!other || other->width_ != width_ || other->height_ != height_ || other->layout_ != layout_
        || other->colours_ != colours_ || other->bitsPerSample_ != bitsPerSample_ || other->tiled_ != tiled_
        || other->Begin() != ImageReadStatus::Ok || other->direct_ != direct_ || other->bandRows_ != bandRows_)
        return nullptr;
    return other;
}

TiffRowReader::~TiffRowReader()
{
    if (tif_)
        TIFFClose(tif_);
}

ImageReadStatus TiffRowReader::Begin()
{
    uint64_t bufferRows = 1;
    bandRows_ = 0;
    if (tiled_) {
        direct_ = false;  // tiles go through libtiff
        const uint64_t tileBytes = uint64_t(TIFFTileSize64(tif_));
        if (tileBytes == 0) {
            error_ = "bad tile size";
            return ImageReadStatus::Unreadable;
        }
        tile_ = AllocateImageArray<uint8_t>(tileBytes);
        bufferRows = tileLength_;
        bandRows_ = tileLength_;
        if (!tile_) {
            error_ = "no memory for a tile";
            return ImageReadStatus::NoMemory;
        }
    } else if (uint64_t(TIFFScanlineSize64(tif_)) != rowBytes_) {
        error_ = "unexpected row size";
        return ImageReadStatus::Unreadable;
    } else if (direct_ && EveryStripReadable()) {
        bandRows_ = uint32_t(std::clamp<uint64_t>(kDirectBandBytes / rowBytes_, 1, height_));
        bufferRows = bandRows_;
        ownLzw_ = false;
    } else {
        direct_ = false;
        // Whole strips only where the codec decodes a damaged strip as it
        // decodes its rows one by one: the fax codecs, for one, fill a strip
        // with what they could read where a row-by-row read stops, so the
        // rows would differ from what other readers make of the same file.
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
        const bool wholeStrips = compression == COMPRESSION_NONE || compression == COMPRESSION_LZW
                                 || compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE
                                 || compression == COMPRESSION_PACKBITS;
        const uint64_t stripBytes = uint64_t(rowsPerStrip_) * rowBytes_;
        if (wholeStrips && stripBytes <= kMaxStripBytes && uint64_t(TIFFStripSize64(tif_)) == stripBytes) {
            const uint64_t strips = std::max<uint64_t>(1, kBandBytes / stripBytes);
            bandRows_ = uint32_t(std::min<uint64_t>(strips * rowsPerStrip_, height_));
            bufferRows = bandRows_;
        } else {
            ownLzw_ = false;
        }
    }
    uint64_t bufferBytes = 0;
    if (__builtin_mul_overflow(rowBytes_, bufferRows, &bufferBytes) || !TakeRowBuffer(bufferBytes)) {
        error_ = "no memory for a row";
        return ImageReadStatus::NoMemory;
    }
    return ImageReadStatus::Ok;
}

// A band is read or decoded whole before a row of it is used; the one row
// read by libtiff's scanline reads is zeroed, whatever a codec leaves
// unwritten.
bool TiffRowReader::TakeRowBuffer(uint64_t bytes)
{
    rows_ = BandBuffer::Take(bytes);
    if (!rows_ || (bitsPerSample_ == 1 && !(expanded_ = AllocateImageArray<uint8_t>(width_))))
        return false;
    band_ = rows_.get();
    if (bandRows_ == 0)
        std::memset(rows_.get(), 0, size_t(bytes));
    nextRow_ = 0;
    bandCount_ = 0;
    return true;
}

// Whether every strip lies whole in the file and holds at least its rows, so
// that libtiff would read each of them (it reads a strip's stated byte count
// and takes its rows from the start). A file that fails goes through
// libtiff, which says what is wrong where.
// Keeps where every strip starts (libtiff's table, which lasts as long as
// this reader), for the direct reads and the helpers that read beside it.
bool TiffRowReader::EveryStripReadable()
{
    struct stat st {};
    if (fstat(TIFFFileno(tif_), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const uint64_t fileSize = uint64_t(st.st_size);
    const uint32_t strips = TIFFNumberOfStrips(tif_);
    if (uint64_t(strips) * rowsPerStrip_ < height_)
        return false;
    // The whole tables at once: thousands of strips (libtiff cuts a large
    // uncompressed strip into strips of a few rows) asked one by one took
    // a tenth of a millisecond before any band was read.
    uint64_t* starts = nullptr;
    uint64_t* sizes = nullptr;
    if (!TIFFGetField(tif_, TIFFTAG_STRIPOFFSETS, &starts) || !TIFFGetField(tif_, TIFFTAG_STRIPBYTECOUNTS, &sizes)
        || starts == nullptr || sizes == nullptr)
        return false;
    for (uint32_t s = 0; uint64_t(s) * rowsPerStrip_ < height_; ++s) {
        const uint64_t offset = starts[s];
        const uint64_t stored = sizes[s];
        const uint64_t rows = std::min<uint64_t>(rowsPerStrip_, height_ - uint64_t(s) * rowsPerStrip_);
        if (offset == 0 || stored < rows * rowBytes_ || offset > fileSize || stored > fileSize - offset)
            return false;
    }
    stripOffsets_ = starts;
    directFd_ = TIFFFileno(tif_);
    return true;
}

// Reads the rows of the band that starts at `firstRow` straight from the
// strips, one read for each run of strips that follow one another in the
// file.
bool TiffRowReader::LoadDirectBand(uint32_t firstRow)
{
    const uint32_t count = std::min(bandRows_, height_ - firstRow);
    const int fd = directFd_;
    const uint64_t* stripOffsets = stripOffsets_;
    band_ = rows_.At(stripOffsets[firstRow / rowsPerStrip_] + uint64_t(firstRow % rowsPerStrip_) * rowBytes_);
    uint8_t* out = band_;
    uint64_t runOffset = 0, runBytes = 0;
    for (uint32_t row = firstRow; row < firstRow + count;) {
        const uint32_t strip = row / rowsPerStrip_;
        const uint32_t inStrip = row % rowsPerStrip_;
        const uint32_t rows = std::min(rowsPerStrip_ - inStrip, firstRow + count - row);
        const uint64_t offset = stripOffsets[strip] + uint64_t(inStrip) * rowBytes_;
        const uint64_t bytes = uint64_t(rows) * rowBytes_;
        if (runBytes != 0 && runOffset + runBytes != offset) {
            if (!ReadFileAt(fd, out, runBytes, runOffset))
                return false;
            out += runBytes;
            runBytes = 0;
        }
        if (runBytes == 0)
            runOffset = offset;
        runBytes += bytes;
        row += rows;
    }
    if (runBytes != 0 && !ReadFileAt(fd, out, runBytes, runOffset))
        return false;
    bandFirst_ = firstRow;
    bandCount_ = count;
    return true;
}

// Reads the band of tiles that starts at `firstRow` into full-width rows.
bool TiffRowReader::LoadTileBand(uint32_t firstRow)
{
    const uint64_t tileRowBytes = uint64_t(TIFFTileRowSize64(tif_));
    const uint32_t count = std::min(tileLength_, height_ - firstRow);
    for (uint32_t x = 0; x < width_; x += tileWidth_) {
        if (TIFFReadTile(tif_, tile_.get(), x, firstRow, 0, 0) < 0)
            return false;
        const uint64_t offset = uint64_t(x) / tileWidth_ * tileRowBytes;
        const uint64_t bytes = std::min(tileRowBytes, rowBytes_ - offset);
        for (uint32_t r = 0; r < count; ++r)
            std::memcpy(rows_.get() + r * rowBytes_ + offset, tile_.get() + r * tileRowBytes, bytes);
    }
    bandFirst_ = firstRow;
    bandCount_ = count;
    return true;
}

// Reads the strips that hold the band starting at `firstRow` (a multiple of
// the band, so of the strip).
bool TiffRowReader::LoadStripBand(uint32_t firstRow)
{
    const uint32_t count = std::min(bandRows_, height_ - firstRow);
    for (uint32_t row = firstRow; row < firstRow + count; row += rowsPerStrip_) {
        const uint32_t stripRows = std::min(rowsPerStrip_, height_ - row);
        const tmsize_t bytes = tmsize_t(uint64_t(stripRows) * rowBytes_);
        uint8_t* out = rows_.get() + uint64_t(row - firstRow) * rowBytes_;
        if (ownLzw_ && DecodeLzwStrip(row / rowsPerStrip_, out, uint64_t(bytes))) {
            if (undoPredictor_)
                UndoHorizontalPredictor8(out, rowBytes_, stripRows, samplesPerPixel_);
            lastOwnStrip_ = row / rowsPerStrip_;
            g_ownLzwStrips.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        CatchUpLibrary();
        if (TIFFReadEncodedStrip(tif_, row / rowsPerStrip_, out, bytes) != bytes)
            return false;
    }
    bandFirst_ = firstRow;
    bandCount_ = count;
    return true;
}

// One LZW strip read as stored and decoded here; false, with nothing said,
// when the strip is to go through libtiff instead.
bool TiffRowReader::DecodeLzwStrip(uint32_t strip, uint8_t* out, uint64_t bytes)
{
    int err = 0;
    const uint64_t stored = TIFFGetStrileByteCountWithErr(tif_, strip, &err);
    if (err != 0 || stored == 0 || stored > MaxLzwStripBytes(bytes))
        return false;
    try {
        if (raw_.size() < stored)
            raw_.resize(stored);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // libtiff says why a read fails when it reads the strip itself.
    const std::string said = libraryError_;
    const bool read = TIFFReadRawStrip(tif_, strip, raw_.data(), tmsize_t(stored)) == tmsize_t(stored);
    libraryError_ = said;
    return read && DecodeTiffLzwStrip(std::span(raw_.data(), stored), std::span(out, bytes));
}

// libtiff's messages about a strip name the rows of the strip it read
// before it: before libtiff reads a strip after strips decoded here, it
// reads the last of them again, so that what it says is what it says when
// it reads every strip. Only strips that leave the usual kind (a damaged
// file, mostly) pay for it.
void TiffRowReader::CatchUpLibrary()
{
    if (lastOwnStrip_ < 0)
        return;
    const uint32_t strip = uint32_t(lastOwnStrip_);
    lastOwnStrip_ = -1;
    const uint64_t first = uint64_t(strip) * rowsPerStrip_;
    const uint64_t bytes = std::min<uint64_t>(rowsPerStrip_, height_ - first) * rowBytes_;
    std::unique_ptr<uint8_t[]> scratch = AllocateImageArray<uint8_t>(bytes);
    if (!scratch)
        return;
    const std::string said = libraryError_;
    (void)TIFFReadEncodedStrip(tif_, strip, scratch.get(), tmsize_t(bytes));
    libraryError_ = said;
}

const uint8_t* TiffRowReader::NextRow()
{
    if (!rows_ || nextRow_ >= height_)
        return nullptr;
    const uint8_t* row = nullptr;
    if (bandRows_ != 0) {
        if (bandCount_ == 0 || nextRow_ < bandFirst_ || nextRow_ >= bandFirst_ + bandCount_) {
            const bool loaded = tiled_    ? LoadTileBand(nextRow_)
                                : direct_ ? LoadDirectBand(nextRow_)
                                          : LoadStripBand(nextRow_);
            if (!loaded) {
                bandCount_ = 0;
                error_ = direct_                ? "the file could not be read"
                         : !libraryError_.empty() ? libraryError_
                         : tiled_               ? "a tile could not be read"
                                                : "a strip could not be read";
                return nullptr;
            }
        }
        row = band_ + (nextRow_ - bandFirst_) * rowBytes_;
    } else {
        if (TIFFReadScanline(tif_, rows_.get(), nextRow_, 0) < 0) {
            error_ = libraryError_.empty() ? "a row could not be read" : libraryError_;
            return nullptr;
        }
        row = rows_.get();
    }
    ++nextRow_;
    if (bitsPerSample_ == 1) {
        ExpandIndexRow(row, 1, width_, expanded_.get());
        return expanded_.get();
    }
    return row;
}
