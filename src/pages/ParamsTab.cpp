/*
 * Reads numbers and text from edit fields, checks them and passes them to the engine library,
 * showing what comes back. A handler reads its fields in turn through the Read methods; the first
 * bad one is reported there, takes the focus and ends the handler before the library is called.
 * String handlers share the last fetched text, so that setting a string can start from the bytes
 * that were read. Product detect commands are built as word arrays and go through one sending
 * method.
 */
#include "pages/ParamsTab.h"

#include <array>

#include <QKeyEvent>
#include <QTextDocument>

#include "base/FieldText.h"
#include "base/LogBase.h"
#include "base/Prompts.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "ui_ParamsTab.h"

namespace {

// The product detect queue belongs to PCC 1.
constexpr uint32_t kPcc1Address = 0x1000000;
// Room for the longest string a pool holds and its terminating NUL.
constexpr uint32_t kMaxStringBytes = JIX_STRING_SIZE - 1;

std::string FieldText(const QLineEdit* field) { return field->text().toStdString(); }

// Powers of ten up to 1000 plus 0, which an empty field yields; 50 or 10000 is refused.
bool AllowedDivisor(uint32_t divisor)
{
    return divisor == 0 || divisor == 1 || divisor == 10 || divisor == 100 || divisor == 1000;
}

}  // namespace

ParamsTab::ParamsTab(CShellService& shell, QWidget* parent)
    : CProbixPage(shell, parent), ui_(std::make_unique<Ui::ParamsTab>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    setObjectName("ParamsTab");

    connect(ui_->getParamEx, &QPushButton::clicked, this, &ParamsTab::OnGetParamEx);
    connect(ui_->setParamEx, &QPushButton::clicked, this, &ParamsTab::OnSetParamEx);
    connect(ui_->reloadParamEx, &QPushButton::clicked, this, &ParamsTab::OnReloadParamEx);
    connect(ui_->setParam, &QPushButton::clicked, this, &ParamsTab::OnSetParam);
    connect(ui_->getStringEx, &QPushButton::clicked, this, &ParamsTab::OnGetStringEx);
    connect(ui_->setStringEx, &QPushButton::clicked, this, &ParamsTab::OnSetStringEx);
    connect(ui_->pdStart, &QPushButton::clicked, this, &ParamsTab::OnStartProductDetect);
    connect(ui_->pdStop, &QPushButton::clicked, this, &ParamsTab::OnStopProductDetect);
}

ParamsTab::~ParamsTab() = default;

// Enter and Escape would reach the main window as its default button and its
// close.
void ParamsTab::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        // Accepting the event stops Qt from offering it to the parent widgets, which is how it
        // would reach the main window.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ParamsTab::Refuse(QWidget* field, const std::string& text)
{
    ActivePrompts().Message(text, "Error", Prompts::Icon::Warning);
    field->setFocus();
}

// An empty result means the user has already been told, so callers just return and must not report
// it again.
std::optional<uint32_t> ParamsTab::ReadNumber(QLineEdit* field)
{
    const auto value = ReadIntField(FieldText(field));
    if (!value)
        Refuse(field, kIncorrectValue);
    return value;
}

std::optional<uint32_t> ParamsTab::ReadHexNumber(QLineEdit* field)
{
    const auto value = ReadHexField(FieldText(field));
    if (!value)
        Refuse(field, kIncorrectValue);
    return value;
}

// There are two ways to be refused, each with its own text: a field that is not a number, and a
// number outside the permitted set. Entering 50 passes the first check and fails the second.
std::optional<uint32_t> ParamsTab::ReadDivisor()
{
    // Tested before ReadNumber so that a blank field counts as 0 and brings up no message.
    if (ui_->paramExDiv->text().isEmpty())
        return 0u;
    const auto divisor = ReadNumber(ui_->paramExDiv);
    if (!divisor)
        return std::nullopt;
    if (!AllowedDivisor(*divisor)) {
        Refuse(ui_->paramExDiv, kDivisorValues);
        return std::nullopt;
    }
    return divisor;
}

void ParamsTab::OnSetParamEx()
{
    // An address without a single digit is no request at all.
    const auto address = ui_->address->Address();
    if (!address)
        return;
    const auto id = ReadNumber(ui_->paramExId);
    if (!id)
        return;
    const auto value = ReadNumber(ui_->paramExVal);
    if (!value)
        return;
    const auto divisor = ReadDivisor();
    if (!divisor)
        return;
    // The divisor takes the upper 32 bits and the value the lower 32. It is widened first because
    // shifting a 32-bit number by 32 is undefined. Value 250 with divisor 100 gives
    // 0x00000064000000FA; a negative value stays in the lower half because it is held unsigned.
    const uint64_t word = uint64_t(*divisor) << 32 | *value;
    const JixResult r = JixSetParamEx(*address, *id, word);
    if (r != RVAL_OK)
        LOG("*** JixSetParamEx() res:%d", r);
}

// The value and divisor fields are outputs here and are not checked beforehand. If the call fails
// they keep their earlier text.
void ParamsTab::OnGetParamEx()
{
    const auto address = ui_->address->Address();
    if (!address)
        return;
    const auto id = ReadNumber(ui_->paramExId);
    if (!id)
        return;
    uint64_t word = 0;
    const JixResult r = JixGetParamEx(*address, *id, &word);
    if (r != RVAL_OK) {
        LOG("*** JixGetParamEx() res:%d", r);
        return;
    }
    // The narrowing cast keeps the lower 32 bits, undoing the packing in OnSetParamEx.
    const auto value = static_cast<uint32_t>(word);
    const auto divisor = static_cast<uint32_t>(word >> 32);
    // Shown as signed, so 0xFFFFFFFB appears as -5.
    ui_->paramExVal->setText(QString::number(static_cast<int32_t>(value)));
    // A divisor of 0 or 1 means the value stands as it is.
    ui_->paramExDiv->setText(divisor > 1 ? QString::number(static_cast<int32_t>(divisor)) : QString());
}

// Works from the parameter id alone; the address, value and divisor fields play no part.
void ParamsTab::OnReloadParamEx()
{
    const auto id = ReadNumber(ui_->paramExId);
    if (!id)
        return;
    const JixResult r = JixReloadParamEx(*id, 0);
    if (r != RVAL_OK)
        LOG("*** JixReloadParamEx() res:%d", r);
}

// The two fields use different number readers: 10 typed as the id means 16, while 10 typed as the
// value means ten.
void ParamsTab::OnSetParam()
{
    const auto id = ReadHexNumber(ui_->setParamId);
    if (!id)
        return;
    const auto value = ReadNumber(ui_->setParamVal);
    if (!value)
        return;
    const JixResult r = JixSetParam(*id, *value);
    if (r != RVAL_OK)
        LOG("*** JixSetParam() res:%d", r);
}

// A failed call returns before anything is replaced, so the text on the page and fetched_ still
// belong together.
void ParamsTab::OnGetStringEx()
{
    const auto pool = ReadNumber(ui_->stringPool);
    if (!pool)
        return;
    const auto index = ReadNumber(ui_->stringIndex);
    if (!index)
        return;
    std::array<char, JIX_STRING_SIZE> buffer{};
    const JixResult r = JixGetStringEx(*pool, *index, buffer.data(), JIX_STRING_SIZE, 0);
    if (r != RVAL_OK) {
        LOG("*** JixGetStringEx() res:%d", r);
        return;
    }
    // The library may fill the buffer to its end.
    buffer.back() = '\0';
    // The QByteArray copies up to the first NUL, so nothing refers to the local buffer afterwards.
    fetched_ = StringPoolText(QByteArray(buffer.data()));
    ui_->string->setPlainText(fetched_.Shown());
    // Must follow setPlainText: it records the text as the document holds it, in the same
    // toRawText form that OnSetStringEx later passes to BytesFor. The document keeps line breaks
    // as its own separator characters, so the string handed in would not compare equal.
    fetched_.SetShownRaw(ui_->string->document()->toRawText());
    if (!fetched_.Valid())
        LOG("*** StringPool %u index %u is not valid UTF-8: shown with replacement characters, it cannot be "
            "set back unchanged",
            *pool, *index);
}

void ParamsTab::OnSetStringEx()
{
    const auto pool = ReadNumber(ui_->stringPool);
    if (!pool)
        return;
    const auto index = ReadNumber(ui_->stringIndex);
    if (!index)
        return;
    const QByteArray text = fetched_.BytesFor(ui_->string->document()->toRawText());
    // The limit counts bytes, not characters, so a text with accented letters can reach it with
    // fewer characters than a plain one.
    if (text.size() > qsizetype(kMaxStringBytes)) {
        // Cutting the text would set a string the user never saw.
        Refuse(ui_->string, "The string is " + std::to_string(text.size()) +
                                " bytes long.\nA string can hold at most " + std::to_string(kMaxStringBytes) +
                                " bytes");
        return;
    }
    // No length is passed: the library gets a NUL-terminated pointer into text, which lives until
    // the call returns.
    const JixResult r = JixSetStringEx(*pool, *index, text.constData(), 0);
    if (r != RVAL_OK)
        LOG("*** JixSetStringEx() res:%d", r);
}

// The count is in 32-bit words, not bytes, and must match the array the caller built.
void ParamsTab::SendProductDetect(const uint32_t* words, uint32_t count)
{
    const JixResult r = JixSendMessage(words, count);
    if (r != RVAL_OK)
        LOG("*** JixSendMessage() res:%d", r);
}

void ParamsTab::OnStartProductDetect()
{
    const auto count = ReadNumber(ui_->pdCount);
    if (!count)
        return;
    const auto interval = ReadNumber(ui_->pdInterval);
    if (!interval)
        return;
    // The trigger is combined with the start flag in one word: 1 | 8 = 9 for external, 1 | 2 = 3
    // for internal.
    const uint32_t trigger = ui_->externalTrigger->isChecked() ? kPdExternalTrigger : kPdInternalTrigger;
    const uint32_t words[] = {kProductDetectMessage, kPcc1Address, kPdStart | trigger, *count, *interval};
    SendProductDetect(words, 5);
}

// Reads no fields, so a stop can be sent even while the count or interval field holds text that
// would be refused. It needs three words, where a start carries count and interval as well and has
// five.
void ParamsTab::OnStopProductDetect()
{
    const uint32_t words[] = {kProductDetectMessage, kPcc1Address, kPdStop};
    SendProductDetect(words, 3);
}
