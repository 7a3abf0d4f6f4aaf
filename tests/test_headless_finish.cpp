// The end of a headless run: when the engine counts as finished with what
// the run sent, when it is given up, and a run whose lane has no print
// thread.
#include <gtest/gtest.h>

#include <QTemporaryDir>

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
#include "run/HeadlessProgress.h"
#include "run/HeadlessRun.h"
#include "run/RunSummary.h"
#include "run/StateWaitWatch.h"
#include "sim/SimConfig.h"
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

// What the run's count says is still owed: documents sent without a print.
EngineProgress Owing(EngineProgress p, uint64_t owed)
{
    p.owed = owed;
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
        // Connected and warming up, then printing: each change is progress,
        // so the wait goes on past the stall limit in all.
        WatchCase{"ThroughWarmUpAndPrinting",
                  600000,
                  {{0, Engine(PS_CONNECTED, 1, 1)},
                   {200, Engine(PS_READY, 1, 1)},
                   {9000, Engine(PS_PRINTING, 1, 2)},
                   {18000, Engine(PS_READY, 0, 2, 1)}},
                  Verdict::Finished, 18000 + kQuiet},
        // Printed copies count as progress, one by one.
        WatchCase{"CopiesCountedDown",
                  600000,
                  {{0, Copies(Engine(PS_PRINTING, 1), 3)}, {8000, Copies(Engine(PS_PRINTING, 1, 2, 1), 2)},
                   {16000, Copies(Engine(PS_PRINTING, 1, 2, 2), 1)}, {24000, Engine(PS_READY, 0, 2, 3)}},
                  Verdict::Finished, 24000 + kQuiet},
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
        // The engine's word is not enough: a print must be reported for
        // every document sent. A count that catches up is progress.
        WatchCase{"CountCatchesUp", 600000, {{0, Owing(Engine(PS_IDLE), 1)}, {300, Engine(PS_IDLE, 0, 2, 1)}},
                  Verdict::Finished, 300 + kQuiet},
        WatchCase{"CountsThatNeverMove", 600000, {{0, Owing(Engine(PS_IDLE), 3)}}, Verdict::Stalled, kStall},
        WatchCase{"NoStatusWithDocumentsSent", 600000, {{0, Owing(NoStatus(false), 1)}}, Verdict::Stalled, kStall},
        WatchCase{"FaultAtOnce", 600000, {{0, Engine(PS_READY, 2)}, {100, Engine(PS_FAULT, 2)}}, Verdict::Fault,
                  100},
        // Documents waiting, nothing moving, the engine not at work: given up
        // after the stall limit.
        WatchCase{"StalledWithDocumentsWaiting", 600000, {{0, Engine(PS_READY, 2)}}, Verdict::Stalled, kStall},
        WatchCase{"StallCountsFromTheLastChange",
                  600000,
                  {{0, Engine(PS_READY, 2)}, {4000, Engine(PS_READY, 1, 2, 1)}},
                  Verdict::Stalled, 4000 + kStall},
        // What the engine says of itself is no progress: printing, busy or
        // powering its heads with nothing printed or taken.
        WatchCase{"PrintingWithNothingMoving", 60000, {{0, Engine(PS_PRINTING, 1)}}, Verdict::Stalled, kStall},
        WatchCase{"BusyWithNothingMoving", 60000, {{0, Busy(Engine(PS_READY, 1))}}, Verdict::Stalled, kStall},
        WatchCase{"HeadsNeverComeUp", 60000, {{0, Engine(PS_READY, 1, 1)}}, Verdict::Stalled, kStall},
        WatchCase{"NoStatusBusyForGood", 60000, {{0, NoStatus(true)}}, Verdict::Stalled, kStall},
        WatchCase{"PrintingRunsIntoAShortLimit", 3000, {{0, Engine(PS_PRINTING, 1)}}, Verdict::TooLong, 3000},
        WatchCase{"StallBoundByAShortLimit", 2000, {{0, Engine(PS_READY, 1)}}, Verdict::TooLong, 2000}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });


// A lane without a print thread is a message and a failed run, not a crash.
TEST(HeadlessScriptRun, ALaneWithoutAPrintThreadFailsWithAMessage)
{
    CLogBase::Instance().Start();
    TakeLogTexts();
    SimConfig config;
    config.timeScale = 0;
    auto previous = JixInstallBackend(std::make_shared<SimEngine>(config));

    QTemporaryDir folder;  // the test's own: runs of the suite may overlap
    ASSERT_TRUE(folder.isValid());
    const std::string script = folder.filePath("lane.txt").toStdString();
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
}


// The ways an engine can stop printing, each met by a headless run on the
// simulated engine: the run gives up after the no-progress time (shortened
// here), names what it left unprinted and why, aborts the engine and fails.
struct StallCase {
    const char* name;
    const char* config;    // the simulated system
    const char* script;
    const char* unprinted;  // in the "***" line
    const char* why;        // the engine's words in it; empty: none expected
    const char* verdict;    // the start of the "***" line
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class HeadlessStallTest : public ::testing::TestWithParam<StallCase> {
protected:
    void SetUp() override
    {
        CLogBase::Instance().Start();
        TakeLogTexts();
    }
    void TearDown() override
    {
        Printer::Destroy();
        JixInstallBackend(previous_);
    }

    // Into the case's own folder: the cases run side by side.
    std::string Write(const std::string& name, const std::string& text)
    {
        EXPECT_TRUE(folder_.isValid());
        const std::string path = folder_.filePath(QString::fromStdString(name)).toStdString();
        std::FILE* file = std::fopen(path.c_str(), "w");
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            std::fputs(text.c_str(), file);
            std::fclose(file);
        }
        return path;
    }

    // Runs `script` on the system `config` describes; the lines it showed.
    int Run(const std::string& config, const std::string& script, std::chrono::milliseconds stallLimit,
            std::vector<std::string>& lines, RunSummary* summary = nullptr)
    {
        std::string error;
        const std::optional<SimConfig> sim = LoadSimConfig(Write("sim.json", config), error);
        EXPECT_TRUE(sim) << error;
        if (!sim)
            return -1;
        previous_ = JixInstallBackend(std::make_shared<SimEngine>(*sim));
        const std::string image = std::string(PROBIX_FIXTURES) + "/halves-64x8-grey8.bmp";
        std::string text = script;
        for (size_t at; (at = text.find("IMG")) != std::string::npos;)
            text.replace(at, 3, image);
        AppOptions options;
        options.script = Write("script.txt", text);
        options.stallLimit = stallLimit;
        KeptLines kept;
        LogLineSink& sink = summary != nullptr ? summary->Tee(kept) : kept;
        const int code = RunHeadlessScript(options, sink, summary);
        lines = kept.lines;
        for (std::string& line : TakeLogTexts())
            lines.push_back(std::move(line));
        return code;
    }

    static int Count(const std::vector<std::string>& lines, const std::string& needle)
    {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(needle) != std::string::npos;
        }));
    }

    std::shared_ptr<JixBackend> previous_;
    QTemporaryDir folder_;
};

const char* const kOneDocument = "STARTJOB,JT_FIFO,RES_HIGH,64\nSTARTFDOC\nIMAGE,1,0,0,IMG\nENDDOC\nENDJOB\n";
const char* const kPoweredDocument =
    "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nSTARTFDOC\nIMAGE,1,0,0,IMG\nENDDOC\nENDJOB\n";

TEST_P(HeadlessStallTest, GivesUpNamingWhatWasLeftAndWhy)
{
    const StallCase& c = GetParam();
    std::vector<std::string> lines;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(c.config, c.script, 300ms, lines), EXIT_RUN_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    const std::string all = ::testing::PrintToString(lines);
    const auto given = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(c.verdict) != std::string::npos;
    });
    ASSERT_NE(given, lines.end()) << all;
    EXPECT_NE(given->find(c.unprinted), std::string::npos) << *given;
    if (*c.why != '\0') {
        EXPECT_NE(given->find(c.why), std::string::npos) << *given;
    }
    EXPECT_EQ(Count(lines, "*** Aborting the engine with work unprinted before disconnecting"), 1) << all;
    EXPECT_FALSE(Printer::Instance().connected.load());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HeadlessStallTest,
    ::testing::Values(
        StallCase{"NoHeadPower", R"({"timing": {"time_scale": 0.01}})", kOneDocument,
                  "left unprinted: document 1000 on lane 1", "waits for head power",
                  "*** The engine made no progress for 300 ms: 1 document to go"},
        StallCase{"HeadsNeverReady",
                  R"({"timing": {"time_scale": 0.01}, "faults": {"heads_never_ready": [{"pcc": 1, "head": 1}]}})",
                  kPoweredDocument, "left unprinted: document 1000 on lane 1", "waits for head power",
                  "*** The engine made no progress for 300 ms: 1 document to go"},
        // The lane takes the start of document 1002 and then stays full: the
        // engine has 1000 and 1001, not the document it never got whole.
        StallCase{"LaneStaysFull",
                  R"({"timing": {"time_scale": 1, "document_print_ms": 600000, "head_power_up_ms": 0},
                      "queue": {"commands": 4}})",
                  "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nLOOP,9\nIMAGE,1,0,0,IMG\nENDDOC\nENDLOOP\nENDJOB\n",
                  "left unprinted: documents 1000 to 1001 on lane 1", "",
                  "*** The engine made no progress for 300 ms: 2 documents to go"},
        // The third of four documents fails, 50 ms apart: the last ones sent
        // are left, 1003 among them.
        StallCase{"PrinterFault",
                  R"({"timing": {"time_scale": 0.01, "head_power_up_ms": 0, "document_print_ms": 5000},
                      "faults": {"rules": [{"operation": "document", "call": 3}]}})",
                  "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nLOOP,3\nIMAGE,1,0,0,IMG\nENDDOC\nENDLOOP\nENDJOB\n",
                  " to 1003 on lane 1", "printer fault", "*** The printer is in fault: "},
        // Without a printer status nothing tells that the document printed.
        StallCase{"NoPrinterStatus",
                  R"({"timing": {"time_scale": 0.01}, "faults": {"absent_records": ["printer_status"]}})",
                  kPoweredDocument, "left unprinted: document 1000 on lane 1", "",
                  "*** The engine made no progress for 300 ms: no printer status, no print reported for 1 document "
                  "sent"}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

// A lane that stays full says so before the script is asked to stop.
TEST_F(HeadlessStallTest, ALaneThatStaysFullEndsTheScript)
{
    std::vector<std::string> lines;
    EXPECT_EQ(Run(R"({"timing": {"time_scale": 1, "document_print_ms": 600000, "head_power_up_ms": 0},
                      "queue": {"commands": 3}})",
                  "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nLOOP,9\nIMAGE,1,0,0,IMG\nENDDOC\nENDLOOP\nENDJOB\n",
                  300ms, lines),
              EXIT_RUN_FAILED);
    EXPECT_EQ(Count(lines, "*** Lane 1 stayed full and the engine made no progress: asking the script to abort"), 1)
        << ::testing::PrintToString(lines);
    EXPECT_LT(Count(lines, "Opened image file"), 10);
}

// The same document with head power prints, within the same short
// no-progress time, and the run succeeds.
TEST_F(HeadlessStallTest, PoweredHeadsPrintAndTheRunSucceeds)
{
    std::vector<std::string> lines;
    EXPECT_EQ(Run(R"({"timing": {"time_scale": 0.01}})", kPoweredDocument, 300ms, lines), EXIT_OK)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(Count(lines, "Everything sent is printed and the engine is idle"), 1);
    EXPECT_EQ(Count(lines, "***"), 0) << ::testing::PrintToString(lines);
}

// A WAIT for a printer state the engine will not reach (the job left open,
// or no job at all) is given up by the run's no-progress rule: a "***" line,
// the script aborted at its line, the run failed and its summary says why.
TEST_F(HeadlessStallTest, AWaitForAPrinterStateThatNeverComesEndsTheRun)
{
    struct Case {
        const char* script;
        const char* line;   // the WAIT line
        const char* given;  // the start of the run's "***" line
    };
    const Case cases[] = {
        {"STARTJOB,JT_FIFO,RES_HIGH,64\n; no documents\nWAIT,IDLE\nENDJOB\n", "WAIT,IDLE",
         "*** The script waits for the printer to be Idle; it stays Printing and the engine made no progress for 150 ms"},
        {"; no job\nWAIT,READY\nENDJOB\n", "WAIT,READY",
         "*** The script waits for the printer to be Ready; it stays Idle and the engine made no progress for 150 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        AppOptions options;
        RunSummary summary(options);
        std::vector<std::string> lines;
        EXPECT_EQ(Run(R"({"timing": {"time_scale": 0.01}})", c.script, 150ms, lines, &summary), EXIT_RUN_FAILED);
        const std::string all = ::testing::PrintToString(lines);
        EXPECT_EQ(Count(lines, std::string(c.given) + ": asking the script to abort"), 1) << all;
        EXPECT_EQ(Count(lines, std::string("Script aborted at line ") + (c.script[0] == ';' ? "2" : "3") + ": " + c.line),
                  1)
            << all;
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(std::string(" of the script: ") + c.line), std::string::npos) << all;
        const std::string json = summary.Json(EXIT_RUN_FAILED);
        EXPECT_NE(json.find(R"("reason" : "printer state not reached")"), std::string::npos) << json;
        EXPECT_NE(json.find(std::string(R"("text" : ")") + c.line + "\""), std::string::npos) << json;
        Printer::Destroy();
        JixInstallBackend(previous_);
    }
}

TEST(UnprintedDocuments, NamesTheLastOnesSent)
{
    EXPECT_EQ(UnprintedDocuments({1000}, 1), "document 1000");
    EXPECT_EQ(UnprintedDocuments({1000, 1001, 1002, 1003}, 3), "documents 1001 to 1003");
    EXPECT_EQ(UnprintedDocuments({7, 9, 12}, 3), "documents 7, 9 and 12");
    EXPECT_EQ(UnprintedDocuments({1, 3, 5, 7, 9, 11, 13}, 7), "documents 1, 3, 5, 7, 9 and 2 more");
    EXPECT_EQ(UnprintedDocuments({1000}, 4), "document 1000");  // fewer known than left
    EXPECT_EQ(UnprintedDocuments({}, 2), "");
    EXPECT_EQ(UnprintedDocuments({1000}, 0), "");
}

}  // namespace

// The progress line: a baseline first, then at most a line a second and
// only when a figure moved; prints before the run are not the run's.
TEST(HeadlessProgressLine, AtMostOnceASecondAndOnlyWhenAFigureMoved)
{
    struct Look {
        int atMs;
        int32_t count;  // the lane's print count
        int32_t toGo;
        const char* line;  // empty: none
    };
    const Look looks[] = {
        {0, 40, 0, ""},  // the baseline: 40 printed before the run
        {20, 40, 3, "Progress: lane 2: 0 documents printed, 3 to go"},
        {500, 41, 2, ""},  // within the second
        {1019, 42, 1, ""},
        {1020, 42, 1, "Progress: lane 2: 2 documents printed, 1 to go"},
        {3000, 42, 1, ""},  // nothing moved
        {3001, 43, 0, "Progress: lane 2: 3 documents printed, 0 to go"},
        {5000, 1, 0, "Progress: lane 2: 1 document printed, 0 to go"},  // a new connection counts from 0
    };
    HeadlessProgress progress(2);
    const HeadlessProgress::Clock::time_point start{};
    for (const Look& look : looks) {
        EngineProgress p = Engine(PS_PRINTING, look.toGo);
        p.printCount2 = look.count;
        p.printCount1 = 999;  // the other lane's count is not this run's
        const std::optional<std::string> line = progress.Look(p, start + std::chrono::milliseconds(look.atMs));
        EXPECT_EQ(line.value_or(""), look.line) << "at " << look.atMs << " ms";
    }
    EXPECT_FALSE(progress.Look(NoStatus(false), start + 10s));
}

// A script's wait for a printer state, looked at every 20 ms: given up when
// nothing moves for the stall limit or when it has lasted the overall limit;
// each new wait has its own clocks.
TEST(StateWaitWatchTest, BoundsAWaitByTheRunsLimits)
{
    struct Look {
        int atMs;
        std::optional<TPrintThread::StateWait> wait;
        EngineProgress progress;
        const char* given;  // the start of the reason; empty: goes on
    };
    const TPrintThread::StateWait idle{1, PS_IDLE};
    const TPrintThread::StateWait ready{2, PS_READY};
    const std::vector<Look> looks = {
        {0, idle, Engine(PS_READY, 1), ""},
        {990, idle, Engine(PS_READY, 1), ""},
        {1000, idle, Engine(PS_PRINTING, 1), ""},  // progress: the stall clock starts again
        {1990, idle, Engine(PS_PRINTING, 1), ""},
        {2000, idle, Engine(PS_PRINTING, 1),
         "The script waits for the printer to be Idle; it stays Printing and the engine made no progress for 1 s"},
        {2020, std::nullopt, Engine(PS_READY), ""},  // the wait ended (the abort, here)
        {3000, ready, Engine(PS_IDLE), ""},          // a new wait: its own clocks
        {3900, ready, Engine(PS_IDLE, 0, 2, 1), ""},
        {4800, ready, Engine(PS_IDLE, 0, 2, 2), ""},
        {5700, ready, Engine(PS_IDLE, 0, 2, 3), ""},
        {6000, ready, Engine(PS_IDLE, 0, 2, 4),
         "The script waits for the printer to be Ready; it is Idle after 3 s, the run's wait limit"},
        {7000, TPrintThread::StateWait{3, PS_IDLE}, NoStatus(true), ""},
        {8000, TPrintThread::StateWait{3, PS_IDLE}, NoStatus(true),
         "The script waits for the printer to be Idle; it stays without a printer status"},
    };
    StateWaitWatch watch(3s, 1s);
    const StateWaitWatch::Clock::time_point start{};
    for (const Look& look : looks) {
        const std::optional<std::string> given =
            watch.Look(look.wait, look.progress, start + std::chrono::milliseconds(look.atMs));
        EXPECT_EQ(given.value_or("").substr(0, std::string(look.given).size()), look.given) << "at " << look.atMs;
        EXPECT_EQ(given.has_value(), *look.given != '\0') << "at " << look.atMs;
    }
}
