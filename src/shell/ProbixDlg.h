// The main window: the tab control with the program's pages above the log
// window, and the 200 ms main timer that drives everything periodic.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include <QIcon>
#include <QWidget>

#include "shell/PageTable.h"
#include "shell/ShellService.h"

class CProbixTabCtrl;
class Printer;
class QLabel;
class QProgressBar;
class QTimer;
class RichEditCtrlWithMenu;
namespace Ui {
class CProbixDlg;
}

class CProbixDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 102;
    static constexpr int kMainTimerPeriodMs = CShellService::kMainTimerPeriodMs;
    // Each tick takes at most this many log lines, library messages and
    // engine messages, so the window never waits long; backlogs drain over
    // the following ticks.
    static constexpr int kMessagesPerTick = 10;
    static constexpr char kCaption[] = "Corvane Probix " PROBIX_VERSION;
    // The progress display under the log window: bar and its text.
    static constexpr int kProgressBarId = 1420;
    static constexpr int kProgressTextId = 1421;

    // Builds the window and the pages of the table, restores the saved
    // position and starts the main timer. Becomes g_pMainDlg when that is
    // still null.
    explicit CProbixDlg(const PageTable& pages, QWidget* parent = nullptr);
    ~CProbixDlg() override;

    // What the pages share (bits per pixel, control states, main timer...).
    CShellService& Shell() { return shell_; }

    // One log line into the window: time stamp dropped, red when it holds
    // "***". User-interface thread only.
    void AppendLogLine(const char* text);

    // The main timer. Abort sequences stop it at their start and restart it
    // at their end.
    void StopMainTimer();
    void RestartMainTimer();
    bool MainTimerRunning() const;

    // One tick: log lines, library messages, engine messages, page refresh.
    // Never runs inside another tick: a nested call returns at once.
    void OnMainTimer();
    // A tick is running.
    bool InTick() const { return inTick_; }

    CProbixTabCtrl* TabCtrl() const;
    RichEditCtrlWithMenu* LogWindow() const;
    QProgressBar* ProgressBar() const { return progressBar_; }
    QLabel* ProgressText() const { return progressText_; }
    // Shows the shell service's current progress, or hides the display when
    // no work is in progress. Every tick does it.
    void ShowProgress();
    const QIcon& Icon() const { return icon_; }

signals:
    // Emitted at the end of every tick.
    void MainTimerTicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnInitDialog();
    void RestoreWindowPosition();
    void OnClose();

    std::unique_ptr<Ui::CProbixDlg> ui_;
    std::mutex logLock_;  // serialises the appends to the log window
    // Loads Qt's image format plug-ins while the window is built (see the
    // constructor); joined when the window goes.
    std::jthread imageFormatLoader_;
    QIcon icon_;
    QTimer* mainTimer_;
    bool inTick_ = false;
    QProgressBar* progressBar_;
    QLabel* progressText_;
    QRect logArea_;  // the log window's place without the progress display
    CShellService shell_;
};

// The main window while it exists; pages reach it only through this pointer.
extern CProbixDlg* g_pMainDlg;

// The main window's shell service calls, for code that has no page: every
// page re-evaluates its controls; the main timer restarts.
void UpdateControlStates(bool jobEnded);
void RestartMainTimer();
