#include "tools/AdvancedTab.h"

#include <algorithm>
#include <string>
#include <utility>

#include <QEvent>
#include <QSignalBlocker>

#include "base/FieldText.h"
#include "base/LogBase.h"
#include "base/Prompts.h"
#include "engine/Commands.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "job/HeadPowerHint.h"
#include "job/images/TestDocument.h"
#include "job/lanes/PrintThreadArray.h"
#include "job/spit/SpitThread.h"
#include "shell/CountText.h"
#include "shell/DisabledReason.h"
#include "tools/AdvancedSettings.h"
#include "tools/DmmDlg.h"
#include "tools/ImageRotationDlg.h"
#include "tools/NozzleCompensationDlg.h"
#include "tools/HdCfDlg.h"
#include "tools/SdDlg.h"
#include "ui_AdvancedTab.h"

namespace {

// Signal ids: extension address, PCC, HDC, signal number, most significant
// byte first.
constexpr uint32_t kSpitAllHeads = 0x0000000B;     // every PCC, every head
constexpr uint32_t kTickleFrequency = 0x19;        // per PCC
constexpr uint32_t kTickleEnable = 0x11;           // per PCC (SIG_ENABLETICKLE)
constexpr uint32_t kProductDetect = 0x0001010F;    // PCC 1, HDC 1
constexpr uint32_t kFeedback = 0x00010112;         // PCC 1, HDC 1
constexpr uint32_t kMonitorClose = 4;              // "Close": the monitor application ends the connection

constexpr int32_t kMaxPcc = 255;  // the PCC byte of an address
constexpr uint32_t kHeadsPerPcc = 8;

const char* const kMonitorCommands[] = {"Show", "Hide", "Reset", "Close", "Disable", "Enable"};
const char* const kResolutions[] = {"NONE", "HIGH", "MED", "LOW"};

bool Connected() { return Printer::Instance().connected.load(); }

// PCCs attached by the printer record, as PCC numbers go; 0 without a record.
uint32_t AttachedPccs(const PrinterStatus* status)
{
    return status == nullptr ? 0 : static_cast<uint32_t>(std::clamp<int32_t>(status->pccsAttached, 0, kMaxPcc));
}

// A modeless dialog of this page: made on first use, shown again as it was
// left (closing only hides it).
template <class Dialog, class... Args>
void OpenDialog(Dialog*& dialog, Args&&... args)
{
    if (dialog == nullptr)
        dialog = new Dialog(std::forward<Args>(args)...);
    dialog->show();
    dialog->activateWindow();
}

bool IsKyocera(uint32_t headType)
{
    return headType == HT_KJ4 || headType == HT_K1200 || headType == HT_K300 || headType == HT_K600 ||
           headType == HT_K150;
}

// A library call whose result changes nothing here still tells the user why
// nothing happened.
void LogFailure(const char* operation, JixResult r)
{
    if (r != RVAL_OK)
        LOG("*** %s() res:%d", operation, static_cast<int>(r));
}

}  // namespace

AdvancedTab::AdvancedTab(CShellService& shell, QWidget* parent)
    : CProbixPage(shell, parent), ui_(std::make_unique<Ui::AdvancedTab>())
{
    ui_->setupUi(this);
    shell.SetNozzleCompensationTarget([this](int plane, const QString& text) {
        OnNozzleComp();
        nozzleCompDlg_->Propose(plane, text);
        nozzleCompDlg_->raise();
    });
    setProperty("templateId", kTemplateId);
    setObjectName("AdvancedTab");

    ui_->interval->setText("20");
    ui_->spitCount->setText(QString::number(kDefaultSpitCount));
    ui_->bigImageWidth->setText("141733");
    ui_->bigImageHeight->setText("18592");
    for (const char* command : kMonitorCommands)
        ui_->monitorCommand->addItem(command);
    ui_->monitorCommand->setCurrentRow(0);
    for (const char* resolution : kResolutions)
        ui_->resolution->addItem(resolution);
    ui_->resolution->setCurrentIndex(0);

    // Nothing here runs when the fields are filled in. Check boxes act on
    // their state, whether clicked, keyed or toggled by assistive technology;
    // where the page itself changes a box it blocks its signals.
    connect(ui_->spit, &QPushButton::clicked, this, &AdvancedTab::OnSpit);
    connect(ui_->autoSpitEnabled, &QCheckBox::toggled, this, &AdvancedTab::OnAutoSpitChanged);
    ui_->interval->installEventFilter(this);
    connect(ui_->tickleSet, &QPushButton::clicked, this, &AdvancedTab::OnTickleSet);
    connect(ui_->tickleEnabled, &QCheckBox::toggled, this, &AdvancedTab::OnTickleEnabled);
    connect(ui_->testIo, &QCheckBox::toggled, this, &AdvancedTab::OnTestIo);
    connect(ui_->grayCodes, &QCheckBox::toggled, this, &AdvancedTab::OnGrayCodes);
    connect(ui_->disablePd, &QCheckBox::toggled, this, &AdvancedTab::OnDisablePd);
    connect(ui_->home, &QPushButton::clicked, this, &AdvancedTab::OnHome);
    connect(ui_->startFeedback, &QPushButton::clicked, this, &AdvancedTab::OnStartFeedback);
    connect(ui_->updXOffsets, &QPushButton::clicked, this, &AdvancedTab::OnUpdateXOffsets);
    connect(ui_->loadWaveform, &QPushButton::clicked, this, &AdvancedTab::OnLoadWaveform);
    connect(ui_->updateWaveform, &QPushButton::clicked, this, &AdvancedTab::OnUpdateWaveform);
    connect(ui_->sendCommand, &QPushButton::clicked, this, &AdvancedTab::OnSendMonitorCommand);
    connect(ui_->resolution, &QComboBox::activated, this, &AdvancedTab::OnResolutionChosen);
    connect(ui_->reverse, &QCheckBox::toggled, this, &AdvancedTab::OnReverse);
    connect(ui_->sendBigImage, &QPushButton::clicked, this, &AdvancedTab::OnSendBigImage);
    connect(ui_->pcceDmm, &QPushButton::clicked, this, &AdvancedTab::OnPcceDmm);
    connect(ui_->sendRotation, &QPushButton::clicked, this, &AdvancedTab::OnSendRotation);
    connect(ui_->nozzleComp, &QPushButton::clicked, this, &AdvancedTab::OnNozzleComp);
    connect(ui_->hdImgCf, &QPushButton::clicked, this, &AdvancedTab::OnHdImgCf);
    connect(ui_->pcceSd, &QPushButton::clicked, this, &AdvancedTab::OnPcceSd);

    UpdateControls(false);
}

// A draw in progress posts its end to this page: it stops first.
AdvancedTab::~AdvancedTab()
{
    Shell().SetNozzleCompensationTarget(nullptr);
    bigImage_.Cancel();
}

bool AdvancedTab::eventFilter(QObject* watched, QEvent* event)
{
    // The interval counts once the user leaves the field.
    if (watched == ui_->interval && event->type() == QEvent::FocusOut)
        OnAutoSpitChanged();
    return CProbixPage::eventFilter(watched, event);
}

void AdvancedTab::ConnectedTick(const PrinterStatus*) { PeriodicStep(Shell().LastJobType()); }

void AdvancedTab::PeriodicStep(int jobType)
{
    lastJobType_ = jobType;
    headPowerTest_.Step(ui_->hdcPwrTest->isChecked());
    pccPowerTest_.Step(ui_->pccPwrTest->isChecked());
    if (sdDlg_ != nullptr)
        sdDlg_->PeriodicStep();
    if (hdCfDlg_ != nullptr)
        hdCfDlg_->UpdateControls();
    ReportProgress();
}

// The power cycle tests and the SD dialog's print test on the main
// window's progress display; endless tests have no end to show.
void AdvancedTab::ReportProgress()
{
    const auto report = [this](const QString& work, bool running, qint64 done, qint64 total, const QString& text) {
        if (running)
            Shell().ReportProgress({work, done, total, text});
        else
            Shell().EndProgress(work);
    };
    report(tr("Head power cycle test"), headPowerTest_.Running(), headPowerTest_.Cycles(), 0,
           tr("Head power cycle test: cycle %1").arg(headPowerTest_.Cycles()));
    report(tr("PCC power cycle test"), pccPowerTest_.Running(), pccPowerTest_.Cycles(), 0,
           tr("PCC power cycle test: %1").arg(CountText(pccPowerTest_.Cycles(), tr("cycle"), tr("cycles"))));
    const TSdPrintTest* printTest = sdDlg_ != nullptr ? &sdDlg_->PrintTest() : nullptr;
    const int passes = printTest != nullptr ? printTest->PassesDone() : 0;
    const int pass = std::min(passes + 1, TSdPrintTest::kMaxPasses);
    report(tr("Print Test"), printTest != nullptr && printTest->Running(), passes, TSdPrintTest::kMaxPasses,
           tr("Print Test: pass %1 of %2").arg(pass).arg(TSdPrintTest::kMaxPasses));
}

// ---- card storage dialogs ----------------------------------------------------

void AdvancedTab::OnHdImgCf()
{
    if (hdCfDlg_ == nullptr)
        hdCfDlg_ = new HdCfDlg(this);
    hdCfDlg_->show();
    hdCfDlg_->raise();
}

void AdvancedTab::OnPcceSd()
{
    if (sdDlg_ == nullptr)
        sdDlg_ = new SdDlg(this);
    sdDlg_->PeriodicStep();
    sdDlg_->show();
    sdDlg_->raise();
}

void AdvancedTab::MainWindowClosing()
{
    pccPowerTest_.Stop();
    if (bigImage_.Cancel())
        ShowBigImageBusy(false);
}

void AdvancedTab::UpdateControls(bool jobEnded)
{
    if (dmmDlg_ != nullptr)
        dmmDlg_->UpdateControls(jobEnded);
    // An abort ends the job the big image was drawn for.
    if (jobEnded && bigImage_.Cancel()) {
        ShowBigImageBusy(false);
        LOG("Big Image: drawing stopped by the abort, no image sent");
    }
    const bool connected = Connected();
    const QString notConnected = NotConnectedReason();
    for (QWidget* control : std::initializer_list<QWidget*>{
             ui_->hdImgCf, ui_->resolution, ui_->reverse, ui_->testIo, ui_->spit, ui_->hdcPwrTest, ui_->pccPwrTest,
             ui_->disablePd, ui_->home, ui_->sendCommand, ui_->updXOffsets, ui_->sendRotation, ui_->nozzleComp,
             ui_->startFeedback, ui_->pcceSd, ui_->pcceDmm, ui_->tickleSet, ui_->tickleEnabled,
             ui_->autoSpitEnabled})
        EnableWithReason(control, connected, notConnected);
    EnableWithReason(ui_->grayCodes, connected && ui_->testIo->isChecked(),
                     connected ? tr("Tick \"Test I/O\" first: gray codes are part of the I/O test.") : notConnected);
    ShowBigImageBusy(bigImage_.Busy());

    if (connected) {
        const PrinterStatus* status = Printer::Instance().GetStatus();
        const bool kyocera = status != nullptr && IsKyocera(status->headType);
        for (QWidget* button : {ui_->loadWaveform, ui_->updateWaveform}) {
            button->setVisible(kyocera);
            EnableWithReason(button, kyocera, tr("The heads are not Kyocera heads: they take no KJ4 waveform."));
        }
    } else {
        EnableWithReason(ui_->loadWaveform, false, notConnected);
        EnableWithReason(ui_->updateWaveform, false, notConnected);
    }
    if (hdCfDlg_ != nullptr)
        hdCfDlg_->UpdateControls();
    if (sdDlg_ != nullptr)
        sdDlg_->UpdateControls();

    // An abort deletes the auto-spit thread: auto-spit is off until the
    // user switches it on again.
    if (ui_->autoSpitEnabled->isChecked() && TSpitThread::Existing() == nullptr) {
        const QSignalBlocker blocker(ui_->autoSpitEnabled);
        ui_->autoSpitEnabled->setChecked(false);
    }
}

void AdvancedTab::PublishGpioSwitches()
{
    GpioTestSwitches& gpio = Shell().GpioTest();
    gpio.testIo = ui_->testIo->isChecked();
    gpio.grayCodes = ui_->grayCodes->isChecked();
    gpio.confirmed = gpioTestConfirmed_;
}

// ---- spitting and tickling --------------------------------------------------

void AdvancedTab::OnSpit()
{
    if (!Connected()) {
        LOG("*** Spit: Not connected to Print Engine");
        return;
    }
    const PrinterStatus* status = Printer::Instance().GetStatus();
    if (AttachedPccs(status) == 0) {
        LOG("*** Spit: Can't find PCCs attached!");
        return;
    }
    const bool powered = status->headPower != 0;
    int32_t count = kDefaultSpitCount;
    const std::string text = ui_->spitCount->text().toStdString();
    if (!text.empty()) {
        const std::optional<int32_t> value = ReadDecimalField(text);
        if (value && *value >= 0)
            count = *value;
        else
            LOG("*** Error parsing spit count");
    }
    if (JixSetSignal(kSpitAllHeads, static_cast<uint32_t>(count)) != RVAL_OK)
        LOG("*** Stitting on all available heads failed!");
    // Heads without power do not spit.
    if (!powered)
        LOG("*** Spit: %s", kHeadPowerOffHint);
}

void AdvancedTab::OnAutoSpitChanged()
{
    TSpitThread::Set(TSpitThread::ReadSettings(ui_->autoSpitEnabled->isChecked(),
                                               ui_->interval->text().toStdString(),
                                               ui_->spitCount->text().toStdString()));
}

void AdvancedTab::OnTickleSet()
{
    const std::optional<int32_t> hz = ReadDecimalField(ui_->tickleFreq->text().toStdString());
    if (!hz || *hz < kMinTickleHz || *hz > kMaxTickleHz) {
        ActivePrompts().Message("Please specify tickle frequency value between 50 and 10000 (Hz)", "Error",
                                Prompts::Icon::Warning, Prompts::Buttons::Ok);
        ui_->tickleFreq->setFocus();
        return;
    }
    if (!Connected())
        return;
    const PrinterStatus* status = Printer::Instance().GetStatus();
    if (status == nullptr)
        return;
    const uint32_t pccs = AttachedPccs(status);
    for (uint32_t pcc = 1; pcc <= pccs; ++pcc)
        LogFailure("JixSetSignal", JixSetSignal(pcc << 16 | kTickleFrequency, static_cast<uint32_t>(*hz)));
}

void AdvancedTab::OnTickleEnabled()
{
    const bool on = ui_->tickleEnabled->isChecked();
    if (!Connected())
        return;
    const uint32_t pccs = AttachedPccs(Printer::Instance().GetStatus());
    bool anyReady = false;
    bool anyTickling = false;
    for (uint32_t pcc = 1; pcc <= pccs; ++pcc) {
        // One ready head is enough: the PCC tickles all of its heads.
        for (uint32_t head = 1; head <= kHeadsPerPcc; ++head) {
            const HeadStatus* record = JixGetHeadStatus(pcc, head);
            if (record == nullptr || (record->statusBits & HEAD_READY) == 0)
                continue;
            anyReady = true;
            const JixResult r = JixSetSignal(pcc << 16 | kTickleEnable, on ? 1 : 0);
            if (r != RVAL_OK)
                LOG("*** SIG_ENABLETICKLE error:%d, PCC:%d", static_cast<int>(r), static_cast<int>(pcc));
            else
                anyTickling = true;
            break;
        }
    }
    if (pccs == 0)
        LOG("*** SIG_ENABLETICKLE: no PCC attached");
    else if (!anyReady) {
        LOG("*** SIG_ENABLETICKLE: no heads ready  Not powered ?");
        const PrinterStatus* status = Printer::Instance().GetStatus();
        if (status != nullptr && status->headPower == 0)
            LOG("*** Tickling: %s", kHeadPowerOffHint);
    }
    // A box that stays ticked must mean heads that tickle: switched on where
    // no PCC took it, it goes back off.
    if (on && !anyTickling) {
        const QSignalBlocker blocker(ui_->tickleEnabled);
        ui_->tickleEnabled->setChecked(false);
    }
}

// ---- GPIO test ---------------------------------------------------------------

void AdvancedTab::OnTestIo()
{
    if (!gpioTestConfirmed_ && ui_->testIo->isChecked()) {
        const Prompts::Answer answer = ActivePrompts().Message(
            "Are you sure you want to output a test\r\nsequence on all Corvane GPIO ports?", "Hardware Warning",
            Prompts::Icon::Warning, Prompts::Buttons::YesNo, Prompts::Answer::No);
        if (answer == Prompts::Answer::Yes) {
            gpioTestConfirmed_ = true;
        } else {
            const QSignalBlocker blocker(ui_->testIo);
            ui_->testIo->setChecked(false);
        }
    }
    PublishGpioSwitches();
}

void AdvancedTab::OnGrayCodes() { PublishGpioSwitches(); }

// ---- single engine actions ----------------------------------------------------

void AdvancedTab::OnDisablePd()
{
    if (Connected())
        LogFailure("JixSetSignal", JixSetSignal(kProductDetect, ui_->disablePd->isChecked() ? 0 : 1));
}

void AdvancedTab::OnHome()
{
    if (Connected())
        LogFailure("JixGoHome", JixGoHome());
}

// Feedback and the X offsets go without looking at the connection: the
// library answers for itself.
void AdvancedTab::OnStartFeedback() { LogFailure("JixSetSignal", JixSetSignal(kFeedback, 1)); }

void AdvancedTab::OnUpdateXOffsets() { LogFailure("JixUpdateXOffsets", JixUpdateXOffsets()); }

void AdvancedTab::OnLoadWaveform()
{
    if (!Connected())
        return;
    const std::string chosen = ActivePrompts().OpenFile(kWaveformTitle, kWaveformFilter);
    if (chosen.empty())
        return;
    const QByteArray path = QString::fromStdString(chosen).toLocal8Bit();
    const Prompts::Answer answer = ActivePrompts().Message(
        "The new waveform will be loaded into the non-volatile memory of all connected heads the next time that "
        "head power is enabled.\n\nDo you want to continue?\n",
        "Probix", Prompts::Icon::Information, Prompts::Buttons::YesNo, Prompts::Answer::No);
    if (answer == Prompts::Answer::Yes)
        LogFailure("JixLoadWaveformFile", JixLoadWaveformFile(0, 0, 1, path.constData(), 0));
}

void AdvancedTab::OnUpdateWaveform()
{
    if (!Connected())
        return;
    QByteArray access = AdvancedSettings::WaveformAccessString();
    const JixResult r = JixUpdateWaveform(1, 1, access.constData());
    access.fill('\0');
    LogFailure("JixUpdateWaveform", r);
}

void AdvancedTab::OnSendMonitorCommand()
{
    if (!Connected())
        return;
    const int row = ui_->monitorCommand->currentRow();
    if (row < 0)
        return;
    const auto command = static_cast<uint32_t>(row + 1);
    LogFailure("JixSendMonitorCommand", JixSendMonitorCommand(command));
    if (command != kMonitorClose)
        return;
    // The monitor application is gone, and with it the connection; the
    // controls follow at the next state update.
    const JixResult r = Printer::Instance().Disconnect();
    if (r != RVAL_OK && r != RVAL_BUSY)
        LogFailure("JixDisconnect", r);
}

void AdvancedTab::OnResolutionChosen(int index)
{
    if (index < 0)
        return;
    const uint32_t words[] = {PCMD_SETRES, 1, static_cast<uint32_t>(index)};
    LogFailure("JixSendCommand", JixSendCommand(words));
}

void AdvancedTab::OnReverse()
{
    const int index = ui_->resolution->currentIndex();
    if (index < 0)
        return;
    const uint32_t words[] = {PCMD_SETRES, 2, static_cast<uint32_t>(index), ui_->reverse->isChecked() ? 1u : 0u};
    LogFailure("JixSendCommand", JixSendCommand(words));
}

void AdvancedTab::OnSendBigImage()
{
    const std::string widthText = ui_->bigImageWidth->text().toStdString();
    const std::string heightText = ui_->bigImageHeight->text().toStdString();
    const std::optional<int32_t> width = ReadDecimalField(widthText);
    const std::optional<int32_t> height = ReadDecimalField(heightText);
    if (!Connected() || bigImage_.Busy())
        return;
    if (!width || !height || *width <= 0 || *height <= 0) {
        LOG("*** Big Image: '%s' x '%s' is not a size", widthText.c_str(), heightText.c_str());
        return;
    }
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    if (thread == nullptr)
        return;
    if (thread->IsBusy()) {
        LOG("*** Big Image: lane 1 is busy, no image sent");
        return;
    }
    // Hundreds of megabytes: drawn on a worker while the window goes on.
    // The worker only posts its end to this page, which stops it before it
    // goes.
    const bool started = bigImage_.Start(
        static_cast<uint32_t>(*width), static_cast<uint32_t>(*height),
        static_cast<uint32_t>(Shell().CurrentBitsPerPixel()),
        [this] { QMetaObject::invokeMethod(this, &AdvancedTab::OnBigImageDrawn, Qt::QueuedConnection); });
    if (started)
        ShowBigImageBusy(true);
}

void AdvancedTab::OnBigImageDrawn()
{
    std::optional<std::unique_ptr<TTestImage>> drawn = bigImage_.Take();
    if (!drawn)
        return;
    ShowBigImageBusy(false);
    std::unique_ptr<TTestImage> image = std::move(*drawn);
    if (!image) {  // reported by the drawing
        UpdateControls(false);
        return;
    }
    TPrintThread* thread = Connected() ? TPrintThreadArray::Instance().GetLaneThread(0) : nullptr;
    if (thread == nullptr || thread->IsBusy()) {
        LOG("*** Big Image: lane 1 is busy or gone, no image sent");
        UpdateControls(false);
        return;
    }
    // The document follows the job that lane 1 started last.
    const auto kind =
        thread->JobType() == JT_PRELOAD ? TPrintThread::DocumentKind::Preload : TPrintThread::DocumentKind::Fifo;
    thread->QueueImageDocument(std::make_unique<TTestDocument>(std::move(image)), 1, kind);
    Shell().UpdateControlStates(false);
}

void AdvancedTab::ShowBigImageBusy(bool busy)
{
    ui_->sendBigImage->setText(busy ? kBigImageBusyText : kBigImageSendText);
    EnableWithReason(ui_->sendBigImage, !busy && Connected(),
                     Connected() ? tr("A big image is being drawn: it is sent when the drawing ends.")
                                 : NotConnectedReason());
}

// ---- dialogs ------------------------------------------------------------------

void AdvancedTab::OnPcceDmm() { OpenDialog(dmmDlg_, Shell(), this); }
void AdvancedTab::OnSendRotation() { OpenDialog(rotationDlg_, this); }
void AdvancedTab::OnNozzleComp() { OpenDialog(nozzleCompDlg_, this); }
