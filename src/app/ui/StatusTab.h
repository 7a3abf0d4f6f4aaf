// The Status page (template 135, tab "Status").
//
// The frame the main window relies on: the control update and the two
// steps of every connected tick. The page's controls and status dialogs come
// with its own form.
#pragma once

#include <QWidget>

struct PrinterStatus;

class StatusTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 135;

    explicit StatusTab(QWidget* parent = nullptr);

    // Enables the controls for the connection state; shows the lane-1 print
    // thread's counters.
    void UpdateControls();

    // Every connected tick whose printer status query succeeded: refreshes the
    // open status dialogs from the record.
    void RefreshStatus(const PrinterStatus& status);

    // Every connected tick (also when the status query failed): one step of
    // the GPIO test sequence.
    void GpioTestStep();
};
