// The main window's costs: one main timer tick with nothing to do and with
// ten lines of each kind, the start to a shown window, and the memory the
// started window holds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include "../tests/ui/FakeEngine.h"
#include "base/AppSettings.h"
#include "base/LogBase.h"
#include "run/ProbixPages.h"
#include "shell/ProbixDlg.h"
#include "shell/RichEditCtrlWithMenu.h"
#include "engine/Printer.h"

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
