// The Scratch page (template 144, tab "Scratch"), shown when section
// "ScratchTab" value "Show" is nonzero.
//
// Bench functions that call the engine directly: the stepper drive of an
// HDC-K board (moved on its own worker, see TStepperThread), the four general
// outputs of HDC 1, the X resolution scaling, starting and stopping the print
// engine, setting any signal by its raw id, and the data loading soak test,
// which takes one step every connected tick. The soak test and a stepper
// move never run together (the soak's aborts would end the move): each is
// refused while the other runs. When the main window closes, a
// move in progress is aborted and a print engine this page started is
// stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "job/soak/DataLoadingSoak.h"
#include "shell/ProbixPage.h"

namespace Ui {
class ScratchTab;
}

class ScratchTab : public CProbixPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 144;
    static constexpr char kCaption[] = "Probix";
    static constexpr uint32_t kInitialSignalId = 0x00010117;

    // Signals of HDC 1 on PCC 1 that "Set" writes: enables first, then values.
    static constexpr uint32_t kOutputEnableSignal = 0x00010104;  // ... 0x00010107
    static constexpr uint32_t kOutputValueSignal = 0x00010100;   // ... 0x00010103

    explicit ScratchTab(CShellService& shell, QWidget* parent = nullptr);
    ~ScratchTab() override;

    // Shows the end of a stepper move.
    void PollTick() override;
    void ConnectedTick(const PrinterStatus* status) override;
    void UpdateControls(bool jobEnded) override;
    void MainWindowClosing() override;

    // One step of the data loading soak test; status: the tick's printer
    // status record, null when there is none.
    void PeriodicStep(const PrinterStatus* status);
    // True when this page started the print engine.
    bool EngineStarted() const { return engineStarted_; }
    const TDataLoadingSoak& Soak() const { return soak_; }

    // Button handlers (also what a click runs).
    void OnStepperStart();
    void OnSetOutputs();
    void OnUpdateXScale();
    void OnStartPrintEngine();
    void OnStopPrintEngine();
    void OnSetSignal();
    // "Scanning Doc" ticked or cleared, however it was (mouse, key,
    // assistive technology or code).
    void OnScanningDocToggled(bool on);

private:
    // Shows the result of a move that has ended, in a box that opens once
    // the current tick is over.
    void ShowStepperResult();
    void ReportProgress();
    // Aborts a move in progress and drops its result (the window goes).
    void EndMove();
    // Records a start or stop that worked and enables the other button.
    void ShowPrintEngineStarted(bool started);

    std::unique_ptr<Ui::ScratchTab> ui_;
    bool engineStarted_ = false;
    bool moveShown_ = true;  // the last move's result was shown (or none was started)
    uint32_t moveSteps_ = 0;  // the move in progress: its steps, its rate (Hz) and its start
    uint32_t moveRate_ = 1;
    std::chrono::steady_clock::time_point moveStart_{};
    TDataLoadingSoak soak_;
};
