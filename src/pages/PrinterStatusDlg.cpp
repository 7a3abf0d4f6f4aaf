/*
 * Turns one printer status record at a time into the texts of the dialog's form. Update formats
 * plain counters with Signed and Unsigned and leaves fields that have a rule of their own to the
 * StatusDlgText helpers. The completed-document total is kept here between calls: Update adds to
 * it and OnClear resets it. The ids array stays the caller's, and Update empties the entries it
 * moves into the list.
 */
#include "pages/PrinterStatusDlg.h"

#include <QPushButton>

#include "engine/EngineCodes.h"
#include "pages/DocIdListBox.h"
#include "pages/StatusDlgText.h"
#include "ui_CPrinterStatusDlg.h"

namespace {

QString Signed(int32_t value) { return QString::asprintf("%d", value); }
QString Unsigned(uint32_t value) { return QString::asprintf("%u", value); }

}  // namespace

CPrinterStatusDlg::CPrinterStatusDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::CPrinterStatusDlg>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    connect(ui_->clear, &QPushButton::clicked, this, &CPrinterStatusDlg::OnClear);
}

// Defined here and not in the header because unique_ptr needs the complete Ui class to delete it.
CPrinterStatusDlg::~CPrinterStatusDlg() = default;

CDocIdListBox* CPrinterStatusDlg::DocIds() const { return ui_->docIds; }

// Touches only the count; the id list keeps its entries.
void CPrinterStatusDlg::OnClear() { docCount_ = 0; }

void CPrinterStatusDlg::Update(const PrinterStatus& status, uint32_t completed,
                               std::array<uint32_t, Printer::kMaxCompletedIds>& ids)
{
    ui_->structVersion->setText(Unsigned(status.structVersion));
    ui_->engineVersion->setText(EngineVersionText(status.engineVersion, status.engineBuild));
    ui_->headType->setText(QString::fromLatin1(HeadTypeName(status.headType)));
    ui_->control->setText(QString::asprintf("0x%08X", status.controlBits));
    ui_->numPlanes->setText(Signed(status.numPlanes));
    ui_->yInterlace->setText(Signed(status.yInterlace));
    ui_->pccsRequired->setText(Signed(status.pccsRequired));
    ui_->pccsAttached->setText(Signed(status.pccsAttached));
    ui_->printerState->setText(PrinterStateText(status.printerState));
    ui_->printSpeed->setText(Signed(status.printSpeed));
    // Added before the field is written, so the number shown includes this call's documents.
    docCount_ += completed;
    ui_->docCount->setText(Unsigned(docCount_));
    ui_->pdCount1->setText(Signed(status.pdCount1));
    ui_->printCount1->setText(Signed(status.printCount1));
    ui_->pdCount2->setText(Signed(status.pdCount2));
    ui_->printCount2->setText(Signed(status.printCount2));
    ui_->headPower->setText(HeadPowerText(status.headPower));
    ui_->preloadDocsSent->setText(Signed(status.preloadDocsSent));
    ui_->totalCopies->setText(Signed(status.totalCopies));
    ui_->currentDoc->setText(Signed(status.currentDocument));
    ui_->copiesToGo->setText(Signed(status.copiesToGo));
    ui_->docsToGo->setText(Signed(status.documentsToGo));
    ui_->fifoDocsSent->setText(Signed(status.fifoDocsSent));
    ui_->pccBitmap->setText(PccBitmapText(status.pccConnected));

    // With ids {5, 6, 0, ...} 5 is added first and 6 after it, and the loop stops at the 0. A full
    // array has no 0 and is read to its end. Zeroing each taken slot keeps an id from being listed
    // twice if the same array comes in again.
    for (uint32_t& id : ids) {
        if (id == 0)
            break;
        ui_->docIds->AddNewest(DocIdText(id));
        id = 0;
    }
}
