// The Scratch page (template 144, tab "Scratch"), shown when section
// "ScratchTab" value "Show" is nonzero.
//
// Every connected tick takes one step of the data loading soak test; when
// the main window closes, a print engine this page started is stopped. The
// page's controls come with its own form.
#pragma once

#include "shell/ProbixPage.h"

class ScratchTab : public CProbixPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 144;

    explicit ScratchTab(CShellService& shell, QWidget* parent = nullptr);

    void ConnectedTick(const PrinterStatus* status) override;
    void UpdateControls(bool jobEnded) override;
    void MainWindowClosing() override;

    // One step of the data loading soak test.
    void PeriodicStep();
    // True when this page started the print engine.
    bool EngineStarted() const { return engineStarted_; }

private:
    bool engineStarted_ = false;
};
