// The head status dialog (template 130, "Head Status"): the head status
// record of the PCC and HDC chosen on the Status page.
//
// Kyocera heads report waveform states in place of the third and fourth
// temperatures; the dialog relabels those two fields when the printer's head
// type changes. Modeless, owned by the Status page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QDialog>

#include "engine/StatusRecords.h"

namespace Ui {
class CHeadStatusDlg;
}

class CHeadStatusDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 130;

    explicit CHeadStatusDlg(QWidget* parent = nullptr);
    ~CHeadStatusDlg() override;

    // headType: the printer status record's head type.
    void Update(const HeadStatus& status, uint32_t headType);

private:
    void ShowLabels();

    std::unique_ptr<Ui::CHeadStatusDlg> ui_;
    uint32_t headType_ = 0;
    bool waveformLabels_ = false;
    std::string rawVoltagesShown_;
};
