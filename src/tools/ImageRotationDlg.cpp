/*
 * Takes one rotate request from the form to the lane-1 print thread. A click reads the angle first
 * and then the four whole numbers; the first value that cannot be sent ends the click with a
 * warning and the focus on its field, so a half-valid form queues nothing.
 */
#include "tools/ImageRotationDlg.h"

#include <optional>

#include "base/LogBase.h"
#include "base/Prompts.h"
#include "job/lanes/PrintThreadArray.h"
#include "tools/CommandFields.h"
#include "ui_ImageRotationDlg.h"

ImageRotationDlg::ImageRotationDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::ImageRotationDlg>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    setObjectName("ImageRotationDlg");
    for (QLineEdit* edit : {ui_->angle, ui_->xAdjust, ui_->yAdjust, ui_->tileWidth, ui_->tileHeight})
        edit->setText("0");
    connect(ui_->sendRotate, &QPushButton::clicked, this, &ImageRotationDlg::OnSendRotate);
}

ImageRotationDlg::~ImageRotationDlg() = default;

void ImageRotationDlg::OnSendRotate()
{
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    if (thread == nullptr)
        return;

    const auto refuse = [](QLineEdit* field) {
        ActivePrompts().Message(CommandFields::kIncorrectValue, "Error", Prompts::Icon::Warning);
        field->setFocus();
        field->selectAll();
    };
    // Scaled only tests the fit here: 90 would need the word 900 000 000, while RotateImage is
    // given the unscaled 90.
    const double angle = CommandFields::Fraction(ui_->angle->text().toStdString());
    // An angle the engine word cannot carry would turn the image by another.
    if (!CommandFields::Scaled(angle, kAngleScale))
        return refuse(ui_->angle);
    uint32_t words[4] = {};
    QLineEdit* const fields[4] = {ui_->xAdjust, ui_->yAdjust, ui_->tileWidth, ui_->tileHeight};
    for (size_t i = 0; i < 4; ++i) {
        const std::optional<uint32_t> value = CommandFields::Integer(fields[i]->text().toStdString());
        if (!value)
            return refuse(fields[i]);
        words[i] = *value;
    }

    // Request() is tested first, so RotateImage is not called while another request is pending;
    // that case and a false from RotateImage end in the same log line, with no box.
    if (thread->Request() != 0 || !thread->RotateImage(angle, words[0], words[1], words[2], words[3]))
        LOG(kBusyFormat, "TPrintThread::RotateImage");
}
