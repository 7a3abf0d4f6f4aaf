// The simulated engine's speed and memory: how fast a lane accepts image
// payload, what a status query costs, and that memory stays bounded by the
// queue capacity over a long run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/Commands.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/JixBackend.h"
#include "sim/SimEngine.h"

namespace {

using Words = std::vector<uint32_t>;

Words Command(uint32_t id, std::vector<uint32_t> params, size_t payload = 0)
{
    Words w{id, static_cast<uint32_t>(params.size() + payload)};
    w.insert(w.end(), params.begin(), params.end());
    w.resize(w.size() + payload, 0x5A5AA5A5u);
    return w;
}

// An A4 page at 600 dpi, 1 bit per pixel: 4960 x 7016 pixels, 4.35 MB.
Words A4Image()
{
    constexpr uint32_t width = 4960, height = 7016;
    return Command(PCMD_IMAGE, {1, 0, 0, width}, size_t{(width + 31) / 32} * height);
}

// An engine installed for one benchmark; it prints instantly unless the
// configuration gives a print time.
struct InstalledEngine {
    explicit InstalledEngine(SimConfig config)
    {
        if (!config.documentPrintMs)
            config.timeScale = 0;
        engine = std::make_shared<SimEngine>(std::move(config));
        JixInstallBackend(engine);
        JixConnect();
        JixSetHeadPower(1);  // documents print only with head power
    }
    ~InstalledEngine()
    {
        engine->WaitIdle(std::chrono::minutes(5));
        JixInstallBackend(nullptr);
    }
    std::shared_ptr<SimEngine> engine;
};

JixResult SendRetrying(const Words& w, const LaneOptions& lane)
{
    JixResult r;
    while ((r = JixSendLaneCommand(w.data(), &lane)) == RVAL_FULL) {
    }
    return r;
}

// Accepting documents of A4 1-bit pages on one lane; the bytes per second
// are the image payload the lane took.
void BM_SimAcceptA4Pages(benchmark::State& state)
{
    InstalledEngine installed{SimConfig{}};
    const LaneOptions lane = MakeLaneOptions(1);
    const Words image = A4Image();
    const Words start = Command(PCMD_STARTJOB, {0x5555, JT_FIFO, RES_HIGH, 4960});
    Words startDoc = Command(PCMD_STARTFDOC, {1000});
    const Words endDoc = Command(PCMD_ENDDOC, {});
    SendRetrying(start, lane);
    uint32_t id = 1000;
    for (auto _ : state) {
        startDoc[2] = id++;
        SendRetrying(startDoc, lane);
        if (SendRetrying(image, lane) != RVAL_OK)
            state.SkipWithError("image refused");
        SendRetrying(endDoc, lane);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size() - 6) * 4);
    state.counters["documents"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimAcceptA4Pages)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SimGetPrinterStatus(benchmark::State& state)
{
    InstalledEngine installed{SimConfig{}};
    for (auto _ : state)
        benchmark::DoNotOptimize(JixGetPrinterStatus()->printerState);
}
BENCHMARK(BM_SimGetPrinterStatus);

void BM_SimQueryPrinterStatus(benchmark::State& state)
{
    InstalledEngine installed{SimConfig{}};
    PrinterStatus record{};
    for (auto _ : state) {
        JixQueryStatus(0, STATUS_PRINTER, &record, sizeof record);
        benchmark::DoNotOptimize(record.printerState);
    }
}
BENCHMARK(BM_SimQueryPrinterStatus);

void BM_SimGetHeadStatus(benchmark::State& state)
{
    InstalledEngine installed{SimConfig{}};
    for (auto _ : state)
        benchmark::DoNotOptimize(JixGetHeadStatus(1, 2)->statusBits);
}
BENCHMARK(BM_SimGetHeadStatus);

// Peak resident memory in KiB (VmHWM), and a way to restart its count.
long PeakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
long CurrentRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
void ResetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// 100 000 documents of 64 KiB each through a lane whose queue holds 8 MiB,
// printed a little slower than they are sent so that the queue runs full:
// the peak memory growth must stay near the queue capacity, not the 6.4 GB
// that passed through.
void BM_SimMemoryBoundedOver100000Documents(benchmark::State& state)
{
    constexpr uint64_t kQueueBytes = 8ull << 20;
    constexpr uint32_t kDocuments = 100000;
    for (auto _ : state) {
        SimConfig config;
        config.queueBytes = kQueueBytes;
        config.documentPrintMs = 0.02;
        config.headPowerUpMs = 0;
        InstalledEngine installed{config};
        const LaneOptions lane = MakeLaneOptions(1);
        const Words image = Command(PCMD_IMAGE, {1, 0, 0, 1024}, 32 * 512);  // 1024 x 512 at 1 bpp
        Words startDoc = Command(PCMD_STARTFDOC, {0});
        const Words endDoc = Command(PCMD_ENDDOC, {});
        SendRetrying(Command(PCMD_STARTJOB, {0x5555, JT_FIFO, RES_HIGH, 1024}), lane);
        installed.engine->WaitIdle(std::chrono::minutes(1));
        const long before = CurrentRssKiB();
        ResetPeakRss();
        for (uint32_t id = 1; id <= kDocuments; ++id) {
            startDoc[2] = id;
            SendRetrying(startDoc, lane);
            SendRetrying(image, lane);
            SendRetrying(endDoc, lane);
        }
        installed.engine->WaitIdle(std::chrono::minutes(5));
        const double growthMiB = static_cast<double>(PeakRssKiB() - before) / 1024.0;
        state.counters["peak_growth_MiB"] = growthMiB;
        state.counters["queue_MiB"] = static_cast<double>(kQueueBytes >> 20);
        state.counters["passed_MiB"] = static_cast<double>(uint64_t{kDocuments} * image.size() * 4 >> 20);
        if (growthMiB > 2.0 * static_cast<double>(kQueueBytes >> 20) + 16)
            state.SkipWithError("memory grew beyond the queue capacity");
        SimLaneStatus lane1 = installed.engine->LaneStatus(1);
        if (lane1.printCount != static_cast<int32_t>(kDocuments))
            state.SkipWithError("not every document printed");
    }
}
BENCHMARK(BM_SimMemoryBoundedOver100000Documents)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
