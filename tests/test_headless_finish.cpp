// The end of a headless run: when the engine counts as finished with what
// the run sent, when it is given up, and a run whose lane has no print
// thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "engine/JixBackend.h"
#include "engine/Printer.h"
#include "run/AppOptions.h"
#include "run/HeadlessFinish.h"
#include "run/HeadlessRun.h"
#include "sim/SimEngine.h"

using namespace std::chrono_literals;

namespace {

using Verdict = PrintWatch::Verdict;

EngineProgress Engine(uint32_t state, int32_t documentsToGo = 0, uint32_t headPower = 2, int32_t printed = 0)
{
    EngineProgress p;
    p.hasStatus = true;
    p.printerState = state;
    p.documentsToGo = documentsToGo;
    p.headPower = headPower;
    p.printCount1 = printed;
    return p;
}

EngineProgress Busy(EngineProgress p)
{
    p.busy = true;
    return p;
}

EngineProgress Copies(EngineProgress p, int32_t copiesToGo)
{
    p.copiesToGo = copiesToGo;
    return p;
}

EngineProgress NoStatus(bool busy)
{
    EngineProgress p;
    p.busy = busy;
    return p;
}

// What the engine shows from a time on (ms after the start of the wait).
struct Step {
    int atMs;
    EngineProgress progress;
};

struct WatchCase {
    const char* name;
    int limitMs;
    std::vector<Step> steps;  // in time order; the last holds to the end
    Verdict verdict;
    int byMs;                 // the watch, looking every 20 ms, decides then
    JobAtEnd job = JobAtEnd::MayBeOpen;
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class PrintWatchTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(PrintWatchTest, DecidesFromWhatTheEngineReports)
{
    const WatchCase& c = GetParam();
    const auto start = PrintWatch::Clock::time_point{} + 1h;
    PrintWatch watch(start, std::chrono::milliseconds(c.limitMs), c.job);
    size_t step = 0;
    for (int ms = 0;; ms += 20) {
        while (step + 1 < c.steps.size() && c.steps[step + 1].atMs <= ms)
            ++step;
        const Verdict verdict = watch.Look(c.steps[step].progress, start + std::chrono::milliseconds(ms));
        if (verdict == Verdict::Waiting) {
            ASSERT_LT(ms, 10 * 60 * 1000) << "never decided";
            continue;
        }
        EXPECT_EQ(verdict, c.verdict) << "at " << ms << " ms";
        EXPECT_EQ(ms, c.byMs);
        return;
    }
}

const int kQuiet = (PrintWatch::kQuietLooks - 1) * 20;  // the last quiet look
const int kStall = 10000;

INSTANTIATE_TEST_SUITE_P(
    Sequences, PrintWatchTest,
    ::testing::Values(
        WatchCase{"IdleAtOnce", 600000, {{0, Engine(PS_IDLE)}}, Verdict::Finished, kQuiet},
        WatchCase{"ReadyWithTheJobLeftOpen", 600000, {{0, Engine(PS_READY)}}, Verdict::Finished, kQuiet},
        // The run ended its job, which still waits in a lane: Ready is not
        // the end, Idle is; an engine that stays Ready has stalled.
        WatchCase{"EndedJobWaitsForIdle", 600000, {{0, Engine(PS_READY)}, {300, Engine(PS_IDLE)}},
                  Verdict::Finished, 300 + kQuiet, JobAtEnd::Ended},
        WatchCase{"EndedJobStuckReady", 600000, {{0, Engine(PS_READY)}}, Verdict::Stalled, kStall,
                  JobAtEnd::Ended},
        // Connected and warming up, then printing: finished only when the
        // document is printed, however long the states take.
        WatchCase{"ThroughWarmUpAndPrinting",
                  600000,
                  {{0, Engine(PS_CONNECTED, 1, 1)},
                   {200, Engine(PS_READY, 1, 1)},
                   {1500, Engine(PS_PRINTING, 1, 2)},
                   {30000, Engine(PS_READY, 0, 2, 1)}},
                  Verdict::Finished, 30000 + kQuiet},
        // A state of the engine's own after printing (a grace time) is waited
        // out.
        WatchCase{"StartupAndGraceStates",
                  600000,
                  {{0, Engine(PS_STARTUP, 1)}, {400, Engine(PS_PRINTING, 0, 2, 1)}, {1400, Engine(PS_IDLE, 0, 2, 1)}},
                  Verdict::Finished, 1400 + kQuiet},
        WatchCase{"BusyAfterAbortIsWaitedFor", 600000,
                  {{0, Busy(Engine(PS_IDLE))}, {300, Engine(PS_IDLE)}}, Verdict::Finished, 300 + kQuiet},
        WatchCase{"CopiesStillToGo", 600000,
                  {{0, Copies(Engine(PS_PRINTING, 0), 3)}, {5000, Engine(PS_READY, 0, 2, 3)}}, Verdict::Finished,
                  5000 + kQuiet},
        // A moment of nothing to go is not enough: the quiet spell starts
        // again.
        WatchCase{"QuietSpellMustHold",
                  600000,
                  {{0, Engine(PS_READY)}, {40, Engine(PS_READY, 1)}, {60, Engine(PS_PRINTING, 1)},
                   {500, Engine(PS_READY, 0, 2, 1)}},
                  Verdict::Finished, 500 + kQuiet},
        WatchCase{"NoStatusTrustsBusy", 600000, {{0, NoStatus(true)}, {100, NoStatus(false)}}, Verdict::Finished,
                  100 + kQuiet},
        WatchCase{"FaultAtOnce", 600000, {{0, Engine(PS_READY, 2)}, {100, Engine(PS_FAULT, 2)}}, Verdict::Fault,
                  100},
        // Documents waiting, nothing moving, the engine not at work: given up
        // after the stall limit.
        WatchCase{"StalledWithDocumentsWaiting", 600000, {{0, Engine(PS_READY, 2)}}, Verdict::Stalled, kStall},
        WatchCase{"StallCountsFromTheLastChange",
                  600000,
                  {{0, Engine(PS_READY, 2)}, {4000, Engine(PS_READY, 1, 2, 1)}},
                  Verdict::Stalled, 4000 + kStall},
        // Printing one long document is progress until the overall limit.
        WatchCase{"LongPrintRunsIntoTheLimit", 60000, {{0, Engine(PS_PRINTING, 1)}}, Verdict::TooLong, 60000},
        WatchCase{"StallBoundByAShortLimit", 2000, {{0, Engine(PS_READY, 1)}}, Verdict::TooLong, 2000}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

// A line sink that keeps the lines.
class KeptLines final : public LogLineSink {
public:
    void Line(const char* line, size_t length) override { lines.emplace_back(line, length); }
    std::vector<std::string> lines;
};

// A lane without a print thread is a message and a failed run, not a crash.
TEST(HeadlessScriptRun, ALaneWithoutAPrintThreadFailsWithAMessage)
{
    CLogBase::Instance().Start();
    TakeLogTexts();
    SimConfig config;
    config.timeScale = 0;
    auto previous = JixInstallBackend(std::make_shared<SimEngine>(config));

    const std::string script = ::testing::TempDir() + "probix-headless-lane.txt";
    std::FILE* file = std::fopen(script.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("STARTJOB,JT_FIFO,RES_HIGH,64\nENDJOB\n", file);
    std::fclose(file);
    AppOptions options;
    options.script = script;
    options.lane = 3;  // the holder has no thread for it
    KeptLines sink;
    EXPECT_EQ(RunHeadlessScript(options, sink), EXIT_RUN_FAILED);

    // The run moves the log's lines to its sink as it goes.
    std::vector<std::string> lines = sink.lines;
    for (const std::string& line : TakeLogTexts())
        lines.push_back(line);
    const std::string expected =
        "*** Lane 3 has no print thread (its worker could not be started); the script was not run";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(expected) != std::string::npos; }),
              1)
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(Printer::Instance().connected.load());
    Printer::Destroy();
    JixInstallBackend(previous);
    std::remove(script.c_str());
}

}  // namespace
