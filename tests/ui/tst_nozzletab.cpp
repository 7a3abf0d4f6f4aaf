// The Nozzles page: a scan read on its worker shows a strip per head, a
// table and the verdict; "Compensate" hands the plane and the disabled
// nozzles to the Nozzle Compensation dialog's owner.
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "UiTestSupport.h"
#include "engine/PrintBarLayout.h"
#include "job/patterns/StationLayout.h"
#include "pages/NozzleTab.h"
#include "shell/ControlIds.h"

class NozzleTabTest : public QObject {
    Q_OBJECT
private slots:
    void aScanShowsItsHeadsAndItsCompensationGoesToTheDialog();
};

void NozzleTabTest::aScanShowsItsHeadsAndItsCompensationGoesToTheDialog()
{
    TempSettings settings;
    ScopedEngine engine;
    std::string error;
    SetEngineLayout(PrintBarLayoutFromText(R"({"nozzles": 128, "rows": 2, "overlap": 8, "planes": [{"plane": 1,
        "heads": [{"pcc": 1, "head": 1}, {"pcc": 1, "head": 2}]}, {"plane": 2, "heads": [{"pcc": 1, "head": 3},
        {"pcc": 1, "head": 4}]}]})", error));
    CShellService shell;
    int proposedPlane = 0;
    QString proposed;
    shell.SetNozzleCompensationTarget([&](int plane, const QString& text) {
        proposedPlane = plane;
        proposed = text;
    });
    NozzleTab page(shell);
    page.resize(700, 300);
    page.show();
    auto* compensate = ControlById<QPushButton>(&page, 1460);
    QVERIFY(compensate != nullptr);
    QVERIFY(!compensate->isEnabled());
    QVERIFY(compensate->toolTip().contains("Read a scan"));
    QVERIFY(!ControlById(&page, 1453)->isEnabled());  // Print: not connected

    page.StartReading(PROBIX_FIXTURES "/nozzles/check-plane1-dead-17-64-100.png");
    page.FinishReading();
    QVERIFY(page.Result() && page.Result()->found);
    auto* table = ControlById<QTableWidget>(&page, 1458);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 3)->text(), QString("17 64"));
    QCOMPARE(table->item(1, 3)->text(), QString("100"));
    QVERIFY(ControlById<QLabel>(&page, 1459)->text().contains("PASS"));
    QVERIFY(compensate->isEnabled());
    QVERIFY(page.Compensate());
    QCOMPARE(proposedPlane, 1);
    QCOMPARE(proposed, QString("1:1:17 1:1:64 1:2:100"));

    page.StartReading("/nonexistent/scan.png");
    page.FinishReading();
    QVERIFY(ControlById<QLabel>(&page, 1459)->text().contains("No nozzle check read"));
    QVERIFY(!compensate->isEnabled());

    const QString folder = qEnvironmentVariable("PROBIX_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        page.StartReading(PROBIX_FIXTURES "/nozzles/check-plane1-dead-17-64-100.png");
        page.FinishReading();
        page.grab().save(folder + "/screenshot-nozzles.png");
    }
    SetEngineLayout(std::nullopt);
}

QTEST_MAIN(NozzleTabTest)
#include "tst_nozzletab.moc"
