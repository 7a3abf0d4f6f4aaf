/*
 * Keeps a sorted list of card status lines: Update builds a line for each counted PCC, and
 * ReplaceLine swaps it for the line with the same prefix.
 */
#include "pages/CompactFlashStatusDlg.h"

#include <algorithm>

#include "pages/StatusDlgText.h"
#include "ui_CompactFlashStatusDlg.h"

CompactFlashStatusDlg::CompactFlashStatusDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CompactFlashStatusDlg>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    ui_->cards->setSortingEnabled(true);
}

// Defined here because unique_ptr needs the complete Ui class to delete it, and the header only
// declares that class.
CompactFlashStatusDlg::~CompactFlashStatusDlg() = default;

void CompactFlashStatusDlg::Update(const CardStatus& status)
{
    // The record holds card words for at most 255 PCCs whatever its count says.
    const int count = std::clamp<int32_t>(status.count, 0, kMaxPccs);
    for (int pcc = 1; pcc <= count; ++pcc)
        ReplaceLine(CardLinePrefix(pcc), CardLine(pcc, status.cardWords[pcc - 1], status.queued));
}

void CompactFlashStatusDlg::ReplaceLine(const QString& prefix, const QString& line)
{
    QListWidget* cards = ui_->cards;
    for (int row = 0; row < cards->count(); ++row) {
        const QString old = cards->item(row)->text();
        if (!old.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        // An unchanged line stays, and with it the user's selection.
        if (old == line)
            return;
        // takeItem hands over ownership, so the item is deleted here. The loop ends at once
        // because the removal shifts the rows; sorting then places the added line.
        delete cards->takeItem(row);
        break;
    }
    cards->addItem(line);
}

QStringList CompactFlashStatusDlg::Lines() const
{
    QStringList lines;
    for (int row = 0; row < ui_->cards->count(); ++row)
        lines << ui_->cards->item(row)->text();
    return lines;
}
