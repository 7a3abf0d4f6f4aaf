// The card status dialog (template 138, "Compact Flash Status"): one line
// per PCC from the card status record, sorted by text.
//
// A PCC's new line replaces its old one; lines of PCCs that a later record
// no longer counts stay. Modeless, owned by the Status page.
#pragma once

#include <memory>

#include <QDialog>

#include "engine/StatusRecords.h"

namespace Ui {
class CompactFlashStatusDlg;
}

class CompactFlashStatusDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 138;
    static constexpr int kMaxPccs = 255;

    explicit CompactFlashStatusDlg(QWidget* parent = nullptr);
    ~CompactFlashStatusDlg() override;

    void Update(const CardStatus& status);

    // The list's lines, top to bottom.
    QStringList Lines() const;

private:
    // Puts `line` in place of the line starting with `prefix` (in any case).
    void ReplaceLine(const QString& prefix, const QString& line);

    std::unique_ptr<Ui::CompactFlashStatusDlg> ui_;
};
