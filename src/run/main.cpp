// Probix: the engineering test program of the Corvane inkjet print system.
//
// Opens the main window on the engine the command line asks for; runs
// headless for --script and --headless, and when there is no display.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QFileInfo>

#include "run/AppOptions.h"
#include "run/EngineSetup.h"
#include "base/AppSettings.h"
#include "base/LogBase.h"
#include "run/Probix.h"
#include "run/RunSummary.h"
#include "engine/Printer.h"
#include "job/lanes/PrintThreadArray.h"
#include "job/spit/SpitThread.h"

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
    if (!options.summaryFile.empty()) {
        if (options.script.empty() && options.replayFile.empty() && !options.headless)
            return "option --summary needs --script, --replay or --headless";
        std::string error;
        if (!RunSummary::CheckWritable(options.summaryFile, error))
            return error;
    }
    return {};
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
    if (!options.monitorFile.empty() && !options.headless && options.script.empty() && options.replayFile.empty())
        return "option --monitor needs --script or --headless";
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
    CloseEngineRecording();
    return exitCode;
}

int RunWithoutWindow(const AppOptions& options)
{
    AppSettings::UseFile(QString::fromStdString(options.settingsFile));
    CLogBase::Instance().Start();
    // Lives for the process: its line counter is the log's sink while the
    // run lasts, and a worker that missed its stop may still log.
    static RunSummary* summary = options.summaryFile.empty() ? nullptr : new RunSummary(options);
    std::string error;
    int exitCode = EXIT_OK;
    if (InstallEngine(options, error, exitCode)) {
        if (summary != nullptr)
            summary->WatchEngine();
        exitCode = RunHeadless(options, summary);
    } else {
        std::fprintf(stderr, "probix: %s\n", error.c_str());
    }
    CLogBase::Instance().Stop();
    if (summary != nullptr && !summary->Write(exitCode, error)) {
        std::fprintf(stderr, "probix: %s\n", error.c_str());
        if (exitCode == EXIT_OK)
            exitCode = EXIT_USAGE;
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string error;
    const auto options = ParseAppOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options)
        return UsageError(error);
    if (options->showHelp) {
        std::fputs(AppHelpText().c_str(), stdout);
        return EXIT_OK;
    }
    if (options->serveEngine)
        return ServeEngine();
    if (options->showVersion) {
        std::fputs(AppVersionText().c_str(), stdout);
        return EXIT_OK;
    }
    if (const std::string conflict = CheckCombination(*options); !conflict.empty())
        return UsageError(conflict);

    if (options->headless || !options->script.empty() || !options->replayFile.empty())
        return ReleaseSingleInstances(RunWithoutWindow(*options));
    if (!DisplayAvailable()) {
        if (options->screenshot.empty()) {
            std::fprintf(stderr, "probix: no display available; running the headless start\n");
            return ReleaseSingleInstances(RunWithoutWindow(*options));
        }
        // A screenshot needs no display: render off screen.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    return ReleaseSingleInstances(CProbix(*options).InitInstance(argv[0]));
}
