// The engine in a host of its own: what the link costs.
//
// - BM_PrintThreadA4DocumentsHosted: a lane's print thread sending A4 pages
//   (as bench_print_thread.cpp) to the simulated engine in an engine host
//   on this machine: documents per second.
// - BM_ImageToHost: one long command buffer (a 330 MB image) from the
//   program to an engine library in a host (the test engine, which only
//   looks at the buffer's first word): bytes per second; 1 the same
//   library in the program for comparison.
// - BM_MakeImage: what making and filling that image costs, on the heap
//   and in the command arena.
// - BM_ImageOverSsh: the same image to the library in a host on this
//   machine reached over SSH (an OpenSSH server started for the benchmark
//   on 127.0.0.1, as the tests start theirs), against `ssh host 'cat >
//   /dev/null'` of as many bytes through the same server and client.
// - BM_CallRoundTrip: one small call and its answer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/CommandBuffer.h"
#include "engine/CommandMemory.h"
#include "engine/DynamicBackend.h"
#include "engine/EngineCodes.h"
#include "engine/HostBackend.h"
#include "engine/Jix.h"
#include "engine/JixBackend.h"
#include "job/images/TestDocument.h"
#include "job/images/TestImage.h"
#include "job/lanes/PrintThread.h"

#include <QProcess>

#include "../tests/SshServerSupport.h"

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
    const uint64_t sentBefore = host->CallsSent();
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
    // Three per document when the lane never answers "full".
    state.counters["calls_per_document"] =
        benchmark::Counter(static_cast<double>(host->CallsSent() - sentBefore) / sent);
}
BENCHMARK(BM_PrintThreadA4DocumentsHosted)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The image as the program makes it: a command buffer, made while the
// engine is in place (in the command arena when a host on this machine is
// the engine), or (heap:1) words of the program's own that are not one.
struct Image {
    std::optional<CommandBuffer> buffer;
    std::vector<uint32_t> heap;

    Image(uint64_t bytes, bool onHeap)
    {
        const uint64_t words = bytes / 4;
        uint32_t* at = nullptr;
        if (onHeap) {
            heap.assign(words, 0xC8C8C8C8u);
            at = heap.data();
        } else {
            // A command the engine does not know: it looks at word 0 only.
            buffer = CommandBuffer::Create(0x7A553599, 0, words - 2, CommandBuffer::Payload::Unfilled);
            if (!buffer)
                return;
            at = buffer->data();
            std::fill(at + 2, at + words, 0xC8C8C8C8u);
        }
        at[0] = 0x7A553599;
        at[1] = static_cast<uint32_t>(words - 2);
    }
    const uint32_t* data() const { return buffer ? buffer->data() : heap.empty() ? nullptr : heap.data(); }
};

constexpr uint64_t kImageBytes = uint64_t{330} << 20;

// 0: a host, one thread sends the image again and again; 1: the library in
// the program; 2: a host, each send a new thread's first; 3 and 4: as 0 and
// 2 with an image that is no command buffer (copied into the thread's
// transfer area). reads 1: the library reads every word of it (else only
// word 0).
void BM_ImageToHost(benchmark::State& state)
{
    const int64_t mode = state.range(0);
    const bool reads = state.range(1) == 1;
    setenv("PROBIX_TEST_ENGINE_READS", reads ? "1" : "0", 1);
    const bool inProcess = mode == 1;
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
    const Image image(kImageBytes, mode >= 3);
    if (image.data() == nullptr) {
        state.SkipWithError("no memory for the image");
        return;
    }
    engine->Connect();
    const bool firstSend = mode == 2 || mode == 4;
    for (auto _ : state) {
        if (firstSend)  // a thread's first long buffer
            std::thread([&] { benchmark::DoNotOptimize(engine->SendCommand(image.data())); }).join();
        else
            benchmark::DoNotOptimize(engine->SendCommand(image.data()));
    }
    engine->Disconnect();
    unsetenv("PROBIX_TEST_ENGINE_READS");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
    static const char* const kLabels[] = {
        "a command buffer to a host on this machine", "the library in the program",
        "a command buffer to a host, each time a thread's first",
        "words that are no command buffer to a host (copied)",
        "words that are no command buffer to a host, each time a thread's first (copied)"};
    state.SetLabel(std::string(kLabels[mode]) + (reads ? ", read whole" : ""));
}
BENCHMARK(BM_ImageToHost)
    ->ArgNames({"mode", "reads"})
    ->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({3, 0})->Args({4, 0})
    ->Args({0, 1})->Args({1, 1})->Args({2, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// What the image costs to make and fill, on the heap (0) and in the command
// arena while a host on this machine is the engine (1), zeroed when made
// (the drawn test images) or left to its one writer (the packed ones): the
// pages are made as they are first written either way.
void BM_MakeImage(benchmark::State& state)
{
    std::optional<CommandMemory::Sharing> sharing;
    if (state.range(0) == 1)
        sharing.emplace();
    const auto payload = state.range(1) == 1 ? CommandBuffer::Payload::Zeroed : CommandBuffer::Payload::Unfilled;
    for (auto _ : state) {
        std::optional<CommandBuffer> image = CommandBuffer::Create(0x7A553599, 0, kImageBytes / 4 - 2, payload);
        if (!image) {
            state.SkipWithError("no memory for the image");
            return;
        }
        std::fill(image->data() + 2, image->data() + image->totalWords(), 0xC8C8C8C8u);
        benchmark::DoNotOptimize(image->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
    state.SetLabel(std::string(state.range(0) == 1 ? "in the command arena" : "on the heap") +
                   (state.range(1) == 1 ? ", zeroed" : ", unfilled"));
}
BENCHMARK(BM_MakeImage)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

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

namespace {

void BM_ImageOverSsh(benchmark::State& state)
{
    // Started for the case and stopped at its end: no server outlives the
    // benchmark.
    std::string why;
    auto server = std::make_unique<TestSshServer>();
    if (!server->Start(why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const QString ssh = server->SshCommand();
    std::vector<uint32_t> image(kImageBytes / 4, 0xC8C8C8C8u);
    image[0] = 0x7A553599;
    image[1] = static_cast<uint32_t>(image.size() - 2);
    if (state.range(0) == 0) {
        // As a user times it: the bytes from a pipe, the client as given.
        const QString command = QString("head -c %1 /dev/zero | %2 -o BatchMode=yes -p %3 -- 127.0.0.1 "
                                        "'cat > /dev/null'")
                                    .arg(kImageBytes)
                                    .arg(ssh)
                                    .arg(server->port());
        for (auto _ : state) {
            if (QProcess::execute("/bin/sh", {"-c", command}) != 0) {
                state.SkipWithError("ssh cat failed");
                return;
            }
        }
        state.SetLabel("ssh 127.0.0.1 'cat > /dev/null'");
    } else {
        setenv("PROBIX_SSH_COMMAND", ssh.toUtf8().constData(), 1);
        setenv("PROBIX_REMOTE_PROGRAM", PROBIX_BINARY, 1);
        HostBackend::Settings settings;
        settings.link.target.remote = true;
        settings.link.target.host = "127.0.0.1";
        settings.link.target.port = server->port();
        settings.link.target.engine = PROBIX_TEST_ENGINE;
        std::string error;
        auto host = HostBackend::Start(settings, error);
        if (!host) {
            state.SkipWithError(error.c_str());
            return;
        }
        host->Connect();
        for (auto _ : state)
            benchmark::DoNotOptimize(host->SendCommand(image.data()));
        host->Disconnect();
        state.SetLabel("the image to an engine host over SSH");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_ImageOverSsh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
