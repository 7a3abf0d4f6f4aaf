// The Job page (template 134): one per print lane.
//
// This is the frame the main window relies on: the lane index, the periodic
// step, the control update and the "Halt Lane" button (1033), hidden until
// the engine reports a second lane. The job controls come with the page's
// own form.
#pragma once

#include <QWidget>

class JobTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 134;
    static constexpr int kHaltLaneId = 1033;

    // laneIndex: 0 for lane 1, 1 for lane 2.
    explicit JobTab(int laneIndex, QWidget* parent = nullptr);

    int LaneIndex() const { return laneIndex_; }

    // The main timer's periodic step, every tick whether connected or not.
    // Returns the job type (JT_) of the last Start Job, 0 before any.
    int PollLane();

    // Re-evaluates which controls are enabled; jobEnded ends the page's job.
    void UpdateControls(bool jobEnded);

    // Ends folder printing and forgets the files still to send (the main
    // window is closing).
    void StopFolderPrinting();

private:
    int laneIndex_;
    int jobType_ = 0;
};
