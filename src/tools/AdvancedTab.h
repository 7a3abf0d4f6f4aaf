// The Advanced page (template 136, tab "Advanced").
//
// The frame the main window relies on: the control update and the periodic
// step of every connected tick. The page's controls come with its own form.
#pragma once

#include <QWidget>

class AdvancedTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 136;

    explicit AdvancedTab(QWidget* parent = nullptr);

    // Re-evaluates which controls are enabled; jobEnded: an abort ended the job.
    void UpdateControls(bool jobEnded);

    // Every connected tick; jobType: the job type the Job pages returned.
    void PeriodicStep(int jobType);
};
