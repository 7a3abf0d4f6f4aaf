#include "app/ui/ProbixDlg.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "app/AppSettings.h"
#include "app/LogBase.h"
#include "app/LogText.h"
#include "app/ui/ControlIds.h"
#include "app/ui/DialogUnits.h"
#include "app/ui/ProbixTabCtrl.h"
#include "app/ui/RichEditCtrlWithMenu.h"
#include "app/ui/StatusTab.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "pages/JobTab.h"
#include "pages/PlanesTab.h"
#include "tools/AdvancedTab.h"
#include "tools/ScratchTab.h"
#include "ui_ProbixDlg.h"

CProbixDlg* g_pMainDlg = nullptr;

namespace {

// The Scratch page's controls that follow the connection.
constexpr int kScratchConnectedControls[] = {1218, 1223, 1232, 1260};

}  // namespace

CProbixDlg::CProbixDlg(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::CProbixDlg>()),
      icon_(":/probix.png"),
      mainTimer_(new QTimer(this))
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    if (g_pMainDlg == nullptr)
        g_pMainDlg = this;
    mainTimer_->setTimerType(Qt::PreciseTimer);
    connect(mainTimer_, &QTimer::timeout, this, &CProbixDlg::OnMainTimer);
    ui_->tabCtrl->ConstructPages();
    OnInitDialog();
}

CProbixDlg::~CProbixDlg()
{
    mainTimer_->stop();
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
    ui_->logWindow->setGeometry(units.Rect(7, 188, 375, 139));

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

// Keeps what must survive the run: the window position and the Planes
// page's files (also when not connected); stops the print engine if the
// Scratch page started it.
void CProbixDlg::OnClose()
{
    const QRect rect = frameGeometry();
    AppSettings::WriteDword("MainWindowXPos", rect.left());
    AppSettings::WriteDword("MainWindowYPos", rect.top());

    CProbixTabCtrl* tabs = ui_->tabCtrl;
    tabs->Job(0)->StopFolderPrinting();
    tabs->Planes()->StorePlaneFiles();
    if (tabs->Scratch() != nullptr && tabs->Scratch()->EngineStarted())
        JixStopPrintEngine(1);
}

void CProbixDlg::AppendLogLine(const char* text)
{
    if (text == nullptr)
        return;
    const std::string_view shown = ShownLogText(text);
    const QString line = QString::fromLocal8Bit(shown.data(), static_cast<qsizetype>(shown.size()));
    std::lock_guard guard(logLock_);
    ui_->logWindow->AppendLine(line, IsErrorLogLine(shown));
}

void CProbixDlg::StopMainTimer() { mainTimer_->stop(); }

void CProbixDlg::RestartMainTimer()
{
    mainTimer_->stop();
    mainTimer_->start(kMainTimerPeriodMs);
}

bool CProbixDlg::MainTimerRunning() const { return mainTimer_->isActive(); }

void CProbixDlg::OnMainTimer()
{
    if (g_pMainDlg == nullptr)
        return;
    Printer& printer = Printer::Instance();
    if (TakeMessages(printer))
        ui_->tabCtrl->Refresh(printer);
    emit MainTimerTicked();
}

// Steps 1 to 3 of a tick: log lines, library messages and, while connected
// and not busy, engine messages. False when the engine is busy, which ends
// the tick.
bool CProbixDlg::TakeMessages(Printer& printer)
{
    const RichEditCtrlWithMenu::Batch batch(*ui_->logWindow);
    char line[CLogBase::kLineSize];
    for (int pass = 0; pass < kMessagesPerTick; ++pass) {
        const CLogBase::Take taken = CLogBase::Instance().TakeLine(line);
        if (taken == CLogBase::Take::Nothing)
            break;
        AppendLogLine(taken == CLogBase::Take::Line ? line : kMsgQueueOverflowNotice);
    }

    char message[JIX_MESSAGE_SIZE];
    auto fetch = [&](JixResult (*get)(char*, uint32_t)) {
        for (int count = 0; count < kMessagesPerTick; ++count) {
            message[0] = '\0';
            if (get(message, sizeof message) != RVAL_OK)
                break;
            message[sizeof message - 1] = '\0';
            AppendLogLine(message);
        }
    };
    fetch(JixGetLogMessage);

    if (printer.connected.load()) {
        // A busy engine gets no further calls in this tick.
        if ((JixIsBusy() & 0xFF) != 0)
            return false;
        fetch(JixGetEngineMessage);
    }
    return true;
}

CProbixTabCtrl* CProbixDlg::TabCtrl() const { return ui_->tabCtrl; }

RichEditCtrlWithMenu* CProbixDlg::LogWindow() const { return ui_->logWindow; }

void UpdateControlStates(bool jobEnded)
{
    if (g_pMainDlg == nullptr)
        return;
    CProbixTabCtrl* tabs = g_pMainDlg->TabCtrl();
    tabs->Job(0)->UpdateControls(jobEnded);
    if (JobTab* lane2 = tabs->Job(1))
        lane2->UpdateControls(jobEnded);
    tabs->Status()->UpdateControls();
    tabs->Advanced()->UpdateControls(jobEnded);
    if (ScratchTab* scratch = tabs->Scratch()) {
        const bool connected = Printer::Instance().connected.load();
        for (int id : kScratchConnectedControls)
            EnableControl(scratch, id, connected);
    }
}

void RestartMainTimer()
{
    if (g_pMainDlg != nullptr)
        g_pMainDlg->RestartMainTimer();
}
