#include "run/ScreenshotRun.h"

#include <cstdio>

#include <QAbstractButton>
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QStringList>
#include <QTabBar>
#include <QTimer>

#include "base/OutputFile.h"
#include "run/AppOptions.h"
#include "shell/ProbixDlg.h"
#include "shell/ControlIds.h"
#include "shell/ProbixTabCtrl.h"
#include "job/lanes/PrintThreadArray.h"
#include "pages/JobTab.h"
#include "tools/AdvancedTab.h"
#include "tools/HdCfDlg.h"
#include "tools/SdDlg.h"
#include "run/ProbixPages.h"

namespace {

// Ends the run even if the window never ticks.
constexpr int kGiveUpMs = 20000;

// Job page controls the job demo sets.
constexpr int kFifoId = 1046;
constexpr int kRepeatId = 1015;
constexpr int kMultiplePlanesId = 1194;
// Enough copies that the job is still printing at the picture.
constexpr int kDemoRepeat = 1000;

}  // namespace

ScreenshotRun::ScreenshotRun(CProbixDlg& dialog, QString file, QString tabName, bool jobDemo)
    : QObject(&dialog), dialog_(dialog), file_(std::move(file)), tabName_(std::move(tabName)), jobDemo_(jobDemo)
{
    connect(&dialog_, &CProbixDlg::MainTimerTicked, this, &ScreenshotRun::OnTick);
    // The time runs from construction, so the whole sequence, job demo included, has to fit into
    // it.
    QTimer::singleShot(kGiveUpMs, this, [this] {
        std::fprintf(stderr, "probix: the window did not start; no screenshot taken\n");
        Finish(EXIT_RUN_FAILED);
    });
}

void ScreenshotRun::OnTick()
{
    if (done_)
        return;
    ++ticks_;
    if (ticks_ == kTicksBeforeShot && !tabName_.isEmpty() && !SelectTab()) {
        Finish(EXIT_USAGE);
        return;
    }
    // One more tick after the tab change, so the page has been laid out.
    if (ticks_ < kTicksBeforeShot + (tabName_.isEmpty() ? 0 : 1))
        return;
    if (jobDemo_ && !JobDemoReady())
        return;
    if (!dialogName_.isEmpty() && shown_ == nullptr) {
        if (!OpenDialog())
            Finish(EXIT_USAGE);
        return;  // laid out by the next tick
    }
    const QImage image = (shown_ != nullptr ? shown_ : static_cast<QWidget*>(&dialog_))->grab().toImage();
    // Encoded in memory, then written whole: a full disk or a kill never
    // leaves half a picture in place of the earlier one.
    QByteArray png;
    QBuffer buffer(&png);
    std::string error;
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        std::fprintf(stderr, "probix: cannot make the screenshot %s\n", file_.toLocal8Bit().constData());
        Finish(EXIT_USAGE);
        return;
    }
    if (!WriteWholeFile(file_.toStdString(), std::string_view(png.constData(), static_cast<size_t>(png.size())),
                        error)) {
        std::fprintf(stderr, "probix: %s\n", error.c_str());
        Finish(EXIT_USAGE);
        return;
    }
    Finish(EXIT_OK);
}

bool ScreenshotRun::SelectTab()
{
    QTabBar* tabs = dialog_.TabCtrl()->TabBar();
    QStringList names;
    for (int position = 0; position < tabs->count(); ++position) {
        // The first tab with a matching text wins. The names gathered on the way are used only in
        // the failure message.
        if (tabs->tabText(position).compare(tabName_, Qt::CaseInsensitive) == 0) {
            dialog_.TabCtrl()->SelectTab(position);
            return true;
        }
        names << '"' + tabs->tabText(position) + '"';
    }
    std::fprintf(stderr, "probix: no tab \"%s\"; the tabs are %s\n", tabName_.toLocal8Bit().constData(),
                 names.join(", ").toLocal8Bit().constData());
    return false;
}

bool ScreenshotRun::OpenDialog()
{
    auto* page = qobject_cast<AdvancedTab*>(dialog_.TabCtrl()->Page(kAdvanced));
    if (page != nullptr && dialogName_ == "HdCfDlg") {
        page->OnHdImgCf();
        shown_ = page->CfDialog();
    } else if (page != nullptr && dialogName_ == "SdDlg") {
        page->OnPcceSd();
        shown_ = page->SdDialog();
    }
    // An unknown name and a page that is not an AdvancedTab both leave shown_ null and end in the
    // same message.
    if (shown_ == nullptr) {
        std::fprintf(stderr, "probix: no dialog \"%s\"; the dialogs are \"HdCfDlg\", \"SdDlg\"\n",
                     dialogName_.toLocal8Bit().constData());
        return false;
    }
    return true;
}

// Advances one step per tick: step 0 connects and starts the job, step 1 waits for the lane and
// sends the work, and higher values count ticks. Once true it stays true, so a dialog opened
// afterwards does not restart the demo.
bool ScreenshotRun::JobDemoReady()
{
    auto* page = qobject_cast<JobTab*>(dialog_.TabCtrl()->Page(kLane1Job));
    if (demoStep_ == 0) {
        page->OnConnect();
        ControlById<QAbstractButton>(page, kFifoId)->setChecked(true);
        if (folder_.isEmpty()) {
            // The Planes page's rows, so no file dialog is asked.
            ControlById<QAbstractButton>(page, kMultiplePlanesId)->setChecked(true);
            ControlById<QLineEdit>(page, kRepeatId)->setText(QString::number(kDemoRepeat));
        }
        page->OnStartJob();
        demoStep_ = 1;
        return false;
    }
    if (demoStep_ == 1) {
        // A document given while the lane still starts the job would be dropped.
        TPrintThread* lane = TPrintThreadArray::Instance().ExistingLaneThread(0);
        // With no lane thread yet, or a busy one, step 1 is tried again on the next tick.
        if (lane == nullptr || lane->IsBusy())
            return false;
        if (folder_.isEmpty()) {
            page->OnSendFdoc();
        } else {
            QStringList files;
            const QDir folder(folder_);
            for (const QString& name : folder.entryList({"*.bmp", "*.tif", "*.tiff"}, QDir::Files, QDir::Name))
                files << folder.filePath(name);
            page->StartFolderPrinting(files, false);
        }
        demoStep_ = 2;
        return false;
    }
    const bool monitor = tabName_.compare("Monitor", Qt::CaseInsensitive) == 0;
    // A folder demo uses its own tick count even when the Monitor page is shown.
    const int ticks = !folder_.isEmpty() ? kFolderTicksWhilePrinting
                      : monitor          ? kMonitorTicksWhilePrinting
                                         : kTicksWhilePrinting;
    // Counting starts from step 2: with 3 ticks to wait, the calls reach 3, 4 and 5, and the third
    // returns true because 5 > 4.
    return ++demoStep_ > 1 + ticks;
}

void ScreenshotRun::Finish(int exitCode)
{
    if (done_)
        return;
    // Set before the signal, so ticks or a timeout arriving while the slots run cannot finish the
    // run again; the exit code is also readable by then.
    done_ = true;
    exitCode_ = exitCode;
    emit Finished(exitCode);
}
