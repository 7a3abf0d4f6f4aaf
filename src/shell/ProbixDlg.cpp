#include "shell/ProbixDlg.h"

#include <algorithm>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include "base/AppSettings.h"
#include "base/LogBase.h"
#include "base/LogText.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/MessagePump.h"
#include "engine/Printer.h"
#include "shell/ButtonNames.h"
#include "shell/ControlIds.h"
#include "shell/DialogUnits.h"
#include "shell/ProbixTabCtrl.h"
#include "shell/RichEditCtrlWithMenu.h"
#include "ui_ProbixDlg.h"

CProbixDlg* g_pMainDlg = nullptr;

CProbixDlg::CProbixDlg(const PageTable& pages, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::CProbixDlg>()),
      icon_(":/probix.png"),
      mainTimer_(new QTimer(this)),
      progressBar_(new QProgressBar(this)),
      progressText_(new QLabel(this))
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    if (g_pMainDlg == nullptr)
        g_pMainDlg = this;
    mainTimer_->setTimerType(Qt::PreciseTimer);
    connect(mainTimer_, &QTimer::timeout, this, &CProbixDlg::OnMainTimer);
    shell_.SetMainTimer(mainTimer_);
    ui_->tabCtrl->ConstructPages(pages, shell_);
    OnInitDialog();
}

CProbixDlg::~CProbixDlg()
{
    mainTimer_->stop();
    shell_.SetMainTimer(nullptr);
    // The pages go before the log window; each page's own order is the tab
    // control's.
    delete ui_->tabCtrl;
    delete ui_->logWindow;
    if (g_pMainDlg == this)
        g_pMainDlg = nullptr;
}

void CProbixDlg::OnInitDialog()
{
    setWindowIcon(icon_);
    setWindowTitle(kCaption);
    setAccessibleName(kCaption);

    const DialogUnits units(font());
    setFixedSize(units.X(389), units.Y(334));
    ui_->tabCtrl->setGeometry(units.Rect(7, 7, 375, 178));
    logArea_ = units.Rect(7, 188, 375, 139);
    ui_->logWindow->setGeometry(logArea_);
    // The progress display takes the log window's last lines while work
    // runs, so it is in view whatever page is shown.
    SetControlId(progressBar_, kProgressBarId, tr("Progress"));
    SetControlId(progressText_, kProgressTextId, tr("Work in progress"));
    progressText_->setTextFormat(Qt::PlainText);
    const int barHeight = units.Y(10);
    const QRect bar(logArea_.left(), logArea_.bottom() - barHeight + 1, logArea_.width(), barHeight);
    progressText_->setGeometry(bar.left(), bar.top(), bar.width() * 3 / 5 - 4, bar.height());
    progressBar_->setGeometry(bar.left() + bar.width() * 3 / 5, bar.top(), bar.width() * 2 / 5, bar.height());
    progressBar_->setTextVisible(true);
    progressBar_->hide();
    progressText_->hide();

    RestoreWindowPosition();
    ui_->tabCtrl->BuildTabs();
    ui_->tabCtrl->CreatePages();
    RestartMainTimer();
}

// A saved position is used only when the window would lie at least partly
// on a screen; otherwise the window opens where the system puts it.
void CProbixDlg::RestoreWindowPosition()
{
    const auto x = AppSettings::ReadDword("MainWindowXPos");
    const auto y = AppSettings::ReadDword("MainWindowYPos");
    if (!x && !y)
        return;
    QRect rect = frameGeometry();
    if (x)
        rect.moveLeft(*x);
    if (y)
        rect.moveTop(*y);
    const auto screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        if (screen->geometry().intersects(rect)) {
            move(rect.topLeft());
            return;
        }
    }
}

void CProbixDlg::closeEvent(QCloseEvent* event)
{
    OnClose();
    event->accept();
}

// Keeps what must survive the run: the window position, then whatever each
// page keeps (the Planes page's files, also when not connected) or stops
// (folder printing, a print engine the Scratch page started).
void CProbixDlg::OnClose()
{
    const QRect rect = frameGeometry();
    AppSettings::WriteDword("MainWindowXPos", rect.left());
    AppSettings::WriteDword("MainWindowYPos", rect.top());
    ui_->tabCtrl->CloseNotify();
}

void CProbixDlg::AppendLogLine(const char* text)
{
    if (text == nullptr)
        return;
    const std::string_view shown = ShownLogText(text);
    const QString line = QString::fromLocal8Bit(shown.data(), static_cast<qsizetype>(shown.size()));
    // What the rule dropped is the line's time stamp, kept for "Show Time
    // Stamps" without its closing blank.
    const qsizetype stampLength = static_cast<qsizetype>(shown.data() - text);
    const QString stamp = QString::fromLocal8Bit(text, stampLength).trimmed();
    std::lock_guard guard(logLock_);
    ui_->logWindow->AppendLine(line, IsErrorLogLine(shown), stamp);
}

void CProbixDlg::StopMainTimer() { shell_.StopMainTimer(); }

void CProbixDlg::RestartMainTimer() { shell_.RestartMainTimer(); }

bool CProbixDlg::MainTimerRunning() const { return shell_.MainTimerRunning(); }

// One tick: at most ten log lines, ten library messages and, while connected
// and not busy, ten engine messages; then the pages, unless the engine is
// busy, which ends the tick. A tick that comes while one runs (an event loop
// spun inside the tick) is dropped: a second status query and page step in
// the middle of the first would act on a half-done tick.
void CProbixDlg::OnMainTimer()
{
    if (g_pMainDlg == nullptr || inTick_)
        return;
    inTick_ = true;
    const struct TickEnd {
        bool& flag;
        ~TickEnd() { flag = false; }
    } tickEnd{inTick_};
    Printer& printer = Printer::Instance();
    // The engine went away by itself: every page shows it disconnected.
    if (printer.TakeEngineLost())
        UpdateControlStates(false);
    MessagePump::Result pumped;
    {
        const RichEditCtrlWithMenu::Batch batch(*ui_->logWindow);
        MessagePump pump([this](const char* line) { AppendLogLine(line); });
        pumped = pump.Pump(printer, {kMessagesPerTick, kMessagesPerTick, kMessagesPerTick});
    }
    if (!pumped.engineBusy)
        ui_->tabCtrl->Refresh(printer);
    // Texts the tick changed on buttons that are not painted (a hidden
    // dialog's) reach their accessible names too.
    SyncButtonNames(this);
    ShowProgress();
    emit MainTimerTicked();
}

void CProbixDlg::ShowProgress()
{
    const WorkProgress* progress = shell_.CurrentProgress();
    const bool shown = progress != nullptr;
    if (shown) {
        // A bar without a known end runs back and forth.
        const bool bounded = progress->total > 0;
        const int scale = bounded && progress->total > 1000000 ? 1000 : 1;  // the bar counts in int
        progressBar_->setRange(0, bounded ? static_cast<int>(progress->total / scale) : 0);
        const qint64 done = bounded ? std::clamp<qint64>(progress->done, 0, progress->total) : 0;
        progressBar_->setValue(static_cast<int>(done / scale));
        const QString text = !progress->text.isEmpty()
                                 ? progress->text
                                 : tr("%1: %2 of %3").arg(progress->work).arg(progress->done).arg(progress->total);
        progressText_->setText(text);
        progressText_->setToolTip(text);
        progressBar_->setAccessibleDescription(text);
    }
    if (shown == progressBar_->isVisibleTo(this))
        return;
    progressBar_->setVisible(shown);
    progressText_->setVisible(shown);
    QRect log = logArea_;
    if (shown)
        log.setBottom(progressBar_->geometry().top() - 3);
    ui_->logWindow->setGeometry(log);
}

CProbixTabCtrl* CProbixDlg::TabCtrl() const { return ui_->tabCtrl; }

RichEditCtrlWithMenu* CProbixDlg::LogWindow() const { return ui_->logWindow; }

void UpdateControlStates(bool jobEnded)
{
    if (g_pMainDlg != nullptr)
        g_pMainDlg->Shell().UpdateControlStates(jobEnded);
}

void RestartMainTimer()
{
    if (g_pMainDlg != nullptr)
        g_pMainDlg->RestartMainTimer();
}
