// --screenshot: lets the main window run its first ticks, optionally shows
// one tab, saves the window as a PNG file and reports that it is done (the
// program then ends its event loop with the exit code). With the job demo it
// first runs a FIFO job from the lane-1 Job page: Connect, Start Job, then
// Send Fdoc of the Planes page's files once the lane is idle, and takes the
// picture while the document is being printed.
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

    // Ticks between Send Fdoc and the picture: the log shows the document.
    static constexpr int kTicksWhilePrinting = 3;
    // On the Monitor page the plots need a few seconds of samples to move.
    static constexpr int kMonitorTicksWhilePrinting = 40;
    // A folder print has printed a few of its files.
    static constexpr int kFolderTicksWhilePrinting = 12;

    // tabName: the tab to show first (its text, case ignored), or empty.
    ScreenshotRun(CProbixDlg& dialog, QString file, QString tabName, bool jobDemo = false);

    // Saves this dialog of the Advanced page ("HdCfDlg", "SdDlg") instead
    // of the main window.
    void SetDialog(QString name) { dialogName_ = std::move(name); }
    // The job demo prints this folder's images with folder printing in
    // place of a document of the Planes page's files.
    void SetFolderDemo(QString folder) { folder_ = std::move(folder); }

    // 0 saved, 2 unknown tab or file not written, 1 the window never ticked.
    int ExitCode() const { return exitCode_; }

signals:
    void Finished(int exitCode);

private:
    void OnTick();
    bool SelectTab();
    // Opens the dialog named; false (after a message) for an unknown name.
    bool OpenDialog();
    // The job demo's step of this tick; true once the document is printing
    // long enough for the picture.
    bool JobDemoReady();
    void Finish(int exitCode);

    CProbixDlg& dialog_;
    QString file_;
    QString tabName_;
    bool jobDemo_;
    QString dialogName_;
    QString folder_;
    QWidget* shown_ = nullptr;  // the dialog to save, once opened
    int demoStep_ = 0;      // 0 start the job, 1 send the document, then ticks printing
    int ticks_ = 0;
    int exitCode_ = 1;
    bool done_ = false;
};
