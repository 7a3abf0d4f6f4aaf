// The Nozzles page (tab "Nozzles"): chooses a plane and a head test pattern,
// prints it in the running FIFO job on lane 1 as a document of its own or
// saves it as a TIFF file; loads a scan of a nozzle check (or takes one from
// a scanner through SANE), reads it on a worker thread and shows a strip per
// head with the failed nozzles marked, a table and whether the station's
// rules accept it; "Compensate" fills the Nozzle Compensation dialog with
// the plane and the engine's disabled-nozzles text, to be sent from there.
//
// Settings, section [NozzleTab]: LayoutFile (the print bar's layout when no
// --layout is given), ScannerDevice, ScannerDpi (1200), MaxOutPerHead,
// MaxAdjacentOut, MaxOutPerPlane.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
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

    // The buttons' work, as a click does it.
    bool PrintPattern();
    bool SavePattern();
    void LoadScan();
    void ScanFromScanner();
    bool Compensate();
    // Reads `scan` (a file, or "sane:DEVICE") on the worker; the result
    // shows at the tick after it is done.
    void StartReading(const std::string& scan);
    bool Reading() const { return worker_.joinable(); }
    // Waits for the worker and shows what it read (tests, closing).
    void FinishReading();

    const std::optional<NozzleScanResult>& Result() const { return result_; }
    const NozzleVerdict& Verdict() const { return verdict_; }

private:
    std::optional<PrintBarLayout> Layout(bool tell);
    void FillPlanes(const PrintBarLayout& layout);
    void ShowResult();
    void DrawStrips();

    std::unique_ptr<Ui::NozzleTab> ui_;
    uint32_t printerState_ = 0;
    std::thread worker_;
    std::atomic<bool> done_{false};
    std::mutex lock_;                       // guards the two below
    std::optional<NozzleScanResult> read_;  // the worker's result, not yet shown
    std::string readError_;
    std::optional<NozzleScanResult> result_;
    NozzleVerdict verdict_;
};
