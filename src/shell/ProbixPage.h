// The contract between the main window and its tab pages.
//
// The main window knows its pages only through these calls. Each tick of the
// main timer calls PollTick on every page, and, while the engine is
// connected and not busy, ConnectedTick; the pages go in slot order (lane-1
// Job, lane-2 Job, Status, Advanced, Planes, Scratch, Parameters, MPC-Z).
// What pages share they reach through the shell service they were built
// with.
#pragma once

#include <QWidget>

#include "shell/ShellService.h"

struct PrinterStatus;

class CProbixPage : public QWidget {
    Q_OBJECT
public:
    CProbixPage(CShellService& shell, QWidget* parent);
    ~CProbixPage() override;

    // Every tick, connected or not (the Job pages poll their lanes).
    virtual void PollTick() {}
    // Every tick while connected and the engine is not busy. status: the
    // tick's printer status record, null when its query failed.
    virtual void ConnectedTick(const PrinterStatus* status) { (void)status; }
    // Re-evaluates which controls are enabled; jobEnded: an abort ended the
    // job.
    virtual void UpdateControls(bool jobEnded) { (void)jobEnded; }
    // The engine reported a different number of job lanes.
    virtual void LaneCountChanged(int lanes) { (void)lanes; }
    // The main window is closing: keep what must survive the run, stop what
    // must not go on.
    virtual void MainWindowClosing() {}
    // A page whose form is laid out to grow (live plots) takes all the room
    // the window gives the tab control; the others keep their form's size
    // at the top left of it.
    virtual bool TakesRoom() const { return false; }

    CShellService& Shell() const { return shell_; }

private:
    CShellService& shell_;
};
