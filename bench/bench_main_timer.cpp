// The main window's costs: one main timer tick with nothing to do and with
// ten lines of each kind, the start to a shown window, and the memory the
// started window holds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include "../tests/ui/FakeEngine.h"
#include "base/AppSettings.h"
#include "base/LogBase.h"
#include "run/ProbixPages.h"
#include "shell/ProbixDlg.h"
#include "shell/RichEditCtrlWithMenu.h"
#include "engine/HostBackend.h"
#include "engine/Printer.h"
#include "sim/SimEngine.h"

namespace {

// One widget application for the benchmarks of this file, off screen unless
// a platform is chosen. Null when another kind of application exists.
QApplication* Application()
{
    static QApplication* application = [] {
        if (QCoreApplication::instance() != nullptr)
            return qobject_cast<QApplication*>(QCoreApplication::instance());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "probix_bench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return application;
}

// A settings file and a scripted engine for the window under test.
struct WindowSetup {
    QTemporaryDir dir;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<JixBackend> previous;

    explicit WindowSetup(bool connected)
    {
        AppSettings::UseFile(dir.filePath("Probix.ini"));
        engine->noteCalls = false;
        previous = JixInstallBackend(engine);
        Printer::Instance().connected = connected;
        CLogBase::Instance().Start();
    }
    ~WindowSetup()
    {
        Printer::Instance().connected = false;
        JixInstallBackend(previous);
        AppSettings::UseFile(dir.filePath("gone.ini"));
    }
};

void DrainLog()
{
    char line[CLogBase::kLineSize];
    while (CLogBase::Instance().TakeLine(line) != CLogBase::Take::Nothing) {
    }
}

long ResidentKilobytes()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kilobytes = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kilobytes;
}

void BM_MainTimerTickIdle(benchmark::State& state)
{
    if (Application() == nullptr) {
        state.SkipWithError("no widget application");
        return;
    }
    WindowSetup setup(state.range(0) != 0);
    CProbixDlg dialog(ProbixPages());
    dialog.StopMainTimer();
    DrainLog();
    for (auto _ : state)
        dialog.OnMainTimer();
    state.SetLabel(state.range(0) != 0 ? "connected" : "not connected");
}
BENCHMARK(BM_MainTimerTickIdle)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MainTimerTickTenOfEach(benchmark::State& state)
{
    if (Application() == nullptr) {
        state.SkipWithError("no widget application");
        return;
    }
    WindowSetup setup(true);
    CProbixDlg dialog(ProbixPages());
    dialog.StopMainTimer();
    DrainLog();
    const std::string library = "07-03-2021 14:05:09.042 Library message with some ordinary length text";
    const std::string engine = "07-03-2021 14:05:09.042 *** Engine message that is shown in red";
    int64_t ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < CProbixDlg::kMessagesPerTick; ++i) {
            LOG("Log line %d of an ordinary length with a number %d", i, 4711);
            setup.engine->logMessages.push_back(library);
            setup.engine->engineMessages.push_back(engine);
        }
        // A full window costs the same as any; keep it from growing through
        // the whole run.
        if (++ticks % 2000 == 0)
            dialog.LogWindow()->ClearLog();
        state.ResumeTiming();
        dialog.OnMainTimer();
    }
    state.counters["lines"] = dialog.LogWindow()->LineCount();
}
BENCHMARK(BM_MainTimerTickTenOfEach)->Unit(benchmark::kMicrosecond);

// A connected window on the simulated engine: in the program (0), in an
// engine host on this machine (1), behind a link of 30 ms round trip with
// the polling calls pushed (2) and without (3). The difference to 0 is what
// the tick's engine calls cost through the host.
void BM_MainTimerTickHosted(benchmark::State& state)
{
    if (Application() == nullptr) {
        state.SkipWithError("no widget application");
        return;
    }
    const int64_t where = state.range(0);
    const bool rest = state.range(1) == 1;
    QTemporaryDir dir;
    AppSettings::UseFile(dir.filePath("Probix.ini"));
    CLogBase::Instance().Start();
    std::shared_ptr<JixBackend> engine;
    std::shared_ptr<HostBackend> host;
    if (where == 0) {
        engine = std::make_shared<SimEngine>(SimConfig{});
    } else {
        HostBackend::Settings settings;
        settings.link.target.engine = "sim";
        settings.link.program = PROBIX_BINARY;
        if (where >= 2) {
            setenv("PROBIX_SSH_COMMAND", PROBIX_SLOW_LINK " 15", 1);
            setenv("PROBIX_REMOTE_PROGRAM", PROBIX_BINARY, 1);
            settings.link.target.remote = true;
            settings.link.target.host = "slow-link";
            settings.link.pushFrom = where == 2 ? std::chrono::microseconds(5000) : std::chrono::microseconds(-1);
        }
        std::string error;
        host = HostBackend::Start(settings, error);
        if (!host) {
            state.SkipWithError(error.c_str());
            return;
        }
        engine = host;
    }
    auto previous = JixInstallBackend(engine);
    {
        CProbixDlg dialog(ProbixPages());
        dialog.StopMainTimer();
        if (Printer::Instance().Connect() != RVAL_OK) {
            state.SkipWithError("the engine does not connect");
        } else {
            // The first ticks start what the polling needs (a slow link's pushes).
            for (int i = 0; i < 5; ++i)
                dialog.OnMainTimer();
            DrainLog();
            const uint64_t sentBefore = host ? host->CallsSent() : 0;
            for (auto _ : state) {
                if (rest) {
                    // As the timer ticks: both ends of the link have gone to
                    // sleep since the last tick's calls.
                    state.PauseTiming();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    state.ResumeTiming();
                }
                dialog.OnMainTimer();
            }
            if (host)
                state.counters["calls_sent_per_tick"] = benchmark::Counter(
                    static_cast<double>(host->CallsSent() - sentBefore) / static_cast<double>(state.iterations()));
            Printer::Instance().Disconnect();
        }
    }
    Printer::Destroy();
    JixInstallBackend(previous);
    static const char* const kWhere[] = {"in the program", "engine host on this machine",
                                         "30 ms link, polling pushed", "30 ms link, every call a round trip"};
    state.SetLabel(std::string(kWhere[where]) + (rest ? ", each tick after a rest" : ""));
    AppSettings::UseFile(dir.filePath("gone.ini"));
}
// where: 0 in the program, 1 a host on this machine, 2 and 3 behind a 30 ms
// link; rest 1: each tick after a millisecond of rest, as the timer ticks
// (both ends of a link have stopped looking for calls by then).
BENCHMARK(BM_MainTimerTickHosted)
    ->Args({0, 0})->Args({1, 0})->Args({2, 0})->ArgNames({"where", "rest"})
    ->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MainTimerTickHosted)->Args({3, 0})->ArgNames({"where", "rest"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_MainTimerTickHosted)->Args({0, 1})->Args({1, 1})->ArgNames({"where", "rest"})
    ->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(500);

// Ten lines into a window that already holds its full 100,000 lines, so
// every append also drops the oldest.
void BM_MainTimerTickTenOfEachFullWindow(benchmark::State& state)
{
    if (Application() == nullptr) {
        state.SkipWithError("no widget application");
        return;
    }
    WindowSetup setup(false);
    CProbixDlg dialog(ProbixPages());
    dialog.StopMainTimer();
    DrainLog();
    for (int i = 0; i < RichEditCtrlWithMenu::kDefaultMaxLines; ++i)
        dialog.AppendLogLine("07-03-2021 14:05:09.042 A line that fills the window up to its bound");
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < CProbixDlg::kMessagesPerTick; ++i) {
            LOG("Log line %d of an ordinary length", i);
            setup.engine->logMessages.push_back("07-03-2021 14:05:09.042 Library message");
        }
        state.ResumeTiming();
        dialog.OnMainTimer();
    }
    state.counters["lines"] = dialog.LogWindow()->LineCount();
    state.counters["rss_MB"] = ResidentKilobytes() / 1024.0;
}
BENCHMARK(BM_MainTimerTickTenOfEachFullWindow)->Unit(benchmark::kMicrosecond);

// From nothing to a window on the screen with its pages and first lines.
void BM_StartToShownWindow(benchmark::State& state)
{
    if (Application() == nullptr) {
        state.SkipWithError("no widget application");
        return;
    }
    WindowSetup setup(false);
    long rssAfterStart = 0;
    for (auto _ : state) {
        auto dialog = std::make_unique<CProbixDlg>(ProbixPages());
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get())) {
            state.SkipWithError("window not shown");
            return;
        }
        dialog->OnMainTimer();
        QCoreApplication::processEvents();
        state.PauseTiming();
        rssAfterStart = ResidentKilobytes();
        dialog.reset();
        state.ResumeTiming();
    }
    state.counters["rss_MB"] = rssAfterStart / 1024.0;
}
BENCHMARK(BM_StartToShownWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
