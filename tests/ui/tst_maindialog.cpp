// The main window: tabs and pages for the settings and lane counts, tab
// selection, the lane-2 page, window position, what is stored at close, the
// shared functions.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

#include "UiTestSupport.h"
#include "base/AppSettings.h"
#include "shell/ControlIds.h"
#include "shell/DialogUnits.h"
#include "shell/ProbixDlg.h"
#include "shell/ProbixTabCtrl.h"
#include "shell/RichEditCtrlWithMenu.h"
#include "pages/JobTab.h"
#include "pages/MpcTab.h"
#include "pages/ParamsTab.h"
#include "pages/PlanesTab.h"
#include "tools/ScratchTab.h"


namespace {

// Lies outside the values the data rows store (-1, 0, 1 and 7), so a row can tell a missing entry
// from a stored 0.
constexpr int kAbsent = -1000;  // setting not stored

// For kAbsent the section stays untouched and the dialog falls back on its own default. The tests
// call this before they build the dialog.
void StoreShow(const char* section, int value)
{
    if (value != kAbsent)
        AppSettings::WriteProfileInt(section, "Show", value);
}

// Reads the tab bar and not the pages, so the list is in the order of the tabs and leaves out a
// page that exists without a tab.
QStringList TabTexts(const CProbixTabCtrl* tabs)
{
    QStringList texts;
    for (int i = 0; i < tabs->TabBar()->count(); ++i)
        texts << tabs->TabBar()->tabText(i);
    return texts;
}

// Reports `lanes` through one connected tick.
void ReportLanes(CProbixDlg& dialog, ScopedEngine& engine, int lanes)
{
    // A tick reads the lane count only while connected, so without this the new count would not
    // reach the tabs. The engine stays connected after the call.
    engine.SetConnected(true);
    engine->SetLaneCount(lanes);
    dialog.OnMainTimer();
}

// Walks the page slots and returns the last page that is not hidden, or null if there is none. The
// result alone does not show that other pages are hidden, so callers also check that *count is 1.
QWidget* VisiblePage(const CProbixTabCtrl* tabs, int* count)
{
    QWidget* visible = nullptr;
    *count = 0;
    for (int slot = 0; slot < kPageCount; ++slot) {
        QWidget* page = tabs->Page(slot);
        // A slot may have no page. isHidden() is the page's own state and works in a dialog that
        // was never shown, where isVisible() would be false for all pages.
        if (page != nullptr && !page->isHidden()) {
            visible = page;
            ++*count;
        }
    }
    return visible;
}

// The control is dereferenced unchecked, so a Job page must own it even while one lane hides it.
bool HaltLaneShown(JobTab* page) { return !ControlById(page, JobTab::kHaltLaneId)->isHidden(); }

}  // namespace

class MainDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test, so the log facility is up before a dialog is
    // built.
    void initTestCase() { StartLogFacility(); }

    void tabsFollowSettingsAndLanes_data();
    void tabsFollowSettingsAndLanes();
    void selectingATabShowsOnlyItsPage();
    void noScratchWithMpcSelectsMpcPage();
    void lane2PageAppearsOnce();
    void laneCountReadOnlyWhileConnected();
    void rebuildKeepsVisiblePage();
    void captionIconAndControls();
    void mainDialogPointer();
    void mainTimerRunsAndRestarts();
    void windowPositionRestore_data();
    void windowPositionRestore();
    void closeStoresPositionAndPlaneFiles();
    void updateControlStatesFollowsConnection();
    void progressDisplayShowsEveryWork();
    void windowGrowsAndKeepsItsSize();
};

void MainDialogTest::tabsFollowSettingsAndLanes_data()
{
    QTest::addColumn<int>("scratchShow");
    QTest::addColumn<int>("mpcShow");
    QTest::addColumn<int>("lanes");
    QTest::addColumn<QStringList>("tabs");

    // These four tabs are in every row, in this order. Scratch and Parameters come and go together
    // with the Scratch setting and show when nothing is stored, while MPC-Z needs a stored nonzero
    // value.
    const QStringList base{"Job", "Status", "Advanced", "Planes"};
    QTest::newRow("defaults, one lane") << kAbsent << kAbsent << 1 << base + QStringList{"Scratch", "Parameters"};
    // Job Lane 2 goes in at position 1 and moves the later tabs one to the right, so this list
    // cannot be built by appending to base.
    QTest::newRow("defaults, two lanes")
        << kAbsent << kAbsent << 2
        << QStringList{"Job", "Job Lane 2", "Status", "Advanced", "Planes", "Scratch", "Parameters"};
    QTest::newRow("no Scratch, MPC-Z") << 0 << 1 << 1 << base + QStringList{"MPC-Z"};
    QTest::newRow("no Scratch, MPC-Z, two lanes")
        << 0 << 1 << 2 << QStringList{"Job", "Job Lane 2", "Status", "Advanced", "Planes", "MPC-Z"};
    QTest::newRow("all pages, one lane") << 1 << 1 << 1 << base + QStringList{"Scratch", "Parameters", "MPC-Z"};
    QTest::newRow("all pages, two lanes")
        << 1 << 1 << 2
        << QStringList{"Job", "Job Lane 2", "Status", "Advanced", "Planes", "Scratch", "Parameters", "MPC-Z"};
    QTest::newRow("fewest pages") << 0 << 0 << 1 << base;
    // Any value but 0 switches a page on, negative ones included.
    QTest::newRow("any nonzero shows") << 7 << -1 << 1 << base + QStringList{"Scratch", "Parameters", "MPC-Z"};
    QTest::newRow("zero lanes as one") << 1 << 1 << 0 << base + QStringList{"Scratch", "Parameters", "MPC-Z"};
    // Counts below one are taken as one lane, so -3 gives the same tabs as 1.
    QTest::newRow("negative lanes as one") << 0 << 0 << -3 << base;
}

void MainDialogTest::tabsFollowSettingsAndLanes()
{
    QFETCH(int, scratchShow);
    QFETCH(int, mpcShow);
    QFETCH(int, lanes);
    QFETCH(QStringList, tabs);
    tabs << "Monitor" << "Nozzles";  // shown unless their sections say otherwise

    TempSettings settings;
    StoreShow("ScratchTab", scratchShow);
    StoreShow("MpcTab", mpcShow);
    ScopedEngine engine;
    CProbixDlg dialog(ProbixPages());
    dialog.StopMainTimer();
    ReportLanes(dialog, engine, lanes);

    CProbixTabCtrl* tabCtrl = dialog.TabCtrl();
    QCOMPARE(TabTexts(tabCtrl), tabs);
    // Every tab has its page, at the position the page's index says; pages
    // without a tab have index -1.
    int withTab = 0;
    for (int slot = 0; slot < kPageCount; ++slot) {
        const auto s = slot;
        const int position = tabCtrl->TabIndex(s);
        if (position < 0)
            continue;
        ++withTab;
        QVERIFY2(tabCtrl->Page(s) != nullptr, tabCtrl->TabText(s));
        QCOMPARE(tabs.at(position), QString(tabCtrl->TabText(s)));
    }
    QCOMPARE(withTab, tabs.size());
    QCOMPARE(PageOf<ScratchTab>(tabCtrl, kScratch) != nullptr, tabs.contains("Scratch"));
    QCOMPARE(PageOf<ParamsTab>(tabCtrl, kParams) != nullptr, tabs.contains("Parameters"));
    QCOMPARE(PageOf<MpcTab>(tabCtrl, kMpc) != nullptr, tabs.contains("MPC-Z"));
}

void MainDialogTest::selectingATabShowsOnlyItsPage()
{
    TempSettings settings;
    StoreShow("MpcTab", 1);
    ScopedEngine engine;
    CProbixDlg dialog(ProbixPages());
    dialog.StopMainTimer();
    ReportLanes(dialog, engine, 2);
    CProbixTabCtrl* tabs = dialog.TabCtrl();
    QCOMPARE(tabs->TabBar()->count(), 10);

    // At start only the lane-1 Job page is shown.
    int count = 0;
    QCOMPARE(VisiblePage(tabs, &count), PageOf<JobTab>(tabs, kLane1Job));
    QCOMPARE(count, 1);

    for (int position : {3, 1, 7, 0, 5, 8, 5, 2}) {
        tabs->SelectTab(position);
        QWidget* page = VisiblePage(tabs, &count);
        QCOMPARE(count, 1);
        QCOMPARE(page->accessibleName(), tabs->TabBar()->tabText(position));
        QCOMPARE(tabs->TabBar()->currentIndex(), position);
    }
    // A click as the user does it.
    QTest::mouseClick(tabs->TabBar(), Qt::LeftButton, {}, tabs->TabBar()->tabRect(4).center());
    QCOMPARE(VisiblePage(tabs, &count), PageOf<PlanesTab>(tabs, kPlanes));
}

void MainDialogTest::noScratchWithMpcSelectsMpcPage()
{
    TempSettings settings;
    StoreShow("ScratchTab", 0);
    StoreShow("MpcTab", 1);
    ScopedEngine engine;
    CProbixDlg dialog(ProbixPages());
    dialog.StopMainTimer();
    CProbixTabCtrl* tabs = dialog.TabCtrl();
    // MPC-Z directly follows the four base tabs at 0 to 3; with Scratch and Parameters it would be
    // at 6.
    QCOMPARE(tabs->TabIndex(kMpc), 4);
    // Goes to the bar directly and not through SelectTab(), so the tab control has to follow the
    // bar's own change.
    tabs->TabBar()->setCurrentIndex(4);
    int count = 0;
    QCOMPARE(VisiblePage(tabs, &count), static_cast<QWidget*>(PageOf<MpcTab>(tabs, kMpc)));
    QCOMPARE(count, 1);
}

void MainDialogTest::lane2PageAppearsOnce()
{
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog(ProbixPages());
    dialog.StopMainTimer();
    CProbixTabCtrl* tabs = dialog.TabCtrl();
    // Has to watch before the first tick with two lanes, since that tick creates the page.
    QSignalSpy added(tabs, &CProbixTabCtrl::Lane2PageAdded);

    ReportLanes(dialog, engine, 1);
    QVERIFY(PageOf<JobTab>(tabs, kLane2Job) == nullptr);
    QVERIFY(!HaltLaneShown(PageOf<JobTab>(tabs, kLane1Job)));

    ReportLanes(dialog, engine, 2);
    JobTab* lane2 = PageOf<JobTab>(tabs, kLane2Job);
    QVERIFY(lane2 != nullptr);
    // Lanes count from 0 here, so lane 2 has index 1.
    QCOMPARE(lane2->LaneIndex(), 1);
    // The new page starts hidden; otherwise it would show together with the page in use.
    QVERIFY(lane2->isHidden());
    QVERIFY(HaltLaneShown(PageOf<JobTab>(tabs, kLane1Job)));
    QVERIFY(HaltLaneShown(lane2));
    QCOMPARE(tabs->TabIndex(kLane2Job), 1);
    QCOMPARE(added.count(), 1);

    // One lane again: the tab goes, the page stays as it is until the next
    // selection.
    tabs->SelectTab(1);
    QVERIFY(!lane2->isHidden());
    ReportLanes(dialog, engine, 1);
    QVERIFY(!TabTexts(tabs).contains("Job Lane 2"));
    QCOMPARE(tabs->TabIndex(kLane2Job), -1);
    // An index of -1 does not mean that the page is gone: the pointer stays valid and is used
    // again when lane 2 returns.
    QCOMPARE(PageOf<JobTab>(tabs, kLane2Job), lane2);
    QVERIFY(!lane2->isHidden());
    tabs->SelectTab(tabs->TabIndex(kLane1Job));
    QVERIFY(lane2->isHidden());
    QVERIFY(!PageOf<JobTab>(tabs, kLane1Job)->isHidden());

    // Two lanes once more: the same page, no second creation.
    ReportLanes(dialog, engine, 2);
    QCOMPARE(PageOf<JobTab>(tabs, kLane2Job), lane2);
    QCOMPARE(added.count(), 1);
    QVERIFY(HaltLaneShown(lane2));
    QCOMPARE(TabTexts(tabs).count("Job Lane 2"), 1);
}

void MainDialogTest::laneCountReadOnlyWhileConnected()
{
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog(ProbixPages());
    dialog.StopMainTimer();
    // Sets the count without ReportLanes(), which would also connect the engine.
    engine->SetLaneCount(2);
    dialog.OnMainTimer();
    QVERIFY(PageOf<JobTab>(dialog.TabCtrl(), kLane2Job) == nullptr);
    // The engine is not even asked while there is no connection.
    QCOMPARE(engine->CallCount("JixGetPrinterConfig"), 0);

    // No configuration record: the lane count and the tabs stay.
    engine.SetConnected(true);
    // Now the engine is connected and holds a count of 2 but gives no record, so the dialog must
    // stay at the 1 it started with.
    engine->hasConfig = false;
    dialog.OnMainTimer();
    QVERIFY(PageOf<JobTab>(dialog.TabCtrl(), kLane2Job) == nullptr);
    QCOMPARE(dialog.TabCtrl()->ReportedLaneCount(), 1);

    // The 2 set at the start is taken up now, by the next tick, with nothing reported anew.
    engine->hasConfig = true;
    dialog.OnMainTimer();
    QVERIFY(PageOf<JobTab>(dialog.TabCtrl(), kLane2Job) != nullptr);
    QCOMPARE(dialog.TabCtrl()->ReportedLaneCount(), 2);
}

void MainDialogTest::rebuildKeepsVisiblePage()
{
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog(ProbixPages());
    dialog.StopMainTimer();
    CProbixTabCtrl* tabs = dialog.TabCtrl();
    tabs->SelectTab(tabs->TabIndex(kPlanes));

    // Planes moves from position 3 to 4 here and back to 3 below. A rebuild that kept the number
    // would land on Advanced now and on Scratch after the way back, so the selection has to follow
    // the page.
    ReportLanes(dialog, engine, 2);
    int count = 0;
    QCOMPARE(VisiblePage(tabs, &count), static_cast<QWidget*>(PageOf<PlanesTab>(tabs, kPlanes)));
    QCOMPARE(count, 1);
    QCOMPARE(tabs->TabBar()->tabText(tabs->TabBar()->currentIndex()), QString("Planes"));

    ReportLanes(dialog, engine, 1);
    QCOMPARE(VisiblePage(tabs, &count), static_cast<QWidget*>(PageOf<PlanesTab>(tabs, kPlanes)));
    QCOMPARE(tabs->TabBar()->tabText(tabs->TabBar()->currentIndex()), QString("Planes"));
}

void MainDialogTest::captionIconAndControls()
{
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog(ProbixPages());
    // The title holds the full version number, so a new version needs this line changed too.
    QCOMPARE(dialog.windowTitle(), QString("Corvane Probix 4.5.32996.2"));
    QVERIFY(!dialog.windowIcon().isNull());
    QCOMPARE(ControlById(&dialog, CProbixTabCtrl::kControlId), static_cast<QWidget*>(dialog.TabCtrl()));
    QCOMPARE(ControlById(&dialog, RichEditCtrlWithMenu::kControlId), static_cast<QWidget*>(dialog.LogWindow()));
    QVERIFY(!dialog.LogWindow()->accessibleName().isEmpty());
    QCOMPARE(dialog.Shell().CurrentBitsPerPixel(), 1);
    QVERIFY(dialog.LogWindow()->isReadOnly());
    // The log window lies below the tab control, both inside the window.
    QVERIFY(dialog.TabCtrl()->geometry().bottom() < dialog.LogWindow()->geometry().top());
    QVERIFY(dialog.rect().contains(dialog.LogWindow()->geometry()));
    // The pages fill the area below the tab row.
    QWidget* job = PageOf<JobTab>(dialog.TabCtrl(), kLane1Job);
    QVERIFY(job->geometry().top() > dialog.TabCtrl()->TabBar()->geometry().top());
    QVERIFY(dialog.TabCtrl()->rect().contains(job->geometry()));
}

void MainDialogTest::mainDialogPointer()
{
    TempSettings settings;
    ScopedEngine engine;
    QVERIFY(g_pMainDlg == nullptr);
    {
        CProbixDlg first(ProbixPages());
        QCOMPARE(g_pMainDlg, &first);
        {
            // A second dialog leaves the pointer alone, both when it is built and when it is
            // destroyed; the first one owns it until its own end.
            CProbixDlg second(ProbixPages());
            QCOMPARE(g_pMainDlg, &first);
        }
        QCOMPARE(g_pMainDlg, &first);
    }
    QVERIFY(g_pMainDlg == nullptr);
    // The shared functions are harmless without a main window.
    UpdateControlStates(true);
    RestartMainTimer();
}

void MainDialogTest::mainTimerRunsAndRestarts()
{
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog(ProbixPages());
    QVERIFY(dialog.MainTimerRunning());
    QSignalSpy ticks(&dialog, &CProbixDlg::MainTimerTicked);
    // wait() returns at the first tick; the 5000 ms are just the upper limit.
    QVERIFY(ticks.wait(5000));

    dialog.StopMainTimer();
    QVERIFY(!dialog.MainTimerRunning());
    RestartMainTimer();
    QVERIFY(dialog.MainTimerRunning());
    // The spy still holds the ticks from before the stop, so the restart is proved by a count
    // above this one.
    const int before = ticks.count();
    QVERIFY(WaitUntil([&] { return ticks.count() > before; }));
}

void MainDialogTest::windowPositionRestore_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("used");

    QTest::newRow("on the screen") << 100 << 50 << true;
    // Part of the window is enough: with x at -200 its right-hand part still reaches the screen.
    QTest::newRow("partly on the screen") << -200 << 20 << true;
    // In this row and the next two a single coordinate is out of reach, and that is enough to
    // reject both.
    QTest::newRow("right of every screen") << 20000 << 40 << false;
    QTest::newRow("below every screen") << 30 << 20000 << false;
    QTest::newRow("far to the left") << -20000 << 40 << false;
}

void MainDialogTest::windowPositionRestore()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(bool, used);

    TempSettings settings;
    ScopedEngine engine;
    // The position without stored values is not known beforehand, so a first dialog supplies it
    // before the two values are written.
    QPoint unplaced;
    {
        CProbixDlg plain(ProbixPages());
        unplaced = plain.pos();
    }
    AppSettings::WriteDword("MainWindowXPos", x);
    AppSettings::WriteDword("MainWindowYPos", y);
    CProbixDlg dialog(ProbixPages());
    // Neither show() nor a tick comes before this check, so the constructor must have placed the
    // window.
    QCOMPARE(dialog.pos(), used ? QPoint(x, y) : unplaced);
}

void MainDialogTest::closeStoresPositionAndPlaneFiles()
{
    TempSettings settings;
    ScopedEngine engine;  // not connected
    {
        // Only one coordinate stored: the other stays where it was.
        AppSettings::WriteDword("MainWindowXPos", 150);
        CProbixDlg dialog(ProbixPages());
        QCOMPARE(dialog.pos().x(), 150);
    }
    CProbixDlg dialog(ProbixPages());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.move(123, 77);
    // A window system may carry out a move later; closing before that could store the old
    // position.
    QVERIFY(WaitUntil([&] { return dialog.frameGeometry().topLeft() == QPoint(123, 77); }));

    PlanesTab* planes = PageOf<PlanesTab>(dialog.TabCtrl(), kPlanes);
    // Control 1195 is the file name of row 2. Typing stores nothing by itself, as the next check
    // shows; closing the window does.
    ControlById<QLineEdit>(planes, 1195)->setText("/data/typed by hand.bmp");
    QCOMPARE(AppSettings::ProfileString("Planes", "Plane2", "unset"), QString("unset"));

    QVERIFY(dialog.close());
    // The optional keeps a value that was never stored apart from a stored 0.
    QCOMPARE(AppSettings::ReadDword("MainWindowXPos"), std::optional<int32_t>(123));
    QCOMPARE(AppSettings::ReadDword("MainWindowYPos"), std::optional<int32_t>(77));
    QCOMPARE(AppSettings::ProfileString("Planes", "Plane2", "unset"), QString("/data/typed by hand.bmp"));
    // "unset" comes back where nothing is stored, so an empty result shows that closing wrote the
    // untouched rows as well.
    for (int row : {1, 3, 4, 5, 6, 7, 8})
        QCOMPARE(AppSettings::ProfileString("Planes", QString("Plane%1").arg(row), "unset"), QString());
    QCOMPARE(engine->CallCount("JixStopPrintEngine"), 0);  // the Scratch page did not start the engine
}

void MainDialogTest::updateControlStatesFollowsConnection()
{
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog(ProbixPages());
    dialog.StopMainTimer();
    ScratchTab* scratch = PageOf<ScratchTab>(dialog.TabCtrl(), kScratch);
    QVERIFY(scratch != nullptr);
    // The Scratch page's connection-bound controls: Start, Set, Update, Scanning Doc.
    const int ids[] = {1218, 1223, 1232, 1260};

    UpdateControlStates(false);
    for (int id : ids)
        QVERIFY(!ControlById(scratch, id)->isEnabled());
    // Connects before the call, so the argument and the engine's state agree.
    engine.SetConnected(true);
    UpdateControlStates(true);
    for (int id : ids)
        QVERIFY(ControlById(scratch, id)->isEnabled());
}

// The progress of long work, on every page: a line for each work in
// progress, in the order they began, each with its own figures; gone when
// the last one ends. The log window gives way to it meanwhile.
void MainDialogTest::progressDisplayShowsEveryWork()
{
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog(ProbixPages());
    dialog.StopMainTimer();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const int logHeight = dialog.LogWindow()->height();
    dialog.OnMainTimer();
    QCOMPARE(dialog.ProgressLines(), 0);

    dialog.Shell().ReportProgress({"Card write", 3, 8, "Card write: 3 of 8 MB"});
    dialog.Shell().ReportProgress({"Print Test", 4, 1000, ""});
    dialog.Shell().ReportProgress({"Card write", 5, 8, "Card write: 5 of 8 MB"});  // keeps its line
    dialog.OnMainTimer();
    QCOMPARE(dialog.ProgressLines(), 2);
    const QStringList texts{"Card write: 5 of 8 MB", "Print Test: 4 of 1000"};
    for (int line = 0; line < 2; ++line) {
        QLabel* text = dialog.ProgressText(line);
        QProgressBar* bar = dialog.ProgressBar(line);
        QCOMPARE(ControlById(&dialog, CProbixDlg::kFirstProgressTextId + 2 * line), static_cast<QWidget*>(text));
        QCOMPARE(ControlById(&dialog, CProbixDlg::kFirstProgressBarId + 2 * line), static_cast<QWidget*>(bar));
        QVERIFY(text->isVisible() && bar->isVisible());
        QCOMPARE(text->text(), texts[line]);
        QCOMPARE(bar->accessibleName(), texts[line].section(':', 0, 0) + " progress");
        QVERIFY(dialog.LogWindow()->mapTo(&dialog, QPoint(0, dialog.LogWindow()->height())).y() <
                bar->mapTo(&dialog, QPoint(0, 0)).y());
    }
    QCOMPARE(dialog.ProgressBar(0)->maximum(), 8);
    QCOMPARE(dialog.ProgressBar(0)->value(), 5);
    QCOMPARE(dialog.ProgressBar(1)->maximum(), 1000);
    QCOMPARE(dialog.ProgressBar(1)->value(), 4);
    QTRY_VERIFY(dialog.LogWindow()->height() < logHeight);

    dialog.Shell().EndProgress("Card write");
    // Work without a known end keeps its bar busy.
    dialog.Shell().ReportProgress({"Endless work", 0, 0, "Endless work running"});
    dialog.OnMainTimer();
    QCOMPARE(dialog.ProgressLines(), 2);
    QCOMPARE(dialog.ProgressText(0)->text(), QString("Print Test: 4 of 1000"));
    QCOMPARE(dialog.ProgressText(1)->text(), QString("Endless work running"));
    QCOMPARE(dialog.ProgressBar(1)->maximum(), 0);

    dialog.Shell().EndProgress("Endless work");
    dialog.Shell().EndProgress("Print Test");
    dialog.OnMainTimer();
    QCOMPARE(dialog.ProgressLines(), 0);
    QVERIFY(!dialog.ProgressBar(0)->isVisible() && !dialog.ProgressBar(1)->isVisible());
    QTRY_COMPARE(dialog.LogWindow()->height(), logHeight);
}

// The window opens at its described size, which is also its smallest, and
// can be maximised. Grown, the log window and the pages laid out to grow
// (the Monitor's plots, the Nozzles page's strips and table) take the room
// while the other pages keep their forms' size; the size it had is
// kept with its position, and a saved size below the described one is not
// used.
void MainDialogTest::windowGrowsAndKeepsItsSize()
{
    TempSettings settings;
    AppSettings::WriteProfileInt("MonitorTab", "Show", 1);
    ScopedEngine engine;
    QSize described;
    QSize jobForm;
    {
        CProbixDlg dialog(ProbixPages());
        const DialogUnits units(dialog.font());
        described = QSize(units.X(389), units.Y(334));
        QCOMPARE(dialog.size(), described);
        QCOMPARE(dialog.minimumSize(), described);
        QVERIFY(dialog.maximumWidth() > described.width() && dialog.maximumHeight() > described.height());
        QVERIFY(dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QWidget* job = PageOf<JobTab>(dialog.TabCtrl(), kLane1Job);
        const QList<QWidget*> growing{dialog.TabCtrl()->Page(kMonitorTab), dialog.TabCtrl()->Page(kNozzle)};
        QVERIFY(!growing.contains(nullptr));
        jobForm = job->size();
        // At the described size every page has the same room, to a pixel
        // of dialog-unit rounding.
        const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
        for (QWidget* page : growing)
            QVERIFY(near(page->width(), jobForm.width()) && near(page->height(), jobForm.height()));
        const QSize log = dialog.LogWindow()->size();

        dialog.resize(described + QSize(400, 300));
        QTRY_COMPARE(dialog.size(), described + QSize(400, 300));
        QTRY_VERIFY(dialog.LogWindow()->width() == log.width() + 400);
        QVERIFY(dialog.LogWindow()->height() > log.height() + 100);
        QCOMPARE(job->size(), jobForm);  // the form stays as laid out
        for (QWidget* page : growing) {
            QVERIFY2(near(page->width(), jobForm.width() + 400), qPrintable(page->accessibleName()));
            QVERIFY2(page->height() > jobForm.height() + 100, qPrintable(page->accessibleName()));
        }
        QVERIFY(dialog.close());
    }
    QCOMPARE(AppSettings::ReadDword("MainWindowWidth"), std::optional<int32_t>(described.width() + 400));
    QCOMPARE(AppSettings::ReadDword("MainWindowHeight"), std::optional<int32_t>(described.height() + 300));
    QCOMPARE(AppSettings::ReadDword("MainWindowMaximized"), std::optional<int32_t>(0));
    {
        CProbixDlg dialog(ProbixPages());
        QCOMPARE(dialog.size(), described + QSize(400, 300));
        QCOMPARE(PageOf<JobTab>(dialog.TabCtrl(), kLane1Job)->size(), jobForm);
    }
    AppSettings::WriteDword("MainWindowWidth", 100);
    AppSettings::WriteDword("MainWindowMaximized", 1);
    CProbixDlg dialog(ProbixPages());
    QCOMPARE(dialog.size(), QSize(described.width(), described.height() + 300));
    QVERIFY(dialog.windowState().testFlag(Qt::WindowMaximized));
}

QTEST_MAIN(MainDialogTest)
#include "tst_maindialog.moc"
