// Folder printing and the sort output: the folder dialog's list and order,
// the files handed to the lane one at a time, once or over and over.
#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "JobTestEngine.h"
#include "UiTestSupport.h"
#include "base/AppSettings.h"
#include "base/LogBase.h"
#include "shell/ControlIds.h"
#include "pages/JobTab.h"
#include "pages/SendFdirDialog.h"

namespace {

// Prints whole folders on a traced simulated engine and checks which images the folder dialog
// lists, in what order, and how the job page hands them to the lane. The printing cases start a
// FIFO job, choose the folder through SendFdir or StartFolderPrinting, and then call PollLane over
// and over, because each poll is what lets the page send its next file. Results are read from the
// engine's recorded commands and from the shared log, which has to be emptied before a stretch
// that is compared.
QStringList ListItems(QWidget* dialog)
{
    QStringList items;
    auto* list = ControlById<QListWidget>(dialog, CSendFdirDialog::kFileListId);
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

// Log lines written since the last call, without their time stamps.
QStringList TakeLog()
{
    QStringList lines;
    // TakeLine gets no separate length here, so the buffer has the log's own line size.
    char line[CLogBase::kLineSize];
    // Stops at the first result that is not a line, which leaves the log empty; cases also call
    // this only to discard earlier lines.
    while (CLogBase::Instance().TakeLine(line) == CLogBase::Take::Line)
        lines << QString::fromLocal8Bit(line).mid(24);
    return lines;
}

// A lane without a thread counts as idle too. Idle can therefore be true before the work has
// begun, so waits pair it with a count of engine commands.
bool LaneIdle()
{
    TPrintThread* t = TPrintThreadArray::Instance().ExistingLaneThread(0);
    return t == nullptr || !t->IsBusy();
}

}  // namespace

class FolderPrintTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void dialogListsImageNamesInOrder();
    void emptyFolderOnlyCancels();
    void printsOnceInNaturalOrder();
    void printsRepeatedly();
    void convertsBitmaps();
    void multiplePlanesLeavesTheFolderItsFiles();
    void cancelLeavesProfileUnchanged();
    void progressCountsFilesAndDocuments();
    void endJobLeavesTheLineUntilWhatWasSentPrints();

private:
    void AddFile(const QString& name, const char* fixture = "grey-300x200-lzw.tif");
    // Runs Send Fdir, answering the folder dialog with `answer` (runs on it
    // while open; returns whether to accept).
    void SendFdir(JobTab& page, const std::function<bool(QDialog*)>& answer);
    void StartFifoJob(JobTab& page);

    std::unique_ptr<TempSettings> settings_;
    std::unique_ptr<ScopedPrompts> prompts_;
    std::unique_ptr<TracedSimEngine> engine_;
    std::unique_ptr<QTemporaryDir> folder_;
};

void FolderPrintTest::init()
{
    StartLogFacility();
    settings_ = std::make_unique<TempSettings>();
    prompts_ = std::make_unique<ScopedPrompts>();
    engine_ = std::make_unique<TracedSimEngine>();
    folder_ = std::make_unique<QTemporaryDir>();
}

// The engine goes while prompts and settings still exist. The folder goes last, since its
// destructor deletes the files that were handed to the lane by path.
void FolderPrintTest::cleanup()
{
    engine_.reset();
    prompts_.reset();
    settings_.reset();
    folder_.reset();
}

// The fixture's content is independent of the name: by default even notes.txt holds a TIFF, so
// only the name can decide whether it is listed. QFile::copy does not overwrite, so a name can be
// added once per case.
void FolderPrintTest::AddFile(const QString& name, const char* fixture)
{
    QVERIFY(QFile::copy(QString(PROBIX_FIXTURES) + "/" + fixture, folder_->filePath(name)));
}

void FolderPrintTest::SendFdir(JobTab& page, const std::function<bool(QDialog*)>& answer)
{
    (**prompts_).files.push_back(folder_->path().toStdString());
    // OnSendFdir blocks in the modal dialog's event loop, so the answer is queued beforehand and
    // runs from inside that loop.
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        if (answer(dialog))
            QTest::mouseClick(ControlById<QAbstractButton>(dialog, 1), Qt::LeftButton);
        else
            QTest::mouseClick(ControlById<QAbstractButton>(dialog, 2), Qt::LeftButton);
    });
    // Returns after the dialog has closed, so callers can check the page at once.
    page.OnSendFdir();
}

void FolderPrintTest::StartFifoJob(JobTab& page)
{
    page.OnConnect();
    ControlById<QAbstractButton>(&page, 1046)->setChecked(true);
    page.OnStartJob();
    // An idle lane alone would pass before the thread had taken the job, hence the command count
    // as well.
    QTRY_VERIFY_WITH_TIMEOUT(LaneIdle() && engine_->Commands("PCMD_STARTJOB").size() == 1, 10000);
}

void FolderPrintTest::dialogListsImageNamesInOrder()
{
    // The extension decides, in any case: a name that only holds one is no
    // image ("notes.bmp.txt"), nor is a TIFF spelt ".tiff".
    for (const char* name : {"img10.bmp", "img2.bmp", "page1.Bmp", "photo.bmp.tif", "x1.TIF", "x01.TIF", "notes.txt",
                             "notes.bmp.txt", "scan.tiff", "bmp", ".tif.bak"})
        AddFile(name);
    QVERIFY(QDir(folder_->path()).mkdir("dir.bmp"));
    CSendFdirDialog dialog(folder_->path(), 1, false);
    QCOMPARE(dialog.windowTitle(), folder_->path());
    QVERIFY(ControlById<QAbstractButton>(&dialog, CSendFdirDialog::kRepeatedlyId)->isChecked());
    QVERIFY(ControlById<QAbstractButton>(&dialog, 1)->isEnabled());
    const QStringList plain{"img10.bmp", "img2.bmp", "page1.Bmp", "photo.bmp.tif", "x01.TIF", "x1.TIF"};
    QCOMPARE(ListItems(&dialog), plain);
    QCOMPARE(dialog.FileNames(), plain);

    QTest::mouseClick(ControlById<QAbstractButton>(&dialog, CSendFdirDialog::kNaturalSortId), Qt::LeftButton);
    QVERIFY(dialog.NaturalSort());
    const QStringList natural{"img2.bmp", "img10.bmp", "page1.Bmp", "photo.bmp.tif", "x01.TIF", "x1.TIF"};
    QCOMPARE(ListItems(&dialog), natural);
    QTest::mouseClick(ControlById<QAbstractButton>(&dialog, CSendFdirDialog::kOnceId), Qt::LeftButton);
    QCOMPARE(dialog.Repeat(), 0);
}

void FolderPrintTest::emptyFolderOnlyCancels()
{
    AddFile("notes.bmp.txt");
    CSendFdirDialog dialog(folder_->path(), 0, true);
    QCOMPARE(ListItems(&dialog), QStringList{CSendFdirDialog::kNoFiles});
    QVERIFY(!ControlById<QAbstractButton>(&dialog, 1)->isEnabled());
    QVERIFY(ControlById<QAbstractButton>(&dialog, CSendFdirDialog::kOnceId)->isChecked());
}

void FolderPrintTest::printsOnceInNaturalOrder()
{
    // Neither the order of creation nor plain order (p1, p10, p2) gives the expected result; only
    // natural order does.
    for (const char* name : {"p10.tif", "p2.tif", "p1.tif"})
        AddFile(name);
    JobTab page(TestShell(), 0);
    StartFifoJob(page);
    SendFdir(page, [](QDialog* dialog) {
        ControlById<QAbstractButton>(dialog, CSendFdirDialog::kNaturalSortId)->click();
        ControlById<QAbstractButton>(dialog, CSendFdirDialog::kOnceId)->click();
        return true;
    });
    QVERIFY(page.FolderPrinting());
    // The folder is chosen among those that exist: no new folder is offered.
    QCOMPARE((**prompts_).asked.front().kind, std::string("existing folder"));
    QCOMPARE((**prompts_).asked.front().text, std::string(JobTab::kFolderTitle));
    const QString dir = folder_->path();
    QCOMPARE(page.FolderFiles(), (QStringList{dir + "/p1.tif", dir + "/p2.tif", dir + "/p10.tif"}));
    QCOMPARE(AppSettings::ProfileString("FDir", "Folder"), dir);
    // The default -1 tells a missing entry from a stored 0, which means print once.
    QCOMPARE(AppSettings::ProfileInt("FDir", "Repeat", -1), 0);
    // Drops the lines of connecting and starting the job. The first file is sent by a later poll,
    // so its line is not lost.
    TakeLog();

    // The comma expression polls the lane on each retry before testing; without the poll no
    // further file would be sent.
    QTRY_VERIFY_WITH_TIMEOUT((page.PollLane(), !page.FolderPrinting()), 20000);
    // Folder printing ends when the last file has been handed over, which can be before the lane
    // has finished it.
    QTRY_VERIFY_WITH_TIMEOUT(LaneIdle() && engine_->Commands("PCMD_ENDDOC").size() == 3, 10000);
    QCOMPARE(engine_->Commands("PCMD_FILEIMAGE").size(), 3);
    QStringList log = TakeLog();
    QCOMPARE(log, (QStringList{"Sending Fdir file: " + dir + "/p1.tif", "Sending Fdir file: " + dir + "/p2.tif",
                               "Sending Fdir file: " + dir + "/p10.tif", "Fdir send complete"}));
    // Send Fdoc is offered again once the last document is gone.
    page.PollLane();
    page.PollLane();
    QVERIFY(ControlById<QWidget>(&page, 1020)->isEnabled());
}

void FolderPrintTest::printsRepeatedly()
{
    for (const char* name : {"b.tif", "a.tif"})
        AddFile(name);
    JobTab page(TestShell(), 0);
    StartFifoJob(page);
    SendFdir(page, [](QDialog* dialog) {
        ControlById<QAbstractButton>(dialog, CSendFdirDialog::kRepeatedlyId)->click();
        return true;
    });
    QCOMPARE(AppSettings::ProfileInt("FDir", "Repeat", -1), 1);
    TakeLog();
    QStringList log;
    // Each TakeLog empties the log, so the lines are gathered across polls. Five lines cover two
    // full cycles of two files and the start of a third; more may arrive, so only the first five
    // are compared.
    QTRY_VERIFY_WITH_TIMEOUT((page.PollLane(), log << TakeLog(), log.size() >= 5), 20000);
    const QString dir = folder_->path();
    QCOMPARE(log.mid(0, 5), (QStringList{"Sending Fdir file: " + dir + "/a.tif", "Sending Fdir file: " + dir + "/b.tif",
                                         "Fdir cycle repeating.  Sending Fdir file: " + dir + "/a.tif",
                                         "Sending Fdir file: " + dir + "/b.tif",
                                         "Fdir cycle repeating.  Sending Fdir file: " + dir + "/a.tif"}));
    // End Job ends folder printing and forgets the files.
    page.OnEndJob();
    // A repeating print has no last file, so ending the job is what stops it here.
    QVERIFY(!page.FolderPrinting());
    QVERIFY(page.FolderFiles().isEmpty());
}

// Bitmaps of a folder are loaded and converted like a chosen bitmap, each
// file one document with its image on the lane's plane.
void FolderPrintTest::convertsBitmaps()
{
    AddFile("b.bmp", "mono-40x10.bmp");
    AddFile("a.bmp", "halves-64x8-grey8.bmp");
    JobTab page(TestShell(), 0);
    StartFifoJob(page);
    SendFdir(page, [](QDialog*) { return true; });
    QTRY_VERIFY_WITH_TIMEOUT((page.PollLane(), !page.FolderPrinting()), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(LaneIdle() && engine_->Commands("PCMD_ENDDOC").size() == 2, 10000);
    QCOMPARE(engine_->Commands("PCMD_FILEIMAGE").size(), 0);
    // The widths tell the files apart: a.bmp is 64 wide and b.bmp 40, so 64 first proves name
    // order although b.bmp was added first.
    const auto images = engine_->Commands("PCMD_IMAGE");
    QCOMPARE(images.size(), 2);
    // Plane 1, XLeft 200, YTop 0, each file's own width, in name order.
    QCOMPARE(images[0].words.mid(2, 4), (QList<qint64>{1, 200, 0, 64}));
    QCOMPARE(images[1].words.mid(2, 4), (QList<qint64>{1, 200, 0, 40}));
}

// With "Multiple Planes" ticked, a folder print still sends the folder's
// files, one document each, and ends: the Planes page's files are for Send
// Fdoc and Send Pdoc.
void FolderPrintTest::multiplePlanesLeavesTheFolderItsFiles()
{
    AddFile("b.bmp", "mono-40x10.bmp");
    AddFile("a.bmp", "halves-64x8-grey8.bmp");
    const QString planeFile = QString(PROBIX_FIXTURES) + "/gradient-33x5-rgb24.bmp";
    TestShell().SetPlaneRowSource([planeFile] { return std::vector<PlaneRow>{{1, planeFile}}; });
    JobTab page(TestShell(), 0);
    StartFifoJob(page);
    auto* multiplePlanes = ControlById<QAbstractButton>(&page, 1194);
    multiplePlanes->setChecked(true);
    QVERIFY(multiplePlanes->toolTip().contains("folder's files, one document each"));
    SendFdir(page, [](QDialog*) { return true; });
    QTRY_VERIFY_WITH_TIMEOUT((page.PollLane(), !page.FolderPrinting()), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(LaneIdle() && engine_->Commands("PCMD_ENDDOC").size() == 2, 10000);
    TestShell().SetPlaneRowSource(nullptr);
    const auto images = engine_->Commands("PCMD_IMAGE");
    QCOMPARE(images.size(), 2);
    QCOMPARE(images[0].words.mid(2, 4), (QList<qint64>{1, 200, 0, 64}));
    QCOMPARE(images[1].words.mid(2, 4), (QList<qint64>{1, 200, 0, 40}));
    // Done, the Planes page's files go with Send Fdoc again.
    page.PollLane();
    page.PollLane();
    TestShell().SetPlaneRowSource([planeFile] { return std::vector<PlaneRow>{{1, planeFile}}; });
    page.OnSendFdoc();
    QTRY_VERIFY_WITH_TIMEOUT(LaneIdle() && engine_->Commands("PCMD_ENDDOC").size() == 3, 10000);
    TestShell().SetPlaneRowSource(nullptr);
    QCOMPARE(engine_->Commands("PCMD_IMAGE").last().words.mid(2, 4), (QList<qint64>{1, 200, 0, 33}));
}

void FolderPrintTest::cancelLeavesProfileUnchanged()
{
    AddFile("a.tif");
    JobTab page(TestShell(), 0);
    StartFifoJob(page);
    SendFdir(page, [](QDialog*) { return false; });
    QVERIFY(!page.FolderPrinting());
    // The default comes back only if nothing was stored, so a cancelled dialog must not have
    // written the folder.
    QCOMPARE(AppSettings::ProfileString("FDir", "Folder", "absent"), QString("absent"));
    // Cancel in the folder browser: no dialog at all.
    page.OnSendFdir();
    // No folder was queued for this second call and no timer was set to answer a dialog, so one
    // that opened would have blocked the case.
    QVERIFY(!page.FolderPrinting());
}

// The progress display of a folder print: file n of N and documents printed
// of sent, from the tick, until everything sent has printed.
void FolderPrintTest::progressCountsFilesAndDocuments()
{
    for (const char* name : {"a.tif", "b.tif", "c.tif"})
        AddFile(name);
    JobTab page(TestShell(), 0);
    StartFifoJob(page);
    const QString dir = folder_->path();
    page.StartFolderPrinting({dir + "/a.tif", dir + "/b.tif", dir + "/c.tif"}, false);
    const WorkProgress* progress = TestShell().FindProgress("Folder print");
    QVERIFY(progress != nullptr);
    QCOMPARE(progress->work, QString("Folder print"));
    QCOMPARE(progress->done, qint64(0));  // documents printed
    QCOMPARE(progress->total, qint64(3));
    QCOMPARE(progress->text, QString("Folder print: file 0 of 3; 0 of 0 documents printed"));

    // The first file goes out and prints before any tick has looked at the
    // print count (a busy machine can take that long between two ticks):
    // it still counts.
    const auto printCount = [] {
        PrinterStatus status{};
        return JixQueryStatus(0, STATUS_PRINTER, &status, sizeof status) == RVAL_OK ? status.printCount1 : -1;
    };
    const int32_t before = printCount();
    page.PollLane();
    QTRY_VERIFY_WITH_TIMEOUT(printCount() == before + 1, 10000);

    QStringList seen;
    const auto tick = [&] {
        page.PollLane();
        PrinterStatus status{};
        if (JixQueryStatus(0, STATUS_PRINTER, &status, sizeof status) == RVAL_OK)
            page.ConnectedTick(&status);
        const WorkProgress* now = TestShell().FindProgress("Folder print");
        if (now != nullptr && now->work == "Folder print" && (seen.isEmpty() || seen.last() != now->text))
            seen << now->text;
        return now == nullptr || now->work != "Folder print";
    };
    QTRY_VERIFY_WITH_TIMEOUT(tick(), 20000);
    // Every file is counted, and documents printed never run ahead of those sent.
    QVERIFY2(std::any_of(seen.begin(), seen.end(), [](const QString& t) { return t.contains("file 3 of 3"); }),
             qPrintable(seen.join('|')));
    static const QRegularExpression figures("(\\d+) of (\\d+) documents printed$");
    for (const QString& text : seen) {
        const QRegularExpressionMatch m = figures.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        QVERIFY2(m.captured(1).toInt() <= m.captured(2).toInt(), qPrintable(text));
    }
    QCOMPARE(engine_->Commands("PCMD_ENDDOC").size(), 3);
}

// End Job stops the files, not the line: it stays, saying where the print
// ended, until every document sent has printed.
void FolderPrintTest::endJobLeavesTheLineUntilWhatWasSentPrints()
{
    for (const char* name : {"a.tif", "b.tif", "c.tif"})
        AddFile(name);
    JobTab page(TestShell(), 0);
    StartFifoJob(page);
    QCOMPARE(JixSetHeadPower(0), JixResult(RVAL_OK));  // the documents wait for the heads
    const QString dir = folder_->path();
    page.StartFolderPrinting({dir + "/a.tif", dir + "/b.tif", dir + "/c.tif"}, false);
    const auto tick = [&] {
        page.PollLane();
        PrinterStatus status{};
        if (JixQueryStatus(0, STATUS_PRINTER, &status, sizeof status) == RVAL_OK)
            page.ConnectedTick(&status);
        return TestShell().FindProgress("Folder print");
    };
    // End Job once the second file is handed over; its document goes out.
    // (Each look ticks: QTRY would tick once more after it holds.)
    QVERIFY(QTest::qWaitFor([&] { return tick()->text.startsWith("Folder print: file 2 of 3;"); }, 10000));
    page.OnEndJob();
    QVERIFY(!page.FolderPrinting() && page.FolderFiles().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(LaneIdle(), 10000);
    for (int i = 0; i < 3; ++i) {
        const WorkProgress* line = tick();
        QVERIFY(line != nullptr);
        QCOMPARE(line->text, QString("Folder print ended at file 2 of 3; 0 of 2 documents printed"));
    }
    QCOMPARE(JixSetHeadPower(1), JixResult(RVAL_OK));
    QTRY_VERIFY_WITH_TIMEOUT(tick() == nullptr, 10000);
    QCOMPARE(engine_->Commands("PCMD_FILEIMAGE").size(), 2);
}

QTEST_MAIN(FolderPrintTest)
#include "tst_folderprint.moc"
