// The sort output dialog (template 158, "Set Sort Output:"): which PCC and
// which output the Job page's "Sort" sends.
#pragma once

#include <QDialog>

class QComboBox;

class CSortDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 158;
    static constexpr int kPccId = 1293;
    static constexpr int kOutputId = 1292;

    // pccIndex 0 to 7, outputIndex 0 ("Off") to 5 ("Mask").
    CSortDlg(int pccIndex, int outputIndex, QWidget* parent = nullptr);

    // Read back from the lists on OK.
    int PccIndex() const { return pccIndex_; }
    int OutputIndex() const { return outputIndex_; }

    void accept() override;

private:
    int pccIndex_;
    int outputIndex_;
    QComboBox* pcc_;
    QComboBox* output_;
};
