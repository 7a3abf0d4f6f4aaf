// Log facility costs: writing a typical line must take well under a
// microsecond and never allocate; several writers with the timer's consumer
// draining must keep every line while the ring has room.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdarg>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "base/LogBase.h"

namespace {

class BenchLog : public CLogBase {
public:
    BenchLog() = default;
};

int Drain(CLogBase& log)
{
    char buffer[CLogBase::kLineSize];
    int lines = 0;
    while (log.TakeLine(buffer) != CLogBase::Take::Nothing)
        ++lines;
    return lines;
}

void WriteTypicalLine(CLogBase& log, int lane, unsigned document)
{
    log.Write("PrintThread %d: sent document %u, %u bytes, res:%d", lane, document, document * 4096u, 0);
}

// One writer; the ring is emptied outside the timing every 2000 lines
// (about 150 KB), so every line is really stored.
void BM_LogWriteOneThread(benchmark::State& state)
{
    BenchLog log;
    log.Start();
    Drain(log);

    unsigned document = 0;
    int sinceDrain = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = Allocations();
        WriteTypicalLine(log, 1, document++);
        allocations += Allocations() - before;
        if (++sinceDrain == 2000) {
            state.PauseTiming();
            Drain(log);
            sinceDrain = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["allocations_per_line"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LogWriteOneThread);

size_t FormatLine(char (&line)[CLogBase::kLineSize], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const size_t length = CLogBase::FormatLine(line, format, args);
    va_end(args);
    return length;
}

// Formatting alone (stamp and text), for comparison with the whole write.
void BM_LogFormatLine(benchmark::State& state)
{
    unsigned document = 0;
    char line[CLogBase::kLineSize];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            FormatLine(line, "PrintThread %d: sent document %u, %u bytes, res:%d", 1, document, document * 4096u, 0));
        ++document;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFormatLine);

// Four writers at once with one consumer draining as the main timer would
// (without its 200 ms pace). Reports lines lost to a full ring, if any.
void BM_LogWriteFourThreads(benchmark::State& state)
{
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 20000;
    BenchLog log;
    log.Start();
    Drain(log);

    int64_t lost = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        std::atomic<bool> writing{true};
        int taken = 0;
        std::thread consumer([&] {
            for (;;) {
                const bool last = !writing.load();
                taken += Drain(log);
                if (last)
                    return;
                std::this_thread::yield();
            }
        });
        const uint64_t before = Allocations();
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&log, w] {
                for (int i = 0; i < kLinesEach; ++i)
                    WriteTypicalLine(log, w, static_cast<unsigned>(i));
            });
        for (std::thread& writer : writers)
            writer.join();
        writing = false;
        consumer.join();
        // Thread creation allocates; only what exceeds it would be per line.
        allocations += Allocations() - before;
        lost += kWriters * kLinesEach - taken;
        Drain(log);  // the overflow notice, if any
    }
    state.SetItemsProcessed(state.iterations() * kWriters * kLinesEach);
    state.counters["lines_lost"] = benchmark::Counter(static_cast<double>(lost), benchmark::Counter::kAvgIterations);
    state.counters["allocations_per_round"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LogWriteFourThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
