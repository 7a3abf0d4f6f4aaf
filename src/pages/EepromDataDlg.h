// The head EEPROM data dialog (template 153, "Head EEPROM Data"): what the
// engine reports about the EEPROM of the head chosen on the Status page, a
// JSON text shown re-indented.
//
// The Status page hands it the engine's text every tick while it is
// visible; it redraws only when the text changed, so the user can scroll and
// select. Modeless, owned by the Status page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QDialog>

namespace Ui {
class CEepromDataDlg;
}

class CEepromDataDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 153;
    static constexpr char kNoData[] = "No Data";

    explicit CEepromDataDlg(QWidget* parent = nullptr);
    ~CEepromDataDlg() override;

    // text: the engine's text (empty: the head reports no data).
    void Update(std::string_view text);

    uint16_t LastHash() const { return lastHash_; }
    // What the dialog shows.
    QString Text() const;

private:
    void Show(const QString& text);

    std::unique_ptr<Ui::CEepromDataDlg> ui_;
    uint16_t lastHash_ = 0;
    // The engine text last shown; none before the first update. The hash
    // alone would take a first text that hashes to 0 for the one shown.
    std::optional<std::string> lastText_;
};
