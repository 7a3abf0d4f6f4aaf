// --screenshot: the window runs its first ticks, shows the tab asked for,
// and is saved as a PNG file; the run ends with the matching exit code.
#include <QEventLoop>
#include <QImage>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include "UiTestSupport.h"
#include "base/LogBase.h"
#include "shell/ProbixDlg.h"
#include "shell/ProbixTabCtrl.h"
#include "shell/RichEditCtrlWithMenu.h"
#include "run/ScreenshotRun.h"
#include "pages/PlanesTab.h"

namespace {

// Runs the screenshot to its end in a local event loop, where Finished ends exec() with the code
// it carries. An exit() before exec() has no effect, so Finished has to arrive once the loop runs.
// If that code and ExitCode() differ the result is -1, so each caller's comparison also checks
// that the two agree.
int RunScreenshot(CProbixDlg& dialog, const QString& file, const QString& tab)
{
    auto* run = new ScreenshotRun(dialog, file, tab);
    QEventLoop loop;
    QObject::connect(run, &ScreenshotRun::Finished, &loop, &QEventLoop::exit);
    const int code = loop.exec();
    return code == run->ExitCode() ? code : -1;
}

}  // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { StartLogFacility(); }
    void savesWindowWithChosenTab();
    void unknownTabIsUsageError();
    void unwritableFileIsError();
};

void ScreenshotTest::savesWindowWithChosenTab()
{
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog(ProbixPages());
    dialog.show();
    LOG("*** shown red in the picture");
    QTemporaryDir dir;
    const QString file = dir.filePath("main.png");

    QCOMPARE(RunScreenshot(dialog, file, "planes"), 0);
    const QImage image(file);
    QVERIFY(!image.isNull());
    // The picture is in device pixels: at a ratio of 2, an 800x600 dialog gives a 1600x1200 image.
    QCOMPARE(image.size(), dialog.size() * dialog.devicePixelRatio());
    QVERIFY(!PageOf<PlanesTab>(dialog.TabCtrl(), kPlanes)->isHidden());
    QCOMPARE(dialog.TabCtrl()->TabBar()->tabText(dialog.TabCtrl()->TabBar()->currentIndex()), QString("Planes"));
    // The first ticks ran: the log line reached the window.
    QVERIFY(dialog.LogWindow()->LineCount() > 0);
}

void ScreenshotTest::unknownTabIsUsageError()
{
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog(ProbixPages());
    dialog.show();
    QTemporaryDir dir;
    const QString file = dir.filePath("main.png");
    // The bad tab name must end the run before anything is written, hence the check for a missing
    // file after the code.
    QCOMPARE(RunScreenshot(dialog, file, "No Such Tab"), 2);
    QVERIFY(!QFile::exists(file));
}

void ScreenshotTest::unwritableFileIsError()
{
    TempSettings settings;
    ScopedEngine engine;
    CProbixDlg dialog(ProbixPages());
    dialog.show();
    QTemporaryDir dir;
    // QTemporaryDir creates only its own folder, so the subfolder in this path does not exist and
    // the PNG cannot be written.
    QCOMPARE(RunScreenshot(dialog, dir.filePath("missing folder/main.png"), {}), 2);
}

QTEST_MAIN(ScreenshotTest)
#include "tst_screenshot.moc"
