// The main window: the tab control with the program's pages above the log
// window, and the 200 ms main timer that drives everything periodic.
#pragma once

#include <memory>
#include <mutex>

#include <QIcon>
#include <QWidget>

class CProbixTabCtrl;
class Printer;
class QTimer;
class RichEditCtrlWithMenu;
namespace Ui {
class CProbixDlg;
}

class CProbixDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 102;
    static constexpr int kMainTimerPeriodMs = 200;
    // Each tick takes at most this many log lines, library messages and
    // engine messages, so the window never waits long; backlogs drain over
    // the following ticks.
    static constexpr int kMessagesPerTick = 10;
    static constexpr char kCaption[] = "Corvane Probix " PROBIX_VERSION;

    // Builds the window and its pages, restores the saved position and
    // starts the main timer. Becomes g_pMainDlg when that is still null.
    explicit CProbixDlg(QWidget* parent = nullptr);
    ~CProbixDlg() override;

    // Bits per pixel of the job in progress; set by the page that starts a
    // job, read by the pages that build images.
    int CurrentBitsPerPixel = 1;

    // One log line into the window: time stamp dropped, red when it holds
    // "***". User-interface thread only.
    void AppendLogLine(const char* text);

    // The main timer. Abort sequences stop it at their start and restart it
    // at their end.
    void StopMainTimer();
    void RestartMainTimer();
    bool MainTimerRunning() const;

    // One tick: log lines, library messages, engine messages, page refresh.
    void OnMainTimer();

    CProbixTabCtrl* TabCtrl() const;
    RichEditCtrlWithMenu* LogWindow() const;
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
    bool TakeMessages(Printer& printer);

    std::unique_ptr<Ui::CProbixDlg> ui_;
    std::mutex logLock_;  // serialises the appends to the log window
    QIcon icon_;
    QTimer* mainTimer_;
};

// The main window while it exists; pages reach it only through this pointer.
extern CProbixDlg* g_pMainDlg;

// Every page re-evaluates which of its controls are enabled; called after
// connecting, disconnecting, starting or ending a job, sending a document or
// aborting (jobEnded: an abort ended the job).
void UpdateControlStates(bool jobEnded);
// Stops the main timer if it runs and starts it again.
void RestartMainTimer();
