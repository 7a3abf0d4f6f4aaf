#include "shell/RichEditCtrlWithMenu.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "base/Prompts.h"
#include "shell/ControlIds.h"

RichEditCtrlWithMenu::RichEditCtrlWithMenu(QWidget* parent)
    : QPlainTextEdit(parent),
      clearLog_(new QAction(tr("Clear Log"), this)),
      saveLog_(new QAction(tr("Save Log..."), this))
{
    SetControlId(this, kControlId, tr("Log"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    document()->setMaximumBlockCount(maxLines_);

    clearLog_->setProperty(kControlIdProperty, kClearLogCommand);
    connect(clearLog_, &QAction::triggered, this, &RichEditCtrlWithMenu::ClearLog);
    connect(saveLog_, &QAction::triggered, this, [this] { SaveLog(); });
    addAction(clearLog_);
    addAction(saveLog_);
}

void RichEditCtrlWithMenu::AppendLine(const QString& text, bool error)
{
    if (batchDepth_ > 0) {
        if (batchCursor_.isNull())
            OpenBatchEdit();
        InsertLine(batchCursor_, text, error);
        return;
    }
    const int linesBefore = LineCount();
    const int scrollBefore = verticalScrollBar()->value();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    InsertLine(cursor, text, error);
    FollowAppend(cursor, linesBefore, scrollBefore);
}

void RichEditCtrlWithMenu::InsertLine(QTextCursor& cursor, const QString& text, bool error)
{
    // Only the colour is set; everything else keeps the window's format.
    QTextCharFormat format;
    format.setForeground(error ? QColor(255, 0, 0) : QColor(0, 0, 0));
    if (!empty_)
        cursor.insertBlock(QTextBlockFormat(), format);
    cursor.insertText(text, format);
    empty_ = false;
}

// The caret to the end, without the jump to it that setting the cursor
// does; then the scroll by the lines added.
void RichEditCtrlWithMenu::FollowAppend(const QTextCursor& end, int linesBefore, int scrollBefore)
{
    setTextCursor(end);
    verticalScrollBar()->setValue(scrollBefore + (LineCount() - linesBefore));
}

RichEditCtrlWithMenu::Batch::Batch(RichEditCtrlWithMenu& log) : log_(log) { log_.BeginBatch(); }

RichEditCtrlWithMenu::Batch::~Batch() { log_.EndBatch(); }

void RichEditCtrlWithMenu::BeginBatch() { ++batchDepth_; }

// The edit opens with the batch's first line, so a batch without lines
// leaves the caret and the view alone.
void RichEditCtrlWithMenu::OpenBatchEdit()
{
    batchLinesBefore_ = LineCount();
    batchScrollBefore_ = verticalScrollBar()->value();
    batchCursor_ = QTextCursor(document());
    batchCursor_.movePosition(QTextCursor::End);
    batchCursor_.beginEditBlock();
}

void RichEditCtrlWithMenu::EndBatch()
{
    if (--batchDepth_ > 0 || batchCursor_.isNull())
        return;
    batchCursor_.endEditBlock();
    FollowAppend(batchCursor_, batchLinesBefore_, batchScrollBefore_);
    batchCursor_ = QTextCursor();
}

void RichEditCtrlWithMenu::SetMaxLines(int lines)
{
    maxLines_ = std::max(1, lines);
    document()->setMaximumBlockCount(maxLines_);
}

int RichEditCtrlWithMenu::LineCount() const { return empty_ ? 0 : document()->blockCount(); }

void RichEditCtrlWithMenu::ClearLog()
{
    setPlainText(QString());
    empty_ = true;
}

bool RichEditCtrlWithMenu::SaveLog()
{
    const std::string path = ActivePrompts().SaveFile("Save Log", "Text files (*.txt);;All files (*)", "probix-log.txt");
    if (path.empty())
        return false;
    QSaveFile file(QString::fromStdString(path));
    QByteArray text = toPlainText().toUtf8();
    if (!empty_)
        text.append('\n');
    const bool saved = file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
    if (!saved) {
        const std::string message = "The log could not be saved to\n" + path + "\n" + file.errorString().toStdString();
        ActivePrompts().Message(message, "Error", Prompts::Icon::Error);
    }
    return saved;
}

void RichEditCtrlWithMenu::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.setObjectName("RichEditPopupMenu");
    menu.addAction(clearLog_);
    menu.addAction(saveLog_);
    menu.exec(event->globalPos());
}
