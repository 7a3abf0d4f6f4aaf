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
// BM_SideBySide: the whole-process goals, from runs of the three made in
// turn (medians and ratios; see README.md). Inside the process:
// BM_FloorInProcess (each file's bytes read, or its strips decoded, on as
// many threads as a load uses), BM_PackInProcess and BM_InProcessSideBySide
// (the goals at the limit, also under `taskset -c 0,1`).
// BM_StartToFirstWindow: from the program's start to its window's first
// paint (probix_first_window).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QImageReader>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <immintrin.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "job/images/GreyPalette.h"
#include "job/images/ImageHelpers.h"
#include "job/images/ImageMemory.h"
#include "job/images/ImagePacking.h"
#include "job/images/RowPacker.h"
#include "job/images/TestImage.h"
#include "job/images/TiffLzw.h"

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
enum LargeFormat : int64_t {
    kBmp,
    kTiffNone,
    kTiffLzw,
    kTiffLzwPredictor,
    kTiffDeflate,
    kTiffPackBits,
    kTiffNone128,       // 128 rows per strip, as vips and most writers make them
    kTiffNoneOneStrip,  // the whole picture one strip
    kFormats
};

const char* FormatName(int64_t format)
{
    static const char* const names[] = {"BMP",          "TIFF",          "TIFF LZW",
                                        "TIFF LZW+predictor", "TIFF Deflate", "TIFF PackBits",
                                        "TIFF 128 rows per strip", "TIFF one strip"};
    return format >= 0 && format < kFormats ? names[format] : "?";
}

struct LargeInputs {
    fs::path dir;
    std::string paths[kFormats];

    // PROBIX_BENCH_INPUTS names a folder where the inputs are kept between
    // runs (made there when missing), for profiling runs one after another.
    LargeInputs()
    {
        if (const char* kept = std::getenv("PROBIX_BENCH_INPUTS"); kept != nullptr && *kept != '\0') {
            std::error_code error;
            fs::create_directories(kept, error);
            if (fs::is_directory(kept, error)) {
                dir = kept;
                keep = true;
            }
            return;
        }
        char pattern[] = "/tmp/probix_bench_XXXXXX";
        if (mkdtemp(pattern))
            dir = pattern;
    }
    ~LargeInputs()
    {
        std::error_code ignored;
        if (!dir.empty() && !keep)
            fs::remove_all(dir, ignored);
    }
    bool keep = false;

    const std::string& Path(int64_t format)
    {
        static const std::string none;
        if (dir.empty() || format < 0 || format >= kFormats)
            return none;
        std::string& path = paths[format];
        if (path.empty()) {
            const std::string made = (dir / ("large-" + std::to_string(format) + (format == kBmp ? ".bmp" : ".tif"))).string();
            std::error_code kept;
            if (keep && fs::is_regular_file(made, kept)) {
                path = made;
                return path;
            }
            const std::string written = made + ".written";
            const bool ok = format == kBmp ? WriteBmp(written) : WriteTiff(written, format);
            // Copied once, as a file that reaches a station is: how a file
            // was written (a row at a time, a strip at a time) shows in how
            // fast its pages are read back from the page cache (up to a
            // quarter here), which would favour some formats over others.
            // Under another name until whole: a kept folder never holds a
            // file cut short.
            std::error_code error;
            const std::string copied = made + ".copied";
            if (ok && fs::copy_file(written, copied, fs::copy_options::overwrite_existing, error)) {
                fs::rename(copied, made, error);
                if (!error)
                    path = made;
            }
            fs::remove(written, error);
            fs::remove(copied, error);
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
    // or 128 rows, or one strip.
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
        const uint32_t rowsPerStrip = format == kTiffNone128       ? 128
                                      : format == kTiffNoneOneStrip ? kLargeHeight
                                                                    : TIFFDefaultStripSize(t, 0);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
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

// probix_pack alone. threads: 0 = one per processor the process may use, 1 =
// the calling thread only.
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
    ->ArgsProduct({{kBmp, kTiffNone, kTiffLzw, kTiffLzwPredictor, kTiffDeflate, kTiffPackBits, kTiffNone128,
                    kTiffNoneOneStrip},
                   {0, 1},
                   {0}})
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

// ------------------------------------------------- inside the process ----
//
// Without a process's start-up (tens of ms of loading shared libraries, as
// long as reading a 210 MB file from the page cache): the floor of each file
// against DrawBitmap at 1 bpp, each on as many threads as the image loads use
// (ImageLoadThreads: the processors the process may use; `taskset -c 0,1`
// gives two), and no more than there are bands or strips.
//
// The floor of the BMP and the uncompressed TIFFs: their bytes read with
// pread into a buffer per thread, 512 KB at a time (as the readers' bands),
// each thread taking the next block. The floor of the compressed TIFFs:
// every strip decoded, each thread with its own libtiff handle taking the
// next strip, by the decoder the reader uses (its own for LZW, libtiff's for
// the others), into a buffer per thread; no packing, no command buffer. The
// threads are the image helper threads and the buffers theirs, as in a load.

uint32_t FloorThreads(uint64_t units)
{
    return uint32_t(std::clamp<uint64_t>(units, 1, ImageLoadThreads()));
}

// Runs work() on `threads` threads, the calling one and the image helper
// threads, as a load does (kept threads, and band buffers that stay with
// them), so that the floor pays for no thread or buffer a load does not.
template <class Work>
void OnThreads(uint32_t threads, Work work)
{
    const std::function<void()> each = work;
    RunWithImageHelpers(threads - 1, each, each);
}

// Reading the file's bytes; false when it cannot be read.
// Every 32 bytes of a block xor-ed together (AVX2, four at a time): each
// byte read once more from the caches after the read, the least that any
// conversion of them does.
__attribute__((target("avx2"))) uint64_t Touch(const uint8_t* bytes, uint64_t size)
{
    __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                       _mm256_setzero_si256()};
    for (uint64_t at = 0; at + 128 <= size; at += 128) {
        for (int k = 0; k < 4; ++k)
            sums[k] = _mm256_xor_si256(sums[k], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 32 * k)));
    }
    const __m256i all = _mm256_xor_si256(_mm256_xor_si256(sums[0], sums[1]), _mm256_xor_si256(sums[2], sums[3]));
    return uint64_t(_mm256_extract_epi64(all, 0) ^ _mm256_extract_epi64(all, 1) ^ _mm256_extract_epi64(all, 2)
                    ^ _mm256_extract_epi64(all, 3));
}

// With `touch`, each block is also touched (above) after its read.
bool ReadInParallel(const std::string& path, bool touch = false)
{
    constexpr uint64_t kBlock = 1 << 19;  // as the readers' bands
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const uint64_t size = uint64_t(lseek(fd, 0, SEEK_END));
    const uint64_t blocks = (size + kBlock - 1) / kBlock;
    std::atomic<uint64_t> next{0};
    std::atomic<bool> ok{true};
    OnThreads(FloorThreads(blocks), [&] {
        const BandBuffer buffer = BandBuffer::Take(kBlock);
        if (!buffer) {
            ok = false;
            return;
        }
        for (uint64_t b; (b = next.fetch_add(1)) < blocks;) {
            const uint64_t bytes = std::min(kBlock, size - b * kBlock);
            if (pread(fd, buffer.At(b * kBlock), bytes, off_t(b * kBlock)) != ssize_t(bytes))
                ok = false;
            if (touch)
                benchmark::DoNotOptimize(Touch(buffer.At(b * kBlock), bytes));
        }
        benchmark::DoNotOptimize(buffer.get());
    });
    close(fd);
    return ok;
}

// Decoding every strip of a compressed TIFF; false when one fails.
bool DecodeInParallel(const std::string& path)
{
    TIFF* first = TIFFOpen(path.c_str(), "rm");
    if (!first)
        return false;
    const uint32_t strips = TIFFNumberOfStrips(first);
    const uint64_t stripBytes = uint64_t(TIFFStripSize64(first));
    uint16_t compression = 0, predictor = PREDICTOR_NONE;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(first, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(first, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetFieldDefaulted(first, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFClose(first);
    const uint64_t rowBytes = uint64_t(kLargeWidth) * 3;
    std::atomic<uint32_t> next{0};
    std::atomic<bool> ok{true};
    OnThreads(FloorThreads(strips), [&] {
        TIFF* tif = TIFFOpen(path.c_str(), "rm");
        if (!tif) {
            ok = false;
            return;
        }
        std::vector<uint8_t> out(stripBytes), raw;
        for (uint32_t s; (s = next.fetch_add(1)) < strips;) {
            const uint32_t rows = std::min(rowsPerStrip, kLargeHeight - s * rowsPerStrip);
            const uint64_t bytes = rows * rowBytes;
            if (compression != COMPRESSION_LZW) {
                ok = ok && TIFFReadEncodedStrip(tif, s, out.data(), tmsize_t(bytes)) == tmsize_t(bytes);
                continue;
            }
            const uint64_t stored = TIFFGetStrileByteCount(tif, s);
            if (raw.size() < stored)
                raw.resize(stored);
            ok = ok && TIFFReadRawStrip(tif, s, raw.data(), tmsize_t(stored)) == tmsize_t(stored)
                 && DecodeTiffLzwStrip(std::span(raw.data(), stored), std::span(out.data(), bytes));
            if (predictor == PREDICTOR_HORIZONTAL)
                UndoHorizontalPredictor8(out.data(), rowBytes, rows, 3);
        }
        benchmark::DoNotOptimize(out.data());
        TIFFClose(tif);
    });
    return ok;
}

bool IsCompressed(int64_t format)
{
    return format == kTiffLzw || format == kTiffLzwPredictor || format == kTiffDeflate || format == kTiffPackBits;
}

bool Floor(int64_t format, const std::string& path)
{
    return IsCompressed(format) ? DecodeInParallel(path) : ReadInParallel(path);
}

bool Pack(const std::string& path)
{
    auto image = TTestImage::DrawBitmap(0, path, 1, 1, 0);
    benchmark::DoNotOptimize(image ? image->data() : nullptr);
    return image != nullptr;
}

// The processor time of the whole process (every thread, ended ones too).
double ProcessCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

template <class Work>
double MillisecondsOf(Work work, bool& ok, double* cpuMs = nullptr)
{
    const double cpuStart = cpuMs ? ProcessCpuMs() : 0;
    const auto start = std::chrono::steady_clock::now();
    ok = work() && ok;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (cpuMs)
        *cpuMs = ProcessCpuMs() - cpuStart;
    return ms;
}

// Each alone, for profiles (perf record --benchmark_filter=...).
void BM_FloorInProcess(benchmark::State& state)
{
    const std::string in = InputFor(state.range(0));
    for (auto _ : state) {
        if (in.empty() || !Floor(state.range(0), in)) {
            state.SkipWithError("the large input could not be made or read");
            return;
        }
    }
    state.counters["threads"] = ImageLoadThreads();
    state.SetLabel(std::string(FormatName(state.range(0))) + (IsCompressed(state.range(0)) ? ": decoded" : ": read"));
}
BENCHMARK(BM_FloorInProcess)->ArgName("format")->DenseRange(kBmp, kFormats - 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// threads: 0 = the default (ImageLoadThreads), 1 = the calling thread alone.
void BM_PackInProcess(benchmark::State& state)
{
    const std::string in = InputFor(state.range(0));
    SetImageLoadThreads(uint32_t(state.range(1)));
    for (auto _ : state) {
        if (in.empty() || !Pack(in)) {
            state.SkipWithError("the file could not be packed");
            break;
        }
    }
    state.counters["threads"] = ImageLoadThreads();
    SetImageLoadThreads(0);
    state.SetLabel(FormatName(state.range(0)));
}
BENCHMARK(BM_PackInProcess)
    ->ArgNames({"format", "threads"})
    ->ArgsProduct({{kBmp, kTiffNone, kTiffLzw, kTiffLzwPredictor, kTiffDeflate, kTiffPackBits, kTiffNone128,
                    kTiffNoneOneStrip},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The goals inside the process, measured side by side: every round runs the
// BMP's floor, the BMP packed, the file's floor and the file packed, one
// after the other, so that a machine busy with other work slows all alike;
// 9 rounds, the counters are medians (ms) and the medians of each round's
// ratios. Goals: pack_over_floor at most 1.2 for the BMP and the
// uncompressed TIFFs (N = 0, 1, 6, 7) and at most 1.1 for LZW, LZW with the
// predictor and Deflate (N = 2, 3, 4); pack_over_bmp at most 1.1 for the
// uncompressed TIFFs. For those, touched_ms is the floor with every byte
// read once more after its read (ReadInParallel with touch): the least any
// conversion of the bytes costs beyond the read; pack_over_touched sets the
// packing against it.
void BM_InProcessSideBySide(benchmark::State& state)
{
    const int64_t format = state.range(0);
    const std::string in = InputFor(format);
    const std::string bmp = InputFor(kBmp);
    if (in.empty() || bmp.empty()) {
        state.SkipWithError("the large input could not be made");
        return;
    }
    bool ok = Pack(in) && Pack(bmp);  // warm: the page cache, the allocator
    std::vector<double> floorMs, packMs, bmpPackMs, overFloor, overBmp, floorCpu, packCpu, touchedMs, overTouched;
    for (auto _ : state) {
        double bmpFloorCpu = 0, bmpPackCpu = 0, cpu = 0;
        const double bmpFloor = MillisecondsOf([&] { return Floor(kBmp, bmp); }, ok, &bmpFloorCpu);
        const double bmpPack = MillisecondsOf([&] { return Pack(bmp); }, ok, &bmpPackCpu);
        const double floor = format == kBmp ? bmpFloor : MillisecondsOf([&] { return Floor(format, in); }, ok, &cpu);
        floorCpu.push_back(format == kBmp ? bmpFloorCpu : cpu);
        const double pack = format == kBmp ? bmpPack : MillisecondsOf([&] { return Pack(in); }, ok, &cpu);
        packCpu.push_back(format == kBmp ? bmpPackCpu : cpu);
        if (!IsCompressed(format)) {
            const double touched = MillisecondsOf([&] { return ReadInParallel(in, true); }, ok);
            touchedMs.push_back(touched);
            overTouched.push_back(pack / touched);
        }
        if (!ok) {
            state.SkipWithError("a file could not be read or packed");
            return;
        }
        state.SetIterationTime(pack / 1000);
        floorMs.push_back(floor);
        packMs.push_back(pack);
        bmpPackMs.push_back(bmpPack);
        overFloor.push_back(pack / floor);
        overBmp.push_back(pack / bmpPack);
    }
    state.counters["threads"] = ImageLoadThreads();
    state.counters["floor_ms"] = Median(floorMs);
    state.counters["pack_ms"] = Median(packMs);
    state.counters["pack_over_floor"] = Median(overFloor);
    state.counters["bmp_pack_ms"] = Median(bmpPackMs);
    state.counters["pack_over_bmp"] = Median(overBmp);
    // Processor time, all threads: what the packing adds to the floor's work
    // (the wall times hide it while processors are idle).
    state.counters["floor_cpu_ms"] = Median(floorCpu);
    state.counters["pack_cpu_ms"] = Median(packCpu);
    if (!touchedMs.empty()) {
        state.counters["touched_ms"] = Median(touchedMs);
        state.counters["pack_over_touched"] = Median(overTouched);
    }
    state.SetLabel(std::string(FormatName(format)) + (IsCompressed(format) ? " (floor: decoding)" : " (floor: reading)"));
}
BENCHMARK(BM_InProcessSideBySide)
    ->ArgName("format")
    ->DenseRange(kBmp, kFormats - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

// ------------------------------------------------ start-up ----

// From the moment the program is started to the end of its window's first
// paint, off screen (probix_first_window, which starts the window as probix
// does and ends after that paint), 15 runs after 2 not counted; the counters
// are the median and the extremes. Goal: under 50 ms. The libraries loaded
// on the way: `LD_DEBUG=files build/bench/probix_first_window 0 /tmp/s.ini`.
void BM_StartToFirstWindow(benchmark::State& state)
{
    const std::string settings = (LargeInputs::Get().dir / "first-window.ini").string();
    auto once = [&](double& ms) {
        int out[2];
        if (pipe(out) != 0)
            return false;
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::string start = std::to_string(int64_t(now.tv_sec) * 1000000000 + now.tv_nsec);
        const std::string tool = ToolPath("probix_first_window");
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            if (!freopen("/dev/null", "w", stderr))
                _exit(126);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execl(tool.c_str(), tool.c_str(), start.c_str(), settings.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char text[64] = {};
        const ssize_t got = pid > 0 ? read(out[0], text, sizeof text - 1) : -1;
        close(out[0]);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0)
            return false;
        ms = std::strtod(text, nullptr);
        return ms > 0;
    };
    std::vector<double> times;
    for (auto _ : state) {
        double ms = 0;
        for (int warm = 0; warm < 2; ++warm)
            if (!once(ms)) {
                state.SkipWithError("probix_first_window did not paint its window");
                return;
            }
        for (int run = 0; run < 15; ++run) {
            if (!once(ms)) {
                state.SkipWithError("probix_first_window did not paint its window");
                return;
            }
            times.push_back(ms);
        }
        state.SetIterationTime(Median(times) / 1000);
    }
    state.counters["first_paint_ms"] = Median(times);
    state.counters["fastest_ms"] = *std::min_element(times.begin(), times.end());
    state.counters["slowest_ms"] = *std::max_element(times.begin(), times.end());
}
BENCHMARK(BM_StartToFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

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
