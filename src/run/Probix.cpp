/*
 * Brings up the windowed program, runs the Qt event loop and takes everything down again. The
 * engine is installed before any Qt application object exists, so a failure there goes to stderr
 * and ends the run early. The optional screenshot run is driven by the same event loop and ends it
 * through a signal.
 */
#include "run/Probix.h"

#include <cstdio>
#include <memory>

#include <QApplication>

#include "base/AppSettings.h"
#include "run/EngineSetup.h"
#include "base/LogBase.h"
#include "base/WorkerThread.h"
#include "shell/ProbixDlg.h"
#include "shell/QtPrompts.h"
#include "run/ProbixPages.h"
#include "run/ScreenshotRun.h"

CProbix::CProbix(AppOptions options) : options_(std::move(options)) {}

int CProbix::InitInstance(char* argv0)
{
    AppSettings::UseFile(QString::fromStdString(options_.settingsFile));
    SetThreadName("Probix Main Thread");
    CLogBase::Instance().Start();

    std::string error;
    int exitCode = EXIT_OK;
    if (!InstallEngine(options_, error, exitCode)) {
        std::fprintf(stderr, "probix: %s\n", error.c_str());
        CLogBase::Instance().Stop();
        return exitCode;
    }

    // QApplication keeps references to argc and argv, so both must outlive it; as locals declared
    // before it they do.
    int argc = 1;
    char* argv[] = {argv0, nullptr};
    QApplication application(argc, argv);
    QApplication::setApplicationName("Probix");
    QApplication::setApplicationVersion(PROBIX_VERSION);

    auto dialog = std::make_unique<CProbixDlg>(ProbixPages());
    QApplication::setWindowIcon(dialog->Icon());
    auto previousPrompts = InstallPrompts(std::make_shared<QtPrompts>(dialog.get()));
    if (!options_.screenshot.empty()) {
        auto* screenshot = new ScreenshotRun(*dialog, QString::fromStdString(options_.screenshot),
                                             QString::fromStdString(options_.screenshotTab),
                                             options_.screenshotJobDemo || !options_.screenshotFolderDemo.empty());
        screenshot->SetDialog(QString::fromStdString(options_.screenshotDialog));
        screenshot->SetFolderDemo(QString::fromStdString(options_.screenshotFolderDemo));
        // Queued, so the exit call is delivered from inside the event loop; calling exit before
        // exec has started would have no effect.
        QObject::connect(screenshot, &ScreenshotRun::Finished, &application, &QApplication::exit,
                         Qt::QueuedConnection);
    }
    dialog->show();
    exitCode = QApplication::exec();

    // QtPrompts was given the raw dialog pointer, so it is replaced before the dialog is
    // destroyed.
    InstallPrompts(previousPrompts);
    CLogBase::Instance().Stop();
    dialog.reset();
    return exitCode;
}
