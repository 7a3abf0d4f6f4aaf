// The Nozzles page: a scan read on its worker shows a strip per head, a
// table and the verdict; "Compensate" hands the plane and the disabled
// nozzles to the Nozzle Compensation dialog's owner; a scan from a scanner
// that keeps it waiting leaves the window free and ends on "Cancel Scan" or
// when the page goes.
#include <QComboBox>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#include "../NozzleTestSupport.h"
#include "base/AppSettings.h"
#include "UiTestSupport.h"
#include "engine/PrintBarLayout.h"
#include "job/patterns/StationLayout.h"
#include "pages/NozzleTab.h"
#include "shell/ControlIds.h"
#include "shell/DisabledReason.h"

class NozzleTabTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyControlHasAnIdAndANameOfItsOwn();
    void aScanShowsItsHeadsAndItsCompensationGoesToTheDialog();
    void aSlowScannerLeavesTheWindowFreeAndCancelScanEndsIt();
    void saveTiffWritesThePatternWholeAtTheLayoutsResolution();
};

namespace {

constexpr int kScanCheck = 1456;
constexpr int kCancelScan = 1461;
constexpr int kVerdict = 1459;
constexpr int kTable = 1458;

// Two planes of two heads of 128 nozzles, as the fixture scan was printed.
void UseSmallBar()
{
    std::string error;
    SetEngineLayout(PrintBarLayoutFromText(R"({"nozzles": 128, "rows": 2, "overlap": 8, "planes": [{"plane": 1,
        "heads": [{"pcc": 1, "head": 1}, {"pcc": 1, "head": 2}]}, {"plane": 2, "heads": [{"pcc": 1, "head": 3},
        {"pcc": 1, "head": 4}]}]})", error));
}

// The printed check of the fixture as a scanner gives it back: turned,
// blurred, noisy and unevenly lit, as the loop test makes its scans, in 32
// grey levels (which keeps the README's picture of it small).
QImage ScannedCheck()
{
    const QImage printed(PROBIX_FIXTURES "/nozzles/check-plane1-dead-17-64-100.png");
    QImage scan = nozzletest::Distort(printed.convertToFormat(QImage::Format_Grayscale8), {"Scan", 1, 1.3, 0.7, 3, true});
    for (int y = 0; y < scan.height(); ++y)
        for (uchar* p = scan.scanLine(y); p < scan.scanLine(y) + scan.width(); ++p)
            *p = uchar(*p / 8 * 8 + 4);
    return scan;
}

}  // namespace

void NozzleTabTest::initTestCase()
{
    // SANE reads its configuration once per process: the test backend only,
    // with a device that sends its page slowly.
    setenv("SANE_CONFIG_DIR", PROBIX_FIXTURES "/sane-slow", 1);
}

void NozzleTabTest::everyControlHasAnIdAndANameOfItsOwn()
{
    TempSettings settings;
    ScopedEngine engine;
    NozzleTab page(TestShell());
    QStringList names;
    for (QWidget* child : page.findChildren<QWidget*>())
        if (child->property(kControlIdProperty).isValid()) {
            // A label that shows a text is read by it; a picture or another
            // control by its name.
            const auto* label = qobject_cast<QLabel*>(child);
            const QString name =
                label != nullptr && !label->text().isEmpty() ? label->text() : child->accessibleName();
            QVERIFY2(!name.isEmpty(), qPrintable(child->objectName()));
            names << name;
            if (!child->isEnabled())  // a disabled control says why
                QVERIFY2(child->toolTip().endsWith('.'), qPrintable(child->toolTip()));
        }
    QCOMPARE(names.size(), 11);
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
    QCOMPARE(ControlById(&page, 1453)->toolTip(), NotConnectedReason());  // Print
    QCOMPARE(ControlById(&page, kCancelScan)->toolTip(), QString("No scan is being read."));
}

void NozzleTabTest::aScanShowsItsHeadsAndItsCompensationGoesToTheDialog()
{
    TempSettings settings;
    ScopedEngine engine;
    UseSmallBar();
    CShellService shell;
    int proposedPlane = 0;
    QString proposed;
    shell.SetNozzleCompensationTarget([&](int plane, const QString& text) {
        proposedPlane = plane;
        proposed = text;
    });
    NozzleTab page(shell);
    page.resize(760, 300);
    page.show();
    page.ConnectedTick(nullptr);  // the tick fills the planes of the layout
    QCOMPARE(ControlById<QComboBox>(&page, 1451)->count(), 2);
    auto* compensate = ControlById<QPushButton>(&page, 1460);
    QVERIFY(compensate != nullptr);
    QVERIFY(!compensate->isEnabled());
    QVERIFY(compensate->toolTip().contains("Read a scan"));
    QVERIFY(!ControlById(&page, 1453)->isEnabled());  // Print: not connected

    QTemporaryDir folder;
    const QImage scanned = ScannedCheck();
    const QString scan = folder.filePath("scan.png");
    QVERIFY(scanned.save(scan));
    page.StartReading(scan.toStdString());
    page.FinishReading();
    QVERIFY(page.Result() && page.Result()->found);
    QCOMPARE(qRound(page.Result()->scanDpiX), 600);
    auto* table = ControlById<QTableWidget>(&page, 1458);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 3)->text(), QString("17 64"));
    QCOMPARE(table->item(1, 3)->text(), QString("100"));
    QVERIFY(ControlById<QLabel>(&page, 1459)->text().contains("PASS"));
    // The strips are drawn to the width the page has, as it grows and
    // as it shrinks again.
    auto* strips = ControlById<QLabel>(&page, 1457);
    for (const int width : {1200, 760}) {
        page.resize(width, 300);
        QTRY_VERIFY(strips->width() > width - 20 && strips->width() <= width);
        QCOMPARE(strips->pixmap().width(), strips->width() - 4);
    }
    QVERIFY(compensate->isEnabled());
    QVERIFY(page.Compensate());
    QCOMPARE(proposedPlane, 1);
    QCOMPARE(proposed, QString("1:1:17 1:1:64 1:2:100"));

    page.StartReading("/nonexistent/scan.png");
    page.FinishReading();
    QVERIFY(ControlById<QLabel>(&page, 1459)->text().contains("No nozzle check read"));
    QVERIFY(!compensate->isEnabled());

    // The README's pictures: the page with the scan read, and the scan.
    const QString pictures = qEnvironmentVariable("PROBIX_SCREENSHOT_DIR");
    if (!pictures.isEmpty()) {
        page.StartReading(scan.toStdString());
        page.FinishReading();
        QVERIFY(page.grab().save(pictures + "/screenshot-nozzles.png"));
        QVERIFY(scanned.save(pictures + "/nozzle-check-scan.png"));
    }
    SetEngineLayout(std::nullopt);
}

void NozzleTabTest::aSlowScannerLeavesTheWindowFreeAndCancelScanEndsIt()
{
    TempSettings settings;
    ScopedEngine engine;
    UseSmallBar();
    AppSettings::WriteProfileString("NozzleTab", "ScannerDevice", "test:0");
    AppSettings::WriteProfileInt("NozzleTab", "ScannerDpi", 1200);  // minutes of data at the device's pace
    auto page = std::make_unique<NozzleTab>(TestShell());
    page->show();
    page->StartReading(PROBIX_FIXTURES "/nozzles/check-plane1-dead-17-64-100.png");
    page->FinishReading();
    QVERIFY(page->Result() && page->Result()->found);
    auto* scan = ControlById<QPushButton>(page.get(), kScanCheck);
    auto* cancel = ControlById<QPushButton>(page.get(), kCancelScan);
    auto* verdict = ControlById<QLabel>(page.get(), kVerdict);
    QVERIFY(!cancel->isEnabled());

    QTest::mouseClick(scan, Qt::LeftButton);
    QVERIFY(page->Reading());
    QVERIFY(!scan->isEnabled());
    QVERIFY(scan->toolTip().contains("cancel it"));
    QVERIFY(cancel->isEnabled());
    // The window goes on while the scanner sends: the page's ticks show the data coming in.
    QVERIFY(WaitUntil([&] {
        page->PollTick();
        return verdict->text().startsWith("Scanning: ");
    }));
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(!cancel->isEnabled());
    QVERIFY(WaitUntil([&] {
        page->PollTick();
        return !page->Reading();
    }));
    // What was read before stays.
    QVERIFY(verdict->text().contains("PASS"));
    QCOMPARE(ControlById<QTableWidget>(page.get(), kTable)->rowCount(), 2);
    QVERIFY(page->Result() && page->Result()->found);
    QVERIFY(scan->isEnabled());

    // A page that goes while its scanner sends ends the scan and does not wait for the page's end.
    QTest::mouseClick(scan, Qt::LeftButton);
    QVERIFY(WaitUntil([&] {
        page->PollTick();
        return verdict->text().startsWith("Scanning: ");
    }));
    page.reset();
    // The scanner is free again at once: the next scan does not find it held.
    NozzleTab next(TestShell());
    next.show();
    QTest::mouseClick(ControlById<QPushButton>(&next, kScanCheck), Qt::LeftButton);
    QVERIFY(WaitUntil([&] {
        next.PollTick();
        return ControlById<QLabel>(&next, kVerdict)->text().startsWith("Scanning: ");
    }));
    next.CancelScan();
    QVERIFY(WaitUntil([&] {
        next.PollTick();
        return !next.Reading();
    }));
    QCOMPARE(ControlById<QLabel>(&next, kVerdict)->text(), QString("The scan was cancelled."));
    SetEngineLayout(std::nullopt);
}

void NozzleTabTest::saveTiffWritesThePatternWholeAtTheLayoutsResolution()
{
    TempSettings settings;
    ScopedEngine engine;
    ScopedPrompts prompts;
    UseSmallBar();
    QTemporaryDir folder;
    NozzleTab page(TestShell());
    const QString path = folder.filePath("check.tif");
    prompts->files = {path.toStdString(), folder.filePath("no-such-folder/check.tif").toStdString()};
    QVERIFY(page.SavePattern());
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("tiff"));
    const QImage saved = reader.read();
    QCOMPARE(saved.height(), 248);  // every row of plane 1
    QCOMPARE(qRound(saved.dotsPerMeterX() * 0.0254), 600);
    QVERIFY(saved.pixelColor(0, 0) == Qt::black);  // the top left mark
    // A file that cannot be written leaves nothing behind.
    QVERIFY(!page.SavePattern());
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{"check.tif"});
    SetEngineLayout(std::nullopt);
}

QTEST_MAIN(NozzleTabTest)
#include "tst_nozzletab.moc"
