// Head test patterns for a whole bar, and reading a 1200 dpi scan of a
// whole plane's nozzle check.
#include <benchmark/benchmark.h>

#include <QPainter>

#include "engine/PrintBarLayout.h"
#include "job/nozzles/NozzleScanReader.h"
#include "job/patterns/TestPattern.h"

namespace {

// Four planes of two Kyocera-sized heads, as the default simulated system has them.
PrintBarLayout Bar()
{
    std::string error;
    return *PrintBarLayoutFromText(R"({"nozzles": 2656, "rows": 4, "overlap": 32, "planes": [
        {"plane": 1, "heads": [{"pcc": 1, "head": 1}, {"pcc": 1, "head": 2}]},
        {"plane": 2, "heads": [{"pcc": 1, "head": 3}, {"pcc": 1, "head": 4}]},
        {"plane": 3, "heads": [{"pcc": 2, "head": 1}, {"pcc": 2, "head": 2}]},
        {"plane": 4, "heads": [{"pcc": 2, "head": 3}, {"pcc": 2, "head": 4}]}]})", error);
}

void BM_PatternWholeBar(benchmark::State& state)
{
    const PrintBarLayout layout = Bar();
    const auto kind = PatternKind(state.range(0));
    const uint32_t bpp = uint32_t(state.range(1));
    int64_t pixels = 0;
    for (auto _ : state) {
        std::string error;
        auto images = DrawPatternImages(kind, layout, 0, [bpp](uint32_t) { return bpp; }, 0, error);
        for (const auto& image : images)
            pixels += int64_t(image->width) * image->height;
        benchmark::DoNotOptimize(images);
    }
    state.counters["pixels/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PatternWholeBar)->Args({0, 1})->Args({0, 4})->Args({1, 8})->Unit(benchmark::kMillisecond);

void BM_ReadScan1200(benchmark::State& state)
{
    const PrintBarLayout layout = Bar();
    std::string error;
    const QImage print = TTestPattern::Create(PatternKind::NozzleCheck, layout, 1, 1, error)->Grey();
    // 1200 dpi: twice the print's pixels, turned a degree, on a white bed.
    QImage bed(print.width() * 2 + 400, print.height() * 2 + 400, QImage::Format_RGB32);
    bed.fill(Qt::white);
    {
        QPainter painter(&bed);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(200, 200);
        painter.rotate(1);
        painter.scale(2, 2);
        painter.drawImage(0, 0, print.convertToFormat(QImage::Format_RGB32));
    }
    const QImage scan = bed.convertToFormat(QImage::Format_Grayscale8);
    for (auto _ : state) {
        const NozzleScanResult result = ReadNozzleScan(scan, layout, {});
        if (!result.found)
            state.SkipWithError(result.problem.c_str());
        benchmark::DoNotOptimize(result);
    }
    state.counters["megapixels"] = double(scan.width()) * scan.height() / 1e6;
}
BENCHMARK(BM_ReadScan1200)->Unit(benchmark::kMillisecond);

}  // namespace
