/*
 * Formats status and setup records into the dialog's labels, bit fields and versions mostly in
 * hexadecimal and counters in decimal. ShowStatus and ShowSetup share no state and may be called
 * in either order, each replacing its own labels.
 */
#include "pages/PccStatusDlg.h"

#include "ui_PccStatusDlg.h"

namespace {

// Padded to eight digits so that bit positions line up between values: 0x1F becomes 0x0000001F.
QString Hex(uint32_t value) { return QString::asprintf("0x%08X", value); }

}  // namespace

PccStatusDlg::PccStatusDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::PccStatusDlg>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
}

PccStatusDlg::~PccStatusDlg() = default;

void PccStatusDlg::ShowStatus(const PccStatus& status)
{
    // Shown as signed decimal, so 0xFFFFFFFF would read -1.
    ui_->structVersion->setText(QString::asprintf("%d", static_cast<int32_t>(status.structVersion)));
    ui_->ioSignals->setText(Hex(status.ioSignals));
    ui_->statusBits->setText(Hex(status.statusBits));
    ui_->jobStatus->setText(Hex(status.jobStatus));
    ui_->fpgaVersion->setText(Hex(status.fpgaVersion));
    ui_->firmwareVersion->setText(Hex(status.firmwareVersion));
    ui_->pdCount->setText(QString::asprintf("PD1:%d  PD2:%d", status.pdCount1, status.pdCount2));
    ui_->printCount->setText(QString::asprintf("PD1:%d  PD2:%d", status.printCount1, status.printCount2));
    ui_->statusBits2->setText(Hex(status.statusBits2));
}

void PccStatusDlg::ShowSetup(const PccSetup& setup)
{
    ui_->setupLine1->setText(QString::asprintf("PccNum=%d  IsMaster=%d  IsConnected=%d", setup.pccNumber,
                                               setup.isMaster, setup.isConnected));
    ui_->setupLine2->setText(QString::asprintf("BaseXpi=%d  JobXdpi=%d", setup.baseXResolution, setup.jobXResolution));
    // Multiplier and divider are shown as a pair, not divided: 3 and 2 read 3/2.
    ui_->setupLine3->setText(QString::asprintf("EncoderMult/Div = %d/%d  ResDiv=%d", setup.encoderMultiplier,
                                               setup.encoderDivider, setup.resolutionDivider));
}
