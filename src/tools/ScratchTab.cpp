#include "tools/ScratchTab.h"

#include <algorithm>
#include <array>

#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTimer>

#include "base/LogBase.h"
#include "base/Prompts.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "job/stepper/StepperThread.h"
#include "shell/CountText.h"
#include "shell/DisabledReason.h"
#include "shell/FieldExchange.h"
#include "ui_ScratchTab.h"

namespace {

constexpr uint32_t kMaxStepRate = 1000;
constexpr uint32_t kMaxStepCount = 65535;
// Numerator and denominator share one 32-bit parameter word, 16 bits each, so 65535 is the largest
// either half can hold.
constexpr uint32_t kMaxScale = 65535;

bool Connected() { return Printer::Instance().connected.load(); }

void Tell(const QString& text) { ActivePrompts().Message(text.toStdString(), ScratchTab::kCaption); }

}  // namespace

ScratchTab::ScratchTab(CShellService& shell, QWidget* parent)
    : CProbixPage(shell, parent), ui_(std::make_unique<Ui::ScratchTab>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    setObjectName("ScratchTab");

    const QRegularExpression digits("[0-9]*");
    for (QLineEdit* edit : {ui_->stepRate, ui_->stepCount, ui_->xScaleNumerator, ui_->xScaleDenominator})
        edit->setValidator(new QRegularExpressionValidator(digits, edit));
    ui_->stepRate->setText("1");
    ui_->stepCount->setText("0");
    ui_->xScaleNumerator->setText("1");
    ui_->xScaleDenominator->setText("1");
    ui_->signalValue->setText("0");
    ui_->signalId->SetAddress(kInitialSignalId);

    connect(ui_->stepperStart, &QPushButton::clicked, this, &ScratchTab::OnStepperStart);
    connect(ui_->ioSet, &QPushButton::clicked, this, &ScratchTab::OnSetOutputs);
    connect(ui_->xScaleUpdate, &QPushButton::clicked, this, &ScratchTab::OnUpdateXScale);
    connect(ui_->startPrintEngine, &QPushButton::clicked, this, &ScratchTab::OnStartPrintEngine);
    connect(ui_->stopPrintEngine, &QPushButton::clicked, this, &ScratchTab::OnStopPrintEngine);
    connect(ui_->setSignal, &QPushButton::clicked, this, &ScratchTab::OnSetSignal);
    connect(ui_->scanningDoc, &QCheckBox::toggled, this, &ScratchTab::OnScanningDocToggled);
    // The two calls cover separate controls: the first those that depend on the connection, the
    // second the engine's Start and Stop pair, which follows only this page's own flag.
    UpdateControls(false);
    ShowPrintEngineStarted(false);
}

// A move must not outlive the window that waits for its result.
ScratchTab::~ScratchTab() { EndMove(); }

// Does nothing when no move is open, so the closing window and the destructor can both call it.
// The result is taken and dropped after the stop, so that it does not remain to be found as the
// result of a later move.
void ScratchTab::EndMove()
{
    if (moveShown_)
        return;
    TStepperThread::StopMove(true);
    TStepperThread::Instance().TakeResult();
    moveShown_ = true;
}

void ScratchTab::PollTick()
{
    // The result is looked for first, so in the tick that finds it the progress display already
    // sees the move as ended.
    ShowStepperResult();
    ReportProgress();
}

// The stepper move and the data loading soak on the main window's progress
// display: a move has no figures until it ends, the soak no end.
void ScratchTab::ReportProgress()
{
    const QString move = tr("Stepper move");
    if (!moveShown_) {
        // The engine says nothing until the move ends: the steps and the
        // time left follow from the rate it was asked for.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - moveStart_).count();
        const qint64 steps = moveSteps_;
        const qint64 done = std::min<qint64>(steps, static_cast<qint64>(elapsed * moveRate_));
        const qint64 secondsLeft = (steps - done + moveRate_ - 1) / moveRate_;
        Shell().ReportProgress({move, done, steps,
                                tr("Stepper move: %1 of %2, %3 left")
                                    .arg(done)
                                    .arg(CountText(steps, tr("step"), tr("steps")))
                                    .arg(DurationText(secondsLeft))});
    } else {
        Shell().EndProgress(move);
    }
    const QString soak = tr("Data loading soak");
    if (soak_.CurrentState() == TDataLoadingSoak::State::Running)
        Shell().ReportProgress({soak, qint64(soak_.DocumentsStreamed()), 0,
                                tr("Data loading soak: %1 streamed")
                                    .arg(CountText(qint64(soak_.DocumentsStreamed()), tr("document"),
                                                   tr("documents")))});
    else if (soak_.CurrentState() == TDataLoadingSoak::State::Off)
        Shell().EndProgress(soak);
}

void ScratchTab::ConnectedTick(const PrinterStatus* status) { PeriodicStep(status); }

void ScratchTab::PeriodicStep(const PrinterStatus* status)
{
    const uint64_t aborts = soak_.Aborts();
    soak_.Step(ui_->scanningDoc->isChecked(), Connected(), status);
    // The soak's abort ended whatever job was open, as an Abort does.
    if (soak_.Aborts() != aborts)
        Shell().UpdateControlStates(true);
}

void ScratchTab::UpdateControls(bool)
{
    const bool connected = Connected();
    const QString notConnected = NotConnectedReason();
    EnableWithReason(ui_->stepperStart, connected && moveShown_,
                     connected ? tr("A stepper move is running: its result comes when it ends.") : notConnected);
    for (QWidget* control : {static_cast<QWidget*>(ui_->ioSet), static_cast<QWidget*>(ui_->xScaleUpdate),
                             static_cast<QWidget*>(ui_->scanningDoc), static_cast<QWidget*>(ui_->setSignal)})
        EnableWithReason(control, connected, notConnected);
}

// Called after a start or stop that succeeded, and once at construction. Exactly one of the two
// buttons is enabled afterwards.
void ScratchTab::ShowPrintEngineStarted(bool started)
{
    engineStarted_ = started;
    EnableWithReason(ui_->startPrintEngine, !started, tr("The print engine is started: press Stop PrintEngine first."));
    EnableWithReason(ui_->stopPrintEngine, started, tr("The print engine is stopped: press Start PrintEngine first."));
}

void ScratchTab::MainWindowClosing()
{
    // The move is ended before the engine is stopped. The flag limits the stop to an engine this
    // page started; one started elsewhere is left running.
    EndMove();
    if (engineStarted_)
        JixStopPrintEngine(1);
}

// The soak test aborts the engine whenever it (re)starts, and an abort ends
// a stepper move: the two never run together, whichever came first keeps
// running and the other is refused with a line that says why.
void ScratchTab::OnScanningDocToggled(bool on)
{
    // Clearing the box is let through, and so is ticking it while no move is open; only a tick
    // during a move is taken back.
    if (!on || moveShown_)
        return;
    // With signals blocked, taking the tick back does not emit toggled again, so the refusal does
    // not look like a second action on the box.
    const QSignalBlocker blocker(ui_->scanningDoc);
    ui_->scanningDoc->setChecked(false);
    LOG("*** Data loading soak test not started: a stepper move is in progress, and the soak's abort would end it");
}

void ScratchTab::OnStepperStart()
{
    if (ui_->scanningDoc->isChecked()) {
        LOG("*** Stepper move not started: the data loading soak test runs and its restarts abort the engine; "
            "clear \"Scanning Doc\" first");
        return;
    }
    const auto rate = ExchangeRange(ui_->stepRate, 1, kMaxStepRate);
    if (!rate)
        return;
    const auto count = ExchangeRange(ui_->stepCount, 0, kMaxStepCount);
    if (!count)
        return;
    const uint32_t control = TStepperThread::ControlWord(*rate, ui_->direction->isChecked(),
                                                         ui_->stepper1->isChecked(), ui_->stepper2->isChecked(), *count);
    if (!TStepperThread::Instance().Start(control)) {
        LOG("*** The stepper is still busy with an earlier move");
        return;
    }
    moveShown_ = false;
    moveSteps_ = *count;
    moveRate_ = *rate;
    moveStart_ = std::chrono::steady_clock::now();
    UpdateControls(false);
}

void ScratchTab::ShowStepperResult()
{
    if (moveShown_)
        return;
    const auto r = TStepperThread::Instance().TakeResult();
    if (!r)
        return;
    moveShown_ = true;
    UpdateControls(false);
    // An engine abort (the Job page's Abort, the closing window) ends a move
    // with RVAL_ABORTED: that is no failure of the stepper.
    const QString text = *r == RVAL_OK        ? QString("Stepper move complete")
                         : *r == RVAL_ABORTED ? QString::asprintf("Stepper move ended by Abort (err = 0x%x)",
                                                                  static_cast<unsigned>(*r))
                                              : QString::asprintf("Stepper move failed err = 0x%x",
                                                                  static_cast<unsigned>(*r));
    // The box waits until the tick that found the result has ended: its event
    // loop must not run inside a tick.
    QTimer::singleShot(0, this, [text] { Tell(text); });
}

void ScratchTab::OnSetOutputs()
{
    const std::array<QCheckBox*, 4> enables = {ui_->outputEnable1, ui_->outputEnable2, ui_->outputEnable3,
                                               ui_->outputEnable4};
    const std::array<QCheckBox*, 4> values = {ui_->outputValue1, ui_->outputValue2, ui_->outputValue3,
                                              ui_->outputValue4};
    // The four enables are written before the four values, and an unticked box writes 0, so a
    // click sets eight signals. For i = 2 the enable is 0x00010106 and the value 0x00010102.
    for (uint32_t i = 0; i < enables.size(); ++i)
        JixSetSignal(kOutputEnableSignal + i, enables[i]->isChecked() ? 1 : 0);
    for (uint32_t i = 0; i < values.size(); ++i)
        JixSetSignal(kOutputValueSignal + i, values[i]->isChecked() ? 1 : 0);
}

void ScratchTab::OnUpdateXScale()
{
    const auto numerator = ExchangeRange(ui_->xScaleNumerator, 1, kMaxScale);
    if (!numerator)
        return;
    const auto denominator = ExchangeRange(ui_->xScaleDenominator, 1, kMaxScale);
    if (!denominator)
        return;
    // The numerator goes in the high half: 3 over 2 gives 0x00030002. The parameter is set before
    // the encoder resolution is updated, so the update runs with the new scale in place.
    JixSetParam(CCP_XRES_SCALE, *numerator << 16 | *denominator);
    JixUpdateEncoderResolution();
}

void ScratchTab::OnStartPrintEngine()
{
    const JixResult r = JixStartPrintEngine(0);
    // A failed start returns before the flag changes, so Start stays enabled for another try and
    // closing the window does not stop an engine that this page did not start.
    if (r != RVAL_OK) {
        Tell(QString::asprintf("JixStartPrintEngine failed err = 0x%x", static_cast<unsigned>(r)));
        return;
    }
    ShowPrintEngineStarted(true);
}

void ScratchTab::OnStopPrintEngine()
{
    const JixResult r = JixStopPrintEngine(0);
    // After a failed stop the engine still counts as started: Stop stays enabled, and closing the
    // main window tries again.
    if (r != RVAL_OK) {
        Tell(QString::asprintf("JixStopPrintEngine failed err = 0x%x", static_cast<unsigned>(r)));
        return;
    }
    ShowPrintEngineStarted(false);
}

void ScratchTab::OnSetSignal()
{
    const auto value = ExchangeInteger(ui_->signalValue);
    if (!value)
        return;
    const auto id = ui_->signalId->CompleteAddress();
    if (!id) {
        const QByteArray shown = ui_->signalId->displayText().toLatin1();
        LOG("*** Signal id '%s' is incomplete: it needs all 8 hex digits [xAddr:PCC:HDC:Sig]", shown.constData());
        return;
    }
    const JixResult r = JixSetSignal(*id, *value);
    if (r != RVAL_OK)
        LOG("*** JixSetSignal() res:%d (%s)", static_cast<int>(r), ResultName(r));
    else
        LOG("JixSetSignal 0x%08X set to %d", static_cast<unsigned>(*id), static_cast<int>(*value));
}
