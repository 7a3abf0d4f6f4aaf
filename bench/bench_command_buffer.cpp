// Command buffer costs: re-sending a kept buffer must not allocate, and
// building a full-page image buffer is one allocation of the page's words.
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "engine/CommandBuffer.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"

namespace {

// The print thread keeps one buffer per fixed command and changes its
// parameter word before each send; the send path itself must not allocate.
void BM_ResendFixedCommand(benchmark::State& state)
{
    CommandBuffer startDoc = CommandBuffer::StartFdoc(FIRST_DOCUMENT_ID);
    const LaneOptions lane = MakeLaneOptions(1);
    uint32_t documentId = FIRST_DOCUMENT_ID;

    const uint64_t before = Allocations();
    for (auto _ : state) {
        startDoc.setParam(0, documentId++);
        benchmark::DoNotOptimize(JixSendLaneCommand(startDoc.data(), &lane));
    }
    const auto made = static_cast<double>(Allocations() - before);
    state.counters["allocations"] = made;
    state.counters["allocations_per_send"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ResendFixedCommand);

// A4 at 300 dpi, 1 bpp: 3507 pixels wide (110 words per row), 2480 rows.
void BM_BuildA4ImageBuffer(benchmark::State& state)
{
    constexpr uint32_t kWidth = 3507;
    constexpr uint32_t kHeight = 2480;
    size_t totalWords = 0;

    const uint64_t before = Allocations();
    for (auto _ : state) {
        auto image = CommandBuffer::Image(1, 200, 0, kWidth, kHeight, 1);
        if (!image) {
            state.SkipWithError("PCMD_IMAGE buffer could not be built");
            break;
        }
        totalWords = image->totalWords();
        benchmark::DoNotOptimize(image->data());
        benchmark::ClobberMemory();
    }
    const auto made = static_cast<double>(Allocations() - before);
    state.counters["allocations_per_build"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
    state.counters["words"] = static_cast<double>(totalWords);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(totalWords) * 4);
}
BENCHMARK(BM_BuildA4ImageBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace
