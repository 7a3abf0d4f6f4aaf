// The Advanced page (template 136, tab "Advanced"): the engineers' panel of
// single engine actions (spit, tickle, product detect, home, feedback,
// X offsets, Kyocera waveforms, monitor application commands, resolution
// command, a big synthetic test image) and the switches of the auto-spit
// thread, the GPIO output test and the two power cycle tests.
//
// Every action runs on the user-interface thread and calls the engine
// directly, except the big image, which is drawn on a worker (its "Send"
// button reads "Drawing..." meanwhile) and then goes to the lane-1 print
// thread; an abort or the closing window stops a draw in progress.
// Each connected tick takes one step of the power cycle tests.
#pragma once

#include <memory>

#include "job/images/BigImageDraw.h"
#include "shell/ProbixPage.h"
#include "tools/power/PowerCycleTests.h"

namespace Ui {
class AdvancedTab;
}
class DmmDlg;
class ImageRotationDlg;
class NozzleCompensationDlg;
class HdCfDlg;
class SdDlg;

class AdvancedTab : public CProbixPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 136;
    static constexpr int kDefaultSpitCount = 200;
    static constexpr int kMinTickleHz = 50;
    static constexpr int kMaxTickleHz = 10000;
    static constexpr char kWaveformFilter[] = "Text Files (*.txt)";
    static constexpr char kWaveformTitle[] = "Select Kyocera Waveform File ...";
    static constexpr char kBigImageSendText[] = "Send";
    static constexpr char kBigImageBusyText[] = "Drawing...";

    explicit AdvancedTab(CShellService& shell, QWidget* parent = nullptr);
    ~AdvancedTab() override;

    void ConnectedTick(const PrinterStatus* status) override;
    void UpdateControls(bool jobEnded) override;
    void MainWindowClosing() override;

    // One step of the power cycle tests; jobType: the job type the Job pages
    // polled last.
    void PeriodicStep(int jobType);

    bool GpioTestConfirmed() const { return gpioTestConfirmed_; }
    int LastJobType() const { return lastJobType_; }
    const HeadPowerCycleTest& HeadPowerTest() const { return headPowerTest_; }
    const PccPowerCycleTest& PccPowerTest() const { return pccPowerTest_; }

    // Handlers (what a click runs).
    void OnSpit();
    void OnAutoSpitChanged();
    void OnTickleSet();
    void OnTickleEnabled();
    void OnTestIo();
    void OnGrayCodes();
    void OnDisablePd();
    void OnHome();
    void OnStartFeedback();
    void OnUpdateXOffsets();
    void OnLoadWaveform();
    void OnUpdateWaveform();
    void OnSendMonitorCommand();
    void OnResolutionChosen(int index);
    void OnReverse();
    void OnSendBigImage();
    // The big image's draw has ended: queue the image to lane 1.
    void OnBigImageDrawn();
    // A big image is being drawn and not yet queued.
    bool BigImageBusy() const { return bigImage_.Busy(); }
    void OnPcceDmm();
    void OnSendRotation();
    void OnNozzleComp();

    // The page's modeless dialogs; null until first opened.
    DmmDlg* MixedModeDialog() const { return dmmDlg_; }
    ImageRotationDlg* RotationDialog() const { return rotationDlg_; }
    NozzleCompensationDlg* NozzleCompDialog() const { return nozzleCompDlg_; }

    void OnHdImgCf();
    void OnPcceSd();

    // The card storage dialogs, once opened (hidden, not deleted, on close).
    HdCfDlg* CfDialog() const { return hdCfDlg_; }
    SdDlg* SdDialog() const { return sdDlg_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The GPIO test switches as the Status page's tick reads them.
    void PublishGpioSwitches();
    void ShowBigImageBusy(bool busy);
    // The power cycle tests and the print test on the progress display.
    void ReportProgress();

    std::unique_ptr<Ui::AdvancedTab> ui_;
    bool gpioTestConfirmed_ = false;
    int lastJobType_ = 0;
    HeadPowerCycleTest headPowerTest_;
    PccPowerCycleTest pccPowerTest_;
    DmmDlg* dmmDlg_ = nullptr;
    ImageRotationDlg* rotationDlg_ = nullptr;
    NozzleCompensationDlg* nozzleCompDlg_ = nullptr;
    HdCfDlg* hdCfDlg_ = nullptr;  // children of this page
    SdDlg* sdDlg_ = nullptr;
    TBigImageDraw bigImage_;  // last: its worker ends before anything else goes
};
