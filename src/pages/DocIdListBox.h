// The list of completed document ids in the printer status dialog: newest
// first, the Delete key removes the selected entry.
//
// A press runs for days with one entry per printed document, so the list
// keeps the newest kMaxEntries and drops the oldest, as the log window does.
#pragma once

#include <QListWidget>

class CDocIdListBox : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kMaxEntries = 100000;

    explicit CDocIdListBox(QWidget* parent = nullptr);

    // Puts an entry at the top; the oldest goes once the list is full.
    void AddNewest(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
