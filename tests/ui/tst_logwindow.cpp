// The log window: which part of a line is shown, colours, the caret and
// scrolling, "Clear Log", "Save Log..." and the bound on its lines.
#include <memory>

#include <QAction>
#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include "UiTestSupport.h"
#include "shell/ControlIds.h"
#include "shell/LogStamp.h"
#include "shell/ProbixDlg.h"
#include "shell/RichEditCtrlWithMenu.h"

namespace {

// LogLineColor results are compared with these exact colours: pure red for a line whose shown text
// holds three asterisks in a row, black for the rest.
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

// Members are built in the order they are declared and destroyed in reverse, so the settings and
// the engine exist before the dialog's constructor runs and go only after its destructor. log is a
// plain pointer into the dialog, so it must stay below dialog and is never deleted here.
struct Fixture {
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog{ProbixPages()};
    RichEditCtrlWithMenu* log;

    Fixture() : log(dialog.LogWindow()) { dialog.StopMainTimer(); }
};

}  // namespace

class LogWindowTest : public QObject {
    Q_OBJECT
private slots:
    void stampIsDropped_data();
    void stampIsDropped();
    void errorLinesAreRed_data();
    void errorLinesAreRed();
    void nullTextIsIgnored();
    void caretAndScrollFollowAppends();
    void batchedAppendsFollowOnce();
    void clearLogEmptiesWindow();
    void saveLogWritesLines();
    void saveLogCancelledOrFailing();
    void oldestLinesGoAtTheBound();
    void timeStampsShownAndSaved();
    void stampsTakeOneForm_data();
    void stampsTakeOneForm();
};

void LogWindowTest::stampIsDropped_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");
    // Text up to and including the second blank counts as the stamp, whatever it contains. Here
    // the blanks follow the date and the time, leaving "Connected to engine".
    QTest::newRow("time stamp") << "07-03-2021 14:05:09.042 Connected to engine" << "Connected to engine";
    // With fewer than two blanks nothing is cut and the line is shown whole.
    QTest::newRow("no blank") << "Connected" << "Connected";
    QTest::newRow("one blank") << "Engine ready" << "Engine ready";
    // Adjacent blanks count separately: both are used up after "a", so "b c" remains and its own
    // blank is kept.
    QTest::newRow("two blanks side by side") << "a  b c" << "b c";
    QTest::newRow("ends at the second blank") << "a b " << "";
    QTest::newRow("more blanks") << "w x y z" << "y z";
    // A blank in first position counts too, so the second one is that after "a" and only "b" is
    // left.
    QTest::newRow("leading blank") << " a b" << "b";
}

void LogWindowTest::stampIsDropped()
{
    // The names given to QFETCH must match the column names in the _data slot, and so must the
    // types.
    QFETCH(QString, line);
    QFETCH(QString, shown);
    Fixture f;
    f.dialog.AppendLogLine(line.toUtf8().constData());
    // The second line proves that a line cut down to nothing still takes a row of its own: the "a
    // b " case must give an empty string followed by "next".
    f.dialog.AppendLogLine("07-03-2021 14:05:09.043 next");
    QCOMPARE(LogLines(f.log), (QStringList{shown, "next"}));
}

void LogWindowTest::errorLinesAreRed_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QColor>("color");
    QTest::newRow("at the start") << "07-03-2021 14:05:09.042 *** JixSetParamEx() res:4" << kRed;
    QTest::newRow("in the middle") << "07-03-2021 14:05:09.042 Send Fdoc *** failed" << kRed;
    QTest::newRow("at the end") << "07-03-2021 14:05:09.042 failed***" << kRed;
    QTest::newRow("plain") << "07-03-2021 14:05:09.042 Connected" << kBlack;
    QTest::newRow("two asterisks") << "07-03-2021 14:05:09.042 ** almost" << kBlack;
    // The colour depends on the text that is left after the cut. "***x y " is dropped as the
    // stamp, so "shown" stays black.
    QTest::newRow("only in the stamp") << "***x y shown" << kBlack;
}

void LogWindowTest::errorLinesAreRed()
{
    QFETCH(QString, line);
    QFETCH(QColor, color);
    Fixture f;
    // Colours do not leak from one line to the next.
    f.dialog.AppendLogLine("07-03-2021 14:05:09.041 *** before");
    f.dialog.AppendLogLine(line.toUtf8().constData());
    f.dialog.AppendLogLine("07-03-2021 14:05:09.043 after");
    QCOMPARE(LogLineColor(f.log, 0), kRed);
    QCOMPARE(LogLineColor(f.log, 1), color);
    QCOMPARE(LogLineColor(f.log, 2), kBlack);
}

void LogWindowTest::nullTextIsIgnored()
{
    Fixture f;
    f.dialog.AppendLogLine(nullptr);
    // A null pointer adds no line at all, not even an empty one.
    QCOMPARE(f.log->LineCount(), 0);
}

void LogWindowTest::caretAndScrollFollowAppends()
{
    Fixture f;
    f.dialog.show();
    // The scroll range depends on the laid-out viewport height, so the window has to be on screen
    // before the scroll bar is read.
    QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
    QScrollBar* scroll = f.log->verticalScrollBar();
    for (int i = 0; i < 300; ++i)
        f.dialog.AppendLogLine(QString("a b line %1").arg(i).toUtf8().constData());
    // Without this check the next comparison could pass as 0 == 0 with nothing to scroll.
    QVERIFY(scroll->maximum() > 0);
    QCOMPARE(scroll->value(), scroll->maximum());
    // characterCount() includes the final paragraph separator, so one less is the last position a
    // caret can take.
    QCOMPARE(f.log->textCursor().position(), f.log->document()->characterCount() - 1);

    // Scrolled back: each append moves the view down by the lines it added.
    scroll->setValue(10);
    for (int i = 0; i < 5; ++i)
        f.dialog.AppendLogLine("a b more");
    QCOMPARE(scroll->value(), 15);
    QCOMPARE(f.log->textCursor().position(), f.log->document()->characterCount() - 1);
}

void LogWindowTest::batchedAppendsFollowOnce()
{
    Fixture f;
    f.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
    QScrollBar* scroll = f.log->verticalScrollBar();
    for (int i = 0; i < 100; ++i)
        f.dialog.AppendLogLine("a b filler");

    // A batch without lines leaves the selection and the view alone.
    QTextCursor selection(f.log->document());
    // Each "filler" line takes seven positions with its separator. Positions 3 to 8 thus cover
    // "ler", the separator at 6 and the "f" of the second line, so the selection spans two lines.
    selection.setPosition(3);
    selection.setPosition(8, QTextCursor::KeepAnchor);
    f.log->setTextCursor(selection);
    scroll->setValue(20);
    { const RichEditCtrlWithMenu::Batch batch(*f.log); }
    QCOMPARE(f.log->textCursor().selectedText(), QString("ler") + QChar(QChar::ParagraphSeparator) + "f");
    QCOMPARE(scroll->value(), 20);

    {
        const RichEditCtrlWithMenu::Batch batch(*f.log);
        f.dialog.AppendLogLine("a b *** one");
        f.dialog.AppendLogLine("a b two");
        {
            const RichEditCtrlWithMenu::Batch inner(*f.log);
            f.dialog.AppendLogLine("a b three");
        }
        // Closing the inner batch must not move the view; that waits until the outermost batch
        // ends.
        QCOMPARE(scroll->value(), 20);
    }
    QCOMPARE(LogLines(f.log).mid(100), (QStringList{"*** one", "two", "three"}));
    QCOMPARE(LogLineColor(f.log, 100), kRed);
    QCOMPARE(LogLineColor(f.log, 101), kBlack);
    // The three lines are applied together when the outer batch closes, moving the view from 20 to
    // 23.
    QCOMPARE(scroll->value(), 23);
    QCOMPARE(f.log->textCursor().position(), f.log->document()->characterCount() - 1);

    // The bound holds for a batch too.
    f.log->SetMaxLines(50);
    {
        const RichEditCtrlWithMenu::Batch batch(*f.log);
        for (int i = 0; i < 60; ++i)
            f.dialog.AppendLogLine(QString("a b line %1").arg(i).toUtf8().constData());
    }
    QCOMPARE(f.log->LineCount(), 50);
    QCOMPARE(LogLines(f.log).first(), QString("line 10"));
}

void LogWindowTest::clearLogEmptiesWindow()
{
    Fixture f;
    QAction* clear = f.log->ClearLogAction();
    QCOMPARE(clear->text(), QString("Clear Log"));
    // The action carries its command number as a property, so it can be found by id as well as by
    // its text.
    QCOMPARE(clear->property(kControlIdProperty).toInt(), RichEditCtrlWithMenu::kClearLogCommand);
    QVERIFY(f.log->actions().contains(clear));
    QVERIFY(f.log->actions().contains(f.log->SaveLogAction()));

    for (const char* line : {"a b one", "a b *** two", "a b three"})
        f.dialog.AppendLogLine(line);
    clear->trigger();
    // An empty QTextDocument still has one block, so LineCount() must report 0 here rather than
    // the block count.
    QCOMPARE(f.log->LineCount(), 0);
    QCOMPARE(f.log->toPlainText(), QString());

    f.dialog.AppendLogLine("a b after");
    QCOMPARE(LogLines(f.log), QStringList{"after"});
    // The cleared text held a red line; its colour must not carry over to the first line added
    // afterwards.
    QCOMPARE(LogLineColor(f.log, 0), kBlack);
}

void LogWindowTest::saveLogWritesLines()
{
    Fixture f;
    ScopedPrompts prompts;
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    // The queued path answers the save prompt raised by the action below, so it has to be pushed
    // before the trigger.
    prompts->files.push_back(path.toStdString());
    for (const char* line : {"a b first", "a b *** second", "a b third"})
        f.dialog.AppendLogLine(line);

    f.log->SaveLogAction()->trigger();
    QCOMPARE(prompts->asked.size(), size_t(1));
    QCOMPARE(prompts->asked[0].kind, std::string("save"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds the lines as shown, without stamps, and a newline follows the last one too.
    // It is opened without the Text flag, so a carriage return would make this fail.
    QCOMPARE(QString::fromUtf8(file.readAll()), QString("first\n*** second\nthird\n"));
}

void LogWindowTest::saveLogCancelledOrFailing()
{
    Fixture f;
    ScopedPrompts prompts;
    f.dialog.AppendLogLine("a b line");

    prompts->files.push_back("");  // cancelled
    QVERIFY(!f.log->SaveLog());
    QCOMPARE(prompts->asked.size(), size_t(1));

    QTemporaryDir dir;
    prompts->files.push_back(dir.filePath("no such folder/log.txt").toStdString());
    QVERIFY(!f.log->SaveLog());
    QCOMPARE(prompts->asked.size(), size_t(3));
    QCOMPARE(prompts->asked[2].kind, std::string("message"));
    QCOMPARE(prompts->asked[2].extra, std::string("Error"));
    QCOMPARE(LogLines(f.log), QStringList{"line"});

    // A full disk is a failure, and the file that was there stays.
    const QString path = dir.filePath("log.txt");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old\n") == 4);
    old.close();
    for (int i = 0; i < 20; ++i)
        f.dialog.AppendLogLine("a b a line of the log");
    {
        const ScopedFileSizeLimit full(64);
        prompts->files.push_back(path.toStdString());
        QVERIFY(!f.log->SaveLog());
    }
    QCOMPARE(prompts->asked.back().kind, std::string("message"));
    QVERIFY(QString::fromStdString(prompts->asked.back().text).startsWith("The log could not be saved to\n" + path));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old\n"));
}

void LogWindowTest::oldestLinesGoAtTheBound()
{
    Fixture f;
    QCOMPARE(f.log->MaxLines(), 100000);
    QCOMPARE(f.log->document()->maximumBlockCount(), 100000);

    f.log->SetMaxLines(50);
    for (int i = 0; i < 120; ++i) {
        // Every seventh line is red, starting with 3. Of 120 lines the last 50 stay, 70 to 119, so
        // the first red one kept is 73, at index 3.
        const QString line = QString(i % 7 == 3 ? "a b *** line %1" : "a b line %1").arg(i);
        f.dialog.AppendLogLine(line.toUtf8().constData());
    }
    QCOMPARE(f.log->LineCount(), 50);
    const QStringList lines = LogLines(f.log);
    QCOMPARE(lines.size(), 50);
    QCOMPARE(lines.first(), QString("line 70"));
    QCOMPARE(lines.last(), QString("line 119"));
    QCOMPARE(lines.at(3), QString("*** line 73"));
    // Each kept line keeps its own colour.
    for (int i = 0; i < 50; ++i)
        QCOMPARE(LogLineColor(f.log, i), (70 + i) % 7 == 3 ? kRed : kBlack);
}


// Off by default; switched on, every line held and every line to come shows
// its stamp in its own colour, Save Log writes what is shown, and the choice
// outlives the window.
void LogWindowTest::timeStampsShownAndSaved()
{
    TempSettings settings;  // outlives both windows
    ScopedEngine engine;
    ScopedPrompts prompts;
    auto dialog = std::make_unique<CProbixDlg>(ProbixPages());
    dialog->StopMainTimer();
    RichEditCtrlWithMenu* log = dialog->LogWindow();
    QVERIFY(!log->TimeStampsShown());
    QVERIFY(log->ShowTimeStampsAction()->isCheckable());
    QCOMPARE(log->ShowTimeStampsAction()->text(), QString("Show Time Stamps"));
    dialog->AppendLogLine("07-03-2021 14:05:09.042 first");
    dialog->AppendLogLine("Connected");
    dialog->AppendLogLine("07-03-2021 14:05:09.043 *** second");
    dialog->AppendLogLine("14:05:09.500 Engine: job 0 started");
    QCOMPARE(LogLines(log), (QStringList{"first", "Connected", "*** second", "job 0 started"}));

    log->ShowTimeStampsAction()->trigger();
    QVERIFY(log->TimeStampsShown());
    dialog->AppendLogLine("07-03-2021 14:05:10.000 third");
    // Every line in one form: a stamp of 23 characters and a blank first (the
    // line without a stamp has the time it came, the engine's message the
    // day it came), the text after.
    const QStringList stamped = LogLines(log);
    QCOMPARE(stamped.size(), 5);
    static const QRegularExpression form("^\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
    for (const QString& line : stamped)
        QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
    QCOMPARE(stamped[0], QString("07-03-2021 14:05:09.042 first"));
    QVERIFY(stamped[1].endsWith(" Connected") && stamped[1].size() == 24 + 9);
    QCOMPARE(stamped[2], QString("07-03-2021 14:05:09.043 *** second"));
    QVERIFY(stamped[3].endsWith(" 14:05:09.500 Engine: job 0 started") && stamped[3].size() == 11 + 34);
    QCOMPARE(stamped[4], QString("07-03-2021 14:05:10.000 third"));
    QCOMPARE(LogLineColor(log, 2), kRed);
    QCOMPARE(LogLineColor(log, 4), kBlack);

    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    prompts->files.push_back(path.toStdString());
    QVERIFY(log->SaveLog());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), stamped.join('\n') + '\n');

    // A new window starts as the last one was left; hiding takes them away.
    dialog.reset();
    dialog = std::make_unique<CProbixDlg>(ProbixPages());
    dialog->StopMainTimer();
    log = dialog->LogWindow();
    QVERIFY(log->ShowTimeStampsAction()->isChecked());
    dialog->AppendLogLine("07-03-2021 14:05:11.000 fourth");
    QCOMPARE(LogLines(log), QStringList{"07-03-2021 14:05:11.000 fourth"});
    log->ShowTimeStampsAction()->trigger();
    QCOMPARE(LogLines(log), QStringList{"fourth"});
    QCOMPARE(settings.Text().contains("ShowTimeStamps=0"), true);
}

void LogWindowTest::stampsTakeOneForm_data()
{
    QTest::addColumn<QString>("dropped");  // what the shown-text rule took off
    QTest::addColumn<QString>("stamp");
    // Received on 4 January 2027 at 11:23:40.
    QTest::newRow("the program's own") << "04-01-2027 11:23:08.435 " << "04-01-2027 11:23:08.435";
    QTest::newRow("a library message") << "11:23:36.784 Engine: " << "04-01-2027 11:23:36.784 Engine:";
    QTest::newRow("a message from before midnight") << "23:59:59.900 Jix: " << "03-01-2027 23:59:59.900 Jix:";
    QTest::newRow("no stamp at all") << "" << "04-01-2027 11:23:40.000";
    QTest::newRow("words, no time") << "a " << "04-01-2027 11:23:40.000 a";
    QTest::newRow("a time that is none") << "99:99:99.999 Engine: " << "04-01-2027 11:23:40.000 99:99:99.999 Engine:";
}

void LogWindowTest::stampsTakeOneForm()
{
    QFETCH(QString, dropped);
    QFETCH(QString, stamp);
    const QDateTime received(QDate(2027, 1, 4), QTime(11, 23, 40));
    QCOMPARE(ShownLogStamp(dropped, received), stamp);
}

// Q_OBJECT is used in a source file, so the moc output has to be included here, after the class,
// for the test to link.
QTEST_MAIN(LogWindowTest)
#include "tst_logwindow.moc"
