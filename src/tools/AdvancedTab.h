// The Advanced page (template 136, tab "Advanced").
//
// Every connected tick takes one step of the power cycle tests. The page's
// controls come with its own form.
#pragma once

#include "shell/ProbixPage.h"

class AdvancedTab : public CProbixPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 136;

    explicit AdvancedTab(CShellService& shell, QWidget* parent = nullptr);

    void ConnectedTick(const PrinterStatus* status) override;

    // One step of the power cycle tests; jobType: the job type the Job pages
    // polled last.
    void PeriodicStep(int jobType);
};
