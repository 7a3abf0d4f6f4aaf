// A lane's print thread feeding the simulated engine with A4 pages at
// 1 bpp (3507 x 2480, 1.09 MB of pixels each): documents per second from
// the hand-over to the lane's acceptance. The page is one TTestImage whose
// buffer every document sends as it is: the thread copies no pixels.
// The second case records the session (--record) while it sends.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <QTemporaryDir>

#include "AllocationCounter.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/JixBackend.h"
#include "engine/SessionRecorder.h"
#include "job/lanes/PrintThread.h"
#include "job/images/TestDocument.h"
#include "job/images/TestImage.h"
#include "sim/SimEngine.h"

namespace {

constexpr uint32_t kWidth = 3507;
constexpr uint32_t kHeight = 2480;
constexpr auto kPatience = std::chrono::minutes(5);

// One generated A4 page (PCMD_BIGIMAGE, every byte 0xC8) in a document.
std::unique_ptr<TTestDocument> A4Document(const uint32_t*& pixels)
{
    auto image = std::make_unique<TTestImage>(0, 0);
    if (!image->DrawBigImage(kWidth, kHeight, 1))
        return nullptr;
    pixels = image->data();
    return std::make_unique<TTestDocument>(std::move(image));
}

// FIFO documents: each iteration hands over one request of `documents`
// copies of the page and waits until the thread has sent the last one.
// `record`: every engine call goes through the session recorder to a file.
void PrintA4Documents(benchmark::State& state, bool record)
{
    const auto documents = static_cast<uint32_t>(state.range(0));
    SimConfig config;
    config.timeScale = 0;  // the engine prints at once: the lane is the limit
    auto engine = std::make_shared<SimEngine>(config);
    std::shared_ptr<JixBackend> backend = engine;
    QTemporaryDir folder;
    std::shared_ptr<SessionRecorder> recorder;
    if (record) {
        std::string error;
        recorder = SessionRecorder::Open(engine, folder.filePath("session.jsonl").toStdString(), "sim", error);
        if (!recorder) {
            state.SkipWithError(error.c_str());
            return;
        }
        backend = recorder;
    }
    auto previous = JixInstallBackend(backend);
    JixConnect();
    JixSetHeadPower(1);  // documents print only with head power

    uint64_t payloadBytes = 0;
    uint64_t threadAllocations = 0;
    {
        TPrintThread thread;
        thread.QueueStartJob(JT_FIFO, RES_HIGH, kWidth);
        thread.WaitUntilIdle(kPatience);

        for (auto _ : state) {
            state.PauseTiming();
            const uint32_t* pixels = nullptr;
            auto document = A4Document(pixels);
            if (!document) {
                state.SkipWithError("the A4 page could not be made");
                break;
            }
            payloadBytes = (uint64_t{pixels[1]} - 5) * 4;
            const uint64_t before = Allocations();
            state.ResumeTiming();

            if (!thread.QueueImageDocument(std::move(document), documents, TPrintThread::DocumentKind::Fifo)) {
                state.SkipWithError("the request was not taken");
                break;
            }
            if (!thread.WaitUntilIdle(kPatience)) {
                state.SkipWithError("the thread did not finish");
                break;
            }
            threadAllocations += Allocations() - before;
        }
        thread.QueueEndJob();
        thread.WaitUntilIdle(kPatience);
    }
    engine->WaitIdle(kPatience);
    JixInstallBackend(previous);
    if (recorder)
        recorder->Close();

    const auto sent = static_cast<double>(state.iterations()) * documents;
    state.counters["documents_per_s"] = benchmark::Counter(sent, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(sent * static_cast<double>(payloadBytes)));
    // Allocations of the whole process while sending, the engine's queue
    // copies included: they are per command, never per pixel.
    state.counters["allocations_per_document"] =
        benchmark::Counter(static_cast<double>(threadAllocations) / sent);
}
void BM_PrintThreadA4Documents(benchmark::State& state) { PrintA4Documents(state, false); }
void BM_PrintThreadA4DocumentsRecorded(benchmark::State& state) { PrintA4Documents(state, true); }
BENCHMARK(BM_PrintThreadA4Documents)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrintThreadA4DocumentsRecorded)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
