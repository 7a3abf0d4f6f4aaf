// The log window of the main dialog (control 1018).
//
// A read-only text view: one line per log line, red for error lines, holding
// at most a bounded number of lines (the oldest go first) so that a soak test
// running for days cannot exhaust memory. Its context menu "Clear Log"
// empties it; "Save Log..." writes what it holds to a text file.
#pragma once

#include <QPlainTextEdit>

class QAction;

class RichEditCtrlWithMenu : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kControlId = 1018;
    static constexpr int kClearLogCommand = 32771;
    static constexpr int kDefaultMaxLines = 100000;

    explicit RichEditCtrlWithMenu(QWidget* parent = nullptr);

    // Appends one line as it is to be shown (no time stamp rule here), red
    // when `error`. The caret goes to the end and the view scrolls down by
    // the lines the append added, so a view at the bottom follows the log.
    void AppendLine(const QString& text, bool error);

    int MaxLines() const { return maxLines_; }
    void SetMaxLines(int lines);
    // Lines the window holds.
    int LineCount() const;

    // The context menu's commands; triggering them runs them.
    QAction* ClearLogAction() const { return clearLog_; }
    QAction* SaveLogAction() const { return saveLog_; }

    // "Clear Log".
    void ClearLog();
    // "Save Log...": asks for a file through the active Prompts and writes
    // the window's lines to it. False when cancelled or not written.
    bool SaveLog();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QAction* clearLog_;
    QAction* saveLog_;
    int maxLines_ = kDefaultMaxLines;
    bool empty_ = true;  // no line since construction or the last clear
};
