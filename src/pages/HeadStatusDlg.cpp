/*
 * Writes one head status record into the dialog's fields on each call of Update. The head type
 * decides how the third and fourth value fields are used: Update stores the choice in
 * waveformLabels_, ShowLabels names the fields to match, and the same flag then selects waveform
 * states or temperatures as their content. The raw voltage text is remembered so that an unchanged
 * one is left alone.
 */
#include "pages/HeadStatusDlg.h"

#include "engine/EngineCodes.h"
#include "pages/StatusDlgText.h"
#include "ui_CHeadStatusDlg.h"

namespace {

QString Signed(int32_t value) { return QString::asprintf("%d", value); }

}  // namespace

CHeadStatusDlg::CHeadStatusDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::CHeadStatusDlg>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
}

CHeadStatusDlg::~CHeadStatusDlg() = default;

void CHeadStatusDlg::ShowLabels()
{
    const QString third = waveformLabels_ ? "WfmState:" : "Temperature3:";
    const QString fourth = waveformLabels_ ? "WfmStateB:" : "Temperature4:";
    ui_->thirdLabel->setText(third);
    ui_->thirdLabel->setAccessibleName(third);
    // The value fields carry the label as accessible name too, so a screen reader announces the
    // right quantity after a relabelling.
    ui_->third->setAccessibleName(third);
    ui_->fourthLabel->setText(fourth);
    ui_->fourthLabel->setAccessibleName(fourth);
    ui_->fourth->setAccessibleName(fourth);
}

void CHeadStatusDlg::Update(const HeadStatus& status, uint32_t headType)
{
    // Relabelling only on a change keeps the labels from flickering every
    // tick.
    if (headType != headType_) {
        // The flag has to be set before ShowLabels, which reads it, and before the third and
        // fourth values are written below. Both members start as 0 and false, so a first head type
        // of 0 keeps the form's own labels and shows temperatures.
        headType_ = headType;
        waveformLabels_ = UsesWaveformLabels(headType);
        ShowLabels();
    }

    ui_->structVersion->setText(Signed(static_cast<int32_t>(status.structVersion)));
    ui_->pccNumber->setText(Signed(status.pccNumber));
    ui_->headNumber->setText(Signed(status.headNumber));
    ui_->statusBits->setText(QString::asprintf("0x%08X", status.statusBits));
    ui_->preloadDataUsed->setText(QString::asprintf("%d%%", status.preloadDataUsed));
    ui_->fifoDataUsed->setText(QString::asprintf("%d%%", status.fifoDataUsed));
    ui_->temperature1->setText(Signed(status.temperature1));
    ui_->temperature2->setText(Signed(status.temperature2));
    if (waveformLabels_) {
        ui_->third->setText(QString::fromLatin1(WaveformStateName(status.waveformStateA)));
        ui_->fourth->setText(QString::fromLatin1(WaveformStateName(status.waveformStateB)));
    } else {
        ui_->third->setText(Signed(status.temperature3));
        ui_->fourth->setText(Signed(status.temperature4));
    }
    ui_->headVoltage->setText(Signed(status.headVoltage));
    ui_->voltageState->setText(QString::fromLatin1(VoltageStateName(status.voltageState)));
    ui_->serialNumber->setText(Signed(status.serialNumber));
    ui_->headState->setText(QString::fromLatin1(HeadStateName(status.headState)));
    setWindowTitle("Head Status");
    // Rewriting an unchanged text every tick would scroll the field back to
    // its top while the user reads it.
    std::string rawVoltages = RawVoltagesText(status.rawVoltages);
    if (rawVoltages != rawVoltagesShown_) {
        ui_->rawVoltages->setPlainText(QString::fromLatin1(rawVoltages));
        rawVoltagesShown_ = std::move(rawVoltages);
    }
}
