/*
 * Runs the Status page: buttons open the status dialogs, and each connected tick queries the
 * engine for the ones on screen. Open creates a dialog on first use, RefreshStatus feeds it while
 * it is visible, and UpdateControls hides the state dialogs when the connection is gone. The
 * queries share buffer_, so a record has to be copied out with QueriedRecord, or used up, before
 * the next Query overwrites it. The chosen PCC and HDC are read from the lists at each refresh, so
 * a new choice takes effect at the next tick.
 */
#include "pages/StatusTab.h"

#include <cstring>

#include <QPushButton>

#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "job/gpio/GpioTestSequence.h"
#include "job/lanes/PrintThreadArray.h"
#include "pages/CompactFlashStatusDlg.h"
#include "pages/EepromCtrlDlg.h"
#include "pages/EepromDataDlg.h"
#include "pages/HeadStatusDlg.h"
#include "pages/PccStatusDlg.h"
#include "pages/PrinterStatusDlg.h"
#include "shell/ControlIds.h"
#include "shell/DisabledReason.h"
#include "ui_StatusTab.h"

// Query passes the size on without comparing it to the buffer, so this is where an oversized
// record is caught. A new record type queried through buffer_ belongs in this list.
static_assert(STATUS_HEAD_SIZE <= STATUS_HEAD_EEPROM_SIZE && STATUS_CARD_SIZE <= STATUS_HEAD_EEPROM_SIZE &&
                  STATUS_PCC_SIZE <= STATUS_HEAD_EEPROM_SIZE && STATUS_PCC_SETUP_SIZE <= STATUS_HEAD_EEPROM_SIZE,
              "every record of a refresh fits the shared buffer");

namespace {

bool Connected() { return Printer::Instance().connected.load(); }

// Covers both a dialog that was not opened yet, whose pointer is null, and one that was closed or
// hidden.
bool Showing(const QWidget* dialog) { return dialog != nullptr && dialog->isVisible(); }

}  // namespace

StatusTab::StatusTab(CShellService& shell, QWidget* parent)
    : CProbixPage(shell, parent), ui_(std::make_unique<Ui::StatusTab>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    setObjectName("StatusTab");

    for (int n = 1; n <= kPccCount; ++n)
        ui_->pcc->addItem(QString::number(n));
    for (int n = 1; n <= kHdcCount; ++n)
        ui_->hdc->addItem(QString::number(n));
    ui_->pcc->setCurrentIndex(0);
    ui_->hdc->setCurrentIndex(0);
    ui_->pdCount->setText("0");
    EnableControls(Connected());

    connect(ui_->printerStatus, &QPushButton::clicked, this, &StatusTab::OnPrinterStatus);
    connect(ui_->headStatus, &QPushButton::clicked, this, &StatusTab::OnHeadStatus);
    connect(ui_->pccStatus, &QPushButton::clicked, this, &StatusTab::OnPccStatus);
    connect(ui_->cfStatus, &QPushButton::clicked, this, &StatusTab::OnCardStatus);
    connect(ui_->headEepromData, &QPushButton::clicked, this, &StatusTab::OnHeadEepromData);
    connect(ui_->eepromControl, &QPushButton::clicked, this, &StatusTab::OnEepromControl);
}

StatusTab::~StatusTab() = default;

// The lists start at 1, so index 0 is card 1. With nothing selected the index is -1 and the result
// is 0, which is no card number.
int StatusTab::Pcc() const { return ui_->pcc->currentIndex() + 1; }
int StatusTab::Hdc() const { return ui_->hdc->currentIndex() + 1; }
uint32_t StatusTab::HeadAddress() const { return EngineAddress(static_cast<uint32_t>(Pcc()), static_cast<uint32_t>(Hdc())); }
uint32_t StatusTab::PccAddress() const { return EngineAddress(static_cast<uint32_t>(Pcc())); }

template <class Dialog>
void StatusTab::Open(Dialog*& dialog)
{
    // The pointer is taken by reference, so the new dialog is stored in the page's member and the
    // next click finds it again.
    if (dialog == nullptr)
        dialog = new Dialog(this);
    if (dialog->isVisible())
        return;
    dialog->show();
}

void StatusTab::OnPrinterStatus() { Open(printerStatusDlg_); }
void StatusTab::OnHeadStatus() { Open(headStatusDlg_); }
void StatusTab::OnPccStatus() { Open(pccStatusDlg_); }
void StatusTab::OnCardStatus() { Open(cardStatusDlg_); }
void StatusTab::OnHeadEepromData() { Open(eepromDataDlg_); }

void StatusTab::OnEepromControl()
{
    // The card numbers are taken once on opening, and exec returns only when the dialog is closed.
    CEepromCtrl_Dlg dialog(Pcc(), Hdc(), this);
    dialog.exec();
}

void StatusTab::ConnectedTick(const PrinterStatus* status)
{
    // A null status skips the dialogs for this tick, but the GPIO sequence still takes its step.
    if (status != nullptr)
        RefreshStatus(*status);
    GpioTestStep();
}

void StatusTab::EnableControls(bool connected)
{
    // The casts give the braced list a single element type; the controls are of different widget
    // classes.
    for (QWidget* control : {static_cast<QWidget*>(ui_->printerStatus), static_cast<QWidget*>(ui_->headStatus),
                             static_cast<QWidget*>(ui_->pccStatus), static_cast<QWidget*>(ui_->cfStatus),
                             static_cast<QWidget*>(ui_->pcc), static_cast<QWidget*>(ui_->hdc),
                             static_cast<QWidget*>(ui_->headEepromData), static_cast<QWidget*>(ui_->eepromControl)})
        EnableWithReason(control, connected, NotConnectedReason());
}

void StatusTab::UpdateControls(bool)
{
    // The argument is not used: the connection flag is read afresh and decides what is enabled and
    // hidden.
    const bool connected = Connected();
    EnableControls(connected);

    // Lane index 0 is lane 1. Without a thread object the three fields keep their last text.
    if (TPrintThread* lane = TPrintThreadArray::Instance().GetLaneThread(0)) {
        ui_->commandDwords->setText(QString::asprintf("%u", lane->CommandWords()));
        ui_->currentCmd->setText(QString::fromStdString(PrintThreadRequestName(lane->Request())));
        ui_->docId->setText(QString::asprintf("%u", lane->NextDocumentId()));
    }

    if (connected)
        return;
    // Without a connection their records cannot be read; the EEPROM data
    // stays, as it describes the head rather than its state.
    for (QWidget* dialog : {static_cast<QWidget*>(printerStatusDlg_), static_cast<QWidget*>(headStatusDlg_),
                            static_cast<QWidget*>(pccStatusDlg_), static_cast<QWidget*>(cardStatusDlg_)}) {
        // Hidden, not deleted, so its button can show the same dialog again after reconnecting.
        if (Showing(dialog))
            dialog->hide();
    }
}

bool StatusTab::Query(uint32_t address, uint32_t type, uint32_t size)
{
    return JixQueryStatus(address, type, buffer_.data(), size) == RVAL_OK;
}

template <class Record>
Record StatusTab::QueriedRecord() const
{
    Record record;
    // Copying the bytes avoids reading the char buffer through a pointer of another type. Record
    // must be trivially copyable and no larger than the buffer, and the result means something
    // only after a Query for that same record succeeded.
    std::memcpy(&record, buffer_.data(), sizeof record);
    return record;
}

void StatusTab::RefreshStatus(const PrinterStatus& status)
{
    // Drain is called only when the dialog can take the result. Its ids are a local object here,
    // which Update may zero as it moves them to the list.
    if (Showing(printerStatusDlg_)) {
        Printer::Drained drained = Printer::Instance().Drain();
        printerStatusDlg_->Update(status, drained.count, drained.ids);
    }

    // Taken once, so that the queries below agree on the chosen card.
    const uint32_t headAddress = HeadAddress();
    const uint32_t pccAddress = PccAddress();

    // The visibility test comes first, so a hidden dialog costs no query. If the query fails,
    // Update is not called. The head type comes from the printer's record, not from the head's
    // own.
    if (Showing(headStatusDlg_) && Query(headAddress, STATUS_HEAD, STATUS_HEAD_SIZE))
        headStatusDlg_->Update(QueriedRecord<HeadStatus>(), status.headType);

    if (Showing(pccStatusDlg_)) {
        if (Query(pccAddress, STATUS_PCC, STATUS_PCC_SIZE))
            pccStatusDlg_->ShowStatus(QueriedRecord<PccStatus>());
        // The setup has its own record: it is shown even when the status
        // could not be read.
        if (Query(pccAddress, STATUS_PCC_SETUP, STATUS_PCC_SETUP_SIZE))
            pccStatusDlg_->ShowSetup(QueriedRecord<PccSetup>());
    }

    if (Showing(cardStatusDlg_) && Query(pccAddress, STATUS_CARD, STATUS_CARD_SIZE))
        cardStatusDlg_->Update(QueriedRecord<CardStatus>());

    if (Showing(eepromDataDlg_) && Query(headAddress, STATUS_HEAD_EEPROM, STATUS_HEAD_EEPROM_SIZE)) {
        // An engine that fills the whole buffer leaves no terminating NUL.
        buffer_.back() = '\0';
        // The view points into buffer_ and ends at the first NUL. It is good only until the next
        // query, so the text must not be held by reference beyond this call.
        eepromDataDlg_->Update(std::string_view(buffer_.data()));
    }

    // Belongs to the page itself, so it is written whether or not a dialog is open.
    ui_->pdCount->setText(QString::asprintf("%d", status.pdCount1));
}

void StatusTab::GpioTestStep()
{
    const GpioTestSwitches& gpio = Shell().GpioTest();
    // The PCC and HDC lists (1102, 1104) choose the card, counted from 1;
    // without a selection, the first.
    const auto selected = [this](int id) -> uint32_t {
        // A missing list counts as index 0. Index 4 gives card 5, while 0 and -1 both give card 1.
        const QWidget* list = ControlById(this, id);
        const int index = list != nullptr ? list->property("currentIndex").toInt() : 0;
        return index > 0 ? static_cast<uint32_t>(index) + 1 : 1;
    };
    // Called with false too when the test is switched off or not confirmed, so the shared sequence
    // gets that state at each step instead of no call at all.
    GpioTestSequence::Shared().Step(gpio.testIo && gpio.confirmed, gpio.grayCodes, selected(1102), selected(1104));
}
