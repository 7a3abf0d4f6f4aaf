/*
 * Counts the window's ticks, selects a tab if one was named, then grabs the window into a PNG file
 * and reports an exit code. Success, failure and the give-up timer all end in Finish. OnTick hears
 * the signal sent at the end of a tick, so the picture shows what that tick changed.
 */
#include "app/ui/ScreenshotRun.h"

#include <cstdio>

#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QTabBar>
#include <QTimer>

#include "app/AppOptions.h"
#include "app/ui/ProbixDlg.h"
#include "app/ui/ProbixTabCtrl.h"

namespace {

// Ends the run even if the window never ticks.
constexpr int kGiveUpMs = 20000;

}  // namespace

ScreenshotRun::ScreenshotRun(CProbixDlg& dialog, QString file, QString tabName)
    : QObject(&dialog), dialog_(dialog), file_(std::move(file)), tabName_(std::move(tabName))
{
    connect(&dialog_, &CProbixDlg::MainTimerTicked, this, &ScreenshotRun::OnTick);
    QTimer::singleShot(kGiveUpMs, this, [this] {
        std::fprintf(stderr, "probix: the window did not start; no screenshot taken\n");
        Finish(EXIT_RUN_FAILED);
    });
}

void ScreenshotRun::OnTick()
{
    if (done_)
        return;
    ++ticks_;
    // With a tab name, tick 3 selects the tab and tick 4 takes the picture; without one, tick 3
    // takes it.
    if (ticks_ == kTicksBeforeShot && !tabName_.isEmpty() && !SelectTab()) {
        Finish(EXIT_USAGE);
        return;
    }
    // One more tick after the tab change, so the page has been laid out.
    if (ticks_ < kTicksBeforeShot + (tabName_.isEmpty() ? 0 : 1))
        return;
    const QImage image = dialog_.grab().toImage();
    if (image.isNull() || !image.save(file_, "PNG")) {
        std::fprintf(stderr, "probix: cannot write the screenshot %s\n", file_.toLocal8Bit().constData());
        Finish(EXIT_USAGE);
        return;
    }
    Finish(EXIT_OK);
}

bool ScreenshotRun::SelectTab()
{
    QTabBar* tabs = dialog_.TabCtrl()->TabBar();
    QStringList names;
    for (int position = 0; position < tabs->count(); ++position) {
        if (tabs->tabText(position).compare(tabName_, Qt::CaseInsensitive) == 0) {
            // Goes through the tab control, which shows the page even if its tab is already
            // selected.
            dialog_.TabCtrl()->SelectTab(position);
            return true;
        }
        names << '"' + tabs->tabText(position) + '"';
    }
    std::fprintf(stderr, "probix: no tab \"%s\"; the tabs are %s\n", tabName_.toLocal8Bit().constData(),
                 names.join(", ").toLocal8Bit().constData());
    return false;
}

void ScreenshotRun::Finish(int exitCode)
{
    // The first outcome wins: a later tick or the give-up timer cannot change the exit code or
    // emit Finished again.
    if (done_)
        return;
    done_ = true;
    exitCode_ = exitCode;
    emit Finished(exitCode);
}
