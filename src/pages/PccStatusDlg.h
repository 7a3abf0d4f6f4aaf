// The PCC status dialog (template 132, "PCC Status"): the PCC status and
// PCC setup records of the PCC chosen on the Status page.
//
// The two records are queried separately; each fills only its own fields,
// so one that could not be read leaves its fields as they were. Modeless,
// owned by the Status page.
#pragma once

#include <memory>

#include <QDialog>

#include "engine/StatusRecords.h"

namespace Ui {
class PccStatusDlg;
}

class PccStatusDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 132;

    explicit PccStatusDlg(QWidget* parent = nullptr);
    ~PccStatusDlg() override;

    void ShowStatus(const PccStatus& status);
    // The three lines under "Current FPGA setup:".
    void ShowSetup(const PccSetup& setup);

private:
    std::unique_ptr<Ui::PccStatusDlg> ui_;
};
