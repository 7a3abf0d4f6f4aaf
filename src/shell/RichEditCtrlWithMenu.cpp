#include "shell/RichEditCtrlWithMenu.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "base/AppSettings.h"
#include "base/OutputFile.h"
#include "base/Prompts.h"
#include "shell/ControlIds.h"

namespace {

// A line's time stamp rides with its block, so the stamps can be shown and
// hidden again for the lines already in the window.
class StampData final : public QTextBlockUserData {
public:
    explicit StampData(QString stamp) : stamp(std::move(stamp)) {}
    const QString stamp;
};

// The cast relies on StampData being the one kind of user data set on this document. The pointer
// leads into the block's own data, so it must not outlive that.
const QString* BlockStamp(const QTextBlock& block)
{
    const auto* data = static_cast<const StampData*>(block.userData());
    return data != nullptr && !data->stamp.isEmpty() ? &data->stamp : nullptr;
}

}  // namespace

RichEditCtrlWithMenu::RichEditCtrlWithMenu(QWidget* parent)
    : QPlainTextEdit(parent),
      clearLog_(new QAction(tr("Clear Log"), this)),
      saveLog_(new QAction(tr("Save Log..."), this)),
      showStampsAction_(new QAction(tr("Show Time Stamps"), this)),
      showStamps_(AppSettings::ReadDword(kShowTimeStampsValue).value_or(0) != 0)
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
    showStampsAction_->setCheckable(true);
    // Set before toggled is connected, so restoring the stored choice does not run ShowTimeStamps.
    showStampsAction_->setChecked(showStamps_);
    connect(showStampsAction_, &QAction::toggled, this, &RichEditCtrlWithMenu::ShowTimeStamps);
    addAction(clearLog_);
    addAction(saveLog_);
    addAction(showStampsAction_);
}

void RichEditCtrlWithMenu::AppendLine(const QString& text, bool error, const QString& stamp)
{
    if (batchDepth_ > 0) {
        if (batchCursor_.isNull())
            OpenBatchEdit();
        InsertLine(batchCursor_, text, error, stamp);
        return;
    }
    const int linesBefore = LineCount();
    const int scrollBefore = verticalScrollBar()->value();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    InsertLine(cursor, text, error, stamp);
    FollowAppend(cursor, linesBefore, scrollBefore);
}

void RichEditCtrlWithMenu::InsertLine(QTextCursor& cursor, const QString& text, bool error, const QString& stamp)
{
    // Only the colour is set; everything else keeps the window's format.
    QTextCharFormat format;
    format.setForeground(error ? QColor(255, 0, 0) : QColor(0, 0, 0));
    // The document's first block is already there and takes the first line; opening another would
    // leave a blank line on top.
    if (!empty_)
        cursor.insertBlock(QTextBlockFormat(), format);
    cursor.block().setUserData(stamp.isEmpty() ? nullptr : new StampData(stamp));
    cursor.insertText(showStamps_ && !stamp.isEmpty() ? stamp + QLatin1Char(' ') + text : text, format);
    empty_ = false;
}

// Puts the stamps in front of the lines held, or takes them away, in the
// colour of each line; the lines to come follow the same choice.
void RichEditCtrlWithMenu::ShowTimeStamps(bool show)
{
    if (showStampsAction_->isChecked() != show)
        showStampsAction_->setChecked(show);  // comes back here through toggled
    // After a nested call through setChecked, showStamps_ already equals `show`, so the outer call
    // stops here and no stamp is inserted twice.
    if (show == showStamps_)
        return;
    showStamps_ = show;
    AppSettings::WriteDword(kShowTimeStampsValue, show ? 1 : 0);
    if (empty_)
        return;
    const int scroll = verticalScrollBar()->value();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QString* stamp = BlockStamp(block);
        if (stamp == nullptr)
            continue;
        cursor.setPosition(block.position());
        if (show) {
            cursor.insertText(*stamp + QLatin1Char(' '), block.begin().fragment().charFormat());
        } else {
            // Takes the stamp and the space InsertLine put after it: for a stamp of 8 characters,
            // 9 from the block's start.
            cursor.setPosition(block.position() + static_cast<int>(stamp->size()) + 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
    }
    cursor.endEditBlock();
    verticalScrollBar()->setValue(scroll);
}

// The caret to the end, without the jump to it that setting the cursor
// does; then the scroll by the lines added.
void RichEditCtrlWithMenu::FollowAppend(const QTextCursor& end, int linesBefore, int scrollBefore)
{
    setTextCursor(end);
    // The change in lines held allows for the maximum: below it, 3 new lines move a scroll of 40
    // to 43; at it, the oldest 3 drop out, the difference is 0 and the same value already shows
    // text 3 lines further on.
    verticalScrollBar()->setValue(scrollBefore + (LineCount() - linesBefore));
}

RichEditCtrlWithMenu::Batch::Batch(RichEditCtrlWithMenu& log) : log_(log) { log_.BeginBatch(); }

RichEditCtrlWithMenu::Batch::~Batch() { log_.EndBatch(); }

// Nested batches only raise the depth and share one edit, which the outermost EndBatch closes.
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
    // A null cursor makes the next batch's first line open a new edit.
    batchCursor_ = QTextCursor();
}

void RichEditCtrlWithMenu::SetMaxLines(int lines)
{
    // QTextDocument takes a maximum of 0 as no limit, so anything below 1 becomes 1.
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
    QByteArray text = toPlainText().toUtf8();
    if (!empty_)
        text.append('\n');
    // Written whole or not at all: a full disk is an error, and the file
    // that was there stays.
    std::string error;
    const bool saved = WriteWholeFile(path, std::string_view(text.constData(), static_cast<size_t>(text.size())), error);
    if (!saved)
        ActivePrompts().Message("The log could not be saved to\n" + path + "\n" + error, "Error", Prompts::Icon::Error);
    return saved;
}

void RichEditCtrlWithMenu::contextMenuEvent(QContextMenuEvent* event)
{
    // The actions belong to the widget, so they outlive this menu, which goes when the call ends.
    QMenu menu(this);
    menu.setObjectName("RichEditPopupMenu");
    menu.addAction(clearLog_);
    menu.addAction(saveLog_);
    menu.addSeparator();
    menu.addAction(showStampsAction_);
    menu.exec(event->globalPos());
}
