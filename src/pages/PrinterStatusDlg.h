// The printer status dialog (template 129, "Printer Status"): every field of
// the printer status record, a running total of completed documents and the
// ids of the completed documents, newest first.
//
// Modeless, owned by the Status page, which feeds it while it is visible.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <QDialog>

#include "engine/Printer.h"
#include "engine/StatusRecords.h"

class CDocIdListBox;
namespace Ui {
class CPrinterStatusDlg;
}

class CPrinterStatusDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 129;

    explicit CPrinterStatusDlg(QWidget* parent = nullptr);
    ~CPrinterStatusDlg() override;

    // Rewrites every field from `status`, adds `completed` to the running
    // total, and moves the ids (up to the first 0) to the top of the list,
    // the last one first. The ids it took are set to 0.
    void Update(const PrinterStatus& status, uint32_t completed,
                std::array<uint32_t, Printer::kMaxCompletedIds>& ids);

    uint32_t DocCount() const { return docCount_; }
    CDocIdListBox* DocIds() const;

    // "Clear": the running total starts again from 0 (shown at the next
    // update).
    void OnClear();

private:
    std::unique_ptr<Ui::CPrinterStatusDlg> ui_;
    uint32_t docCount_ = 0;
};
