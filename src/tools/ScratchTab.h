// The Scratch page (template 144, tab "Scratch"), shown when section
// "ScratchTab" value "Show" is nonzero.
//
// The frame the main window relies on: the control update, the periodic step
// and whether the page started the print engine. The page's controls come
// with its own form.
#pragma once

#include <QWidget>

class ScratchTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 144;

    explicit ScratchTab(QWidget* parent = nullptr);

    void UpdateControls();

    // Every connected tick: one step of the data loading soak test.
    void PeriodicStep();

    // True when this page started the print engine (stopped again when the
    // main window closes).
    bool EngineStarted() const { return engineStarted_; }

private:
    bool engineStarted_ = false;
};
