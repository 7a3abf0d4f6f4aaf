// --screenshot: lets the main window run its first ticks, optionally shows
// one tab, saves the window as a PNG file and reports that it is done (the
// program then ends its event loop with the exit code).
#pragma once

#include <QObject>
#include <QString>

class CProbixDlg;

class ScreenshotRun : public QObject {
    Q_OBJECT
public:
    // Ticks the window runs before the picture is taken: enough for the
    // start-up lines to reach the log window.
    static constexpr int kTicksBeforeShot = 3;

    // tabName: the tab to show first (its text, case ignored), or empty.
    ScreenshotRun(CProbixDlg& dialog, QString file, QString tabName);

    // 0 saved, 2 unknown tab or file not written, 1 the window never ticked.
    int ExitCode() const { return exitCode_; }

signals:
    void Finished(int exitCode);

private:
    void OnTick();
    bool SelectTab();
    void Finish(int exitCode);

    CProbixDlg& dialog_;
    QString file_;
    QString tabName_;
    int ticks_ = 0;
    int exitCode_ = 1;
    bool done_ = false;
};
