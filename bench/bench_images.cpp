// Image conversion speed and memory.
//
// BM_PackRows: packing rows that are already decoded, per bpp and source
// layout (target: 500 million pixels per second at 1 bpp from 24-bit
// pixels on one core).
// The large inputs: one 10000 x 7000 24-bit picture as a BMP and as TIFFs
// uncompressed, LZW (with and without the horizontal predictor), Deflate
// and PackBits (210 MB of pixels each, made in a temporary folder the first
// time they are asked for).
// BM_ConvertFile: probix_pack converting one to a packed 1-bpp PCMD_IMAGE
// buffer as a separate process, with its wall time, CPU time and peak
// resident memory (target: peak under 64 MB plus the packed buffer), on all
// cores and on one. BM_ReadFile (dd) and BM_Vips (vips ppmsave --bitdepth
// 1, when installed) time the floor and the reference alone.
// BM_SideBySide: the goals, from runs of the three made in turn (medians
// and ratios; see README.md).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QImageReader>
#include <tiffio.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "job/images/GreyPalette.h"
#include "job/images/ImagePacking.h"
#include "job/images/RowPacker.h"
#include "job/images/TestImage.h"

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------ packing ----

void BM_PackRows(benchmark::State& state)
{
    const uint32_t bpp = uint32_t(state.range(0));
    const auto layout = PixelLayout(state.range(1));
    constexpr uint32_t kWidth = 10000;
    constexpr uint32_t kRows = 16;
    const uint32_t stride = layout == PixelLayout::Sum3 ? 3 : layout == PixelLayout::Sum4 ? 4 : 1;

    std::vector<uint8_t> pixels(size_t(kWidth) * stride * kRows);
    std::mt19937 random(7);
    for (uint8_t& p : pixels)
        p = uint8_t(random());
    const InkLevelMap map(GreyPalette(bpp), bpp);
    std::vector<uint8_t> byIndex(256);
    for (uint32_t i = 0; i < 256; ++i)
        byIndex[i] = map.ByColour(uint8_t(i), uint8_t(i), uint8_t(i));
    const RowPacker packer(bpp, layout, layout == PixelLayout::Index8 ? byIndex.data() : map.SumTable(),
                           map.PaddingLevel());
    const uint32_t fieldBits = bpp == 3 ? 4 : bpp;
    const uint32_t wordsPerRow = (kWidth * fieldBits + 31) / 32;
    std::vector<uint32_t> out(size_t(wordsPerRow) * kRows);

    for (auto _ : state) {
        for (uint32_t r = 0; r < kRows; ++r)
            packer.Pack(pixels.data() + size_t(r) * kWidth * stride, kWidth, out.data() + size_t(r) * wordsPerRow);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kRows);
    state.SetLabel(layout == PixelLayout::Sum3 ? "24-bit pixels" : layout == PixelLayout::Sum4 ? "32-bit pixels"
                                                                                                : "8-bit indices");
}
BENCHMARK(BM_PackRows)
    ->ArgNames({"bpp", "layout"})
    ->ArgsProduct({{1, 2, 3, 4, 8}, {int64_t(PixelLayout::Sum3)}})
    ->ArgsProduct({{1, 8}, {int64_t(PixelLayout::Sum4), int64_t(PixelLayout::Index8)}});

// -------------------------------------------------------- large inputs ----

constexpr uint32_t kLargeWidth = 10000;
constexpr uint32_t kLargeHeight = 7000;

uint32_t LargePixel(uint32_t x, uint32_t y)
{
    // A grey ramp across, bands down, and a fine checker: every packed word
    // varies.
    const uint32_t grey = (x * 255 / kLargeWidth + (y / 64) * 16 + ((x ^ y) & 8) * 4) & 0xFF;
    return grey << 16 | ((grey + x) & 0xFF) << 8 | ((grey + y) & 0xFF);
}

// The large inputs: one picture as a BMP and as TIFFs of every common
// compression, each made in a temporary folder (removed at exit) the first
// time a benchmark asks for it.
enum LargeFormat : int64_t { kBmp, kTiffNone, kTiffLzw, kTiffLzwPredictor, kTiffDeflate, kTiffPackBits, kFormats };

const char* FormatName(int64_t format)
{
    static const char* const names[] = {"BMP", "TIFF", "TIFF LZW", "TIFF LZW+predictor", "TIFF Deflate",
                                        "TIFF PackBits"};
    return format >= 0 && format < kFormats ? names[format] : "?";
}

struct LargeInputs {
    fs::path dir;
    std::string paths[kFormats];

    LargeInputs()
    {
        char pattern[] = "/tmp/probix_bench_XXXXXX";
        if (mkdtemp(pattern))
            dir = pattern;
    }
    ~LargeInputs()
    {
        std::error_code ignored;
        if (!dir.empty())
            fs::remove_all(dir, ignored);
    }

    const std::string& Path(int64_t format)
    {
        static const std::string none;
        if (dir.empty() || format < 0 || format >= kFormats)
            return none;
        std::string& path = paths[format];
        if (path.empty()) {
            const std::string made = (dir / ("large-" + std::to_string(format) + (format == kBmp ? ".bmp" : ".tif"))).string();
            const bool ok = format == kBmp ? WriteBmp(made) : WriteTiff(made, format);
            if (ok)
                path = made;
        }
        return path;
    }

    static bool WriteBmp(const std::string& bmp)
    {
        const uint32_t stride = (kLargeWidth * 3 + 3) & ~3u;
        std::vector<uint8_t> header(54, 0);
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                header[at + i] = uint8_t(v >> (8 * i));
        };
        header[0] = 'B';
        header[1] = 'M';
        put32(2, 54 + stride * kLargeHeight);
        put32(10, 54);
        put32(14, 40);
        put32(18, kLargeWidth);
        put32(22, kLargeHeight);
        header[26] = 1;
        header[28] = 24;
        put32(34, stride * kLargeHeight);
        std::ofstream out(bmp, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
        std::vector<uint8_t> row(stride, 0);
        for (uint32_t fileRow = 0; fileRow < kLargeHeight; ++fileRow) {
            const uint32_t y = kLargeHeight - 1 - fileRow;
            for (uint32_t x = 0; x < kLargeWidth; ++x) {
                const uint32_t c = LargePixel(x, y);
                row[3 * x] = uint8_t(c);
                row[3 * x + 1] = uint8_t(c >> 8);
                row[3 * x + 2] = uint8_t(c >> 16);
            }
            out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
        }
        return bool(out.flush());
    }

    // Strips as libtiff chooses them by default (about 8 KB, here one row),
    // as most programs write them.
    static bool WriteTiff(const std::string& tif, int64_t format)
    {
        TIFF* t = TIFFOpen(tif.c_str(), "w");
        if (!t)
            return false;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kLargeWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kLargeHeight);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        const uint16_t compression = format == kTiffLzw || format == kTiffLzwPredictor ? COMPRESSION_LZW
                                     : format == kTiffDeflate                          ? COMPRESSION_ADOBE_DEFLATE
                                     : format == kTiffPackBits                         ? COMPRESSION_PACKBITS
                                                                                       : COMPRESSION_NONE;
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        if (format == kTiffLzwPredictor)
            TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        std::vector<uint8_t> row(size_t(kLargeWidth) * 3);
        bool ok = true;
        for (uint32_t y = 0; y < kLargeHeight && ok; ++y) {
            for (uint32_t x = 0; x < kLargeWidth; ++x) {
                const uint32_t c = LargePixel(x, y);
                row[3 * x] = uint8_t(c >> 16);
                row[3 * x + 1] = uint8_t(c >> 8);
                row[3 * x + 2] = uint8_t(c);
            }
            ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
        }
        TIFFClose(t);
        return ok;
    }

    static LargeInputs& Get()
    {
        static LargeInputs inputs;
        return inputs;
    }
};

std::string ToolPath(const char* name) { return (fs::read_symlink("/proc/self/exe").parent_path() / name).string(); }

std::string InputFor(int64_t format) { return LargeInputs::Get().Path(format); }

bool HaveVips() { return std::system("command -v vips >/dev/null 2>&1") == 0; }

std::vector<std::string> PackCommand(const std::string& in, int64_t threads, bool viaQImage)
{
    std::vector<std::string> args = {ToolPath("probix_pack"), "--bpp", "1", in,
                                     (LargeInputs::Get().dir / "packed.bin").string()};
    if (threads > 0)
        args.insert(args.begin() + 1, {"--threads", std::to_string(threads)});
    if (viaQImage)
        args.insert(args.begin() + 1, "--qimage");
    return args;
}

// Reading the file's bytes from the page cache, nothing else: the floor.
std::vector<std::string> ReadCommand(const std::string& in)
{
    return {"dd", "if=" + in, "of=/dev/null", "bs=1M", "status=none"};
}

std::vector<std::string> VipsCommand(const std::string& in)
{
    return {"vips", "ppmsave", in, (LargeInputs::Get().dir / "vips.pbm").string(), "--bitdepth", "1"};
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One child command timed per iteration, with its CPU time and peak memory.
void TimeChild(benchmark::State& state, const std::vector<std::string>& args, const char* what)
{
    double peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        const ChildRun run = RunChild(args);
        if (!run.ok) {
            state.SkipWithError((std::string(what) + " failed").c_str());
            return;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMegabytes);
        cpu += run.cpuSeconds;
    }
    state.counters["child_cpu_ms"] = 1000 * cpu / double(state.iterations());
    state.counters["peak_rss_MB"] = peak;
}

// probix_pack alone. threads: 0 = one per core, 1 = the calling thread only.
void BM_ConvertFile(benchmark::State& state)
{
    const std::string in = InputFor(state.range(0));
    if (in.empty()) {
        state.SkipWithError("the large input could not be made");
        return;
    }
    TimeChild(state, PackCommand(in, state.range(1), state.range(2) != 0), "probix_pack");
    const double packed = double(fs::file_size(LargeInputs::Get().dir / "packed.bin")) / (1024.0 * 1024.0);
    state.counters["packed_MB"] = packed;
    state.counters["rss_limit_MB"] = 64 + packed;
    state.SetLabel(std::string(FormatName(state.range(0))) + (state.range(2) ? " via QImage" : " streamed"));
}
BENCHMARK(BM_ConvertFile)
    ->ArgNames({"format", "threads", "qimage"})
    ->ArgsProduct({{kBmp, kTiffNone, kTiffLzw, kTiffLzwPredictor, kTiffDeflate, kTiffPackBits}, {0, 1}, {0}})
    ->Args({kBmp, 0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Reading the file's bytes (dd from the page cache) and vips's 1-bit PBM of
// the same file, each alone.
void BM_ReadFile(benchmark::State& state)
{
    const std::string in = InputFor(state.range(0));
    if (in.empty()) {
        state.SkipWithError("the large input could not be made");
        return;
    }
    TimeChild(state, ReadCommand(in), "dd");
    state.SetLabel(FormatName(state.range(0)));
}
BENCHMARK(BM_ReadFile)->ArgName("format")->DenseRange(kBmp, kFormats - 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Vips(benchmark::State& state)
{
    if (!HaveVips()) {
        state.SkipWithError("vips is not installed (Debian: apt-get install libvips-tools; see bench/README.md)");
        return;
    }
    const std::string in = InputFor(state.range(0));
    if (in.empty()) {
        state.SkipWithError("the large input could not be made");
        return;
    }
    TimeChild(state, VipsCommand(in), "vips");
    state.SetLabel(FormatName(state.range(0)));
}
BENCHMARK(BM_Vips)->ArgName("format")->DenseRange(kBmp, kFormats - 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The goals, measured so that a busy machine does not decide them: each
// iteration runs dd, probix_pack and (when installed) vips on the same file
// one after the other, and the counters are the medians and their ratios.
// Goals: probix_over_read at most 1.5 for BMP and uncompressed TIFF;
// vips_over_probix at least 4 for the compressed TIFFs. On a machine busy
// with other work the wall times say little (a process with more threads
// gets more of the cores); the CPU times (probix_cpu_ms, vips_cpu_ms) then
// show the work each does.
void BM_SideBySide(benchmark::State& state)
{
    const std::string in = InputFor(state.range(0));
    if (in.empty()) {
        state.SkipWithError("the large input could not be made");
        return;
    }
    const bool vips = HaveVips();
    std::vector<double> read, pack, packCpu, other, otherCpu;
    double peak = 0;
    for (auto _ : state) {
        const ChildRun r = RunChild(ReadCommand(in));
        const ChildRun p = RunChild(PackCommand(in, 0, false));
        const ChildRun v = vips ? RunChild(VipsCommand(in)) : ChildRun{true};
        if (!r.ok || !p.ok || !v.ok) {
            state.SkipWithError(!r.ok ? "dd failed" : !p.ok ? "probix_pack failed" : "vips failed");
            return;
        }
        state.SetIterationTime(p.seconds);
        read.push_back(r.seconds);
        pack.push_back(p.seconds);
        packCpu.push_back(p.cpuSeconds);
        other.push_back(v.seconds);
        otherCpu.push_back(v.cpuSeconds);
        peak = std::max(peak, p.peakMegabytes);
    }
    const double readMs = 1000 * Median(read);
    const double packMs = 1000 * Median(pack);
    state.counters["read_ms"] = readMs;
    state.counters["probix_ms"] = packMs;
    state.counters["probix_cpu_ms"] = 1000 * Median(packCpu);
    state.counters["probix_over_read"] = readMs > 0 ? packMs / readMs : 0;
    state.counters["peak_rss_MB"] = peak;
    if (vips) {
        const double vipsMs = 1000 * Median(other);
        state.counters["vips_ms"] = vipsMs;
        state.counters["vips_cpu_ms"] = 1000 * Median(otherCpu);
        state.counters["vips_over_probix"] = packMs > 0 ? vipsMs / packMs : 0;
    }
    state.SetLabel(std::string(FormatName(state.range(0))) + (vips ? "" : " (vips not installed)"));
}
BENCHMARK(BM_SideBySide)->ArgName("format")->DenseRange(kBmp, kFormats - 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same inside this process, without a process's start-up (about 40 ms
// of loading shared libraries, more than reading a 210 MB file from the
// page cache takes): reading the file's bytes with read() into a 1 MB
// buffer, against DrawBitmap at 1 bpp (threads: 0 = one per core).
void BM_ReadInProcess(benchmark::State& state)
{
    const std::string in = InputFor(state.range(0));
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        std::FILE* f = std::fopen(in.c_str(), "rb");
        if (!f) {
            state.SkipWithError("the large input could not be made");
            return;
        }
        std::setvbuf(f, nullptr, _IONBF, 0);
        while (std::fread(buffer.data(), 1, buffer.size(), f) == buffer.size()) {
        }
        std::fclose(f);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetLabel(FormatName(state.range(0)));
}
BENCHMARK(BM_ReadInProcess)->ArgName("format")->DenseRange(kBmp, kTiffNone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PackInProcess(benchmark::State& state)
{
    const std::string in = InputFor(state.range(0));
    SetImageLoadThreads(uint32_t(state.range(1)));
    for (auto _ : state) {
        auto image = TTestImage::DrawBitmap(0, in, 1, 1, 0);
        if (!image) {
            state.SkipWithError("the file could not be packed");
            break;
        }
        benchmark::DoNotOptimize(image->data());
    }
    SetImageLoadThreads(0);
    state.SetLabel(FormatName(state.range(0)));
}
BENCHMARK(BM_PackInProcess)
    ->ArgNames({"format", "threads"})
    ->ArgsProduct({{kBmp, kTiffNone, kTiffLzw, kTiffLzwPredictor, kTiffDeflate, kTiffPackBits}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// Decoding the BMP whole with QImage, nothing else: the floor of any
// decode-then-pack approach.
void BM_QImageDecodeWhole(benchmark::State& state)
{
    const std::string in = InputFor(kBmp);
    QImageReader::setAllocationLimit(2048);
    for (auto _ : state) {
        const QImage image(QString::fromStdString(in));
        if (image.isNull()) {
            state.SkipWithError("QImage could not decode the file");
            return;
        }
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_QImageDecodeWhole)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
