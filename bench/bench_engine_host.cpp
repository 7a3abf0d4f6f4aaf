// The engine in a host of its own: what the link costs.
//
// - BM_PrintThreadA4DocumentsHosted: a lane's print thread sending A4 pages
//   (as bench_print_thread.cpp) to the simulated engine in an engine host
//   on this machine: documents per second.
// - BM_ImageToHost: one long command buffer (a 330 MB image) from the
//   program to an engine library in a host (the test engine, which only
//   looks at the buffer's first word): bytes per second; in:1 the same
//   library in the program for comparison.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/DynamicBackend.h"
#include "engine/EngineCodes.h"
#include "engine/HostBackend.h"
#include "engine/Jix.h"
#include "engine/JixBackend.h"
#include "job/images/TestDocument.h"
#include "job/images/TestImage.h"
#include "job/lanes/PrintThread.h"

namespace {

constexpr uint32_t kWidth = 3507;
constexpr uint32_t kHeight = 2480;
constexpr auto kPatience = std::chrono::minutes(5);

std::shared_ptr<HostBackend> LocalHost(const std::string& engine, const std::string& simConfig, std::string& error)
{
    HostBackend::Settings settings;
    settings.link.target.engine = engine;
    settings.link.simConfig = simConfig;
    settings.link.program = PROBIX_BINARY;
    return HostBackend::Start(settings, error);
}

void BM_PrintThreadA4DocumentsHosted(benchmark::State& state)
{
    const auto documents = static_cast<uint32_t>(state.range(0));
    std::string error;
    // The engine prints at once: the lane and the link are the limit.
    auto host = LocalHost("sim", R"({"timing": {"time_scale": 0}})", error);
    if (!host) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto previous = JixInstallBackend(host);
    JixConnect();
    JixSetHeadPower(1);
    {
        TPrintThread thread;
        thread.QueueStartJob(JT_FIFO, RES_HIGH, kWidth);
        thread.WaitUntilIdle(kPatience);
        for (auto _ : state) {
            state.PauseTiming();
            auto image = std::make_unique<TTestImage>(0, 0);
            if (!image->DrawBigImage(kWidth, kHeight, 1)) {
                state.SkipWithError("the A4 page could not be made");
                break;
            }
            auto document = std::make_unique<TTestDocument>(std::move(image));
            state.ResumeTiming();
            if (!thread.QueueImageDocument(std::move(document), documents, TPrintThread::DocumentKind::Fifo) ||
                !thread.WaitUntilIdle(kPatience)) {
                state.SkipWithError("the thread did not take or finish the request");
                break;
            }
        }
        thread.QueueEndJob();
        thread.WaitUntilIdle(kPatience);
    }
    JixDisconnect();
    JixInstallBackend(previous);
    const auto sent = static_cast<double>(state.iterations()) * documents;
    state.counters["documents_per_s"] = benchmark::Counter(sent, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrintThreadA4DocumentsHosted)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageToHost(benchmark::State& state)
{
    const bool inProcess = state.range(0) != 0;
    std::string error;
    std::shared_ptr<JixBackend> engine;
    if (inProcess)
        engine = DynamicBackend::Load(PROBIX_TEST_ENGINE, error);
    else
        engine = LocalHost(PROBIX_TEST_ENGINE, "", error);
    if (!engine) {
        state.SkipWithError(error.c_str());
        return;
    }
    constexpr uint64_t kBytes = uint64_t{330} << 20;
    std::vector<uint32_t> image(kBytes / 4, 0xC8C8C8C8u);
    image[0] = 0x7A553599;  // a command the engine does not know: it looks at word 0 only
    image[1] = static_cast<uint32_t>(image.size() - 2);
    engine->Connect();
    for (auto _ : state)
        benchmark::DoNotOptimize(engine->SendCommand(image.data()));
    engine->Disconnect();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
    state.SetLabel(inProcess ? "library in the program" : "library in a host on this machine");
}
BENCHMARK(BM_ImageToHost)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

namespace {

// One small call and its answer: the link's own cost.
void BM_CallRoundTrip(benchmark::State& state)
{
    std::string error;
    auto host = LocalHost("sim", "", error);
    if (!host) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(host->IsBusy());
    state.SetLabel("JixIsBusy, simulated engine in a host on this machine");
}
BENCHMARK(BM_CallRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
