/*
 * Shows the text passed to Update as indented JSON, or a placeholder when it is empty, and redraws
 * when the text differs from the one last drawn.
 */
#include "pages/EepromDataDlg.h"

#include <QPushButton>

#include "pages/EepromDlgText.h"
#include "ui_CEepromDataDlg.h"

CEepromDataDlg::CEepromDataDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::CEepromDataDlg>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    connect(ui_->close, &QPushButton::clicked, this, &QDialog::reject);
}

CEepromDataDlg::~CEepromDataDlg() = default;

QString CEepromDataDlg::Text() const { return ui_->text->toPlainText(); }

void CEepromDataDlg::Show(const QString& text) { ui_->text->setPlainText(text); }

void CEepromDataDlg::Update(std::string_view text)
{
    if (text.empty()) {
        // An unset lastText_ fails this test, so a first empty text still draws the placeholder.
        if (lastText_ && lastText_->empty())
            return;
        Show(QString::fromLatin1(kNoData));
        lastHash_ = EepromTextHash(kNoData);
        lastText_ = std::string();
        return;
    }
    const uint16_t hash = EepromTextHash(text);
    // The hash is a quick first test; two texts can share one, so the full comparison decides.
    if (hash == lastHash_ && lastText_ && *lastText_ == text)
        return;
    Show(EepromJsonText(text));
    lastHash_ = hash;
    lastText_ = std::string(text);
}
