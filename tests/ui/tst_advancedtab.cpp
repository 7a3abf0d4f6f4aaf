// The Advanced page against the simulated engine: which controls are shown
// and enabled, what each control sends and what the engine makes of it, the
// GPIO test sequence it arms on the Status page, the auto-spit switch and
// the power cycle tests it steps.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <algorithm>

#include "../LogTestSupport.h"
#include "JobTestEngine.h"
#include "EngineMessageDrain.h"
#include "UiTestSupport.h"
#include "base/AppSettings.h"
#include "engine/EngineCodes.h"
#include "job/gpio/GpioTestSequence.h"
#include "job/spit/SpitThread.h"
#include "pages/JobTab.h"
#include "pages/StatusTab.h"
#include "shell/ControlIds.h"
#include "tools/AdvancedSettings.h"
#include "tools/AdvancedTab.h"

namespace {

// Control ids that ControlById looks up in a page. The tests reach controls through these numbers
// and not through captions, because two boxes share the caption "Enabled".
enum Id {
    kSpit = 1078, kSpitCount = 1081, kAutoSpit = 1130, kInterval = 1145, kTickleEnabled = 1260, kTickleFreq = 1082,
    kTickleSet = 1079, kTestIo = 1022, kGrayCodes = 1111, kPccPwrTest = 1170, kHdcPwrTest = 1169,
    kDisablePd = 1132, kHome = 1036, kStartFeedback = 1205, kLoadWf = 1072, kUpdateWf = 1073, kMonitor = 1187,
    kSendCommand = 1186, kBigWidth = 1189, kBigHeight = 1050, kBigSend = 1190, kRes = 1243, kReverse = 1286,
    kPcceSd = 1067, kPcceDmm = 1068, kHdImgCf = 1144, kSendRotation = 1331, kNozzleComp = 1291, kUpdXOffsets = 1070,
};

// Enabled while connected, disabled otherwise.
const int kConnectedOnly[] = {kHdImgCf, kRes, kReverse, kTestIo, kSpit, kHdcPwrTest, kPccPwrTest, kDisablePd,
                              kHome, kSendCommand, kUpdXOffsets, kSendRotation, kNozzleComp, kBigSend,
                              kStartFeedback, kPcceSd, kPcceDmm, kTickleSet, kTickleEnabled, kAutoSpit};

// Nothing here sends this string. waveformAccessStringComesFromTheSettings searches the engine
// trace, the log and the settings file for it and expects not to find it.
const char* const kDefaultKey = "6r2gb6i2z8v38d5b20n9a89e4q8g6r6h EpfzpbGofdnhfz";

QWidget* C(QWidget& page, int id) { return ControlById(&page, id); }
// The click is a real mouse event, so a disabled button ignores it. Tests that want the handler of
// a disabled button to run enable the button first.
void Click(QWidget& page, int id) { QTest::mouseClick(ControlById<QAbstractButton>(&page, id), Qt::LeftButton); }
void SetText(QWidget& page, int id, const QString& text) { ControlById<QLineEdit>(&page, id)->setText(text); }
bool Checked(QWidget& page, int id) { return ControlById<QAbstractButton>(&page, id)->isChecked(); }

// Matches a part of a line, so the expected texts can leave out whatever stands before or after
// them.
bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

using Signal = QPair<qint64, qint64>;  // id, value

}  // namespace

// Each row runs with its own settings file and prompts from init, while the engine comes from
// Install inside the test because its SimConfig differs between tests. Pages are locals of the
// test functions, so they are gone before cleanup takes the engine and the prompts away.
class AdvancedTabTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls init before and cleanup after every data row, not just once per test function.
    // A slot ending in _data fills the table for the slot of the same name.
    void init();
    void cleanup();
    void controlsHaveIdsAndNames();
    void pageStart();
    void enableRules();
    void waveformButtonsFollowTheHeadType_data();
    void waveformButtonsFollowTheHeadType();
    void spit_data();
    void spit();
    void spitWithoutHeadPowerSaysHowToSwitchItOn();
    void tickleSet_data();
    void tickleSet();
    void tickleEnabledGoesToTheFirstReadyHeadOfEachPcc();
    void tickleEnabledSendsOneSignalPerPccWithReadyHeads();
    void testIoAsksOnce();
    void gpioSequence_data();
    void gpioSequence();
    void gpioTestOnAnotherCardCarriesOnAcrossOffAndOn();
    void singleActions_data();
    void singleActions();
    void monitorCommands_data();
    void monitorCommands();
    void setResOnlyOnUserAction();
    void bigImage_data();
    void bigImage();
    void bigImageWhileLaneOneIsBusy();
    void bigImageIsDrawnOnAWorker();
    void abortStopsTheBigImageDraw();
    void loadWaveform_data();
    void loadWaveform();
    void waveformAccessStringComesFromTheSettings();
    void autoSpitSwitch();
    void checkBoxesActOnTheirState();
    void powerTestsStepWithTheTick();

private:
    void Install(SimConfig config = {});
    void Connect();
    QList<Signal> Signals() const;
    QList<Signal> NewSignals();

    std::unique_ptr<TempSettings> settings_;
    std::unique_ptr<ScopedPrompts> prompts_;
    // Null until a test calls Install, so Signals and NewSignals may be used only after that.
    std::unique_ptr<TracedSimEngine> engine_;
    // Number of traced signals that NewSignals has already handed out. It belongs to the current
    // engine's call list and has to return to 0 together with a new engine.
    qsizetype signalsSeen_ = 0;
};

void AdvancedTabTest::init()
{
    StartLogFacility();
    settings_ = std::make_unique<TempSettings>();
    prompts_ = std::make_unique<ScopedPrompts>();
    // The shell outlives the row, so the "Test I/O" flags set by an earlier row are cleared here.
    // Otherwise a test could begin with the warning already confirmed.
    TestShell().GpioTest() = {};
    TestShell().SetCurrentBitsPerPixel(1);
    // The pattern counter is shared by the process as well. gpioSequence expects pattern 1 first,
    // which holds only when the count starts afresh.
    GpioTestSequence::Shared().Reset();
    signalsSeen_ = 0;
}

void AdvancedTabTest::cleanup()
{
    // The auto-spit thread is reached through static functions and does not belong to the page, so
    // it is ended by hand, and before the engine goes. Rows that started no thread pass through
    // here too.
    TSpitThread::Destroy();
    engine_.reset();
    prompts_.reset();
    settings_.reset();
}

void AdvancedTabTest::Install(SimConfig config)
{
    // The old engine is destroyed before the new one is built. With the assignment alone,
    // make_unique would construct the second engine while the first still existed.
    engine_.reset();
    engine_ = std::make_unique<TracedSimEngine>(std::move(config));
    signalsSeen_ = 0;
}

void AdvancedTabTest::Connect()
{
    // A failed comparison returns from this helper only, and the calling test then goes on without
    // a connection.
    QCOMPARE(Printer::Instance().Connect(), static_cast<JixResult>(RVAL_OK));
    // Both calls are made to throw away what connecting produced, so later checks see only the
    // messages of the action under test.
    EngineMessages();
    LibraryMessages();
}

QList<Signal> AdvancedTabTest::Signals() const
{
    // Picks the JixSetSignal calls out of the whole trace in the order they were made. The first
    // argument is the signal id and the second its value.
    QList<Signal> found;
    for (const TracedSimEngine::Call& call : engine_->Calls())
        if (call.op == "JixSetSignal")
            found << Signal(call.args[0].toInteger(), call.args[1].toInteger());
    return found;
}

// The signals sent since the last call.
QList<Signal> AdvancedTabTest::NewSignals()
{
    const QList<Signal> all = Signals();
    // With 12 signals seen and 24 in the trace, this returns the entries at index 12 to 23. When
    // nothing was added the result is empty, which the tests use to show that an action sent
    // nothing.
    const QList<Signal> fresh = all.mid(signalsSeen_);
    signalsSeen_ = all.size();
    return fresh;
}

void AdvancedTabTest::controlsHaveIdsAndNames()
{
    // No engine is installed in this test, since it looks at widget properties only.
    AdvancedTab page(TestShell());
    // These are the accessible names, which may differ from the visible caption: the box named
    // "Auto Spit Enabled" shows only "Enabled".
    const std::pair<int, const char*> controls[] = {
        {kSpit, "Spit"}, {kSpitCount, "Spit Count"}, {kAutoSpit, "Auto Spit Enabled"},
        {kInterval, "Interval (mins)"}, {kTickleEnabled, "Tickling Enabled"}, {kTickleFreq, "Tickle/Spit Freq, Hz"},
        {kTickleSet, "Set"}, {kTestIo, "Test I/O"}, {kGrayCodes, "Gray codes"}, {kPccPwrTest, "PccPwrTest"},
        {kHdcPwrTest, "HdcPwrTest"}, {kDisablePd, "Disable PD"}, {kHome, "Home"},
        {kStartFeedback, "Start Feedback"}, {kLoadWf, "Load KJ4 WF"}, {kUpdateWf, "Update KJ4 WF"},
        {kMonitor, "Monitor App Cmd Commands"}, {kSendCommand, "Send Command"}, {kBigWidth, "Big Image Width"},
        {kBigHeight, "Big Image Height"}, {kBigSend, "Send"}, {kRes, "Res"}, {kReverse, "Reverse"},
        {kPcceSd, "PCCE SD"}, {kPcceDmm, "PCCE DMM"}, {kHdImgCf, "Hd Img CF"}, {kSendRotation, "Send Rotation"},
        {kNozzleComp, "Nozzle Comp"}, {kUpdXOffsets, "Upd. XOffsets"}};
    for (const auto& [id, name] : controls) {
        QWidget* control = C(page, id);
        // The id goes into the failure text, because the loop would otherwise not tell which
        // control is absent.
        QVERIFY2(control != nullptr, qPrintable(QString::number(id)));
        QCOMPARE(control->accessibleName(), QString(name));
    }
    // Every control has a name of its own.
    QSet<QString> names;
    for (const QWidget* widget : page.findChildren<QWidget*>()) {
        // Child widgets without a control id are passed over. Only the page's numbered controls
        // have to carry a unique name.
        if (!widget->property(kControlIdProperty).isValid())
            continue;
        const QString name = widget->accessibleName();
        QVERIFY2(!name.isEmpty(), widget->objectName().toUtf8().constData());
        QVERIFY2(!names.contains(name), qPrintable(name));
        names.insert(name);
    }
    QCOMPARE(ControlById<QAbstractButton>(&page, kTestIo)->text(), QString("Test I/O"));
    // Both boxes read "Enabled" on screen, so the accessible name is what tells them apart.
    QCOMPARE(ControlById<QAbstractButton>(&page, kAutoSpit)->text(), QString("Enabled"));
    QCOMPARE(ControlById<QAbstractButton>(&page, kTickleEnabled)->text(), QString("Enabled"));
}

void AdvancedTabTest::pageStart()
{
    Install();
    AdvancedTab page(TestShell());
    QCOMPARE(ControlById<QLineEdit>(&page, kInterval)->text(), QString("20"));
    QCOMPARE(ControlById<QLineEdit>(&page, kSpitCount)->text(), QString("200"));
    QCOMPARE(ControlById<QLineEdit>(&page, kBigWidth)->text(), QString("141733"));
    QCOMPARE(ControlById<QLineEdit>(&page, kBigHeight)->text(), QString("18592"));
    // The frequency starts empty, so "Set" is refused until the user types a value, as the "empty"
    // row of tickleSet shows.
    QCOMPARE(ControlById<QLineEdit>(&page, kTickleFreq)->text(), QString());
    auto* monitor = ControlById<QListWidget>(&page, kMonitor);
    QStringList commands;
    for (int i = 0; i < monitor->count(); ++i)
        commands << monitor->item(i)->text();
    // The order counts as well as the texts: monitorCommands chooses by row, with 3 for "Close"
    // and 5 for "Enable".
    QCOMPARE(commands, (QStringList{"Show", "Hide", "Reset", "Close", "Disable", "Enable"}));
    QCOMPARE(monitor->currentRow(), 0);
    auto* res = ControlById<QComboBox>(&page, kRes);
    QCOMPARE(res->count(), 4);
    QCOMPARE(res->itemText(3), QString("LOW"));
    // "NONE" is entry 0, so one step down with the keyboard reaches resolution 1.
    // setResOnlyOnUserAction relies on this.
    QCOMPARE(res->currentText(), QString("NONE"));
    // Building the page sends nothing.
    QCOMPARE(engine_->Calls().size(), 0);
}

void AdvancedTabTest::enableRules()
{
    Install();
    AdvancedTab page(TestShell());
    // Collects the ids of the controls in the wrong state, so a failure lists all of them at once.
    // An empty string means that every control in kConnectedOnly matches.
    auto wrong = [&](bool connected) {
        QStringList list;
        for (int id : kConnectedOnly)
            if (C(page, id)->isEnabled() != connected)
                list << QString::number(id);
        return list.join(", ");
    };
    // UpdateControls has not been called yet, so the constructor alone must already have put the
    // page into its disconnected state.
    QCOMPARE(wrong(false), QString());
    QVERIFY(!C(page, kGrayCodes)->isEnabled());
    QVERIFY(!C(page, kLoadWf)->isEnabled());
    const QString notConnected("Not connected: press Connect on the Job page.");
    for (int id : {int(kConnectedOnly[0]), int(kGrayCodes), int(kLoadWf)})
        QCOMPARE(C(page, id)->toolTip(), notConnected);
    // Fields and the command list are always open.
    for (int id : {kSpitCount, kInterval, kTickleFreq, kMonitor, kBigWidth, kBigHeight})
        QVERIFY(C(page, id)->isEnabled());

    Connect();
    // The tests call UpdateControls themselves after a change of the connection, before they look
    // at what is enabled.
    page.UpdateControls(false);
    QCOMPARE(wrong(true), QString());
    QCOMPARE(C(page, kConnectedOnly[0])->toolTip(), QString());
    // Being connected is not enough for this box. It also needs "Test I/O" ticked, and its tool
    // tip changes from the connection to that second condition.
    QVERIFY(!C(page, kGrayCodes)->isEnabled());
    QCOMPARE(C(page, kGrayCodes)->toolTip(), QString("Tick \"Test I/O\" first: gray codes are part of the I/O test."));

    (**prompts_).answers.push_back(Prompts::Answer::Yes);
    // The queued Yes keeps the box ticked. With the default answer No it would be cleared and gray
    // codes would stay disabled.
    Click(page, kTestIo);
    QVERIFY(!C(page, kGrayCodes)->isEnabled());  // until the next update
    page.UpdateControls(false);
    QVERIFY(C(page, kGrayCodes)->isEnabled());
}

void AdvancedTabTest::waveformButtonsFollowTheHeadType_data()
{
    QTest::addColumn<int>("headType");
    QTest::addColumn<bool>("shown");
    QTest::newRow("K600") << int(HT_K600) << true;
    QTest::newRow("KJ4") << int(HT_KJ4) << true;
    QTest::newRow("K1200") << int(HT_K1200) << true;
    QTest::newRow("K300") << int(HT_K300) << true;
    QTest::newRow("K150") << int(HT_K150) << true;
    // The two rows with false cover a head type without these buttons and a printer that reports
    // no head type.
    QTest::newRow("HSS") << int(HT_HSS) << false;
    QTest::newRow("none") << int(HT_NONE) << false;
}

void AdvancedTabTest::waveformButtonsFollowTheHeadType()
{
    QFETCH(int, headType);
    QFETCH(bool, shown);
    SimConfig config;
    config.headType = static_cast<uint32_t>(headType);
    Install(config);
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    for (int id : {kLoadWf, kUpdateWf}) {
        // The page is never shown, so isVisible would be false for each of its children. isHidden
        // tells whether the button itself was hidden.
        QCOMPARE(!C(page, id)->isHidden(), shown);
        QCOMPARE(C(page, id)->isEnabled(), shown);
    }
    // After the disconnect the head type still decides whether the buttons are shown, while the
    // lost connection disables them. A shown but disabled button is therefore a valid state.
    Printer::Instance().Disconnect();
    page.UpdateControls(false);
    for (int id : {kLoadWf, kUpdateWf}) {
        QCOMPARE(!C(page, id)->isHidden(), shown);
        QVERIFY(!C(page, id)->isEnabled());
    }
}

void AdvancedTabTest::spit_data()
{
    QTest::addColumn<QString>("count");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("printerRecord");
    QTest::addColumn<qint64>("sent");  // -1: nothing
    QTest::addColumn<QString>("logged");
    // An empty count quietly means 200 drops. Text that is not a usable number also falls back to
    // 200, but it logs an error first, so those rows expect both a signal and a line.
    QTest::newRow("empty") << "" << true << true << qint64(200) << "";
    QTest::newRow("fifty") << "50" << true << true << qint64(50) << "";
    QTest::newRow("not a number") << "abc" << true << true << qint64(200) << "*** Error parsing spit count";
    QTest::newRow("negative") << "-5" << true << true << qint64(200) << "*** Error parsing spit count";
    QTest::newRow("disconnected") << "50" << false << true << qint64(-1)
                                  << "*** Spit: Not connected to Print Engine";
    QTest::newRow("no PCCs") << "50" << true << false << qint64(-1) << "*** Spit: Can't find PCCs attached!";
}

void AdvancedTabTest::spit()
{
    QFETCH(QString, count);
    QFETCH(bool, connected);
    QFETCH(bool, printerRecord);
    QFETCH(qint64, sent);
    QFETCH(QString, logged);
    // The "no PCCs" row takes the printer status record out of the simulated engine, which gives a
    // live connection on which the page finds no PCC.
    SimConfig config;
    config.headPowerUpMs = 0;  // the heads are ready as soon as they are powered
    if (!printerRecord)
        config.absentRecords = {SimAbsentRecord{SimRecord::PrinterStatus, 0, 0}};
    Install(config);
    AdvancedTab page(TestShell());
    if (connected) {
        Connect();
        QCOMPARE(JixSetHeadPower(1), static_cast<JixResult>(RVAL_OK));  // heads spit only when powered
        page.UpdateControls(false);
    } else {
        C(page, kSpit)->setEnabled(true);  // the user's click reaches the handler
    }
    // Throws away the messages from powering the heads, so the spit message searched for below can
    // come only from the click.
    EngineMessages();
    SetText(page, kSpitCount, count);
    // The result is dropped on purpose: the rows without an expected text demand an empty log
    // after the click.
    TakeLogTexts();
    Click(page, kSpit);

    const auto log = TakeLogTexts();
    if (logged.isEmpty())
        QVERIFY2(log.empty(), log.empty() ? "" : log.front().c_str());
    else
        QVERIFY2(Contains(log, logged.toStdString()), qPrintable(logged));
    if (sent < 0) {
        QCOMPARE(NewSignals(), QList<Signal>());
        return;
    }
    // One signal covers all heads. Its id has no PCC or HDC part, unlike ids such as 0x00010019,
    // whose upper half names PCC 1.
    QCOMPARE(NewSignals(), (QList<Signal>{{0x0000000B, sent}}));
    const std::string message = "spit " + std::to_string(sent) + " drops (signal 0x0000000B)";
    QVERIFY(Contains(EngineMessages(), message));
}

// After Connect the heads have no power: "Spit" fails, and both the
// program's line and the engine's message say how to switch it on.
void AdvancedTabTest::spitWithoutHeadPowerSaysHowToSwitchItOn()
{
    Install();
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    TakeLogTexts();
    Click(page, kSpit);
    const auto log = TakeLogTexts();
    QVERIFY(Contains(log, "*** Stitting on all available heads failed!"));
    QVERIFY(Contains(log, "*** Spit: head power is off: switch it on with \"Start Job\" on the Job page (which "
                          "powers the heads), or SETHEADPWR,1 in a script"));
    QVERIFY(Contains(EngineMessages(), "head power is off; switch it on with JixSetHeadPower(1)"));

    QCOMPARE(JixSetHeadPower(1), static_cast<JixResult>(RVAL_OK));
    // This engine has the default power-up time, so the test waits for the status to report the
    // power as on before it clicks again.
    QVERIFY(WaitUntil([] { return JixGetPrinterStatus()->headPower == 2; }));
    Click(page, kSpit);
    // Only the power message must be gone here, and other lines are let through.
    QVERIFY(!Contains(TakeLogTexts(), "head power is off"));
}

void AdvancedTabTest::tickleSet_data()
{
    QTest::addColumn<QString>("hz");
    QTest::addColumn<bool>("refused");
    // 49, 50, 10000 and 10001 test both edges of the range, whose end values are themselves
    // accepted.
    QTest::newRow("49") << "49" << true;
    QTest::newRow("50") << "50" << false;
    QTest::newRow("10000") << "10000" << false;
    QTest::newRow("10001") << "10001" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("text") << "fast" << true;
}

void AdvancedTabTest::tickleSet()
{
    QFETCH(QString, hz);
    QFETCH(bool, refused);
    Install();
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    SetText(page, kTickleFreq, hz);
    Click(page, kTickleSet);
    // A refused value produces one message box and no signal, so the PCCs keep their old
    // frequency.
    if (refused) {
        QCOMPARE((**prompts_).asked.size(), size_t(1));
        QCOMPARE((**prompts_).asked[0].text,
                 std::string("Please specify tickle frequency value between 50 and 10000 (Hz)"));
        QCOMPARE((**prompts_).asked[0].extra, std::string("Error"));
        QCOMPARE(NewSignals(), QList<Signal>());
        return;
    }
    QVERIFY((**prompts_).asked.empty());
    const qint64 value = hz.toLongLong();
    // Each of the two PCCs gets its own signal, with the PCC number in the upper half of the id.
    // For 50 Hz these are 0x00010019 and 0x00020019, both with the value 50.
    QCOMPARE(NewSignals(), (QList<Signal>{{0x00010019, value}, {0x00020019, value}}));
    // The simulated PCC reports the frequency back in statusBits2, which shows that the engine
    // took the value and did not merely receive the call.
    QCOMPARE(qint64(JixGetPccStatus(2)->statusBits2), value);
}

void AdvancedTabTest::tickleEnabledGoesToTheFirstReadyHeadOfEachPcc()
{
    SimConfig config;
    config.activeHeads = {0, 0b0100};  // PCC 1 none, PCC 2 head 3
    Install(config);
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);

    TakeLogTexts();
    Click(page, kTickleEnabled);
    QVERIFY(Contains(TakeLogTexts(), "*** SIG_ENABLETICKLE: no heads ready  Not powered ?"));
    QCOMPARE(NewSignals(), QList<Signal>());
    QVERIFY(!Checked(page, kTickleEnabled));  // nothing tickles: the box does not say it does

    QCOMPARE(JixSetHeadPower(1), static_cast<JixResult>(RVAL_OK));
    QVERIFY(WaitUntil([] {
        const HeadStatus* head = JixGetHeadStatus(2, 3);
        return head != nullptr && (head->statusBits & HEAD_READY) != 0;
    }));
    Click(page, kTickleEnabled);  // set
    QVERIFY(Checked(page, kTickleEnabled));
    Click(page, kTickleEnabled);  // cleared
    Click(page, kTickleEnabled);  // set
    QCOMPARE(NewSignals(), (QList<Signal>{{0x00020011, 1}, {0x00020011, 0}, {0x00020011, 1}}));
    QCOMPARE(JixGetPccStatus(2)->statusBits & 1u, 1u);
    QVERIFY(Checked(page, kTickleEnabled));
    QVERIFY(TakeLogTexts().empty());
}

// A PCC tickles all of its heads: two ready heads on one PCC still get one
// signal for that PCC.
void AdvancedTabTest::tickleEnabledSendsOneSignalPerPccWithReadyHeads()
{
    SimConfig config;
    config.activeHeads = {0b0011, 0b0110};  // PCC 1 heads 1 and 2, PCC 2 heads 2 and 3
    config.headPowerUpMs = 0;
    Install(config);
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    QCOMPARE(JixSetHeadPower(1), static_cast<JixResult>(RVAL_OK));
    // Setting the power returns before the test can rely on a ready head, so it waits even with a
    // power-up time of 0.
    QVERIFY(WaitUntil([] {
        const HeadStatus* head = JixGetHeadStatus(1, 2);
        return head != nullptr && (head->statusBits & HEAD_READY) != 0;
    }));
    TakeLogTexts();
    Click(page, kTickleEnabled);
    // Four active heads on two PCCs give two signals. One signal for each head would give four
    // here.
    QCOMPARE(NewSignals(), (QList<Signal>{{0x00010011, 1}, {0x00020011, 1}}));
    QVERIFY(TakeLogTexts().empty());
}

void AdvancedTabTest::testIoAsksOnce()
{
    Install();
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    (**prompts_).answers = {Prompts::Answer::No, Prompts::Answer::Yes};

    // The first queued answer, No, has to undo the tick that the click itself made, both in the
    // box and in the flags of the shell.
    Click(page, kTestIo);
    QVERIFY(!Checked(page, kTestIo));
    QVERIFY(!page.GpioTestConfirmed());
    QVERIFY(!TestShell().GpioTest().testIo);
    QCOMPARE((**prompts_).asked.size(), size_t(1));
    QCOMPARE((**prompts_).asked[0].text,
             std::string("Are you sure you want to output a test\r\nsequence on all Corvane GPIO ports?"));
    QCOMPARE((**prompts_).asked[0].extra, std::string("Hardware Warning"));
    // With No as the default, a plain Enter does not start driving the outputs.
    QCOMPARE((**prompts_).asked[0].defaultAnswer, Prompts::Answer::No);

    Click(page, kTestIo);
    QVERIFY(Checked(page, kTestIo));
    QVERIFY(page.GpioTestConfirmed());
    // The shell's copy of the flags is checked too, because the page only arms the test and the
    // Status page's tick writes the patterns.
    QVERIFY(TestShell().GpioTest().testIo && TestShell().GpioTest().confirmed);

    // The queued answers are used up by now. Another question would get the default No, clear the
    // box and raise the count of questions to 3, so the checks below show that the confirmation is
    // remembered.
    Click(page, kTestIo);  // off
    Click(page, kTestIo);  // on again: no question
    QVERIFY(Checked(page, kTestIo));
    QCOMPARE((**prompts_).asked.size(), size_t(2));
}

void AdvancedTabTest::gpioSequence_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("gray");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QList<int>>("values");  // one per pattern written
    // A pattern takes 6 ticks, so 12 ticks give two patterns. As a Gray code the second one is 3
    // and not 2.
    QTest::newRow("plain") << true << false << 12 << QList<int>{1, 2};
    QTest::newRow("gray") << true << true << 12 << QList<int>{1, 3};
    QTest::newRow("unconfirmed") << false << false << 12 << QList<int>{};
    // 96 ticks make 16 patterns of 6 ticks. The outputs have four bits, so the sixteenth pattern
    // wraps round to 0.
    QTest::newRow("plain, sixteen patterns")
        << true << false << 96 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
    // The two pairs of bits are Gray coded separately. Pattern 6 becomes 7 because bit 1 flips bit
    // 0, and pattern 8 becomes 12 because bit 3 flips bit 2. Pattern 4 stays 4, since bit 2 does
    // not reach over into bit 1.
    QTest::newRow("gray, sixteen patterns")
        << true << true << 96 << QList<int>{1, 3, 2, 4, 5, 7, 6, 12, 13, 15, 14, 8, 9, 11, 10, 0};
}

void AdvancedTabTest::gpioSequence()
{
    QFETCH(bool, confirm);
    QFETCH(bool, gray);
    QFETCH(int, ticks);
    QFETCH(QList<int>, values);
    Install();
    // The Status page has to exist because its ConnectedTick writes the patterns. The Advanced
    // page only sets the flags in the shell that both pages share.
    StatusTab status(TestShell());
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    (**prompts_).answers.push_back(confirm ? Prompts::Answer::Yes : Prompts::Answer::No);
    Click(page, kTestIo);
    // Until this update "Gray codes" is still disabled and would ignore the click.
    page.UpdateControls(false);
    if (gray)
        Click(page, kGrayCodes);
    if (!confirm)  // checked without the confirmation: still nothing
        TestShell().GpioTest().testIo = true;

    // The three lists grow together, so entry i of each belongs to the same pattern.
    QList<int> written;
    QList<quint32> io;
    QList<quint32> outputs;
    for (int tick = 1; tick <= ticks; ++tick) {
        status.ConnectedTick(nullptr);
        const QList<Signal> sent = NewSignals();
        if (sent.isEmpty())
            continue;
        // Signals may come only on every sixth tick, the first time on tick 6. The ticks between
        // send nothing and were skipped above.
        QCOMPARE(tick % GpioTestSequence::kTicksPerPattern, 0);
        // Four enables, four PCC outputs and four HDC outputs, one signal for each bit.
        QCOMPARE(sent.size(), 12);
        // Enables of HDC 1 of PCC 1, then the PCC's outputs, then the HDC's.
        for (int bit = 0; bit < 4; ++bit) {
            QCOMPARE(sent[bit], Signal(0x00010104 + bit, 1));
            QCOMPARE(sent[4 + bit].first, qint64(0x00010000 + bit));
            QCOMPARE(sent[8 + bit].first, qint64(0x00010100 + bit));
            // The HDC's outputs must repeat the PCC's bit for bit, which is why rebuilding the
            // value from the PCC's four signals below is enough.
            QCOMPARE(sent[8 + bit].second, sent[4 + bit].second);
        }
        int value = 0;
        // Bit 0 is sent first, so the values 1, 1, 0, 0 give 1 + 2 = 3.
        for (int bit = 0; bit < 4; ++bit)
            value |= int(sent[4 + bit].second) << bit;
        written << value;
        // Read straight after the tick, because the next pattern overwrites the state of the
        // outputs.
        io << JixGetPccStatus(1)->ioSignals;
        outputs << engine_->Sim().GpioOutputs(1, 1);
    }
    QCOMPARE(written, values);
    // The engine drives the pattern on HDC 1's outputs, all four enabled.
    for (int i = 0; i < written.size(); ++i) {
        QCOMPARE(io[i], quint32(written[i]));
        // The upper four bits are the enables and the lower four the pattern, so pattern 2 reads
        // 0xF2.
        QCOMPARE(outputs[i], quint32(0xF0 | written[i]));
    }
}

// PCC 2 and HDC 3 chosen on the Status page: the pattern goes to those
// cards (not PCC 1 / HDC 1, not PCC and HDC swapped). Switched off and on
// again it carries on where it stopped; "Gray codes" switched while the test
// runs changes the next pattern written.
void AdvancedTabTest::gpioTestOnAnotherCardCarriesOnAcrossOffAndOn()
{
    Install();
    StatusTab status(TestShell());
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    status.UpdateControls(false);
    ControlById<QComboBox>(&status, 1102)->setCurrentIndex(1);  // PCC 2
    ControlById<QComboBox>(&status, 1104)->setCurrentIndex(2);  // HDC 3
    (**prompts_).answers.push_back(Prompts::Answer::Yes);
    Click(page, kTestIo);
    page.UpdateControls(false);

    // The values written in `ticks` ticks, each checked for its addresses.
    const auto run = [&](int ticks) {
        // QCOMPARE cannot be used in a lambda that returns a value, so trouble is reported through
        // numbers no pattern can have: -1 for a wrong count of signals, -2 for a wrong address or
        // level. The caller's comparison then fails.
        QList<int> written;
        for (int tick = 0; tick < ticks; ++tick) {
            status.ConnectedTick(nullptr);
            const QList<Signal> sent = NewSignals();
            if (sent.isEmpty())
                continue;
            if (sent.size() != 12) {
                written << -1;
                continue;
            }
            int value = 0;
            for (int bit = 0; bit < 4; ++bit) {
                // The id is put together from the PCC in the upper half, the HDC in the next byte
                // and the signal in the low byte. PCC 2, HDC 3 and output 1 make 0x00020301, so
                // swapped cards would show up as 0x00030201.
                const bool ok = sent[bit] == Signal(0x00020304 + bit, 1) && sent[4 + bit].first == 0x00020000 + bit &&
                                sent[8 + bit].first == 0x00020300 + bit && sent[8 + bit].second == sent[4 + bit].second;
                if (!ok)
                    return QList<int>{-2};
                value |= int(sent[4 + bit].second) << bit;
            }
            written << value;
        }
        return written;
    };
    QCOMPARE(run(12), (QList<int>{1, 2}));
    QCOMPARE(engine_->Sim().GpioOutputs(2, 3), quint32(0xF2));
    // The cards that a page starts with must stay untouched once others are chosen.
    QCOMPARE(engine_->Sim().GpioOutputs(1, 1), 0u);

    Click(page, kTestIo);  // off: nothing is written
    // These 12 ticks would be worth two patterns. The next one written is still pattern 3, so
    // ticks do not advance the sequence while the test is off.
    QCOMPARE(run(12), QList<int>{});
    Click(page, kTestIo);  // on again, no question: the pattern carries on
    // The one question is the one from the first tick of the box, so the confirmation outlasts
    // switching the test off.
    QCOMPARE((**prompts_).asked.size(), size_t(1));
    page.UpdateControls(false);
    // Half of the six ticks of pattern 3, so nothing is due yet. The three ticks after the next
    // click complete it, which shows that the switch to Gray codes does not restart the count.
    QCOMPARE(run(3), QList<int>{});
    Click(page, kGrayCodes);  // mid-run
    QCOMPARE(run(3), QList<int>{2});  // pattern 3 as a Gray code
    QCOMPARE(run(3), QList<int>{});
    Click(page, kGrayCodes);
    // The three ticks above count towards pattern 4, so 15 more make 18 and complete three
    // patterns.
    QCOMPARE(run(15), (QList<int>{4, 5, 6}));  // plain again (Gray: 4, 5, 7)
    QCOMPARE(engine_->Sim().GpioOutputs(2, 3), quint32(0xF6));
}

void AdvancedTabTest::singleActions_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QList<qint64>>("args");
    QTest::addColumn<QString>("message");  // engine message, or the page's "***" line when not connected
    // The box is phrased the other way round from the signal: ticking "Disable PD" sends 0.
    QTest::newRow("Disable PD") << int(kDisablePd) << true << "JixSetSignal" << QList<qint64>{0x0001010F, 0}
                                << "";
    QTest::newRow("Home") << int(kHome) << true << "JixGoHome" << QList<qint64>{} << "carriage at home";
    // "Home" makes no engine call at all without a connection. "Start Feedback" and "Upd.
    // XOffsets" still make theirs and log the result 7 that comes back.
    QTest::newRow("Home, not connected") << int(kHome) << false << "" << QList<qint64>{} << "";
    QTest::newRow("Start Feedback") << int(kStartFeedback) << true << "JixSetSignal"
                                    << QList<qint64>{0x00010112, 1} << "card print feedback started";
    QTest::newRow("Start Feedback, not connected")
        << int(kStartFeedback) << false << "JixSetSignal" << QList<qint64>{0x00010112, 1}
        << "*** JixSetSignal() res:7";
    QTest::newRow("Upd. XOffsets") << int(kUpdXOffsets) << true << "JixUpdateXOffsets" << QList<qint64>{}
                                   << "X offsets updated";
    QTest::newRow("Upd. XOffsets, not connected")
        << int(kUpdXOffsets) << false << "JixUpdateXOffsets" << QList<qint64>{} << "*** JixUpdateXOffsets() res:7";
}

void AdvancedTabTest::singleActions()
{
    QFETCH(int, id);
    QFETCH(bool, connected);
    QFETCH(QString, op);
    QFETCH(QList<qint64>, args);
    QFETCH(QString, message);
    Install();
    AdvancedTab page(TestShell());
    if (connected)
        Connect();
    page.UpdateControls(false);
    C(page, id)->setEnabled(true);  // reach the handler also when disconnected
    // Connecting and updating the page have already left calls in the trace, so only those after
    // this point count as the click's.
    const qsizetype before = engine_->Calls().size();
    TakeLogTexts();
    Click(page, id);

    const auto calls = engine_->Calls().mid(before);
    // An empty op stands for a click that must not reach the engine.
    if (op.isEmpty()) {
        QCOMPARE(calls.size(), 0);
        return;
    }
    // One click, one call: an extra query or a repeated signal would fail here.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].op, op);
    QList<qint64> got;
    for (const QJsonValue& a : calls[0].args)
        got << a.toInteger();
    QCOMPARE(got, args);
    // Texts starting with "***" are the program's own log lines, and the others are messages from
    // the engine, so the two kinds are looked for in different queues.
    if (message.startsWith("***"))
        QVERIFY(Contains(TakeLogTexts(), message.toStdString()));
    else if (!message.isEmpty())
        QVERIFY(Contains(EngineMessages(), message.toStdString()));
    if (id == kDisablePd) {
        Click(page, id);  // cleared: product detect on again
        QCOMPARE(NewSignals().last(), Signal(0x0001010F, 1));
    }
}

void AdvancedTabTest::monitorCommands_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("jobOpen");
    QTest::addColumn<bool>("stillConnected");
    QTest::newRow("Show") << 0 << false << true;
    QTest::newRow("Enable") << 5 << false << true;
    QTest::newRow("Close") << 3 << false << false;
    // The same row of the list as the line before, but the open job turns the expected outcome
    // round.
    QTest::newRow("Close, engine busy") << 3 << true << true;
}

void AdvancedTabTest::monitorCommands()
{
    QFETCH(int, row);
    QFETCH(bool, jobOpen);
    QFETCH(bool, stillConnected);
    Install();
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    if (jobOpen) {
        TPrintThread* lane = TPrintThreadArray::Instance().GetLaneThread(0);
        QVERIFY(lane->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
        // The job opens on the lane's thread. Without this wait "Close" could arrive before the
        // engine is busy, and the row would then test the same as the plain "Close".
        QVERIFY(WaitUntil([] { return JixGetPrinterStatus()->printerState == PS_READY; }));
    }
    EngineMessages();
    ControlById<QListWidget>(&page, kMonitor)->setCurrentRow(row);
    Click(page, kSendCommand);
    QCOMPARE(engine_->OpCount("JixSendMonitorCommand"), 1);
    // Has to keep the order of the page's list, because the row number indexes both.
    const char* const names[] = {"Show", "Hide", "Reset", "Close", "Disable", "Enable"};
    QVERIFY(Contains(EngineMessages(), std::string("monitor application: ") + names[row]));
    // "Close" also disconnects, and the call is made even with a job open. In that case the engine
    // does not let go and the program must go on counting itself as connected.
    QCOMPARE(engine_->OpCount("JixDisconnect"), row == 3 ? 1 : 0);
    QCOMPARE(Printer::Instance().connected.load(), stillConnected);
    page.UpdateControls(false);
    QCOMPARE(C(page, kSendCommand)->isEnabled(), stillConnected);
}

void AdvancedTabTest::setResOnlyOnUserAction()
{
    Install();
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    auto* res = ControlById<QComboBox>(&page, kRes);
    res->setCurrentIndex(2);  // not the user
    QCOMPARE(engine_->Commands("PCMD_SETRES").size(), 0);
    // Back to the first entry, so that the two key presses below reach entries 1 and 2.
    res->setCurrentIndex(0);

    res->setFocus();
    // A key press counts as a choice by the user, unlike setCurrentIndex. Each press is a choice
    // of its own, so two commands are expected and not only the last.
    QTest::keyClick(res, Qt::Key_Down);  // the user picks HIGH
    QTest::keyClick(res, Qt::Key_Down);  // and MED
    auto sent = engine_->Commands("PCMD_SETRES");
    QCOMPARE(sent.size(), 2);
    // The second word counts the values after it: 1 for the resolution alone. With "Reverse"
    // ticked it becomes 2, and the extra 1 follows the resolution.
    QCOMPARE(sent[0].words, (QList<qint64>{PCMD_SETRES, 1, 1}));
    QCOMPARE(sent[1].words, (QList<qint64>{PCMD_SETRES, 1, 2}));

    // Ticking "Reverse" sends the chosen resolution again at once, without a new choice in the
    // list.
    Click(page, kReverse);
    sent = engine_->Commands("PCMD_SETRES");
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent[2].words, (QList<qint64>{PCMD_SETRES, 2, 2, 1}));
    QVERIFY(Contains(EngineMessages(), "resolution 2, reverse"));
    PccSetup setup{};
    QCOMPARE(JixQueryStatus(1u << 24, STATUS_PCC_SETUP, &setup, sizeof setup), static_cast<JixResult>(RVAL_OK));
    // Read back from the engine to show that the resolution took effect and was not only sent.
    QCOMPARE(setup.resolutionDivider, 2);
}

void AdvancedTabTest::bigImage_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<int>("jobType");
    QTest::addColumn<QString>("document");  // the start command of the document, or "" for none
    // The document has to match the type of the open job, so the same image is started with a
    // different command in each of the first two rows.
    QTest::newRow("FIFO job") << "64" << "8" << int(JT_FIFO) << "PCMD_STARTFDOC";
    QTest::newRow("preload job") << "64" << "8" << int(JT_PRELOAD) << "PCMD_STARTPDOC";
    // Zero, negative, empty and non-numeric sizes are all refused, whichever of the two fields
    // holds them.
    QTest::newRow("zero width") << "0" << "8" << int(JT_FIFO) << "";
    QTest::newRow("width not a number") << "wide" << "8" << int(JT_FIFO) << "";
    QTest::newRow("negative height") << "64" << "-1" << int(JT_FIFO) << "";
    QTest::newRow("empty height") << "64" << "" << int(JT_FIFO) << "";
}

void AdvancedTabTest::bigImage()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(int, jobType);
    QFETCH(QString, document);
    Install();
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    QCOMPARE(JixSetHeadPower(1), static_cast<JixResult>(RVAL_OK));
    TPrintThread* lane = TPrintThreadArray::Instance().GetLaneThread(0);
    // The job is opened first, because its type decides how the image's document is started.
    QVERIFY(lane->QueueStartJob(static_cast<uint32_t>(jobType), RES_HIGH, 64));
    // A lane that still works on its start request counts as busy, and the click would then be
    // refused.
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));
    SetText(page, kBigWidth, width);
    SetText(page, kBigHeight, height);
    TakeLogTexts();
    Click(page, kBigSend);
    // Two waits are needed. The first processes events until the drawn image has been handed to
    // the lane, and the second lets the lane's thread send it.
    QVERIFY(WaitUntil([&] { return !page.BigImageBusy(); }));
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));

    if (document.isEmpty()) {
        // The line repeats both fields as they were typed, so the user can see which of them was
        // wrong.
        QVERIFY(Contains(TakeLogTexts(), "*** Big Image: '" + width.toStdString() + "' x '" + height.toStdString() +
                                             "' is not a size"));
        QCOMPARE(engine_->Commands("PCMD_BIGIMAGE").size(), 0);
        return;
    }
    const auto images = engine_->Commands("PCMD_BIGIMAGE");
    QCOMPARE(images.size(), 1);
    QCOMPARE(engine_->Commands(document).size(), 1);
    // Plane 1 at x 0, y 0, the size asked for.
    QCOMPARE(images[0].words.mid(2, 5), (QList<qint64>{1, 0, 0, 64, 8}));
    // The engine goes on working after the commands have arrived, so the print count is read only
    // once it is idle.
    QVERIFY(engine_->Sim().WaitIdle(std::chrono::seconds(10)));
    QCOMPARE(engine_->Sim().LaneStatus(1).printCount, 1);
}

void AdvancedTabTest::bigImageWhileLaneOneIsBusy()
{
    // The fake engine lets the test choose the result of each call, and the flag is set directly,
    // so no Connect is needed.
    ScopedEngine engine(true);
    engine->result = RVAL_FULL;  // the lane's queue stays full: the thread keeps offering
    AdvancedTab page(TestShell());
    page.UpdateControls(false);
    TPrintThread* lane = TPrintThreadArray::Instance().GetLaneThread(0);
    // The lane cannot place this request while the engine answers that it is full, so the request
    // stays pending for the rest of the test.
    QVERIFY(lane->QueueStartJob(JT_FIFO, RES_HIGH, 64));
    SetText(page, kBigWidth, "64");
    SetText(page, kBigHeight, "8");
    TakeLogTexts();
    Click(page, kBigSend);
    // Looked for right after the click, without a wait: the lane is checked before a draw is
    // started.
    QVERIFY(Contains(TakeLogTexts(), "*** Big Image: lane 1 is busy, no image sent"));
    // The pending job start must survive the refused image, as a lane holds one request at a time.
    QCOMPARE(lane->Request(), uint32_t(PREQ_START_JOB));
    // The lane's thread is still offering its request to the fake engine, so it has to end before
    // the guard above takes that engine away.
    TPrintThreadArray::Destroy();
}

// The image is drawn on a worker: the click returns at once with the button
// saying it is busy, nothing is queued yet, and
// the image goes to lane 1 once drawn.
void AdvancedTabTest::bigImageIsDrawnOnAWorker()
{
    Install();
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    QCOMPARE(JixSetHeadPower(1), static_cast<JixResult>(RVAL_OK));
    TPrintThread* lane = TPrintThreadArray::Instance().GetLaneThread(0);
    QVERIFY(lane->QueueStartJob(JT_FIFO, RES_HIGH, 4096));
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));
    // Large enough for the drawing to last through the checks made while it runs.
    SetText(page, kBigWidth, "20000");
    SetText(page, kBigHeight, "4000");
    auto* send = ControlById<QPushButton>(&page, kBigSend);
    Click(page, kBigSend);
    QVERIFY(page.BigImageBusy());
    QCOMPARE(send->text(), QString("Drawing..."));
    QVERIFY(!send->isEnabled());
    QCOMPARE(send->toolTip(), QString("A big image is being drawn: it is sent when the drawing ends."));
    // A request of 0 means that nothing is queued, so the lane stays free until the image is
    // complete.
    QCOMPARE(lane->Request(), 0u);
    Click(page, kBigSend);  // disabled: a second draw does not start
    // The page is connected, which would normally enable the button. The running draw has to win
    // over that.
    page.UpdateControls(false);
    QVERIFY(!send->isEnabled());

    QVERIFY(WaitUntil([&] { return !page.BigImageBusy(); }));
    QCOMPARE(send->text(), QString("Send"));
    QVERIFY(send->isEnabled());
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));
    const auto images = engine_->Commands("PCMD_BIGIMAGE");
    // A single image also proves that the click during the draw was not saved up for later.
    QCOMPARE(images.size(), 1);
    QCOMPARE(images[0].words.mid(2, 5), (QList<qint64>{1, 0, 0, 20000, 4000}));
    TPrintThreadArray::Destroy();
}

// An abort (the Job page's, which ends with UpdateControls(true)) stops a
// draw in progress: nothing is queued, the button is "Send" again.
void AdvancedTabTest::abortStopsTheBigImageDraw()
{
    Install();
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    SetText(page, kBigWidth, "20000");
    SetText(page, kBigHeight, "4000");
    TakeLogTexts();
    Click(page, kBigSend);
    QVERIFY(page.BigImageBusy());
    // The true marks the update as part of an abort. The draw has stopped by the time the call
    // returns, so the checks below need no wait.
    page.UpdateControls(true);
    QVERIFY(!page.BigImageBusy());
    QCOMPARE(ControlById<QPushButton>(&page, kBigSend)->text(), QString("Send"));
    QVERIFY(Contains(TakeLogTexts(), "Big Image: drawing stopped by the abort, no image sent"));
    QCoreApplication::processEvents();  // an end the worker posted before it stopped finds nothing to queue
    // Checked after the events have run, because a late end of the drawing could otherwise still
    // queue the image unnoticed.
    QCOMPARE(TPrintThreadArray::Instance().GetLaneThread(0)->Request(), 0u);
    QCOMPARE(engine_->Commands("PCMD_BIGIMAGE").size(), 0);
    TPrintThreadArray::Destroy();
}

void AdvancedTabTest::loadWaveform_data()
{
    QTest::addColumn<bool>("chooseFile");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("scripted");  // false: Enter takes the question's default answer
    QTest::newRow("file dialog cancelled") << false << false << true;
    QTest::newRow("question answered No") << true << false << true;
    QTest::newRow("question answered Yes") << true << true << true;
    QTest::newRow("question's default is No") << true << false << false;
}

void AdvancedTabTest::loadWaveform()
{
    QFETCH(bool, chooseFile);
    QFETCH(bool, yes);
    QFETCH(bool, scripted);
    Install();
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    const QString file = QString(PROBIX_FIXTURES) + "/waveform-kj4.txt";
    // Without a queued path the scripted dialog returns an empty string, which the page takes as
    // cancelled.
    if (chooseFile)
        (**prompts_).files.push_back(file.toStdString());
    // With nothing queued the prompts return the default that the page passed, so the last row
    // tests that default itself.
    if (scripted)
        (**prompts_).answers.push_back(yes ? Prompts::Answer::Yes : Prompts::Answer::No);
    Click(page, kLoadWf);

    const auto& asked = (**prompts_).asked;
    QCOMPARE(asked.at(0).kind, std::string("open"));
    QCOMPARE(asked.at(0).text, std::string("Select Kyocera Waveform File ..."));
    QCOMPARE(asked.at(0).extra, std::string("Text Files (*.txt)"));
    // A cancelled file dialog ends the action, and the question about the heads' memory is not
    // asked.
    QCOMPARE(asked.size(), size_t(chooseFile ? 2 : 1));
    if (chooseFile) {
        QCOMPARE(asked[1].text, std::string("The new waveform will be loaded into the non-volatile memory of all "
                                            "connected heads the next time that head power is enabled.\n\nDo you "
                                            "want to continue?\n"));
        QCOMPARE(asked[1].extra, std::string("Probix"));
        QCOMPARE(asked[1].defaultAnswer, Prompts::Answer::No);
    }
    QCOMPARE(engine_->OpCount("JixLoadWaveformFile"), yes ? 1 : 0);
    if (!yes)
        return;
    // Kept in a local so that begin and end belong to the same list. The search cannot come up
    // empty, since the call was counted above.
    const auto calls = engine_->Calls();
    const auto call =
        *std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.op == "JixLoadWaveformFile"; });
    QCOMPARE(call.args.size(), 5);
    QCOMPARE(call.args[3].toString(), file);
    QCOMPARE((QList<qint64>{call.args[0].toInteger(), call.args[1].toInteger(), call.args[2].toInteger(),
                            call.args[4].toInteger()}),
             (QList<qint64>{0, 0, 1, 0}));
    QVERIFY(Contains(EngineMessages(), "waveform file " + file.toStdString() + " loaded"));
}

void AdvancedTabTest::waveformAccessStringComesFromTheSettings()
{
    Install();
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    TakeLogTexts();

    // No access string has been written to the settings yet, so this click covers the case without
    // an entry.
    Click(page, kUpdateWf);  // the library's own string
    QVERIFY(Contains(EngineMessages(), "updating the heads' stored waveform"));
    auto log = TakeLogTexts();
    QVERIFY(log.empty());

    AppSettings::WriteProfileString(AdvancedSettings::kSection, AdvancedSettings::kWaveformAccessString,
                                    "not the key");
    // The page is not rebuilt after the setting was written, so it has to read the entry at the
    // click.
    Click(page, kUpdateWf);
    log = TakeLogTexts();
    QVERIFY(Contains(log, "*** JixUpdateWaveform() res:4"));
    QVERIFY(Contains(LibraryMessages(), "*** waveform update refused: wrong access string"));
    // The wrong string is turned down by the library, not by the page, so both clicks reach the
    // engine.
    QCOMPARE(engine_->OpCount("JixUpdateWaveform"), 2);

    // The key is nowhere but in the engine call.
    QFile trace(engine_->TracePath());
    QVERIFY(trace.open(QIODevice::ReadOnly));
    const QByteArray traced = trace.readAll();
    QVERIFY(!traced.contains(kDefaultKey));
    QVERIFY(!traced.contains("not the key"));
    // One placeholder for each of the two calls. The quotes are part of the search, so the whole
    // argument must have been replaced.
    QCOMPARE(traced.count("\"<redacted>\""), 2);
    QVERIFY(!Contains(log, kDefaultKey));
    QVERIFY(!Contains(log, "not the key"));
    // The page must not write its default into the settings file when the entry is absent.
    QVERIFY(!settings_->Text().contains(kDefaultKey));
    QCOMPARE(settings_->Text().count("WaveformAccessString"), 1);  // the test's own line only
}

void AdvancedTabTest::autoSpitSwitch()
{
    Install();
    // Needed for its OnAbort, which stands in for the user's abort further down.
    JobTab job(TestShell(), 0);
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    SetText(page, kSpitCount, "50");
    Click(page, kAutoSpit);
    TSpitThread* spit = TSpitThread::Existing();
    QVERIFY(spit != nullptr);
    // 20 is the text the interval field starts with, while the 50 was typed before the click. Both
    // are read when the box is ticked.
    QCOMPARE(spit->IntervalMinutes(), 20);
    QCOMPARE(spit->SpitCount(), 50);

    // Leaving the interval field takes its text.
    SetText(page, kInterval, "abc");
    TakeLogTexts();
    // The page is not shown and has no real focus to lose, so the event is sent to the field by
    // hand.
    QFocusEvent leave(QEvent::FocusOut);
    QApplication::sendEvent(C(page, kInterval), &leave);
    // An unreadable interval becomes 0 and does not leave the old 20 in force. The thread itself
    // stays.
    QCOMPARE(spit->IntervalMinutes(), 0);
    QVERIFY(Contains(TakeLogTexts(), "*** Auto Spit: interval 'abc' is not a number of minutes"));
    SetText(page, kInterval, "90");
    QApplication::sendEvent(C(page, kInterval), &leave);
    QCOMPARE(spit->IntervalMinutes(), 90);

    // Abort deletes the thread; the box follows.
    job.OnAbort();
    // The abort has deleted the object behind the local pointer, so from here on the test asks for
    // the thread afresh.
    QCOMPARE(TSpitThread::Existing(), static_cast<TSpitThread*>(nullptr));
    QVERIFY(!Checked(page, kAutoSpit));
    Click(page, kAutoSpit);
    QVERIFY(TSpitThread::Existing() != nullptr);
    // A new thread, built from the fields as they stand now, so it takes over the 90 typed for the
    // old one.
    QCOMPARE(TSpitThread::Existing()->IntervalMinutes(), 90);
}

// A box toggled by assistive technology (no click) acts as a clicked one:
// auto-spit starts and the box stays ticked through the next control
// update; "Test I/O" asks its question, whose default answer No clears it.
void AdvancedTabTest::checkBoxesActOnTheirState()
{
    Install();
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    // The accessibility action changes the state of the box without a mouse event, so a handler
    // tied to clicks alone would miss it.
    auto toggle = [&](int id) {
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(C(page, id));
        QVERIFY(box != nullptr && box->actionInterface() != nullptr);
        QVERIFY(box->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    SetText(page, kSpitCount, "50");
    toggle(kAutoSpit);
    QVERIFY(Checked(page, kAutoSpit));
    QVERIFY(TSpitThread::Existing() != nullptr);
    QCOMPARE(TSpitThread::Existing()->IntervalMinutes(), 20);
    QCOMPARE(TSpitThread::Existing()->SpitCount(), 50);
    page.UpdateControls(false);
    QVERIFY(Checked(page, kAutoSpit));
    toggle(kAutoSpit);
    QVERIFY(!Checked(page, kAutoSpit));
    // Clearing the box leaves the thread in place with an interval of 0, whereas an abort deletes
    // it.
    QCOMPARE(TSpitThread::Existing()->IntervalMinutes(), 0);

    toggle(kTestIo);
    // No answer is queued in this test, so the question gets its default No and the box has to end
    // up cleared again.
    QCOMPARE((**prompts_).asked.size(), size_t(1));
    QCOMPARE((**prompts_).asked[0].extra, std::string("Hardware Warning"));
    QVERIFY(!Checked(page, kTestIo));
    QVERIFY(!page.GpioTestConfirmed());
    QVERIFY(!TestShell().GpioTest().testIo);

    toggle(kDisablePd);
    // The value follows from the state after the toggle: ticked, so product detect goes off with
    // 0.
    QCOMPARE(NewSignals().last(), Signal(0x0001010F, 0));
}

void AdvancedTabTest::powerTestsStepWithTheTick()
{
    QTemporaryDir dir;
    const std::string link = dir.filePath("ips603").toStdString();
    SimConfig config;
    config.powerSupply.link = link;
    Install(config);
    SimPowerSupply* supply = engine_->Sim().PowerSupply();
    QVERIFY(supply != nullptr && supply->IsOpen());
    AppSettings::WriteProfileString(AdvancedSettings::kSection, AdvancedSettings::kPowerSupplyPort,
                                    QString::fromStdString(link));
    AdvancedTab page(TestShell());
    Connect();
    page.UpdateControls(false);
    auto bytes = [&](size_t count) {
        std::string text;
        if (!supply->WaitForBytes(count, std::chrono::seconds(20)))
            return text;
        for (const auto& b : supply->Bytes())
            text += static_cast<char>(b.value);
        return text;
    };

    Click(page, kPccPwrTest);
    page.ConnectedTick(nullptr);
    QCOMPARE(bytes(4), std::string("KOD\r"));
    QVERIFY(page.PccPowerTest().Running());
    page.MainWindowClosing();  // the mains must not stay off
    QCOMPARE(bytes(8), std::string("KOD\rKOE\r"));
    Click(page, kPccPwrTest);
    QVERIFY(WaitUntil([] { return JixGetPrinterStatus()->pccsAttached == 2; }));  // booted

    // A whole cycle: off, on, the PCCs back; its line counts it.
    Click(page, kPccPwrTest);
    page.ConnectedTick(nullptr);
    QCOMPARE(TestShell().FindProgress("PCC power cycle test")->text, QString("PCC power cycle test: 0 cycles"));
    QVERIFY(WaitUntil([&] { return page.ConnectedTick(nullptr), page.PccPowerTest().Cycles() == 1; }));
    QCOMPARE(TestShell().FindProgress("PCC power cycle test")->text, QString("PCC power cycle test: 1 cycle"));
    Click(page, kPccPwrTest);
    page.ConnectedTick(nullptr);
    QVERIFY(TestShell().FindProgress("PCC power cycle test") == nullptr);
    QVERIFY(WaitUntil([] { return JixGetPrinterStatus()->pccsAttached == 2; }));

    Click(page, kHdcPwrTest);
    for (int tick = 0; tick < HeadPowerCycleTest::kStepsPerCycle; ++tick)
        page.ConnectedTick(nullptr);
    QVERIFY(page.HeadPowerTest().HeadsOn());
    QVERIFY(Contains(EngineMessages(), "head power on"));
}

// Builds the application object that widgets need and runs the slots. The moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(AdvancedTabTest)
#include "tst_advancedtab.moc"
