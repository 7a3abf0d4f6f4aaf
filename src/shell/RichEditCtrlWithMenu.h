// The log window of the main dialog (control 1018).
//
// A read-only text view: one line per log line, red for error lines, holding
// at most a bounded number of lines (the oldest go first) so that a soak test
// running for days cannot exhaust memory. Its context menu "Clear Log"
// empties it; "Save Log..." writes what it shows to a text file; "Show Time
// Stamps" puts each line's time stamp back in front of it (remembered as the
// setting "ShowTimeStamps", off by default).
#pragma once

#include <QPlainTextEdit>
#include <QTextCursor>

class QAction;

class RichEditCtrlWithMenu : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kControlId = 1018;
    static constexpr int kClearLogCommand = 32771;
    static constexpr int kDefaultMaxLines = 100000;
    static constexpr char kShowTimeStampsValue[] = "ShowTimeStamps";

    explicit RichEditCtrlWithMenu(QWidget* parent = nullptr);

    // Appends one line as it is to be shown (no time stamp rule here), red
    // when `error`. The caret goes to the end and the view scrolls down by
    // the lines the append added, so a view at the bottom follows the log.
    // `stamp`: the line's time stamp, kept with it and shown in front of it
    // while time stamps are shown; may be empty.
    void AppendLine(const QString& text, bool error, const QString& stamp = {});

    // "Show Time Stamps": every line held, and the lines to come, with or
    // without their time stamps. Stored in the settings.
    bool TimeStampsShown() const { return showStamps_; }
    void ShowTimeStamps(bool show);

    // Groups the appends of its lifetime into one edit: the lines go in one
    // by one, the caret and the scroll follow once at the end. Laying out
    // the view once per group instead of once per line keeps a busy main
    // timer tick short.
    class Batch {
    public:
        explicit Batch(RichEditCtrlWithMenu& log);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        RichEditCtrlWithMenu& log_;
    };

    int MaxLines() const { return maxLines_; }
    void SetMaxLines(int lines);
    // Lines the window holds.
    int LineCount() const;

    // The context menu's commands; triggering them runs them.
    QAction* ClearLogAction() const { return clearLog_; }
    QAction* SaveLogAction() const { return saveLog_; }
    QAction* ShowTimeStampsAction() const { return showStampsAction_; }

    // "Clear Log".
    void ClearLog();
    // "Save Log...": asks for a file through the active Prompts and writes
    // the window's lines to it. False when cancelled or not written.
    bool SaveLog();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BeginBatch();
    void OpenBatchEdit();
    void EndBatch();
    void InsertLine(QTextCursor& cursor, const QString& text, bool error, const QString& stamp);
    void FollowAppend(const QTextCursor& end, int linesBefore, int scrollBefore);

    QAction* clearLog_;
    QAction* saveLog_;
    QAction* showStampsAction_;
    bool showStamps_ = false;
    int maxLines_ = kDefaultMaxLines;
    bool empty_ = true;  // no line since construction or the last clear
    int batchDepth_ = 0;
    QTextCursor batchCursor_;  // the batch's open edit; null before its first line
    int batchLinesBefore_ = 0;
    int batchScrollBefore_ = 0;
};
