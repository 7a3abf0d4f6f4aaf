#include "shell/ProbixDlg.h"

#include <algorithm>
#include <system_error>

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QBuffer>
#include <QImageReader>
#include <QPixmap>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "base/AppSettings.h"
#include "base/LogBase.h"
#include "base/LogText.h"
#include "base/WorkerThread.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/MessagePump.h"
#include "engine/Printer.h"
#include "shell/ButtonNames.h"
#include "shell/ControlIds.h"
#include "shell/DialogUnits.h"
#include "shell/LogStamp.h"
#include "shell/ProbixTabCtrl.h"
#include "shell/RichEditCtrlWithMenu.h"
#include "ui_ProbixDlg.h"

CProbixDlg* g_pMainDlg = nullptr;

// The resources are compiled into this layer's static library; nothing
// else refers to them, so the linker leaves them out of a program unless
// they are asked for by name.
static void InitShellResources() { Q_INIT_RESOURCE(probix); }

namespace {

// The icon decoded by Qt's own PNG reader, asked for by name. A QIcon made
// from the file's name first asks every image format plug-in whether it
// reads the file (loading each one and the libraries it needs), and looks
// for an icon engine by the name's suffix.
QIcon LoadWindowIcon()
{
    InitShellResources();
    QImageReader reader(QStringLiteral(":/probix.png"), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

// Qt's image reader asks every image format plug-in whether it reads a
// picture before it tries its own readers, loading each plug-in and the
// libraries it needs the first time (a few milliseconds); the style's first
// paint of a group box reads such a picture. Asked here about an empty
// buffer on a thread of its own, while the window is built, the plug-ins
// are loaded when the paint comes.
void LoadImageFormatPlugins()
{
    SetThreadName("ProbixFormats");
    QBuffer nothing;
    nothing.open(QIODevice::ReadOnly);
    QImageReader probe(&nothing);
    (void)probe.canRead();
}

std::jthread StartImageFormatLoader()
{
    try {
        return std::jthread(&LoadImageFormatPlugins);
    } catch (const std::system_error&) {
        return {};  // no thread to be had: the first paint loads them
    }
}

}  // namespace

CProbixDlg::CProbixDlg(const PageTable& pages, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::CProbixDlg>()),
      imageFormatLoader_(StartImageFormatLoader()),
      icon_(LoadWindowIcon()),
      mainTimer_(new QTimer(this)),
      splitter_(new QSplitter(Qt::Vertical, this)),
      progressPanel_(new QWidget(this))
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
    if (imageFormatLoader_.joinable())
        imageFormatLoader_.join();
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
    LayOut();
    RestoreWindowPosition();
    // The controls have their places before the window is first shown: the
    // pages are placed by the tab control's size.
    layout()->activate();
    // Room beyond the described size goes half to the pages, half to the log.
    const int room = splitter_->height() - splitter_->handleWidth();
    const int described = ui_->tabCtrl->minimumHeight();
    const int extra = std::max(0, room - described - DialogUnits(font()).Y(139));
    const int tabsHeight = described + extra / 2;
    splitter_->setSizes({tabsHeight, std::max(1, room - tabsHeight)});
    ui_->tabCtrl->BuildTabs();
    ui_->tabCtrl->CreatePages();
    RestartMainTimer();
}

// The described size is the default and the smallest. Grown, the window
// gives the room to the tab control and the log window, side by side with a
// handle between them that the user may move; the pages' forms stay as laid
// out, and a page that plots (the Monitor page) takes its share. The
// progress display under the log window has a line for each work.
void CProbixDlg::LayOut()
{
    const DialogUnits units(font());
    const QSize described(units.X(kWidthUnits), units.Y(kHeightUnits));
    setMinimumSize(described);
    resize(described);
    ui_->tabCtrl->setMinimumSize(units.X(375), units.Y(178));
    ui_->logWindow->setMinimumSize(units.X(100), units.Y(24));

    splitter_->setObjectName("pagesAndLog");
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(units.Y(3));
    splitter_->addWidget(ui_->tabCtrl);
    splitter_->addWidget(ui_->logWindow);
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 1);

    progressPanel_->setObjectName("progressDisplay");
    auto* lines = new QGridLayout(progressPanel_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setHorizontalSpacing(units.X(4));
    lines->setVerticalSpacing(units.Y(2));
    lines->setColumnStretch(0, 3);
    lines->setColumnStretch(1, 2);
    progressPanel_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(units.X(7), units.Y(7), units.X(7), units.Y(7));
    layout->setSpacing(units.Y(3));
    layout->addWidget(splitter_, 1);
    layout->addWidget(progressPanel_);
}

// A saved position is used only when the window would lie at least partly
// on a screen; otherwise the window opens where the system puts it. A saved
// size below the described one is raised to it.
void CProbixDlg::RestoreWindowPosition()
{
    const auto width = AppSettings::ReadDword(kWidthValue);
    const auto height = AppSettings::ReadDword(kHeightValue);
    if (width || height) {
        const QSize saved(width.value_or(this->width()), height.value_or(this->height()));
        resize(saved.expandedTo(minimumSize()));
    }
    RestoreWindowPlace();
    // Last: the place and size above are the ones it goes back to.
    if (AppSettings::ReadDword(kMaximizedValue).value_or(0) != 0)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void CProbixDlg::RestoreWindowPlace()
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
    // A maximised window keeps the size and place it goes back to.
    const bool maximized = isMaximized();
    const QRect rect = maximized ? normalGeometry() : frameGeometry();
    const QSize size = maximized ? normalGeometry().size() : this->size();
    AppSettings::WriteDword("MainWindowXPos", rect.left());
    AppSettings::WriteDword("MainWindowYPos", rect.top());
    AppSettings::WriteDword(kWidthValue, size.width());
    AppSettings::WriteDword(kHeightValue, size.height());
    AppSettings::WriteDword(kMaximizedValue, maximized ? 1 : 0);
    ui_->tabCtrl->CloseNotify();
}

void CProbixDlg::AppendLogLine(const char* text)
{
    if (text == nullptr)
        return;
    const std::string_view shown = ShownLogText(text);
    const QString line = QString::fromLocal8Bit(shown.data(), static_cast<qsizetype>(shown.size()));
    // What the rule dropped is the line's time stamp (and a message's
    // source), kept for "Show Time Stamps" in the one form all lines share.
    const qsizetype stampLength = static_cast<qsizetype>(shown.data() - text);
    const QString stamp = ShownLogStamp(QString::fromLocal8Bit(text, stampLength), QDateTime::currentDateTime());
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

void CProbixDlg::AddProgressLine()
{
    const int n = static_cast<int>(progressLines_.size());
    ProgressLine line{new QLabel(progressPanel_), new QProgressBar(progressPanel_)};
    // The text is the line's accessible name (a label's is its text); the
    // bar is named after its work when it shows one.
    SetControlId(line.text, kFirstProgressTextId + 2 * n);
    SetControlId(line.bar, kFirstProgressBarId + 2 * n);
    line.text->setTextFormat(Qt::PlainText);
    line.bar->setTextVisible(true);
    auto* grid = static_cast<QGridLayout*>(progressPanel_->layout());
    grid->addWidget(line.text, n, 0);
    grid->addWidget(line.bar, n, 1);
    progressLines_.push_back(line);
}

void CProbixDlg::ShowWork(const ProgressLine& line, const WorkProgress& progress)
{
    // A bar without a known end runs back and forth.
    const bool bounded = progress.total > 0;
    const qint64 scale = bounded && progress.total > 1000000 ? 1000 : 1;  // the bar counts in int
    line.bar->setRange(0, bounded ? static_cast<int>(progress.total / scale) : 0);
    const qint64 done = bounded ? std::clamp<qint64>(progress.done, 0, progress.total) : 0;
    line.bar->setValue(static_cast<int>(done / scale));
    const QString text = !progress.text.isEmpty()
                             ? progress.text
                             : tr("%1: %2 of %3").arg(progress.work).arg(progress.done).arg(progress.total);
    if (line.text->text() != text) {
        line.text->setText(text);
        line.text->setToolTip(text);
        line.bar->setAccessibleDescription(text);
    }
    const QString name = tr("%1 progress").arg(progress.work);
    if (line.bar->accessibleName() != name)
        line.bar->setAccessibleName(name);
}

void CProbixDlg::ShowProgress()
{
    const std::vector<WorkProgress>& works = shell_.Progress();
    while (progressLines_.size() < works.size())
        AddProgressLine();
    for (size_t n = 0; n < progressLines_.size(); ++n) {
        const ProgressLine& line = progressLines_[n];
        const bool shown = n < works.size();
        if (shown) {
            ShowWork(line, works[n]);
        } else if (line.text->isVisibleTo(this)) {
            line.text->clear();
            line.bar->setAccessibleName(tr("Progress %1").arg(n + 1));
        }
        line.text->setVisible(shown);
        line.bar->setVisible(shown);
    }
    shownProgressLines_ = static_cast<int>(works.size());
    progressPanel_->setVisible(!works.empty());
}

QProgressBar* CProbixDlg::ProgressBar(int line) const
{
    return line >= 0 && line < static_cast<int>(progressLines_.size()) ? progressLines_[line].bar : nullptr;
}

QLabel* CProbixDlg::ProgressText(int line) const
{
    return line >= 0 && line < static_cast<int>(progressLines_.size()) ? progressLines_[line].text : nullptr;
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
