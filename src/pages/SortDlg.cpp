/*
 * Lets the user pick a PCC and an output from two drop-down lists. The constructor preselects the
 * given indexes, and accept copies the current ones back into the members behind PccIndex and
 * OutputIndex. Cancel goes to reject, which leaves the members at the values passed in.
 */
#include "pages/SortDlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "shell/ControlIds.h"

CSortDlg::CSortDlg(int pccIndex, int outputIndex, QWidget* parent)
    : QDialog(parent), pccIndex_(pccIndex), outputIndex_(outputIndex)
{
    setProperty("templateId", kTemplateId);
    setObjectName("CSortDlg");
    setWindowTitle(tr("Set Sort Output:"));
    auto* form = new QFormLayout(this);
    pcc_ = new QComboBox(this);
    output_ = new QComboBox(this);
    // Labels count from 1 but the dialog exchanges indexes from 0: index 2 is the entry "3".
    for (int n = 1; n <= 8; ++n)
        pcc_->addItem(QString::number(n));
    output_->addItems({"Off", "1", "2", "3", "4", "Mask"});
    SetControlId(pcc_, kPccId, "PCC:");
    SetControlId(output_, kOutputId, "Output:");
    form->addRow(tr("PCC:"), pcc_);
    form->addRow(tr("Output:"), output_);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(tr("OK"), this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    SetControlId(ok, 1);
    SetControlId(cancel, 2);
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    form->addRow(buttons);
    connect(ok, &QPushButton::clicked, this, &CSortDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    pcc_->setCurrentIndex(pccIndex_);
    output_->setCurrentIndex(outputIndex_);
}

void CSortDlg::accept()
{
    // Copied before the base accept closes the dialog, so a caller that sees it accepted reads the
    // new choice.
    pccIndex_ = pcc_->currentIndex();
    outputIndex_ = output_->currentIndex();
    QDialog::accept();
}
