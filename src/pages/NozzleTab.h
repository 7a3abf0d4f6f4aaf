// The Nozzles page (tab "Nozzles"): chooses a plane and a head test pattern,
// prints it in the running FIFO job on lane 1 as a document of its own or
// saves it as a TIFF file; loads a scan of a nozzle check (or takes one from
// a scanner through SANE), reads it on a worker thread and shows a strip per
// head with the failed nozzles marked, a table and whether the station's
// rules accept it; "Compensate" fills the Nozzle Compensation dialog with
// the plane and the engine's disabled-nozzles text, to be sent from there.
//
// A scan from the scanner runs on the worker too and "Cancel Scan" ends it;
// the window never waits for a scanner. A scanner that does not answer the
// cancel is left to its worker, which owns all it uses, so that closing the
// page never hangs either.
//
// Settings, section [NozzleTab]: LayoutFile (the print bar's layout when no
// --layout is given), ScannerDevice, ScannerDpi (1200), MaxOutPerHead,
// MaxAdjacentOut, MaxOutPerPlane.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/PrintBarLayout.h"
#include "job/nozzles/NozzleScanReader.h"
#include "job/nozzles/NozzleVerdict.h"
#include "shell/ProbixPage.h"

namespace Ui {
class NozzleTab;
}

class NozzleTab : public CProbixPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 150;

    explicit NozzleTab(CShellService& shell, QWidget* parent = nullptr);
    ~NozzleTab() override;

    void PollTick() override;
    void ConnectedTick(const PrinterStatus* status) override;
    void UpdateControls(bool jobEnded) override;
    void MainWindowClosing() override;
    // The strips and the table grow with the window.
    bool TakesRoom() const override { return true; }

    // The buttons' work, as a click does it.
    bool PrintPattern();
    bool SavePattern();
    void LoadScan();
    void ScanFromScanner();
    void CancelScan();
    bool Compensate();
    // Reads `scan` (a file, or "sane:DEVICE") on the worker; the result
    // shows at the tick after it is done.
    void StartReading(const std::string& scan);
    bool Reading() const { return worker_.joinable(); }
    // Waits for the worker and shows what it read (tests).
    void FinishReading();

    const std::optional<NozzleScanResult>& Result() const { return result_; }
    const NozzleVerdict& Verdict() const { return verdict_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct ScanWork;  // what the worker uses and leaves; shared, so the worker may outlive the page
    std::optional<PrintBarLayout> Layout(bool tell);
    void TakeReading();
    void StopReading();
    void FillPlanes(const PrintBarLayout& layout);
    void ShowResult(bool announce = true);
    void DrawStrips();

    std::unique_ptr<Ui::NozzleTab> ui_;
    uint32_t printerState_ = 0;
    bool planesLooked_ = false;  // this showing of the page filled the planes from the layout
    std::thread worker_;
    std::shared_ptr<ScanWork> work_;  // the worker's, while it runs
    std::optional<NozzleScanResult> result_;
    NozzleVerdict verdict_;
};
