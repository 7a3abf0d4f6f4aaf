/*
 * A capped list: AddNewest inserts at row 0 and trims from the bottom, and the Delete key removes
 * the selected entry.
 */
#include "pages/DocIdListBox.h"

#include <QKeyEvent>

CDocIdListBox::CDocIdListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
}

void CDocIdListBox::AddNewest(const QString& text)
{
    insertItem(0, text);
    while (count() > kMaxEntries)
        delete takeItem(count() - 1);
}

void CDocIdListBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        const QList<QListWidgetItem*> selected = selectedItems();
        if (!selected.isEmpty())
            delete takeItem(row(selected.first()));
        // Delete ends here even with nothing selected; the base class handles the other keys.
        return;
    }
    QListWidget::keyPressEvent(event);
}
