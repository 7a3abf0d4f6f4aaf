// The Status page (template 135, tab "Status").
//
// Chooses a PCC and an HDC, opens the status dialogs of the printer, the
// chosen head, the chosen PCC and its cards, and the head's EEPROM, and
// shows a few live values of the lane-1 print thread. Every connected tick
// refreshes the dialogs that are open and visible (and only those: each
// costs a status query), then takes one step of the GPIO test sequence.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/StatusRecords.h"
#include "shell/ProbixPage.h"

class CEepromDataDlg;
class CHeadStatusDlg;
class CPrinterStatusDlg;
class CompactFlashStatusDlg;
class PccStatusDlg;
namespace Ui {
class StatusTab;
}

class StatusTab : public CProbixPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 135;
    static constexpr int kPccCount = 255;
    static constexpr int kHdcCount = 8;

    explicit StatusTab(CShellService& shell, QWidget* parent = nullptr);
    ~StatusTab() override;

    void ConnectedTick(const PrinterStatus* status) override;
    void UpdateControls(bool jobEnded) override;

    // Refreshes the open status dialogs from the tick's printer status record.
    void RefreshStatus(const PrinterStatus& status);
    // One step of the GPIO test sequence (also when the status query failed).
    void GpioTestStep();

    // The chosen card numbers, from 1, and the status addresses made of them.
    int Pcc() const;
    int Hdc() const;
    uint32_t HeadAddress() const;
    uint32_t PccAddress() const;

    // The dialogs; null until first opened.
    CPrinterStatusDlg* PrinterStatusDialog() const { return printerStatusDlg_; }
    CHeadStatusDlg* HeadStatusDialog() const { return headStatusDlg_; }
    PccStatusDlg* PccStatusDialog() const { return pccStatusDlg_; }
    CompactFlashStatusDlg* CardStatusDialog() const { return cardStatusDlg_; }
    CEepromDataDlg* EepromDataDialog() const { return eepromDataDlg_; }

    // Button handlers (also what a click runs).
    void OnPrinterStatus();
    void OnHeadStatus();
    void OnPccStatus();
    void OnCardStatus();
    void OnHeadEepromData();
    // Runs the EEPROM control dialog modally for the chosen PCC and HDC.
    void OnEepromControl();

private:
    // The buttons and lists work only while connected.
    void EnableControls(bool connected);
    // Shows a dialog: created on first use, shown again when hidden, left
    // alone while visible.
    template <class Dialog>
    void Open(Dialog*& dialog);
    // One status query into the shared buffer; true when the engine filled it.
    bool Query(uint32_t address, uint32_t type, uint32_t size);
    template <class Record>
    Record QueriedRecord() const;

    std::unique_ptr<Ui::StatusTab> ui_;
    // Owned by the page through Qt's parent; destroyed with it.
    CPrinterStatusDlg* printerStatusDlg_ = nullptr;
    CHeadStatusDlg* headStatusDlg_ = nullptr;
    PccStatusDlg* pccStatusDlg_ = nullptr;
    CompactFlashStatusDlg* cardStatusDlg_ = nullptr;
    CEepromDataDlg* eepromDataDlg_ = nullptr;

    // One buffer serves every query of a refresh in turn; it holds the
    // largest record, the head's EEPROM text.
    alignas(8) std::array<char, STATUS_HEAD_EEPROM_SIZE> buffer_{};
};
