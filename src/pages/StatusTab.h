// The Status page (template 135, tab "Status").
//
// Every connected tick refreshes the open status dialogs from the printer
// status record, then takes one step of the GPIO test sequence. The page's
// controls and status dialogs come with its own form.
#pragma once

#include "shell/ProbixPage.h"

class StatusTab : public CProbixPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 135;

    explicit StatusTab(CShellService& shell, QWidget* parent = nullptr);

    void ConnectedTick(const PrinterStatus* status) override;

    // Refreshes the open status dialogs from the tick's printer status record.
    void RefreshStatus(const PrinterStatus& status);
    // One step of the GPIO test sequence (also when the status query failed).
    void GpioTestStep();
};
