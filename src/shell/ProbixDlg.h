// The main window: the tab control with the program's pages above the log
// window, and the 200 ms main timer that drives everything periodic.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QIcon>
#include <QWidget>

#include "shell/PageTable.h"
#include "shell/ShellService.h"

class CProbixTabCtrl;
class Printer;
class QLabel;
class QProgressBar;
class QSplitter;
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
    // The progress display under the log window, a line for each work in
    // progress: line n (from 0) has its text at 1480 + 2n and its bar at
    // 1481 + 2n.
    static constexpr int kFirstProgressTextId = 1480;
    static constexpr int kFirstProgressBarId = 1481;
    // The window's described size, its default and its smallest, in dialog
    // units; the tab control's and the log window's places in it.
    static constexpr int kWidthUnits = 389;
    static constexpr int kHeightUnits = 334;
    // Settings that keep the window's size beside its position.
    static constexpr char kWidthValue[] = "MainWindowWidth";
    static constexpr char kHeightValue[] = "MainWindowHeight";
    static constexpr char kMaximizedValue[] = "MainWindowMaximized";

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
    // Line `line` of the progress display (from 0); null beyond the lines
    // made so far. ProgressLines: the lines shown.
    QProgressBar* ProgressBar(int line) const;
    QLabel* ProgressText(int line) const;
    int ProgressLines() const { return shownProgressLines_; }
    // Shows every work in progress of the shell service, a line each, or
    // hides the display when none is. Every tick does it.
    void ShowProgress();
    // The tab control and the log window share the room with a handle
    // between them.
    QSplitter* Splitter() const { return splitter_; }
    const QIcon& Icon() const { return icon_; }

signals:
    // Emitted at the end of every tick.
    void MainTimerTicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct ProgressLine {
        QLabel* text;
        QProgressBar* bar;
    };

    void OnInitDialog();
    void LayOut();
    void RestoreWindowPosition();
    void RestoreWindowPlace();
    void OnClose();
    void AddProgressLine();
    static void ShowWork(const ProgressLine& line, const WorkProgress& progress);

    std::unique_ptr<Ui::CProbixDlg> ui_;
    std::mutex logLock_;  // serialises the appends to the log window
    // Loads Qt's image format plug-ins while the window is built (see the
    // constructor); joined when the window goes.
    std::jthread imageFormatLoader_;
    QIcon icon_;
    QTimer* mainTimer_;
    bool inTick_ = false;
    QSplitter* splitter_;
    QWidget* progressPanel_;
    std::vector<ProgressLine> progressLines_;  // made as needed, kept hidden once unused
    int shownProgressLines_ = 0;
    CShellService shell_;
};

// The main window while it exists; pages reach it only through this pointer.
extern CProbixDlg* g_pMainDlg;

// The main window's shell service calls, for code that has no page: every
// page re-evaluates its controls; the main timer restarts.
void UpdateControlStates(bool jobEnded);
void RestartMainTimer();
