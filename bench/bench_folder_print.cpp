// Folder printing: a folder of 50 A4 pages at 300 dpi (3507 x 2480, 24-bit
// BMP, 26 MB each) printed one document per file on the simulated engine
// at time scale 0, as the Job page does it: a file is handed to the lane
// when the lane is idle.
//
// BM_FolderPrint/ahead:0 loads each file when the lane is idle, then hands
// it over; ahead:1 loads the next file while the lane sends (ImagePrefetch,
// as the Job page does). BM_FolderPack only loads the files, on a thread of
// their own: the packing rate, which ahead:1 should come close to
// (files_per_s).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/JixBackend.h"
#include "job/folders/ImagePrefetch.h"
#include "job/images/TestDocument.h"
#include "job/images/TestImage.h"
#include "job/lanes/PrintThread.h"
#include "sim/SimEngine.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kWidth = 3507;
constexpr uint32_t kHeight = 2480;
constexpr int kFiles = 50;
constexpr auto kPatience = std::chrono::minutes(5);

// The folder: one page written once and linked 50 times (the page cache
// holds it, as it holds a folder that was just copied).
struct Folder {
    fs::path dir;
    std::vector<std::string> files;

    Folder()
    {
        char pattern[] = "/tmp/probix_folder_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir = pattern;
        const std::string first = (dir / "page-01.bmp").string();
        if (!WritePage(first))
            return;
        files.push_back(first);
        for (int i = 2; i <= kFiles; ++i) {
            const std::string name = (dir / ("page-" + std::to_string(100 + i).substr(1) + ".bmp")).string();
            std::error_code error;
            fs::create_hard_link(first, name, error);
            if (error)
                fs::copy_file(first, name, error);
            if (error)
                return;
            files.push_back(name);
        }
    }
    ~Folder()
    {
        std::error_code ignored;
        if (!dir.empty())
            fs::remove_all(dir, ignored);
    }

    static bool WritePage(const std::string& path)
    {
        const uint32_t stride = (kWidth * 3 + 3) & ~3u;
        std::vector<uint8_t> header(54, 0);
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                header[at + i] = uint8_t(v >> (8 * i));
        };
        header[0] = 'B';
        header[1] = 'M';
        put32(2, 54 + stride * kHeight);
        put32(10, 54);
        put32(14, 40);
        put32(18, kWidth);
        put32(22, kHeight);
        header[26] = 1;
        header[28] = 24;
        put32(34, stride * kHeight);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
        std::vector<uint8_t> row(stride, 0);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint8_t grey = uint8_t((x * 255 / kWidth + (y / 32) * 8 + ((x ^ y) & 4) * 8) & 0xFF);
                row[3 * x] = grey;
                row[3 * x + 1] = uint8_t(grey + x);
                row[3 * x + 2] = uint8_t(grey + y);
            }
            out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
        }
        return bool(out.flush());
    }

    static const Folder& Get()
    {
        static const Folder folder;
        return folder;
    }
};

ImagePrefetch::Request RequestFor(const std::string& path) { return {path, 1, 0, 0, 1}; }

std::unique_ptr<TTestImage> LoadNow(const std::string& path)
{
    return TTestImage::DrawBitmap(0, path, 1, 1, 0, PCMD_IMAGE, 0);
}

void BM_FolderPack(benchmark::State& state)
{
    const Folder& folder = Folder::Get();
    if (folder.files.size() != size_t(kFiles)) {
        state.SkipWithError("the folder could not be made");
        return;
    }
    // On a thread of its own, as the prefetch's loads run (the allocator
    // hands the main thread fresh pages for every load, which costs more
    // than the packing).
    bool failed = false;
    for (auto _ : state) {
        std::thread loader([&] {
            // Each page is kept until the next is loaded, as a lane keeps
            // the document it sends.
            std::unique_ptr<TTestImage> previous;
            for (const std::string& file : folder.files) {
                std::unique_ptr<TTestImage> image = LoadNow(file);
                failed = failed || !image;
                previous = std::move(image);
            }
        });
        loader.join();
        if (failed) {
            state.SkipWithError("a page could not be loaded");
            return;
        }
    }
    state.counters["files_per_s"] =
        benchmark::Counter(double(state.iterations()) * kFiles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FolderPack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FolderPrint(benchmark::State& state)
{
    const bool ahead = state.range(0) != 0;
    const Folder& folder = Folder::Get();
    if (folder.files.size() != size_t(kFiles)) {
        state.SkipWithError("the folder could not be made");
        return;
    }
    SimConfig config;
    config.timeScale = 0;  // the engine prints at once: loading is the limit
    auto engine = std::make_shared<SimEngine>(config);
    auto previous = JixInstallBackend(engine);
    JixConnect();
    JixSetHeadPower(1);
    {
        TPrintThread thread;
        thread.QueueStartJob(JT_FIFO, RES_HIGH, kWidth);
        thread.WaitUntilIdle(kPatience);
        ImagePrefetch prefetch;
        for (auto _ : state) {
            for (size_t i = 0; i < folder.files.size(); ++i) {
                std::unique_ptr<TTestImage> image;
                if (ahead) {
                    image = prefetch.Take(RequestFor(folder.files[i]));
                    if (!image)
                        image = LoadNow(folder.files[i]);
                } else {
                    image = LoadNow(folder.files[i]);
                }
                if (!image) {
                    state.SkipWithError("a page could not be loaded");
                    break;
                }
                if (!thread.QueueImageDocument(std::make_unique<TTestDocument>(std::move(image)), 1,
                                               TPrintThread::DocumentKind::Fifo)) {
                    state.SkipWithError("the lane did not take the document");
                    break;
                }
                if (ahead && i + 1 < folder.files.size())
                    prefetch.Start(RequestFor(folder.files[i + 1]));
                if (!thread.WaitUntilIdle(kPatience)) {
                    state.SkipWithError("the lane did not finish");
                    break;
                }
            }
        }
        thread.QueueEndJob();
        thread.WaitUntilIdle(kPatience);
    }
    engine->WaitIdle(kPatience);
    JixInstallBackend(previous);
    state.counters["files_per_s"] =
        benchmark::Counter(double(state.iterations()) * kFiles, benchmark::Counter::kIsRate);
    state.SetLabel(ahead ? "next file loaded while the lane sends" : "each file loaded when the lane is idle");
}
BENCHMARK(BM_FolderPrint)->ArgName("ahead")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
