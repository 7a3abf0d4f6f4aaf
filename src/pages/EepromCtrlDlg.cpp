#include "pages/EepromCtrlDlg.h"

#include <algorithm>
#include <vector>

#include <QLabel>
#include <QPushButton>

#include "base/FieldText.h"
#include "base/LogBase.h"
#include "base/Prompts.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "pages/EepromDlgText.h"
#include "ui_CEepromCtrl_Dlg.h"

namespace {

// A value shown in a label is read out with the name of its field ("State:
// Idle"): the label's own name must not hide the value it shows.
void ShowValue(QLabel* value, const QLabel* field, const QString& text)
{
    value->setText(text);
    value->setAccessibleName(field->text() + QLatin1Char(' ') + text.trimmed());
}

constexpr char kErrorCaption[] = "Error";
constexpr char kIncorrectValue[] = "Incorrect value entered.\nPlease specify correct hex/dec value";
constexpr char kTooManyItems[] = "Incorrect number of bytes. 128 max.";
constexpr char kWrongFormat[] = "Wrong data format! Must be a 16-bit Hex dump!";
constexpr char kInvalidItemCount[] = "Invalid number of data items!";

}  // namespace

CEepromCtrl_Dlg::CEepromCtrl_Dlg(int pcc, int hdc, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::CEepromCtrl_Dlg>()),
      addressWord_(EngineAddress(static_cast<uint32_t>(pcc), static_cast<uint32_t>(hdc), 1, 1))
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    setWindowTitle(QString::asprintf("EEPROM Control for [%d-%d-%d-%d]", pcc, hdc, 1, 1));
    ui_->address->setText("0");
    ui_->dataItems->setText("0");
    connect(ui_->getState, &QPushButton::clicked, this, &CEepromCtrl_Dlg::OnGetState);
    connect(ui_->getData, &QPushButton::clicked, this, &CEepromCtrl_Dlg::OnGetData);
    connect(ui_->forceRead, &QPushButton::clicked, this, &CEepromCtrl_Dlg::OnForceRead);
    connect(ui_->write, &QPushButton::clicked, this, &CEepromCtrl_Dlg::OnWrite);
    connect(ui_->close, &QPushButton::clicked, this, &QDialog::accept);
}

// Defined here because unique_ptr needs the complete Ui class to delete it, and the header merely
// declares that class.
CEepromCtrl_Dlg::~CEepromCtrl_Dlg() = default;

void CEepromCtrl_Dlg::OnGetState() { RunOperation(EEPROM_OP_GET_STATE); }
void CEepromCtrl_Dlg::OnGetData() { RunOperation(EEPROM_OP_GET_DATA); }
void CEepromCtrl_Dlg::OnForceRead() { RunOperation(EEPROM_OP_FORCE_READ); }

void CEepromCtrl_Dlg::Refuse(const std::string& message, QWidget* focus)
{
    ActivePrompts().Message(message, kErrorCaption, Prompts::Icon::Warning);
    focus->setFocus();
}

std::optional<uint32_t> CEepromCtrl_Dlg::ReadNumber(QLineEdit* field)
{
    const std::optional<uint32_t> value = ReadIntField(field->text().toStdString());
    if (!value)
        Refuse(kIncorrectValue, field);
    return value;
}

void CEepromCtrl_Dlg::RunOperation(uint32_t operation)
{
    const std::optional<uint32_t> address = ReadNumber(ui_->address);
    if (!address)
        return;
    const std::optional<uint32_t> items = ReadNumber(ui_->dataItems);
    if (!items)
        return;
    if (*items > kMaxDataItems) {
        Refuse(kTooManyItems, ui_->dataItems);
        return;
    }

    EepromControlBlock& block = buffer_.block;
    block.size = sizeof(EepromControlBlock);
    block.operation = operation;
    block.address = *address;
    block.itemCount = *items;
    const JixResult result = JixEepromControl(addressWord_, &block);
    ShowValue(ui_->apiResult, ui_->apiResultLabel, QString::asprintf(" %s", ResultName(result)));
    if (result != RVAL_OK) {
        LOG("*** JixEepromControl() res:%d", static_cast<int>(result));
        return;
    }

    ui_->dataItems->setText(QString::asprintf("%d", static_cast<int>(block.itemCount)));
    ui_->address->setText(QString::asprintf("%d", static_cast<int>(block.address)));
    ShowValue(ui_->state, ui_->stateLabel, EepromStateText(block.state));
    if (block.itemCount > kBlockItems)
        LOG("*** JixEepromControl() reported %u items; the dump shows the block's %u", block.itemCount, kBlockItems);
    if (block.state != EEPROM_STATE_BUSY)
        ShowDump();
}

void CEepromCtrl_Dlg::ShowDump()
{
    const EepromControlBlock& block = buffer_.block;
    ui_->dump->setPlainText(EepromDumpText(block.data, std::min(block.itemCount, kBlockItems)));
}

void CEepromCtrl_Dlg::OnWrite()
{
    const QByteArray dump = ui_->dump->toPlainText().toLocal8Bit();
    if (dump.isEmpty() || dump.size() > kMaxDumpBytes) {
        Refuse(kWrongFormat, ui_->dump);
        return;
    }
    std::vector<uint16_t> items;
    int failingToken = 0;
    if (!ParseHexDumpLine(dump.toStdString(), items, failingToken)) {
        Refuse(QString::asprintf("Invalid token:%d. Must be 16-bit hex, like '0x1234' or 'ABCD'", failingToken)
                   .toStdString(),
               ui_->dump);
        return;
    }
    // A dump of separators alone, such as blanks and line ends, passes the length check but yields
    // no items. It is cleared without a message and nothing is sent.
    if (items.empty()) {
        ui_->dump->clear();
        return;
    }
    if (items.size() > kMaxWriteItems) {
        Refuse(QString::asprintf("Too much data! Max:%d 16-bit words allowed", static_cast<int>(kMaxWriteItems))
                   .toStdString(),
               ui_->dump);
        return;
    }
    const std::optional<uint32_t> count = ReadNumber(ui_->dataItems);
    if (!count)
        return;
    // The count may be smaller than the number of typed words but not larger: with 8 words, 1 to 8
    // are accepted.
    if (*count == 0 || *count > items.size()) {
        Refuse(kInvalidItemCount, ui_->dataItems);
        return;
    }

    EepromControlBlock& block = buffer_.block;
    block.itemCount = *count;
    // RunOperation reads this field again, so it has to hold the count just checked.
    ui_->dataItems->setText(QString::asprintf("%d", static_cast<int>(*count)));
    std::copy(items.begin(), items.end(), block.data);
    // With 8 words typed and a count of 4, all 8 are copied but the dump is redrawn with the first
    // 4, which is also the count RunOperation passes on.
    ShowDump();
    RunOperation(EEPROM_OP_WRITE);
}
