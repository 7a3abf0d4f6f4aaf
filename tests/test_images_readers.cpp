// The streaming BMP and TIFF readers against the QImage path: for every
// layout they handle, the same file gives the same words at every bpp. Also
// which reader a file goes to, and broken files.
#include <gtest/gtest.h>

#include <ostream>

#include <QImage>

#include "image_test_support.h"
#include "job/images/ImageFile.h"
#include "job/images/ImageLoadCancel.h"
#include "job/images/ImagePacking.h"
#include "job/images/TiffRowReader.h"

using namespace imagetest;

namespace {

struct Packed {
    std::string decoder;
    std::string error;
    ImageReadStatus status = ImageReadStatus::Unreadable;
    std::vector<uint32_t> words;
};

// Sets how many threads read an image for as long as it lives.
struct ScopedLoadThreads {
    explicit ScopedLoadThreads(uint32_t threads) { SetImageLoadThreads(threads); }
    ~ScopedLoadThreads() { SetImageLoadThreads(0); }
};

// Every TIFF strip through libtiff for as long as it lives.
struct ScopedLibraryDecodingOnly {
    ScopedLibraryDecodingOnly() { TiffRowReader::SetLibraryDecodingOnly(true); }
    ~ScopedLibraryDecodingOnly() { TiffRowReader::SetLibraryDecodingOnly(false); }
};

Packed PackWith(const std::string& path, uint32_t bpp, ImageDecoder decoder)
{
    Packed packed;
    OpenedImage opened = OpenImageRows(path, decoder);
    if (!opened.reader)
        return packed;
    ImageRowReader& reader = *opened.reader;
    packed.decoder = reader.DecoderName();
    packed.status = reader.Begin();
    if (packed.status != ImageReadStatus::Ok)
        return packed;
    const uint32_t fieldBits = bpp == 3 ? 4 : bpp;
    const uint32_t wordsPerRow = (reader.Width() * fieldBits + 31) / 32;
    packed.words.assign(size_t(wordsPerRow) * reader.Height(), 0xDEADBEEF);
    const ImageLevels levels(reader, GreyPalette(bpp), bpp);
    packed.status = PackImageRows(reader, levels.Packer(), wordsPerRow, packed.words.data());
    packed.error = reader.Error();
    return packed;
}

// A file made for the test, and the reader it must go to.
struct ReaderCase {
    std::string name;
    std::string expectedDecoder;
    std::function<void(const std::string&)> make;
};
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

uint32_t Colourful(int32_t x, int32_t y) { return uint32_t((x * 37 + y * 11) & 0xFF) << 16 | uint32_t((x * 5 + y * 71) & 0xFF) << 8 | uint32_t((x * y * 3 + 7) & 0xFF); }

std::vector<uint32_t> GreyRamp(uint32_t count)
{
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = count > 1 ? i * 255 / (count - 1) : 0;
        p.push_back(v << 16 | v << 8 | v);
    }
    return p;
}

std::function<void(const std::string&)> Bmp(BmpShape shape)
{
    return [shape](const std::string& path) { WriteFile(path, MakeBmp(shape)); };
}

std::function<void(const std::string&)> Tiff(TiffShape shape)
{
    return [shape](const std::string& path) { ASSERT_TRUE(WriteTiff(path, shape)); };
}

BmpShape BmpOf(int32_t w, int32_t h, uint16_t bits, std::vector<uint32_t> palette = {})
{
    BmpShape s;
    s.width = w;
    s.height = h;
    s.bitCount = bits;
    s.palette = std::move(palette);
    const uint32_t count = uint32_t(s.palette.size());
    s.pixel = [bits, count](int32_t x, int32_t y) {
        if (bits > 8)
            return Colourful(x, y);
        // Some indices beyond a short colour table: they read as black.
        return uint32_t(x * 3 + y) % (count + (bits == 8 ? 3 : 0) + (count ? 0 : 1));
    };
    return s;
}

TiffShape TiffOf(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits, uint16_t photometric,
                uint16_t compression = COMPRESSION_NONE, uint32_t tile = 0)
{
    TiffShape s;
    s.width = w;
    s.height = h;
    s.samples = samples;
    s.bits = bits;
    s.photometric = photometric;
    s.compression = compression;
    s.tile = tile;
    s.rowsPerStrip = 3;
    if (photometric == PHOTOMETRIC_PALETTE)
        for (uint32_t i = 0; i < 256; ++i)
            s.palette.push_back(Colourful(int32_t(i), 3));
    s.pixel = [samples, bits](uint32_t x, uint32_t y) {
        if (samples == 3)
            return Colourful(int32_t(x), int32_t(y));
        return bits == 1 ? ((x / 3 + y) & 1) : ((x * 7 + y * 13) & 0xFF);
    };
    return s;
}

std::vector<ReaderCase> ReaderCases()
{
    std::vector<ReaderCase> cases;
    auto add = [&](std::string name, std::string decoder, std::function<void(const std::string&)> make) {
        cases.push_back({std::move(name), std::move(decoder), std::move(make)});
    };
    add("bmp24_odd", "bmp", Bmp(BmpOf(37, 9, 24)));
    add("bmp24_wide_many_blocks", "bmp", Bmp(BmpOf(3001, 400, 24)));
    add("bmp32", "bmp", Bmp(BmpOf(21, 7, 32)));
    BmpShape bitfields = BmpOf(19, 5, 32);
    bitfields.bitfields = true;
    add("bmp32_bitfields", "bmp", Bmp(bitfields));
    BmpShape v5 = BmpOf(23, 6, 24);
    v5.infoSize = 124;
    add("bmp24_v5_header", "bmp", Bmp(v5));
    BmpShape v4pal = BmpOf(23, 6, 8, GreyRamp(256));
    v4pal.infoSize = 108;
    add("bmp8_v4_header", "bmp", Bmp(v4pal));
    BmpShape topDown = BmpOf(29, -8, 24);
    add("bmp24_top_down", "bmp", Bmp(topDown));
    add("bmp8_full_palette", "bmp", Bmp(BmpOf(33, 7, 8, GreyRamp(256))));
    add("bmp8_short_palette", "bmp", Bmp(BmpOf(33, 7, 8, {0x102030, 0xF0E0D0, 0x808080, 0x00FF00, 0xFF0000})));
    add("bmp4_odd", "bmp", Bmp(BmpOf(15, 9, 4, GreyRamp(16))));
    add("bmp1", "bmp", Bmp(BmpOf(45, 10, 1, {0xFFFFFF, 0x000000})));
    add("bmp1_inverted_table", "bmp", Bmp(BmpOf(45, 10, 1, {0x000000, 0xFFFFFF})));
    add("tif_grey8", "tiff", Tiff(TiffOf(41, 13, 1, 8, PHOTOMETRIC_MINISBLACK)));
    add("tif_grey8_miniswhite", "tiff", Tiff(TiffOf(41, 13, 1, 8, PHOTOMETRIC_MINISWHITE)));
    add("tif_grey8_lzw", "tiff", Tiff(TiffOf(41, 13, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW)));
    add("tif_palette8", "tiff", Tiff(TiffOf(41, 13, 1, 8, PHOTOMETRIC_PALETTE, COMPRESSION_DEFLATE)));
    add("tif_mono", "tiff", Tiff(TiffOf(45, 13, 1, 1, PHOTOMETRIC_MINISBLACK)));
    add("tif_mono_miniswhite_g4", "tiff", Tiff(TiffOf(45, 13, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4)));
    add("tif_rgb", "tiff", Tiff(TiffOf(37, 11, 3, 8, PHOTOMETRIC_RGB)));
    add("tif_rgb_packbits", "tiff", Tiff(TiffOf(37, 11, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS)));
    add("tif_rgb_tiled_partial", "tiff", Tiff(TiffOf(70, 40, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 32)));
    add("tif_grey8_tiled", "tiff", Tiff(TiffOf(50, 20, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 16)));
    add("tif_mono_tiled", "tiff", Tiff(TiffOf(50, 20, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 16)));
    // Large enough for several bands, so that more than one thread reads
    // them (the last band and the last strip short).
    TiffShape lzwPredictor = TiffOf(1000, 451, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW);
    lzwPredictor.predictor = PREDICTOR_HORIZONTAL;
    lzwPredictor.rowsPerStrip = 7;
    add("tif_rgb_lzw_predictor_bands", "tiff", Tiff(lzwPredictor));
    TiffShape deflate = lzwPredictor;
    deflate.compression = COMPRESSION_ADOBE_DEFLATE;
    add("tif_rgb_deflate_predictor_bands", "tiff", Tiff(deflate));
    TiffShape lzw = TiffOf(1000, 451, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW);
    lzw.rowsPerStrip = 1;
    add("tif_rgb_lzw_bands", "tiff", Tiff(lzw));
    TiffShape packBits = TiffOf(1000, 451, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS);
    packBits.rowsPerStrip = 10;
    add("tif_rgb_packbits_bands", "tiff", Tiff(packBits));
    add("tif_rgb_bands", "tiff", Tiff(TiffOf(1000, 451, 3, 8, PHOTOMETRIC_RGB)));
    // Strips of 128 rows, as vips and most writers make them, and one strip
    // for the whole picture: uncompressed rows are read in bands of their
    // own, across the strips' ends.
    for (uint32_t rows : {128u, 451u}) {
        const std::string strips = rows == 128 ? "_128_rows_per_strip" : "_one_strip";
        TiffShape raw = TiffOf(1000, 451, 3, 8, PHOTOMETRIC_RGB);
        raw.rowsPerStrip = rows;
        add("tif_rgb" + strips, "tiff", Tiff(raw));
        TiffShape grey = TiffOf(3001, 451, 1, 8, PHOTOMETRIC_MINISBLACK);
        grey.rowsPerStrip = rows;
        add("tif_grey8" + strips, "tiff", Tiff(grey));
        TiffShape compressed = raw;
        compressed.compression = COMPRESSION_LZW;
        add("tif_rgb_lzw" + strips, "tiff", Tiff(compressed));
    }
    add("tif_rgb_tiled_lzw_bands", "tiff", Tiff(TiffOf(300, 100, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 16)));
    // The orientation tag is not applied by either reader.
    for (uint16_t orientation : {ORIENTATION_BOTLEFT, ORIENTATION_RIGHTTOP}) {
        TiffShape rgb = TiffOf(37, 11, 3, 8, PHOTOMETRIC_RGB);
        rgb.orientation = orientation;
        add("tif_rgb_orientation" + std::to_string(orientation), "tiff", Tiff(rgb));
        TiffShape grey = TiffOf(37, 11, 1, 8, PHOTOMETRIC_MINISBLACK);
        grey.orientation = orientation;
        add("tif_grey8_orientation" + std::to_string(orientation), "tiff", Tiff(grey));
    }
    // Left to QImage: formats the streaming readers do not take.
    add("png", "qimage", [](const std::string& path) {
        QImage image(13, 7, QImage::Format_ARGB32);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x)
                image.setPixel(x, y, 0x80000000u | Colourful(x, y));
        ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    });
    return cases;
}

// Every sample file too (they are read by whichever reader suits them).
std::vector<ReaderCase> FixtureCases()
{
    std::vector<ReaderCase> cases;
    for (const char* file : {"halves-64x8-grey8.bmp", "grey80-8x4-rgb24.bmp", "gradient-33x5-rgb24.bmp",
                             "pal4-15x9.bmp", "mono-40x10.bmp", "colour-24x12-rgb24.bmp"})
        cases.push_back({file, "bmp", nullptr});
    for (const char* file : {"grey-300x200-lzw.tif", "mono-g4-200x100.tif", "page-a4-3507x2480-g4.tif",
                             "colour-240x120-lzw.tif", "colour-240x120-deflate-predictor.tif",
                             "colour-240x120-tiled-lzw.tif", "grey-300x200-packbits.tif", "mono-200x100-deflate.tif",
                             "mono-g4-200x100-damaged.tif"})
        cases.push_back({file, "tiff", nullptr});
    // 16 bits per sample: decoded by QImage.
    for (const char* file : {"rgb-tiled-256x128.tif", "grey16-64x64.tif", "rle8-20x6.bmp"})
        cases.push_back({file, "qimage", nullptr});
    for (auto& c : cases) {
        const std::string source = Fixture(c.name);
        c.make = [source](const std::string& path) { WriteFile(path, ReadFile(source)); };
        for (char& ch : c.name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
    }
    return cases;
}

class StreamingReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(StreamingReader, GivesTheSameWordsAsQImageAtEveryBpp)
{
    const ReaderCase& c = GetParam();
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/image").toStdString();
    c.make(path);
    if (HasFatalFailure())
        return;
    for (uint32_t bpp : {1u, 2u, 3u, 4u, 8u}) {
        const Packed decoded = PackWith(path, bpp, ImageDecoder::QImageOnly);
        ASSERT_EQ(decoded.status, ImageReadStatus::Ok) << bpp;
        // One thread reading the rows in order, and three sharing the bands.
        for (uint32_t threads : {1u, 3u}) {
            const ScopedLoadThreads scoped(threads);
            const Packed streamed = PackWith(path, bpp, ImageDecoder::Auto);
            EXPECT_EQ(streamed.decoder, c.expectedDecoder);
            ASSERT_EQ(streamed.status, ImageReadStatus::Ok) << bpp << " bpp, " << threads << " threads";
            ASSERT_FALSE(streamed.words.empty());
            EXPECT_TRUE(streamed.words == decoded.words) << "differs at " << bpp << " bpp, " << threads << " threads";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Made, StreamingReader, testing::ValuesIn(ReaderCases()),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Fixtures, StreamingReader, testing::ValuesIn(FixtureCases()),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// ---------------------------------------------------------- broken files --

TEST(ImageReaders, NotAnImageAndHeaderOnlyFilesCannotBeOpened)
{
    for (const char* file : {"not-an-image.bmp", "truncated.bmp"}) {
        for (ImageDecoder decoder : {ImageDecoder::Auto, ImageDecoder::QImageOnly}) {
            const OpenedImage opened = OpenImageRows(Fixture(file), decoder);
            EXPECT_FALSE(opened.reader) << file;
            EXPECT_FALSE(opened.error.empty()) << file;
        }
    }
    EXPECT_FALSE(OpenImageRows("/nonexistent/dir/file.bmp").reader);
}

TEST(ImageReaders, BmpShorterThanItsPixelDataIsUnreadable)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/cut.bmp").toStdString();
    const std::vector<uint8_t> bytes = MakeBmp(BmpOf(100, 50, 24));
    WriteFile(path, std::span(bytes).first(bytes.size() - 7));
    OpenedImage opened = OpenImageRows(path);
    ASSERT_TRUE(opened.reader);
    EXPECT_STREQ(opened.reader->DecoderName(), "bmp");
    EXPECT_EQ(opened.reader->Begin(), ImageReadStatus::Unreadable);
    EXPECT_FALSE(opened.reader->Error().empty());
}

TEST(ImageReaders, TiffWithDamagedStripFailsOnTheRow)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/cut.tif").toStdString();
    ASSERT_TRUE(WriteTiff(path, TiffOf(64, 64, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW)));
    // Garble the compressed strips that follow the header.
    std::vector<uint8_t> bytes = ReadFile(path);
    for (size_t i = 8; i < bytes.size() / 2; ++i)
        bytes[i] = uint8_t(0xFF - bytes[i]);
    WriteFile(path, bytes);
    const Packed packed = PackWith(path, 1, ImageDecoder::Auto);
    EXPECT_NE(packed.status, ImageReadStatus::Ok);
}

// A strip damaged in a later band: however many threads read the file, it
// is unreadable with the message of the first row that fails, as when the
// rows are read in order.
TEST(ImageReaders, TiffDamagedInALaterBandGivesTheFirstFailureWithAnyThreadCount)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/cut.tif").toStdString();
    TiffShape shape = TiffOf(1000, 451, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW);
    shape.rowsPerStrip = 2;
    ASSERT_TRUE(WriteTiff(path, shape));
    std::vector<uint8_t> bytes = ReadFile(path);
    // The strips lie in order before the directory at the end.
    for (size_t i = bytes.size() * 6 / 10; i < bytes.size() * 7 / 10; ++i)
        bytes[i] = 0xFF;
    WriteFile(path, bytes);
    std::string firstError;
    for (uint32_t threads : {1u, 2u, 4u}) {
        const ScopedLoadThreads scoped(threads);
        const Packed packed = PackWith(path, 1, ImageDecoder::Auto);
        EXPECT_EQ(packed.status, ImageReadStatus::Unreadable) << threads;
        EXPECT_FALSE(packed.error.empty()) << threads;
        if (threads == 1)
            firstError = packed.error;
        EXPECT_EQ(packed.error, firstError) << threads;
    }
}

// A load asked to stop while several threads read it gives up, as one
// reading alone does.
TEST(ImageReaders, CancelledLoadStopsEveryThread)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/large.tif").toStdString();
    TiffShape shape = TiffOf(1000, 451, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW);
    shape.rowsPerStrip = 2;
    ASSERT_TRUE(WriteTiff(path, shape));
    for (uint32_t threads : {1u, 3u}) {
        const ScopedLoadThreads scoped(threads);
        int looks = 0;
        const ScopedImageLoadCancel cancel([&] { return ++looks > 1; });
        const Packed packed = PackWith(path, 1, ImageDecoder::Auto);
        EXPECT_EQ(packed.status, ImageReadStatus::Cancelled) << threads;
    }
}

// ------------------------------------- own LZW decoding, direct reads ----

// Sets value `index` (LONG or SHORT) of a tag in the first directory of a
// little-endian TIFF.
void PatchTiffTag(std::vector<uint8_t>& bytes, uint16_t tag, uint32_t value, uint32_t index = 0)
{
    auto get = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | bytes.at(at + size_t(i));
        return v;
    };
    ASSERT_EQ(bytes.at(0), 'I');
    const size_t ifd = get(4, 4);
    const uint32_t entries = get(ifd, 2);
    for (uint32_t e = 0; e < entries; ++e) {
        const size_t at = ifd + 2 + size_t(e) * 12;
        if (get(at, 2) != tag)
            continue;
        const int width = get(at + 2, 2) == 3 ? 2 : 4;
        const uint32_t count = get(at + 4, 4);
        ASSERT_LT(index, count);
        const size_t values = uint64_t(count) * uint32_t(width) <= 4 ? at + 8 : get(at + 8, 4);
        for (int i = 0; i < width; ++i)
            bytes.at(values + size_t(index) * uint32_t(width) + size_t(i)) = uint8_t(value >> (8 * i));
        return;
    }
    FAIL() << "no tag " << tag;
}

struct StripCase {
    std::string name;
    TiffShape shape;
    std::function<void(std::vector<uint8_t>&)> damage;  // null: the file as written
    bool readsDespiteDamage = false;
};
void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

std::vector<StripCase> StripCases()
{
    std::vector<StripCase> cases;
    TiffShape rgb = TiffOf(1000, 451, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW);
    rgb.rowsPerStrip = 7;
    cases.push_back({"rgb", rgb, nullptr});
    TiffShape rgbPredictor = rgb;
    rgbPredictor.predictor = PREDICTOR_HORIZONTAL;
    cases.push_back({"rgb_predictor", rgbPredictor, nullptr});
    // Rows shorter than a step of the predictor, one step and a tail, and
    // steps that end where the row does.
    for (uint32_t width : {5u, 6u, 10u, 11u, 15u}) {
        TiffShape narrow = TiffOf(width, 40, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW);
        narrow.predictor = PREDICTOR_HORIZONTAL;
        cases.push_back({"rgb_predictor_width" + std::to_string(width), narrow, nullptr});
    }
    TiffShape grey = TiffOf(777, 300, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
    grey.predictor = PREDICTOR_HORIZONTAL;
    grey.rowsPerStrip = 64;  // long strings: every code width up to 12 bits, the table cleared
    grey.pixel = [](uint32_t x, uint32_t y) { return ((x / 5) * (y / 3 + 1)) & 0xFF; };
    cases.push_back({"grey_predictor_long_strips", grey, nullptr});
    TiffShape mono = TiffOf(450, 200, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW);
    mono.rowsPerStrip = 5;
    cases.push_back({"mono", mono, nullptr});
    // Strips written with more rows than the image then says it has: the
    // last one runs on past the image's rows, which libtiff reads.
    TiffShape runsOn = rgbPredictor;
    runsOn.height = 455;
    cases.push_back({"last_strip_runs_on", runsOn, [](std::vector<uint8_t>& b) { PatchTiffTag(b, 257, 451); }, true});
    // A strip stored past the end of the file, after strips decoded here:
    // libtiff's read error names the rows of the strip before it.
    cases.push_back({"strip_past_the_end", rgbPredictor, [](std::vector<uint8_t>& b) {
                         PatchTiffTag(b, 273, 0x7FFFFF00, 20);
                     }});
    // Uncompressed strips read straight from the file, and a strip table
    // that points past the file's end (libtiff reads such a file and says
    // what is wrong).
    TiffShape raw = TiffOf(1000, 451, 3, 8, PHOTOMETRIC_RGB);
    raw.rowsPerStrip = 128;
    cases.push_back({"uncompressed", raw, nullptr});
    cases.push_back({"uncompressed_strip_past_the_end", raw, [](std::vector<uint8_t>& b) {
                         PatchTiffTag(b, 273, 0x7FFFFF00, 2);
                     }});
    // A byte count too small for its strip's rows: libtiff takes the counts
    // from the picture's size instead.
    cases.push_back({"uncompressed_byte_count_too_small", raw,
                     [](std::vector<uint8_t>& b) { PatchTiffTag(b, 279, 1000, 2); }, true});
    // Strips garbled in the middle of the file: libtiff's message, and the
    // rows before it, whoever decodes them.
    for (uint16_t predictor : {uint16_t(0), uint16_t(PREDICTOR_HORIZONTAL)}) {
        TiffShape damaged = rgb;
        damaged.predictor = predictor;
        cases.push_back({predictor ? "damaged_predictor" : "damaged", damaged, [](std::vector<uint8_t>& b) {
                             for (size_t i = b.size() * 5 / 10; i < b.size() * 6 / 10; i += 7)
                                 b[i] = uint8_t(b[i] * 31 + 17);
                         }});
    }
    return cases;
}

class OwnStripReading : public testing::TestWithParam<StripCase> {};

// The reader's own LZW decoding and its reads of uncompressed strips give
// libtiff's rows, or libtiff's failure with its message, with one thread and
// with several.
TEST_P(OwnStripReading, GivesLibtiffsWordsAndErrors)
{
    const StripCase& c = GetParam();
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/strips.tif").toStdString();
    ASSERT_TRUE(WriteTiff(path, c.shape));
    if (c.damage) {
        std::vector<uint8_t> bytes = ReadFile(path);
        c.damage(bytes);
        if (HasFatalFailure())
            return;
        WriteFile(path, bytes);
    }
    for (uint32_t threads : {1u, 3u}) {
        const ScopedLoadThreads scoped(threads);
        Packed byLibtiff;
        {
            const ScopedLibraryDecodingOnly libraryOnly;
            byLibtiff = PackWith(path, 8, ImageDecoder::Auto);
        }
        const uint64_t stripsBefore = TiffRowReader::OwnLzwStrips();
        const Packed own = PackWith(path, 8, ImageDecoder::Auto);
        const uint64_t ownStrips = TiffRowReader::OwnLzwStrips() - stripsBefore;
        EXPECT_EQ(own.decoder, "tiff");
        // Every LZW strip of an undamaged file decoded here, once (an
        // uncompressed strip is read, not decoded).
        const uint64_t strips = (c.shape.height + c.shape.rowsPerStrip - 1) / c.shape.rowsPerStrip;
        if (c.shape.compression != COMPRESSION_LZW)
            EXPECT_EQ(ownStrips, 0u) << threads << " threads";
        else if (!c.damage)
            EXPECT_EQ(ownStrips, strips) << threads << " threads";
        else
            EXPECT_GT(ownStrips, 0u) << threads << " threads";
        EXPECT_EQ(own.status, byLibtiff.status) << threads << " threads";
        EXPECT_EQ(own.error, byLibtiff.error) << threads << " threads";
        // A failed load's words are thrown away; with several threads, how
        // many bands past the failure were packed is a matter of timing.
        if (byLibtiff.status == ImageReadStatus::Ok || threads == 1) {
            EXPECT_TRUE(own.words == byLibtiff.words) << "differs with " << threads << " threads";
        }
        if (c.damage && !c.readsDespiteDamage)
            EXPECT_EQ(own.status, ImageReadStatus::Unreadable);
        else
            EXPECT_EQ(own.status, ImageReadStatus::Ok);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OwnStripReading, testing::ValuesIn(StripCases()),
                         [](const testing::TestParamInfo<StripCase>& info) { return info.param.name; });

}  // namespace
