// A new page is one class, one form and one page-table row: the shell gives it
// a tab and makes every call of the page contract on it, in slot order.
#include <QPushButton>
#include <QTabBar>
#include <QtTest>

#include "UiTestSupport.h"
#include "base/AppSettings.h"
#include "pages/JobTab.h"
#include "tools/AdvancedTab.h"
#include "tools/SdDlg.h"
#include "shell/ButtonNames.h"
#include "shell/ControlIds.h"
#include "shell/ProbixDlg.h"
#include "shell/ProbixPage.h"
#include "ui_EmptyTestTab.h"

namespace {

// Every contract call of every recording page, in order.
QStringList g_calls;

class EmptyTestTab : public CProbixPage {
public:
    static constexpr int kTemplateId = 4000;

    EmptyTestTab(CShellService& shell, QWidget* parent, QString name)
        : CProbixPage(shell, parent), name_(std::move(name))
    {
        ui_.setupUi(this);
    }
    void PollTick() override { g_calls << name_ + ".poll"; }
    void ConnectedTick(const PrinterStatus* status) override
    {
        g_calls << name_ + (status != nullptr ? ".connected" : ".connected(no status)");
    }
    void UpdateControls(bool jobEnded) override { g_calls << name_ + (jobEnded ? ".update(ended)" : ".update"); }
    void MainWindowClosing() override { g_calls << name_ + ".closing"; }

private:
    Ui::EmptyTestTab ui_;
    QString name_;
};

// The program's pages with two recording pages: one after the last slot and
// one in the middle, so slot order, not table order, decides.
PageTable TableWithTestPages()
{
    PageTable table = ProbixPages();
    PageRow last;
    last.slot = kPageCount + 1;
    last.tabText = "Last";
    last.templateId = EmptyTestTab::kTemplateId;
    last.create = [](CShellService& shell, QWidget* parent) -> CProbixPage* {
        return new EmptyTestTab(shell, parent, "last");
    };
    table.insert(table.begin(), last);
    PageRow middle = last;
    middle.slot = kPageCount;
    middle.tabText = "Middle";
    middle.create = [](CShellService& shell, QWidget* parent) -> CProbixPage* {
        return new EmptyTestTab(shell, parent, "middle");
    };
    table.push_back(middle);
    return table;
}

QStringList Only(const QString& suffix)
{
    QStringList picked;
    for (const QString& call : g_calls) {
        if (call.contains(suffix))
            picked << call;
    }
    return picked;
}

}  // namespace

class PageContractTest : public QObject {
    Q_OBJECT
private slots:
    void init() { g_calls.clear(); }
    void newPageGetsItsTabInSlotOrder();
    void ticksReachEveryPageInSlotOrder();
    void controlStatesAndClosingReachThePage();
    void buttonNamesFollowTheirTexts();
};

// A button whose text changes keeps its accessible name equal to its text,
// with the group part its name had ("File 1 Send"): on a visible window as
// soon as it is painted, on a hidden one after the next tick. No page does
// anything for it.
void PageContractTest::buttonNamesFollowTheirTexts()
{
    TempSettings settings;
    AppSettings::WriteProfileInt("MpcTab", "Show", 1);
    ScopedEngine engine;
    CProbixDlg dialog(TableWithTestPages());
    dialog.StopMainTimer();
    auto* advanced = PageOf<AdvancedTab>(dialog.TabCtrl(), kAdvanced);
    advanced->OnPcceSd();  // the SD dialog, a window of its own
    SdDlg* sd = advanced->SdDialog();
    QVERIFY(sd != nullptr);
    sd->hide();

    // The SD dialog's soak test button: named by its text once seen.
    auto* soak = ControlById<QPushButton>(sd, 1284);
    auto* printTest = ControlById<QPushButton>(sd, 1057);
    dialog.OnMainTimer();
    QCOMPARE(soak->accessibleName(), soak->text());
    printTest->setText("Stop Print Test");
    soak->setText("StopSoakTest");
    QCOMPARE(printTest->accessibleName(), QString("Print Test"));  // nothing yet
    dialog.OnMainTimer();
    QCOMPARE(printTest->accessibleName(), QString("Stop Print Test"));
    QCOMPARE(soak->accessibleName(), QString("StopSoakTest"));

    // A visible button takes its name when painted; its group part stays.
    dialog.show();
    dialog.TabCtrl()->SelectTab(dialog.TabCtrl()->TabIndex(kMpc));
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QPushButton* send = nullptr;
    for (auto* button : dialog.findChildren<QPushButton*>())
        if (button->accessibleName() == "File 1 Send")
            send = button;
    QVERIFY(send != nullptr);
    QVERIFY2(send->isVisible(), "the MPC-Z page is shown");
    send->setText("Sending...");
    QTRY_COMPARE(send->accessibleName(), QString("File 1 Sending..."));
    send->setText("&Send");
    QTRY_COMPARE(send->accessibleName(), QString("File 1 Send"));
}

void PageContractTest::newPageGetsItsTabInSlotOrder()
{
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog(TableWithTestPages());
    dialog.StopMainTimer();
    QTabBar* tabs = dialog.TabCtrl()->TabBar();
    QCOMPARE(tabs->tabText(tabs->count() - 2), QString("Middle"));
    QCOMPARE(tabs->tabText(tabs->count() - 1), QString("Last"));
    QWidget* page = dialog.TabCtrl()->Page(kPageCount);
    QVERIFY(page != nullptr);
    QCOMPARE(page->accessibleName(), QString("Middle"));
    QCOMPARE(page->property("templateId").toInt(), EmptyTestTab::kTemplateId);
    QVERIFY(ControlById<QPushButton>(page, 4001) != nullptr);
}

void PageContractTest::ticksReachEveryPageInSlotOrder()
{
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog(TableWithTestPages());
    dialog.StopMainTimer();

    dialog.OnMainTimer();  // not connected: polls only
    QCOMPARE(Only(".poll"), QStringList({"middle.poll", "last.poll"}));
    QVERIFY(Only(".connected").isEmpty());

    g_calls.clear();
    engine.SetConnected(true);
    dialog.OnMainTimer();
    QCOMPARE(Only(".poll") + Only(".connected"),
             QStringList({"middle.poll", "last.poll", "middle.connected", "last.connected"}));
    QVERIFY(g_calls.indexOf("last.poll") < g_calls.indexOf("middle.connected"));
}

void PageContractTest::controlStatesAndClosingReachThePage()
{
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog(TableWithTestPages());
    dialog.StopMainTimer();

    dialog.Shell().UpdateControlStates(true);
    QCOMPARE(Only(".update"), QStringList({"middle.update(ended)", "last.update(ended)"}));
    // The Job page comes first in the service's walk, as in the tab row.
    QCOMPARE(qobject_cast<JobTab*>(dialog.Shell().Pages().front()), PageOf<JobTab>(dialog.TabCtrl(), kLane1Job));

    dialog.close();
    QCOMPARE(Only(".closing"), QStringList({"middle.closing", "last.closing"}));
}

QTEST_MAIN(PageContractTest)
#include "tst_pagecontract.moc"
