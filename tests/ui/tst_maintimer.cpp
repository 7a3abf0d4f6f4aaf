// One tick of the main timer: what it takes, in which order, how much, and
// what it skips while not connected or while the engine is busy.
#include <QTest>

#include "UiTestSupport.h"
#include "base/LogBase.h"
#include "shell/ProbixDlg.h"
#include "shell/ProbixTabCtrl.h"
#include "shell/RichEditCtrlWithMenu.h"

namespace {

// A main window whose timer stands still, so the test drives the ticks.
struct Fixture {
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog{ProbixPages()};

    explicit Fixture(bool connected = false) : engine(connected)
    {
        dialog.StopMainTimer();
        DrainLogFacility();
    }
    QStringList Lines() const { return LogLines(dialog.LogWindow()); }
};

QStringList Numbered(const QString& prefix, int from, int to)
{
    QStringList lines;
    for (int i = from; i < to; ++i)
        lines << prefix + QString::number(i);
    return lines;
}

}  // namespace

class MainTimerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { StartLogFacility(); }

    void tickTakesTenOfEachInOrder();
    void busyEngineSkipsEngineMessagesAndRefresh();
    void notConnectedSkipsEngineAndStatus();
    void connectedTickQueriesStatusAndLanes();
    void failedStatusQueryStillReadsLanes();
    void overflowNoticeFollowsLastQueuedLine();
    void libraryMessagesFollowStampRule();
    void nothingWithoutMainDialog();
    void noTickRunsInsideAnother();
};

// Something inside a tick that lets the main timer in again (a message box's
// event loop) gets no second tick: the nested call returns at once, without
// a second status query or page step.
void MainTimerTest::noTickRunsInsideAnother()
{
    Fixture f(true);
    int ticked = 0;
    int nested = 0;
    QObject::connect(&f.dialog, &CProbixDlg::MainTimerTicked, &f.dialog, [&] {
        ++ticked;
        QVERIFY(f.dialog.InTick());
        if (nested++ == 0)
            f.dialog.OnMainTimer();
    });
    f.dialog.OnMainTimer();
    QCOMPARE(ticked, 1);
    QCOMPARE(f.engine->CallCount("JixQueryStatus"), 1);
    QVERIFY(!f.dialog.InTick());
    f.dialog.OnMainTimer();  // the next tick after it runs as usual
    QCOMPARE(ticked, 2);
    QCOMPARE(f.engine->CallCount("JixQueryStatus"), 2);
}

void MainTimerTest::tickTakesTenOfEachInOrder()
{
    Fixture f(true);
    for (int i = 0; i < 15; ++i) {
        LOG("log %d", i);
        f.engine->logMessages.push_back("01-02-2024 10:00:00.000 lib " + std::to_string(i));
        f.engine->engineMessages.push_back("01-02-2024 10:00:00.000 engine " + std::to_string(i));
    }
    f.dialog.OnMainTimer();
    QCOMPARE(f.Lines(), Numbered("log ", 0, 10) + Numbered("lib ", 0, 10) + Numbered("engine ", 0, 10));
    f.dialog.OnMainTimer();
    QCOMPARE(f.Lines().mid(30), Numbered("log ", 10, 15) + Numbered("lib ", 10, 15) + Numbered("engine ", 10, 15));
    f.dialog.OnMainTimer();
    QCOMPARE(f.Lines().size(), 45);
}

void MainTimerTest::busyEngineSkipsEngineMessagesAndRefresh()
{
    Fixture f(true);
    f.engine->SetBusy(true);
    LOG("while busy");
    f.engine->logMessages.push_back("a b library while busy");
    f.engine->engineMessages.push_back("a b engine");
    f.dialog.OnMainTimer();
    QCOMPARE(f.Lines(), (QStringList{"while busy", "library while busy"}));
    QCOMPARE(f.engine->CallCount("JixGetEngineMessage"), 0);
    QCOMPARE(f.engine->CallCount("JixQueryStatus"), 0);
    QCOMPARE(f.engine->CallCount("JixGetPrinterConfig"), 0);

    f.engine->SetBusy(false);
    f.dialog.OnMainTimer();
    QCOMPARE(f.Lines().last(), QString("engine"));
    QCOMPARE(f.engine->CallCount("JixQueryStatus"), 1);
}

void MainTimerTest::notConnectedSkipsEngineAndStatus()
{
    Fixture f(false);
    for (int i = 0; i < 12; ++i)
        f.engine->logMessages.push_back("x y " + std::to_string(i));
    f.engine->engineMessages.push_back("x y engine");
    f.dialog.OnMainTimer();
    QCOMPARE(f.Lines(), Numbered("", 0, 10));
    QCOMPARE(f.engine->CallCount("JixGetEngineMessage"), 0);
    QCOMPARE(f.engine->CallCount("JixQueryStatus"), 0);
    QCOMPARE(f.engine->CallCount("JixGetPrinterConfig"), 0);
    f.dialog.OnMainTimer();
    QCOMPARE(f.Lines().size(), 12);
}

void MainTimerTest::connectedTickQueriesStatusAndLanes()
{
    Fixture f(true);
    for (int tick = 1; tick <= 3; ++tick) {
        f.dialog.OnMainTimer();
        QCOMPARE(f.engine->CallCount("JixQueryStatus"), tick);
        QCOMPARE(f.engine->CallCount("JixGetPrinterConfig"), tick);
    }
}

void MainTimerTest::failedStatusQueryStillReadsLanes()
{
    Fixture f(true);
    f.engine->queryStatusResult = 18;  // no printer
    f.engine->SetLaneCount(2);
    f.dialog.OnMainTimer();
    QCOMPARE(f.engine->CallCount("JixQueryStatus"), 1);
    QCOMPARE(f.engine->CallCount("JixGetPrinterConfig"), 1);
    QCOMPARE(f.dialog.TabCtrl()->ReportedLaneCount(), 2);
}

void MainTimerTest::overflowNoticeFollowsLastQueuedLine()
{
    Fixture f(false);
    // Far more than the queue holds: the later lines are refused.
    const std::string filler(200, 'x');
    constexpr int kWritten = 3000;
    for (int i = 0; i < kWritten; ++i)
        LOG("%04d %s", i, filler.c_str());

    int ticks = 0;
    int lines = -1;
    while (lines != f.dialog.LogWindow()->LineCount()) {
        lines = f.dialog.LogWindow()->LineCount();
        f.dialog.OnMainTimer();
        ++ticks;
    }
    const QStringList shown = f.Lines();
    const QString notice = "#########  MsgQ overflow: some log messages lost #########";
    QCOMPARE(shown.count(notice), 1);
    QCOMPARE(shown.last(), notice);
    const int kept = shown.size() - 1;
    QVERIFY2(kept > 500 && kept < kWritten, qPrintable(QString::number(kept)));
    // The lines kept are the first ones, in order.
    QVERIFY(shown.at(0).startsWith("0000 "));
    QVERIFY(shown.at(kept - 1).startsWith(QString("%1 ").arg(kept - 1, 4, 10, QChar('0'))));
    // Ten lines per tick: the backlog took as many ticks as that needs.
    QVERIFY(ticks >= kept / 10);

    LOG("after the notice");
    f.dialog.OnMainTimer();
    QCOMPARE(f.Lines().last(), QString("after the notice"));
    QCOMPARE(f.Lines().count(notice), 1);
}

void MainTimerTest::libraryMessagesFollowStampRule()
{
    Fixture f(false);
    f.engine->logMessages = {"whole", "still whole", "01-02-2024 10:00:00.000 stamped", "*** *** red"};
    f.dialog.OnMainTimer();
    QCOMPARE(f.Lines(), (QStringList{"whole", "still whole", "stamped", "red"}));
    // "***" dropped with the stamp: the shown text decides the colour.
    QCOMPARE(LogLineColor(f.dialog.LogWindow(), 3), QColor(0, 0, 0));
}

void MainTimerTest::nothingWithoutMainDialog()
{
    Fixture f(true);
    LOG("waits for the main window");
    f.engine->logMessages.push_back("a b waits too");
    g_pMainDlg = nullptr;
    f.dialog.OnMainTimer();
    g_pMainDlg = &f.dialog;
    QCOMPARE(f.Lines(), QStringList());
    QCOMPARE(f.engine->CallCount("JixQueryStatus"), 0);
    f.dialog.OnMainTimer();
    QCOMPARE(f.Lines(), (QStringList{"waits for the main window", "waits too"}));
}

QTEST_MAIN(MainTimerTest)
#include "tst_maintimer.moc"
