// Probix: the engineering test program of the Corvane inkjet print system.
//
// Opens the main window on the engine the command line asks for; runs
// headless for --script and --headless, and when there is no display.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <QFileInfo>

#include "base/AppSettings.h"
#include "base/LogBase.h"
#include "base/OutputFailures.h"
#include "base/WorkerThread.h"
#include "engine/Printer.h"
#include "job/lanes/PrintThreadArray.h"
#include "job/patterns/StationLayout.h"
#include "job/spit/SpitThread.h"
#include "run/AppOptions.h"
#include "run/EngineSetup.h"
#include "run/NozzleAnalysisRun.h"
#include "run/Probix.h"
#include "run/RunFiles.h"
#include "run/RunSignals.h"
#include "run/RunSummary.h"

namespace {

bool HasEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// A window can open when a Qt platform is chosen or an X or Wayland display
// is there.
bool DisplayAvailable() { return HasEnv("QT_QPA_PLATFORM") || HasEnv("DISPLAY") || HasEnv("WAYLAND_DISPLAY"); }

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "probix: %s\nTry 'probix --help'.\n", message.c_str());
    return EXIT_USAGE;
}

// The station automation options that only make sense together.
std::string CheckAutomation(const AppOptions& options)
{
    if (!options.replayFile.empty() && (!options.script.empty() || !options.screenshot.empty()))
        return "option --replay cannot be combined with --script or --screenshot";
    if (options.replayStrict && options.replayFile.empty())
        return "option --replay-strict needs --replay";
    const bool headlessRun = !options.script.empty() || !options.replayFile.empty() || options.headless;
    if (!options.summaryFile.empty() && !headlessRun)
        return "option --summary needs --script, --replay or --headless";
    if (!options.junitFile.empty() && !headlessRun)
        return "option --junit needs --script, --replay or --headless";
    return {};
}

// Standard input, output and error closed when the program starts: the
// first files it opens would take their numbers, and the log would go into
// the trace. Each gets /dev/null, standard output read-only, so that writing
// the log fails and says so instead of vanishing.
void KeepStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        const int opened = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// Help and version text: a closed pipe or a full disk is an error too.
int PrintText(const std::string& text)
{
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
        std::perror("probix: cannot write standard output");
        return EXIT_USAGE;
    }
    return EXIT_OK;
}

// Options that only make sense together, and a settings file that can be one.
std::string CheckCombination(const AppOptions& options)
{
    if (!options.screenshotTab.empty() && options.screenshot.empty())
        return "option --screenshot-tab needs --screenshot";
    if (!options.screenshotDialog.empty() && options.screenshot.empty())
        return "option --screenshot-dialog needs --screenshot";
    if (options.screenshotJobDemo && options.screenshot.empty())
        return "option --screenshot-job-demo needs --screenshot";
    if (!options.screenshot.empty() && (options.headless || !options.script.empty()))
        return "option --screenshot cannot be combined with --headless or --script";
    if (!options.screenshotFolderDemo.empty() && options.screenshot.empty())
        return "option --screenshot-folder-demo needs --screenshot";
    // A replay makes the recorded calls only: the monitor's status queries
    // would be calls the session never made.
    if (!options.monitorFile.empty() && !options.replayFile.empty())
        return "option --monitor cannot be combined with --replay: a replay makes only the recorded calls";
    if (!options.monitorFile.empty() && !options.headless && options.script.empty())
        return "option --monitor needs --script or --headless";
    if ((options.analysePlane != 0 || !options.analyseJson.empty()) && options.analyseNozzles.empty())
        return "options --plane and --json need --analyse-nozzles";
    if (!options.analyseNozzles.empty() && (!options.script.empty() || !options.screenshot.empty() ||
                                            !options.replayFile.empty() || options.headless))
        return "option --analyse-nozzles runs on its own, without --script, --screenshot, --replay or --headless";
    if (const std::string automation = CheckAutomation(options); !automation.empty())
        return automation;
    if (!options.settingsFile.empty() && QFileInfo(QString::fromStdString(options.settingsFile)).isDir())
        return "settings file " + options.settingsFile + " is a folder";
    return {};
}

// The single instances go while the engine is still installed; the printer
// connection last, so the engine is disconnected after every worker is gone.
// The auto-spit thread and the print threads go before the connection, so
// that the engine is disconnected only after the workers are gone.
int ReleaseSingleInstances(int exitCode)
{
    TSpitThread::DestroyAtExit();
    TPrintThreadArray::DestroyAtExit();
    Printer::DestroyAtExit();
    CloseEngineFiles();
    return exitCode;
}

// A run without a window ends here, however it ended: the lanes, the
// connection and the engine's files are let go of first, so that their last
// writes are checked; then every output that failed on the way, and memory
// that ran out on a worker, fail the run; then the reports are written.
int EndRunWithoutWindow(int exitCode, RunSummary* summary)
{
    ReleaseSingleInstances(exitCode);
    CLogBase& log = CLogBase::Instance();
    log.PassQueuedLines();  // a crash report of the last moments
    log.SetLineSink(nullptr);
    log.Stop();
    if (WorkersOutOfMemory() > 0) {
        if (summary != nullptr)
            summary->MarkOutOfMemory();
        exitCode = EXIT_USAGE;
    }
    if (!OutputFailures().empty())
        exitCode = EXIT_USAGE;
    return summary != nullptr ? summary->Finish(exitCode) : exitCode;
}

int RunWithoutWindow(const AppOptions& options)
{
    RunSignals::Install();
    AppSettings::UseFile(QString::fromStdString(options.settingsFile));
    CLogBase::Instance().Start();
    // Lives for the process: its line counter is the log's sink while the
    // run lasts, and a worker that missed its stop may still log.
    static RunSummary* summary =
        options.summaryFile.empty() && options.junitFile.empty() ? nullptr : new RunSummary(options);
    std::string error;
    if (summary != nullptr && !summary->Begin(error)) {
        std::fprintf(stderr, "probix: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    int exitCode = EXIT_OK;
    try {
        if (InstallEngine(options, error, exitCode)) {
            if (summary != nullptr)
                summary->WatchEngine();
            exitCode = RunHeadless(options, summary);
        } else {
            std::fprintf(stderr, "probix: %s\n", error.c_str());
        }
    } catch (const std::bad_alloc&) {
        // Before the run's own catch: setting up the engine.
        std::fputs("probix: out of memory\n", stderr);
        if (summary != nullptr)
            summary->MarkOutOfMemory();
        exitCode = EXIT_USAGE;
    }
    return EndRunWithoutWindow(exitCode, summary);
}

}  // namespace

int main(int argc, char** argv)
{
    KeepStandardDescriptors();
    std::string error;
    const auto options = ParseAppOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options)
        return UsageError(error);
    if (options->showHelp)
        return PrintText(AppHelpText());
    if (options->showVersion)
        return PrintText(AppVersionText());
    if (options->serveEngine)
        return ServeEngine();
    if (const std::string conflict = CheckCombination(*options); !conflict.empty())
        return UsageError(conflict);
    SetStationLayoutFile(options->layoutFile);
    if (!options->analyseNozzles.empty())
        return ReleaseSingleInstances(RunNozzleAnalysis(*options));
    // From here a closed pipe is a write that fails and is reported, not a
    // silent end of the program.
    std::signal(SIGPIPE, SIG_IGN);

    const bool withoutWindow = options->headless || !options->script.empty() || !options->replayFile.empty() ||
                               (!DisplayAvailable() && options->screenshot.empty());
    if (const std::string conflict = CheckRunFiles(*options, withoutWindow); !conflict.empty())
        return UsageError(conflict);
    if (options->headless || !options->script.empty() || !options->replayFile.empty())
        return RunWithoutWindow(*options);
    if (!DisplayAvailable()) {
        if (options->screenshot.empty()) {
            std::fprintf(stderr, "probix: no display available; running the headless start\n");
            return RunWithoutWindow(*options);
        }
        // A screenshot needs no display: render off screen.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    return ReleaseSingleInstances(CProbix(*options).InitInstance(argv[0]));
}
