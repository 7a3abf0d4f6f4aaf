#include "tools/NozzleCompensationDlg.h"

#include <QRegularExpressionValidator>
#include <QStringEncoder>

#include "base/Prompts.h"
#include "job/lanes/PrintThreadArray.h"
#include "tools/CommandFields.h"
#include "ui_NozzleCompensationDlg.h"

NozzleCompensationDlg::NozzleCompensationDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::NozzleCompensationDlg>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    setObjectName("NozzleCompensationDlg");
    ui_->plane->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), ui_->plane));
    ui_->plane->setText("1");
    ui_->enable->setChecked(true);
    ui_->sampleVertical->setText("1");
    ui_->sampleHorizontal->setText("0");
    ui_->densityOffset->setText("0");
    ui_->densityGain->setText("1");
    ui_->altDensityOffset->setText("0");
    ui_->altDensityGain->setText("1");
    ui_->interplaneMode->setText("0");
    ui_->interplaneThreshold->setText("1");
    ui_->maxGreyLevel->setText("0");
    ui_->maxGreyDelta->setText("0");
    connect(ui_->send, &QPushButton::clicked, this, &NozzleCompensationDlg::OnSend);
}

NozzleCompensationDlg::~NozzleCompensationDlg() = default;

// The shared end of a failed read: after the box the field has the focus with its text selected,
// so typing replaces the bad value.
void NozzleCompensationDlg::Refuse(QLineEdit* field, const char* text)
{
    ActivePrompts().Message(text, "Error", Prompts::Icon::Warning);
    field->setFocus();
    field->selectAll();
}

std::optional<CommandBuffer::NozzleComp> NozzleCompensationDlg::ReadValues()
{
    CommandBuffer::NozzleComp v;
    // Writes the output only on success. When it returns false the box has already been shown, so
    // the caller has only to give up.
    const auto integer = [&](QLineEdit* field, uint32_t& out) {
        const std::optional<uint32_t> value = CommandFields::Integer(field->text().toStdString());
        if (!value) {
            Refuse(field, CommandFields::kIncorrectValue);
            return false;
        }
        out = *value;
        return true;
    };
    // The fractions go as their x100 engine words: one that does not fit
    // would reach the engine as another value.
    const auto fraction = [&](QLineEdit* field, double& out) {
        // Fraction reports no failure of its own, so the fit of the scaled word is the one test
        // made here: 1.5 fits as 150, and the value kept is still 1.5.
        const double value = CommandFields::Fraction(field->text().toStdString());
        if (!CommandFields::Scaled(value, kValueScale)) {
            Refuse(field, CommandFields::kIncorrectValue);
            return false;
        }
        out = value;
        return true;
    };
    // The plane is read and range-checked before the other fields. The digit validator lets 0 and
    // 33 through; the check below refuses both, so plane 1 to 32 gives a string index of 0 to 31.
    if (!integer(ui_->plane, v.plane))
        return std::nullopt;
    // The plane picks the disabled nozzles string too: plane - 1 must be
    // one of the engine's 32 planes.
    if (v.plane < 1 || v.plane > kMaxPlane) {
        Refuse(ui_->plane, CommandFields::kIncorrectValue);
        return std::nullopt;
    }
    v.enable = ui_->enable->isChecked() ? 1 : 0;
    uint32_t interplaneMode = 0;
    // The chain stops at the first field that fails, so later fields are not read and no second
    // box opens.
    if (!integer(ui_->sampleVertical, v.sampleExtentVertical) ||
        !integer(ui_->sampleHorizontal, v.sampleExtentHorizontal) || !fraction(ui_->densityOffset, v.densityOffset) ||
        !fraction(ui_->densityGain, v.densityGain) || !fraction(ui_->altDensityOffset, v.altDensityOffset) ||
        !fraction(ui_->altDensityGain, v.altDensityGain) || !integer(ui_->interplaneMode, interplaneMode) ||
        !fraction(ui_->interplaneThreshold, v.interplaneThreshold) || !integer(ui_->maxGreyLevel, v.maxGreyLevel) ||
        !integer(ui_->maxGreyDelta, v.maxGreyDelta))
        return std::nullopt;
    // Stored only after the number fields have passed, so a refused number keeps the earlier mode.
    // A disabled nozzles text refused afterwards does not undo it.
    interplaneMode_ = interplaneMode;
    return v;
}

std::optional<std::string> NozzleCompensationDlg::ReadDisabledNozzles()
{
    // The engine's syntax: the text goes whole, as typed, in the local
    // 8-bit encoding.
    QStringEncoder encoder(QStringConverter::System);
    const QByteArray bytes = encoder.encode(ui_->disabledNozzles->text());
    if (encoder.hasError() || bytes.contains('\0')) {
        Refuse(ui_->disabledNozzles, kTextNotRepresentable);
        return std::nullopt;
    }
    // The limit counts encoded bytes, not typed characters: 2000 characters of 3 bytes each make
    // 6000 bytes and are refused.
    if (static_cast<size_t>(bytes.size()) > kMaxTextBytes) {
        Refuse(ui_->disabledNozzles, kTextTooLong);
        return std::nullopt;
    }
    return bytes.toStdString();
}

void NozzleCompensationDlg::Propose(int plane, const QString& disabledNozzles)
{
    ui_->plane->setText(QString::number(plane));
    ui_->disabledNozzles->setText(disabledNozzles);
}

void NozzleCompensationDlg::OnSend()
{
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    if (thread == nullptr)
        return;
    // Both reads finish before the send, so a bad text also holds back the plane's numbers.
    const std::optional<CommandBuffer::NozzleComp> values = ReadValues();
    if (!values)
        return;
    const std::optional<std::string> text = ReadDisabledNozzles();
    if (!text)
        return;
    // The result is the engine's to report; a full lane or a failed text is
    // logged by the send.
    thread->SendNozzleComp(*values, *text);
}
