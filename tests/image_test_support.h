// Shared helpers of the image tests: sample files, files made on the spot
// (BMP by hand, TIFF through libtiff), an independent reference packer and a
// scripted Prompts that records message boxes.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/Prompts.h"
#include "job/images/GreyPalette.h"

namespace imagetest {

// PROBIX_FIXTURES has to be a string set by the build. The path is only joined here, so a missing
// sample first shows in whatever reads it.
inline std::string Fixture(const std::string& name) { return std::string(PROBIX_FIXTURES) + "/" + name; }

// ---------------------------------------------------------------- prompts --

struct ShownMessage {
    std::string text;
    std::string caption;
};

// Message() may come from a thread other than the test's, so the list is read and written only
// under lock_. The choosers record nothing and answer with an empty path.
class ScriptedPrompts final : public Prompts {
public:
    // The answer is Ok whatever buttons and default the caller passed, so a test can only follow
    // the path behind Ok.
    Answer Message(const std::string& text, const std::string& caption, Icon, Buttons, Answer) override
    {
        std::lock_guard guard(lock_);
        shown_.push_back({text, caption});
        return Answer::Ok;
    }
    std::string OpenFile(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::string SaveFile(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::string ChooseFolder(const std::string&, const std::string&) override { return {}; }

    // Returns a copy taken under the lock, so the test can go through it while other threads still
    // add messages.
    std::vector<ShownMessage> Shown() const
    {
        std::lock_guard guard(lock_);
        return shown_;
    }

private:
    mutable std::mutex lock_;
    std::vector<ShownMessage> shown_;
};

// The calling thread as the windowed program's user-interface thread: an
// application object exists for the lifetime of the object (message boxes
// are shown only there).
class WindowedProgramScope {
public:
    // Qt allows one application object at a time. If one exists already, app_ stays empty and this
    // scope ends without touching it.
    WindowedProgramScope()
    {
        if (QCoreApplication::instance() == nullptr)
            app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }

private:
    // QCoreApplication keeps referring to argc and argv for as long as it lives. These members
    // stand before app_, so they are set up before it and destroyed after it; keep that order.
    int argc_ = 1;
    char name_[16] = "probix_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

// Installs a ScriptedPrompts for the lifetime of the object.
class PromptsScope {
public:
    // InstallPrompts hands back the Prompts it replaces. The destructor puts them back, so scopes
    // may nest as long as they end in reverse order.
    PromptsScope() : prompts_(std::make_shared<ScriptedPrompts>()) { previous_ = InstallPrompts(prompts_); }
    ~PromptsScope() { InstallPrompts(previous_); }
    std::vector<ShownMessage> Shown() const { return prompts_->Shown(); }

private:
    std::shared_ptr<ScriptedPrompts> prompts_;
    std::shared_ptr<Prompts> previous_;
};

// ------------------------------------------------------------- BMP writer --

struct BmpShape {
    int32_t width = 1;
    int32_t height = 1;       // negative: top-down rows
    uint16_t bitCount = 24;   // 1, 4, 8, 24 or 32
    uint32_t infoSize = 40;   // 40, 108 or 124
    bool bitfields = false;   // 32-bit with B, G, R masks
    std::vector<uint32_t> palette;  // 0xRRGGBB, for 1, 4 and 8 bits
    // Pixel at (x, y), y counted from the top: an index for paletted
    // files, 0xRRGGBB otherwise (the top byte goes into 32-bit pixels).
    std::function<uint32_t(int32_t, int32_t)> pixel = [](int32_t, int32_t) { return 0u; };
};

// Low byte first, as BMP stores its numbers: 0x1234 becomes 34 12.
inline void Put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// Builds the file in memory in the order of its layout: 14-byte file header, info header, masks,
// palette, rows. The sizes are worked out first because the file header already holds them, so
// offBits must equal b.size() when the first row is appended. Any field added below has to be
// counted there too.
inline std::vector<uint8_t> MakeBmp(const BmpShape& s)
{
    const uint32_t rows = uint32_t(s.height < 0 ? -s.height : s.height);
    // Rows are padded to whole 4-byte units. 15 pixels of 4 bits are 60 bits, (60 + 31) / 32 = 2
    // units, so 8 bytes.
    const uint32_t stride = (uint32_t(s.width) * s.bitCount + 31) / 32 * 4;
    // Only the 40-byte header has its masks behind it; the longer headers hold them inside
    // infoSize. With no palette the pixels start at 14 + 40 + 12 = 66 for a 40-byte header with
    // bitfields, and at 14 + 124 = 138 for a 124-byte one.
    const uint32_t masks = (s.bitfields && s.infoSize == 40) ? 12 : 0;
    const uint32_t offBits = 14 + s.infoSize + masks + uint32_t(s.palette.size()) * 4;
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    Put32(b, offBits + stride * rows);
    Put32(b, 0);
    Put32(b, offBits);
    Put32(b, s.infoSize);
    Put32(b, uint32_t(s.width));
    // A negative height keeps its sign in two's complement, -2 as 0xFFFFFFFE, which tells a reader
    // that the rows run top-down.
    Put32(b, uint32_t(s.height));
    Put16(b, 1);
    Put16(b, s.bitCount);
    Put32(b, s.bitfields ? 3 : 0);
    Put32(b, stride * rows);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, uint32_t(s.palette.size()));
    Put32(b, 0);
    // The longer headers have room for the masks whether or not bitfields is set, so they are
    // written there in both cases.
    if (s.infoSize > 40 || s.bitfields) {
        Put32(b, 0x00FF0000);
        Put32(b, 0x0000FF00);
        Put32(b, 0x000000FF);
    }
    if (s.infoSize > 40) {
        Put32(b, 0);  // alpha mask
        // Fills the rest of a 108 or 124 byte header with zeros, so that the palette starts where
        // offBits assumed.
        while (b.size() < 14 + s.infoSize)
            b.push_back(0);
    }
    // An entry is stored blue, green, red, zero: 0xFF8000 becomes 00 80 FF 00.
    for (uint32_t c : s.palette) {
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c >> 16));
        b.push_back(0);
    }
    for (uint32_t fileRow = 0; fileRow < rows; ++fileRow) {
        // A positive height stores the bottom row first. With 3 rows, file row 0 takes y = 2; with
        // height -3 it takes y = 0.
        const int32_t y = s.height > 0 ? int32_t(rows - 1 - fileRow) : int32_t(fileRow);
        std::vector<uint8_t> row(stride, 0);
        for (int32_t x = 0; x < s.width; ++x) {
            const uint32_t v = s.pixel(x, y);
            switch (s.bitCount) {
            // The leftmost pixel is the highest bit: x = 9 goes to byte 1, shifted by 6. The OR
            // relies on the row having been zeroed.
            case 1: row[size_t(x) / 8] |= uint8_t((v & 1) << (7 - x % 8)); break;
            case 4: row[size_t(x) / 2] |= uint8_t((v & 15) << (x % 2 ? 0 : 4)); break;
            case 8: row[size_t(x)] = uint8_t(v); break;
            case 24:
            case 32: {
                // Blue, green, red at a step of 3 or 4 bytes; the fourth byte exists only in
                // 32-bit files.
                uint8_t* p = row.data() + size_t(x) * (s.bitCount / 8);
                p[0] = uint8_t(v);
                p[1] = uint8_t(v >> 8);
                p[2] = uint8_t(v >> 16);
                if (s.bitCount == 32)
                    p[3] = uint8_t(v >> 24);
                break;
            }
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// Binary mode keeps bytes of value 10 from being turned into line ends on platforms that translate
// them.
inline void WriteFile(const std::string& path, std::span<const uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads raw bytes without skipping white space. A file that cannot be opened gives an empty
// vector.
inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ------------------------------------------------------------ TIFF writer --

struct TiffShape {
    uint32_t width = 1;
    uint32_t height = 1;
    uint16_t samples = 1;       // 1 or 3
    uint16_t bits = 8;          // 1 or 8
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = 0;     // 0: no tag; PREDICTOR_HORIZONTAL with LZW or Deflate
    uint32_t rowsPerStrip = 4;
    uint32_t tile = 0;          // tile width and length; 0 = strips
    uint16_t orientation = 0;   // 0: no tag
    std::vector<uint32_t> palette;  // 0xRRGGBB (256 entries) for PHOTOMETRIC_PALETTE
    // Sample value(s) at (x, y): one value, or 0xRRGGBB for RGB.
    std::function<uint32_t(uint32_t, uint32_t)> pixel = [](uint32_t, uint32_t) { return 0u; };
};

// Returns false if the file cannot be opened or a write fails. After the first failed write, ok
// stops all further ones, but the file is still closed. The tags come before any pixels because
// libtiff fixes the layout with the first write.
inline bool WriteTiff(const std::string& path, const TiffShape& s)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    // The predictor belongs to the codec, so libtiff knows this tag only after the compression has
    // been set.
    if (s.predictor)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (s.orientation)
        TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    // TIFF colour maps hold 16 bits per channel. Times 257 repeats the byte, so 0x80 becomes
    // 0x8080 and 0xFF becomes 0xFFFF. The tables always have 256 entries, the number an 8-bit file
    // needs; a shorter palette leaves the rest black.
    if (!s.palette.empty()) {
        std::vector<uint16_t> r(256), g(256), b(256);
        for (size_t i = 0; i < 256 && i < s.palette.size(); ++i) {
            r[i] = uint16_t(((s.palette[i] >> 16) & 0xFF) * 257);
            g[i] = uint16_t(((s.palette[i] >> 8) & 0xFF) * 257);
            b[i] = uint16_t((s.palette[i] & 0xFF) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    const uint32_t rowBytes = (s.width * s.bits * s.samples + 7) / 8;
    // Packs `count` pixels from column x0 into `out`, which must be zeroed because 1-bit samples
    // are ORed in. Positions outside the image become 0 without a call to pixel(). With width 20
    // and tile 16, the second tile covers x = 16 to 31 and asks only for 16 to 19.
    auto fillRow = [&](uint32_t y, uint8_t* out, uint32_t x0, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t x = x0 + i;
            const uint32_t v = (x < s.width && y < s.height) ? s.pixel(x, y) : 0;
            if (s.bits == 1) {
                out[i / 8] |= uint8_t((v & 1) << (7 - i % 8));
            } else if (s.samples == 3) {
                out[3 * i] = uint8_t(v >> 16);
                out[3 * i + 1] = uint8_t(v >> 8);
                out[3 * i + 2] = uint8_t(v);
            } else {
                out[i] = uint8_t(v);
            }
        }
    };
    bool ok = true;
    if (s.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile);
        // Tiles at the right and bottom edges are written in full size too. A 16 x 16 tile of
        // 1-bit samples has 2 bytes per row, 32 in all.
        const uint32_t tileRow = (s.tile * s.bits * s.samples + 7) / 8;
        std::vector<uint8_t> tile(size_t(tileRow) * s.tile);
        for (uint32_t ty = 0; ty < s.height; ty += s.tile) {
            for (uint32_t tx = 0; tx < s.width; tx += s.tile) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t r = 0; r < s.tile; ++r)
                    fillRow(ty + r, tile.data() + size_t(r) * tileRow, tx, s.tile);
                ok = ok && TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t y = 0; y < s.height; ++y) {
            // One buffer serves all rows, so ink bits of the row before would stay in it without
            // this.
            std::fill(row.begin(), row.end(), 0);
            fillRow(y, row.data(), 0, s.width);
            ok = ok && TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
        }
    }
    TIFFClose(tif);
    return ok;
}

// ------------------------------------------------------ reference packing --

// Nearest palette entry by plain squared RGB distance, ties to the lower
// index: the rule, searched entry by entry.
inline uint32_t BruteForceNearest(std::span<const uint8_t> palette, int r, int g, int b)
{
    // An empty palette also gives 0.
    uint32_t best = 0;
    int bestDistance = INT32_MAX;
    for (uint32_t i = 0; i < palette.size(); ++i) {
        // Entries are grey, so one value stands for all three channels.
        const int v = palette[i];
        const int d = (r - v) * (r - v) + (g - v) * (g - v) + (b - v) * (b - v);
        // Strictly less keeps the lower index on a tie: grey 1 between entries 0 and 2 is 3 away
        // from both and gets the first.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// The packing rule written out literally from the paletted bitmap: indices
// per pixel (padded with index 0 to the bitmap's byte), then per bpp.
inline std::vector<uint32_t> ReferencePackIndices(const std::vector<std::vector<uint8_t>>& indexRows, uint32_t width,
                                                  uint32_t bpp)
{
    // Three-bit levels take a 4-bit field each, so 9 pixels at 3 bpp need 36 bits and thus two
    // words.
    const uint32_t fieldBits = bpp == 3 ? 4 : bpp;
    const uint32_t wordsPerRow = (width * fieldBits + 31) / 32;
    std::vector<uint32_t> words;
    for (const auto& idx : indexRows) {
        std::vector<uint32_t> row(wordsPerRow, 0);
        // Field 0 sits in the top bits of word 0. With 4-bit fields, field 1 starts at bit 4 and
        // is shifted by 32 - 4 - 4 = 24. Widths of 1, 2, 4 and 8 divide 32, so no field crosses
        // into the next word.
        auto put = [&](uint32_t field, uint32_t value) {
            const uint32_t bit = field * fieldBits;
            row[bit / 32] |= value << (32 - fieldBits - bit % 32);
        };
        if (bpp == 1) {
            for (uint32_t x = 0; x < width; ++x)
                put(x, 1 - idx[x]);
        } else if (bpp == 8) {
            for (uint32_t x = 0; x < width; ++x)
                put(x, 255u - idx[x]);
        } else {
            // The 4-bit bitmap one byte (two pixels) at a time; an odd width
            // ends on the padding nibble, index 0.
            for (uint32_t x = 0; x < width; x += 2) {
                const uint32_t hi = idx[x];
                const uint32_t lo = x + 1 < width ? idx[x + 1] : 0;
                const uint8_t byte = uint8_t(hi << 4 | lo);
                if (bpp == 2) {
                    // One 4-bit group: the two complemented 2-bit indices.
                    put(x, ~hi & 3);
                    // For an odd width this is the padding pixel: index 0 complements to 3, so its
                    // bits are set rather than clear. A row of one pixel with index 1 gives 10 11,
                    // the word 0xB0000000. The extra field always fits, since a word holds an even
                    // number of fields.
                    put(x + 1, ~lo & 3);
                } else {
                    // At 3 bpp the mask drops the top bit of each nibble. Indices 5 and 2 make
                    // 0x52, complemented 0xAD, masked 0x25, so levels 2 and 5; at 4 bpp they stay
                    // 10 and 13.
                    const uint8_t level = uint8_t(~byte & (bpp == 3 ? 0x77 : 0xFF));
                    put(x, level >> 4);
                    put(x + 1, level & 15);
                }
            }
        }
        words.insert(words.end(), row.begin(), row.end());
    }
    return words;
}

// Indices of every pixel of a decoded image, by brute force.
inline std::vector<std::vector<uint8_t>> ReferenceIndices(const QImage& image, std::span<const uint8_t> palette)
{
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < image.height(); ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < image.width(); ++x) {
            // pixel() gives a colour for paletted and grey images as well, so the format does not
            // matter here. Alpha is ignored.
            const QRgb c = image.pixel(x, y);
            row.push_back(uint8_t(BruteForceNearest(palette, qRed(c), qGreen(c), qBlue(c))));
        }
        rows.push_back(row);
    }
    return rows;
}

// The palette is the program's own GreyPalette, so comparing with this result tests the search and
// the packing, not the palette's values.
inline std::vector<uint32_t> ReferencePack(const QImage& image, uint32_t bpp)
{
    return ReferencePackIndices(ReferenceIndices(image, GreyPalette(bpp)), uint32_t(image.width()), bpp);
}

}  // namespace imagetest
