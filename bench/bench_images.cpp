// Image conversion speed and memory.
//
// BM_PackRows: packing rows that are already decoded, per bpp and source
// layout (target: 500 million pixels per second at 1 bpp from 24-bit
// pixels on one core).
// BM_ConvertFile: a 10000 x 7000 24-bit BMP and the same image as a TIFF
// (210 MB each, made in a temporary folder) converted to a packed 1-bpp
// PCMD_IMAGE buffer by probix_pack as a separate process, with its wall
// time and peak resident memory (target: peak under 64 MB plus the packed
// buffer). BM_QImageDecodeWhole and BM_Vips time the alternatives on the
// same files; BM_Vips runs only when `vips` is installed (see README.md).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QImageReader>
#include <tiffio.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "job/images/GreyPalette.h"
#include "job/images/RowPacker.h"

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

// The two large files, made once in a temporary folder removed at exit.
struct LargeInputs {
    fs::path dir;
    std::string bmp;
    std::string tif;

    LargeInputs()
    {
        char pattern[] = "/tmp/probix_bench_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir = pattern;
        bmp = (dir / "large.bmp").string();
        tif = (dir / "large.tif").string();
        WriteBmp();
        WriteTiff();
    }
    ~LargeInputs()
    {
        std::error_code ignored;
        if (!dir.empty())
            fs::remove_all(dir, ignored);
    }

    void WriteBmp() const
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
    }

    void WriteTiff() const
    {
        TIFF* t = TIFFOpen(tif.c_str(), "w");
        if (!t)
            return;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kLargeWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kLargeHeight);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        std::vector<uint8_t> row(size_t(kLargeWidth) * 3);
        for (uint32_t y = 0; y < kLargeHeight; ++y) {
            for (uint32_t x = 0; x < kLargeWidth; ++x) {
                const uint32_t c = LargePixel(x, y);
                row[3 * x] = uint8_t(c >> 16);
                row[3 * x + 1] = uint8_t(c >> 8);
                row[3 * x + 2] = uint8_t(c);
            }
            TIFFWriteScanline(t, row.data(), y, 0);
        }
        TIFFClose(t);
    }

    static const LargeInputs& Get()
    {
        static const LargeInputs inputs;
        return inputs;
    }
};

struct ChildRun {
    bool ok = false;
    double seconds = 0;       // wall time
    double cpuSeconds = 0;    // user + system time of the child
    double peakMegabytes = 0;
};

// Runs a command as a child process: its wall time and peak resident set.
ChildRun RunChild(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout))
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return run;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakMegabytes = double(usage.ru_maxrss) / 1024.0;
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}

std::string ToolPath(const char* name) { return (fs::read_symlink("/proc/self/exe").parent_path() / name).string(); }

std::string InputFor(int64_t format)
{
    const LargeInputs& inputs = LargeInputs::Get();
    return format == 0 ? inputs.bmp : inputs.tif;
}

void BM_ConvertFile(benchmark::State& state)
{
    const std::string in = InputFor(state.range(0));
    const bool viaQImage = state.range(1) != 0;
    if (in.empty() || !fs::exists(in)) {
        state.SkipWithError("the large input could not be made");
        return;
    }
    const std::string out = (LargeInputs::Get().dir / "packed.bin").string();
    std::vector<std::string> args = {ToolPath("probix_pack"), "--bpp", "1", in, out};
    if (viaQImage)
        args.insert(args.begin() + 1, "--qimage");
    double peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        const ChildRun run = RunChild(args);
        if (!run.ok) {
            state.SkipWithError("probix_pack failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMegabytes);
        cpu += run.cpuSeconds;
    }
    state.counters["child_cpu_ms"] = 1000 * cpu / double(state.iterations());
    const double packed = double(fs::file_size(out)) / (1024.0 * 1024.0);
    state.counters["peak_rss_MB"] = peak;
    state.counters["packed_MB"] = packed;
    state.counters["rss_limit_MB"] = 64 + packed;
    state.SetLabel(std::string(state.range(0) == 0 ? "BMP" : "TIFF") + (viaQImage ? " via QImage" : " streamed"));
}
BENCHMARK(BM_ConvertFile)
    ->ArgNames({"tiff", "qimage"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Decoding the BMP whole with QImage, nothing else: the floor of any
// decode-then-pack approach.
void BM_QImageDecodeWhole(benchmark::State& state)
{
    const std::string in = InputFor(0);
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

// vips, when installed: the conversion probix_pack is measured against.
void BM_Vips(benchmark::State& state)
{
    if (std::system("command -v vips >/dev/null 2>&1") != 0) {
        state.SkipWithError("vips is not installed (see bench/README.md)");
        return;
    }
    const std::string in = InputFor(state.range(0));
    const std::string out = (LargeInputs::Get().dir / "vips.pbm").string();
    double peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        const ChildRun run = RunChild({"vips", "ppmsave", in, out, "--bitdepth", "1"});
        if (!run.ok) {
            state.SkipWithError("vips failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMegabytes);
        cpu += run.cpuSeconds;
    }
    state.counters["peak_rss_MB"] = peak;
    state.counters["child_cpu_ms"] = 1000 * cpu / double(state.iterations());
}
BENCHMARK(BM_Vips)->ArgName("tiff")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
