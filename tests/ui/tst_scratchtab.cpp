// The Scratch page: its controls, the fields each action reads and refuses,
// what each button sends (stepper control word, HDC outputs in order, X
// resolution scale, raw signals, print engine start and stop), a long
// stepper move that the Job page's Abort or the closing window ends while the
// window stays live, and the soak test's box.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "../LogTestSupport.h"
#include "../RecordingBackend.h"
#include "JobTestEngine.h"
#include "UiTestSupport.h"
#include "engine/EngineCodes.h"
#include "job/stepper/StepperThread.h"
#include "pages/JobTab.h"
#include "shell/ControlIds.h"
#include "shell/HexAddressEdit.h"
#include "shell/ProbixDlg.h"
#include "shell/RichEditCtrlWithMenu.h"
#include "tools/ScratchTab.h"

namespace {

// An unscoped enum, so the ids convert to int when passed to the helpers. Where a type is deduced,
// as in the data rows and the braced id lists, they are cast with int().
enum Id {
    kStepRate = 1221, kStepCount = 1222, kStepper2 = 1113, kStepper1 = 1219, kDirection = 1220, kStart = 1218,
    kSet = 1223, kUpdate = 1232, kNumerator = 1233, kDenominator = 1235, kStartEngine = 1244, kStopEngine = 1245,
    kSetSignal = 1246, kSignalValue = 1247, kSignalId = 1266, kScanningDoc = 1260,
};
// In both tables element i belongs to output i + 1, so index 1 is output 2.
constexpr int kOutputEnables[] = {1224, 1024, 1027, 1030};
constexpr int kOutputValues[] = {1225, 1033, 1035, 1038};

using Lines = std::vector<std::string>;

// Sends a real mouse click, which a disabled button ignores; a test that clicks therefore also
// depends on the button being enabled at that moment.
void Click(QWidget* page, int id) { QTest::mouseClick(ControlById<QAbstractButton>(page, id), Qt::LeftButton); }
// Sets the state directly, which emits toggled but not clicked. The tests work the Scanning Doc
// box with Click instead, as a user would.
void Check(QWidget* page, int id, bool on) { ControlById<QAbstractButton>(page, id)->setChecked(on); }
// setText goes past a validator, so a test can put in text that the keyboard could not enter, such
// as letters in a number field.
void SetText(QWidget* page, int id, const QString& text) { ControlById<QLineEdit>(page, id)->setText(text); }
bool Enabled(QWidget* page, int id) { return ControlById(page, id)->isEnabled(); }

// Types the id as a user would, without the colons: "FF020a0B" ends up as id 0xFF020A0B. A space
// among the digits leaves a gap at that place. The cursor is put at the start because the keys go
// in where it stands.
void TypeSignalId(ScratchTab& page, const QString& digits)
{
    auto* edit = ControlById<CHexAddressEdit>(&page, kSignalId);
    edit->clear();
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, digits);
}

// Gives the texts in the order the boxes were asked. Comparing the whole list therefore also shows
// that no other box has opened since init().
QStringList Asked(ScriptedPrompts& prompts)
{
    QStringList texts;
    for (const auto& asked : prompts.asked)
        texts << QString::fromStdString(asked.text);
    return texts;
}

}  // namespace

// Qt Test calls initTestCase once, and init and cleanup around every test function and every data
// row. Settings and prompts are thus new for each row, while the log facility and singletons such
// as Printer and TStepperThread carry on through the whole run.
class ScratchTabTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlsHaveIdsAndNames();
    void pageStart();
    void stepperControlWord_data();
    void stepperControlWord();
    void rejectedFields_data();
    void rejectedFields();
    void eachActionReadsOnlyItsOwnFields();
    void xScaling_data();
    void xScaling();
    void hdcOutputsEnablesThenValues();
    void signalId_data();
    void signalId();
    void printEngineStartStopWithInjectedFailures();
    void everyActionShowsOnTheSimulatedEngine();
    void longMoveEndedByJobAbortWhileWindowTicks();
    void closingWindowDuringMoveAbortsIt();
    void clearingScanningDocStopsTheSoak();
    void soakStreamsAndPrintsUntilCleared();
    void stepperResultBoxOpensAfterTheTick();
    void soakAndStepperMoveRefuseEachOther();

private:
    std::unique_ptr<TempSettings> settings_;
    // The first star of **prompts_ reaches the ScopedPrompts, the second the ScriptedPrompts it
    // holds.
    std::unique_ptr<ScopedPrompts> prompts_;
};

void ScratchTabTest::initTestCase() { StartLogFacility(); }

void ScratchTabTest::init()
{
    // Lines left over from the test before must not turn up in TakeLogTexts, where some tests
    // expect exactly one line.
    DrainLogFacility();
    settings_ = std::make_unique<TempSettings>();
    prompts_ = std::make_unique<ScopedPrompts>();
}

void ScratchTabTest::cleanup()
{
    // Released in the reverse order of their creation in init().
    prompts_.reset();
    settings_.reset();
}

void ScratchTabTest::controlsHaveIdsAndNames()
{
    ScratchTab page(TestShell());
    const std::pair<int, const char*> controls[] = {
        {kStepRate, "Step Rate (Hz)"}, {kStepCount, "Step Count"}, {kStepper2, "Stepper 2 Enable"},
        {kStepper1, "Stepper 1 Enable"}, {kDirection, "Direction"}, {kStart, "Start"}, {kSet, "Set"},
        {kUpdate, "Update"}, {kStartEngine, "Start PrintEngine"}, {kStopEngine, "Stop PrintEngine"},
        {kSetSignal, "JixSetSignal"}, {kSignalValue, "Val:"}, {kSignalId, "Id in hex [xAddr:PCC:HDC:Sig]"},
        {kScanningDoc, "Scanning Doc"}, {kOutputEnables[0], "Output Enable: 1"}, {kOutputEnables[3], "Output Enable: 4"},
        {kOutputValues[0], "Output Value: 1"}, {kOutputValues[3], "Output Value: 4"},
        {kNumerator, "X Resolution Scaling numerator"}, {kDenominator, "X Resolution Scaling denominator"}};
    for (const auto& [id, name] : controls) {
        QWidget* control = ControlById(&page, id);
        // The id is the failure message, as the expression alone would not tell which entry of the
        // table is missing.
        QVERIFY2(control != nullptr, qPrintable(QString::number(id)));
        QCOMPARE(control->accessibleName(), QString(name));
    }
    // The table above leaves out outputs 2 and 3. This pass takes every child that carries a
    // control id, so those are counted too: 16 ids of the enum and 4 + 4 output boxes make 24.
    QStringList names;
    for (QWidget* child : page.findChildren<QWidget*>())
        if (child->property(kControlIdProperty).isValid())
            names << child->accessibleName();
    QCOMPARE(names.size(), 24);
    // A set drops duplicates, so equal sizes mean that no two controls share an accessible name.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
}

void ScratchTabTest::pageStart()
{
    ScopedRecordingBackend engine(false);
    ScratchTab page(TestShell());
    QCOMPARE(ControlById<QLineEdit>(&page, kStepRate)->text(), QString("1"));
    QCOMPARE(ControlById<QLineEdit>(&page, kStepCount)->text(), QString("0"));
    QCOMPARE(ControlById<QLineEdit>(&page, kNumerator)->text(), QString("1"));
    QCOMPARE(ControlById<QLineEdit>(&page, kDenominator)->text(), QString("1"));
    QCOMPARE(ControlById<QLineEdit>(&page, kSignalValue)->text(), QString("0"));
    QCOMPARE(ControlById<QLineEdit>(&page, kSignalId)->displayText(), QString("00:01:01:17"));
    for (int id : {int(kStepper1), int(kStepper2), int(kDirection), int(kScanningDoc), kOutputEnables[0],
                   kOutputValues[3]})
        QVERIFY(!ControlById<QCheckBox>(&page, id)->isChecked());
    QVERIFY(Enabled(&page, kStartEngine));
    QVERIFY(!Enabled(&page, kStopEngine));
    // The edits of numbers take digits only.
    auto* rate = ControlById<QLineEdit>(&page, kStepRate);
    rate->clear();
    QTest::keyClicks(rate, "1x2-3");
    QCOMPARE(rate->text(), QString("123"));

    QCOMPARE(ControlById(&page, kStopEngine)->toolTip(),
             QString("The print engine is stopped: press Start PrintEngine first."));
    // Disabled controls say why; enabled, they have their own tooltip back.
    for (int id : {kStart, kSet, kUpdate, kScanningDoc, kSetSignal}) {
        QVERIFY(!Enabled(&page, id));
        QCOMPARE(ControlById(&page, id)->toolTip(), QString("Not connected: press Connect on the Job page."));
    }
    Printer::Instance().connected = true;
    page.UpdateControls(false);
    for (int id : {kStart, kSet, kUpdate, kScanningDoc, kSetSignal}) {
        QVERIFY(Enabled(&page, id));
        QCOMPARE(ControlById(&page, id)->toolTip(), QString());
    }
}

// The control word of JixMoveStepper from the fields: rate in bits 0-9,
// direction 0x400, stepper 1 0x800, stepper 2 0x1000, count in bits 16-31.
void ScratchTabTest::stepperControlWord_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("count");
    QTest::addColumn<bool>("direction");
    QTest::addColumn<bool>("stepper1");
    QTest::addColumn<bool>("stepper2");
    QTest::addColumn<uint>("control");
    // 200 steps are 0xC8 in the upper half. The lower half is 1000 (0x3E8) plus 0x400 for the
    // direction plus 0x800 for stepper 1, which is 0xFE8.
    QTest::newRow("1000 Hz, direction, stepper 1, 200 steps") << "1000" << "200" << true << true << false
                                                              << 0x00C80FE8u;
    QTest::newRow("1 Hz, stepper 2, no steps") << "1" << "0" << false << false << true << 0x00001001u;
    // 500 is 0x1F4, and the three flags add 0x1C00, giving 0x1DF4. The count of 65535 fills the
    // upper 16 bits completely.
    QTest::newRow("both steppers, most steps") << "500" << "65535" << true << true << true << 0xFFFF1DF4u;
    // Read as octal, "0100" would be 64 and "010" would be 8. Decimal gives 100 (0x64) and 10
    // (0xA), so the word is 0x000A0864.
    QTest::newRow("leading zeros are decimal") << "0100" << "010" << false << true << false << 0x000A0864u;
}

void ScratchTabTest::stepperControlWord()
{
    QFETCH(QString, rate);
    QFETCH(QString, count);
    QFETCH(bool, direction);
    QFETCH(bool, stepper1);
    QFETCH(bool, stepper2);
    QFETCH(uint, control);
    ScopedRecordingBackend engine;
    ScratchTab page(TestShell());
    SetText(&page, kStepRate, rate);
    SetText(&page, kStepCount, count);
    Check(&page, kDirection, direction);
    Check(&page, kStepper1, stepper1);
    Check(&page, kStepper2, stepper2);
    Click(&page, kStart);
    // The move runs on its own thread and its result is picked up by PollTick, so each retry ticks
    // first and then looks for the box. The extra parentheses keep the macro from taking the comma
    // as a separator between arguments.
    QTRY_VERIFY((page.PollTick(), !(**prompts_).asked.empty()));
    QCOMPARE(engine->Lines(), Lines{"JixMoveStepper 1 1 " + RecordingBackend::Hex(control)});
    QCOMPARE(Asked(**prompts_), QStringList{"Stepper move complete"});
    QCOMPARE((**prompts_).asked[0].extra, std::string("Probix"));
    // Start is free again once the result box has been answered, so the second move below can be
    // started from the same page.
    QVERIFY(Enabled(&page, kStart));

    // A failed move names the result in hexadecimal.
    engine->result = RVAL_BADPARAM;
    Click(&page, kStart);
    // The prompts keep adding up within a test, so the second box is awaited by a count of 2
    // rather than by a non-empty list.
    QTRY_VERIFY((page.PollTick(), (**prompts_).asked.size() == 2));
    QCOMPARE(Asked(**prompts_).last(), QString("Stepper move failed err = 0x4"));
}

void ScratchTabTest::rejectedFields_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString rateRange = "Please enter an integer between 1 and 1000.";
    const QString countRange = "Please enter an integer between 0 and 65535.";
    const QString scaleRange = "Please enter an integer between 1 and 65535.";
    // The casts are needed: Qt Test wants a value of exactly the column's type, and the enum is
    // not int.
    QTest::newRow("rate 0") << int(kStart) << int(kStepRate) << "0" << rateRange;
    QTest::newRow("rate 1001") << int(kStart) << int(kStepRate) << "1001" << rateRange;
    QTest::newRow("rate empty") << int(kStart) << int(kStepRate) << "" << rateRange;
    QTest::newRow("count 65536") << int(kStart) << int(kStepCount) << "65536" << countRange;
    // An empty count is refused even though 0 is allowed, so an empty field is not read as 0.
    QTest::newRow("count empty") << int(kStart) << int(kStepCount) << "" << countRange;
    // A number too large for 32 bits has to be refused with the ordinary range message.
    QTest::newRow("count beyond 32 bits") << int(kStart) << int(kStepCount) << "99999999999" << countRange;
    QTest::newRow("numerator 0") << int(kUpdate) << int(kNumerator) << "0" << scaleRange;
    QTest::newRow("numerator empty") << int(kUpdate) << int(kNumerator) << "" << scaleRange;
    QTest::newRow("denominator 65536") << int(kUpdate) << int(kDenominator) << "65536" << scaleRange;
    // This field has no range in its message, only the demand for an integer; the signalId rows
    // show that it takes negative and hexadecimal values.
    QTest::newRow("signal value not a number") << int(kSetSignal) << int(kSignalValue) << "five"
                                               << "Please enter an integer.";
    QTest::newRow("signal value empty") << int(kSetSignal) << int(kSignalValue) << "" << "Please enter an integer.";
}

// A refused field: the message names what is allowed, the focus goes back
// to the field and nothing reaches the engine.
void ScratchTabTest::rejectedFields()
{
    QFETCH(int, button);
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    ScopedRecordingBackend engine;
    ScratchTab page(TestShell());
    page.show();
    page.activateWindow();
    // focusWidget() is null while no window of the application is active, so the focus check below
    // needs a shown and active page.
    QVERIFY(QTest::qWaitForWindowActive(&page));
    Check(&page, kStepper1, true);
    SetText(&page, field, text);
    Click(&page, button);
    // The refusal comes with the click itself. The tick after it must not add a second box.
    page.PollTick();
    QCOMPARE(Asked(**prompts_), QStringList{message});
    QCOMPARE((**prompts_).asked[0].extra, std::string("Probix"));
    QCOMPARE(QApplication::focusWidget(), ControlById(&page, field));
    QCOMPARE(engine->Lines(), Lines{});
    // The engine's empty record alone could be read too early, before a started thread has made
    // its call. Moving() shows that no move was begun at all.
    QVERIFY(!TStepperThread::Instance().Moving());
}

// Each action reads its own fields only: a bad step rate does not stop the
// scaling, a bad scale does not stop the stepper.
void ScratchTabTest::eachActionReadsOnlyItsOwnFields()
{
    ScopedRecordingBackend engine;
    ScratchTab page(TestShell());
    // A rate of 0 would be refused by Start, but Update has no reason to look at it.
    SetText(&page, kStepRate, "0");
    SetText(&page, kNumerator, "3");
    SetText(&page, kDenominator, "4");
    Click(&page, kUpdate);
    // The numerator goes into the upper 16 bits and the denominator into the lower, so 3/4 becomes
    // 0x00030004. The list also fixes the order: the parameter is set before the encoder
    // resolution is updated from it.
    QCOMPARE(engine->Lines(), (Lines{"JixSetParam 55 0x00030004", "JixUpdateEncoderResolution"}));
    QVERIFY((**prompts_).asked.empty());

    // The record keeps growing, so it is emptied to let the last comparison see the stepper call
    // alone.
    engine->ClearLines();
    SetText(&page, kStepRate, "10");
    SetText(&page, kNumerator, "");
    Check(&page, kStepper2, true);
    Click(&page, kStart);
    QTRY_VERIFY((page.PollTick(), !(**prompts_).asked.empty()));
    QCOMPARE(Asked(**prompts_), QStringList{"Stepper move complete"});
    // A rate of 10 is 0xA and stepper 2 adds 0x1000. The count was left at 0, so the upper half is
    // empty.
    QCOMPARE(engine->Lines(), Lines{"JixMoveStepper 1 1 0x0000100A"});
}

void ScratchTabTest::xScaling_data()
{
    QTest::addColumn<QString>("numerator");
    QTest::addColumn<QString>("denominator");
    QTest::addColumn<QString>("param");
    QTest::newRow("3/4") << "3" << "4" << "0x00030004";
    QTest::newRow("1/1") << "1" << "1" << "0x00010001";
    // The largest value fills one half of the word exactly; this row and the next show that
    // neither half spills into the other.
    QTest::newRow("largest over 1") << "65535" << "1" << "0xFFFF0001";
    QTest::newRow("1 over largest") << "1" << "65535" << "0x0001FFFF";
}

void ScratchTabTest::xScaling()
{
    QFETCH(QString, numerator);
    QFETCH(QString, denominator);
    QFETCH(QString, param);
    ScopedRecordingBackend engine;
    ScratchTab page(TestShell());
    SetText(&page, kNumerator, numerator);
    SetText(&page, kDenominator, denominator);
    Click(&page, kUpdate);
    QCOMPARE(engine->Lines(), (Lines{"JixSetParam 55 " + param.toStdString(), "JixUpdateEncoderResolution"}));
}

void ScratchTabTest::hdcOutputsEnablesThenValues()
{
    ScopedRecordingBackend engine;
    ScratchTab page(TestShell());
    Check(&page, kOutputEnables[0], true);
    Check(&page, kOutputEnables[2], true);
    Check(&page, kOutputValues[1], true);
    Check(&page, kOutputValues[3], true);
    Click(&page, kSet);
    // Output n is enabled by signal 0x00010103 + n and given its value by 0x000100FF + n. All
    // eight signals go out at each Set, with 0 for the clear boxes, and the four enables come
    // before the first value.
    QCOMPARE(engine->Lines(), (Lines{"JixSetSignal 0x00010104 1", "JixSetSignal 0x00010105 0",
                                     "JixSetSignal 0x00010106 1", "JixSetSignal 0x00010107 0",
                                     "JixSetSignal 0x00010100 0", "JixSetSignal 0x00010101 1",
                                     "JixSetSignal 0x00010102 0", "JixSetSignal 0x00010103 1"}));
}

void ScratchTabTest::signalId_data()
{
    QTest::addColumn<QString>("typed");  // empty: the initial text
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("result");     // the engine's answer
    QTest::addColumn<QString>("call");   // empty: none, a "***" line instead
    QTest::addColumn<QString>("logged"); // how the result is reported
    QTest::newRow("initial id, value 5") << "" << "5" << int(RVAL_OK) << "JixSetSignal 0x00010117 5"
                                         << "JixSetSignal 0x00010117 set to 5";
    QTest::newRow("every byte, hex value") << "FF020a0B" << "0x10" << int(RVAL_OK) << "JixSetSignal 0xFF020A0B 16"
                                           << "JixSetSignal 0xFF020A0B set to 16";
    QTest::newRow("negative value") << "00010104" << "-1" << int(RVAL_OK) << "JixSetSignal 0x00010104 4294967295"
                                    << "JixSetSignal 0x00010104 set to -1";
    QTest::newRow("refused") << "" << "5" << int(RVAL_BADPARAM) << "JixSetSignal 0x00010117 5"
                             << "*** JixSetSignal() res:4 (RVAL_BADPARAM)";
    QTest::newRow("seven digits") << "0001011" << "1" << int(RVAL_OK) << "" << "*** Signal id";
    QTest::newRow("gap in the HDC") << "01  0101" << "1" << int(RVAL_OK) << "" << "*** Signal id";
    QTest::newRow("nothing typed") << " " << "1" << int(RVAL_OK) << "" << "*** Signal id";
}

// The id as typed; the engine's answer is always reported.
void ScratchTabTest::signalId()
{
    QFETCH(QString, typed);
    QFETCH(QString, value);
    QFETCH(int, result);
    QFETCH(QString, call);
    QFETCH(QString, logged);
    ScopedRecordingBackend engine;
    engine->result = static_cast<JixResult>(result);
    ScratchTab page(TestShell());
    if (!typed.isEmpty())
        TypeSignalId(page, typed.trimmed());
    SetText(&page, kSignalValue, value);
    DrainLogFacility();
    Click(&page, kSetSignal);
    const auto lines = TakeLogTexts();
    QCOMPARE(engine->Lines(), call.isEmpty() ? Lines{} : Lines{call.toStdString()});
    QCOMPARE(lines.size(), size_t(1));
    QVERIFY2(lines[0].rfind(logged.toStdString(), 0) == 0, lines[0].c_str());
    QVERIFY((**prompts_).asked.empty());
}

// Start and Stop PrintEngine on the simulated engine whose first start and
// first stop fail: the failure is shown with its code and nothing changes;
// a print engine this page started is stopped when the window closes.
void ScratchTabTest::printEngineStartStopWithInjectedFailures()
{
    // The two rules give different codes, so the messages below can be told apart: RVAL_FAULT is
    // shown as 0x1 and RVAL_BUSY as 0xe.
    SimConfig config;
    config.faults = {SimFaultRule{SimOp::StartPrintEngine, 0, RVAL_FAULT, 1, 1},
                     SimFaultRule{SimOp::StopPrintEngine, 0, RVAL_BUSY, 1, 1}};
    TracedSimEngine engine(config);
    QCOMPARE(Printer::Instance().Connect(), JixResult(RVAL_OK));
    auto page = std::make_unique<ScratchTab>(TestShell());

    Click(page.get(), kStartEngine);
    QCOMPARE(Asked(**prompts_), QStringList{"JixStartPrintEngine failed err = 0x1"});
    QCOMPARE((**prompts_).asked[0].extra, std::string("Probix"));
    // After a failed start the page must not believe that the engine runs, or closing would try to
    // stop it.
    QVERIFY(!page->EngineStarted());
    QVERIFY(Enabled(page.get(), kStartEngine));
    QVERIFY(!Enabled(page.get(), kStopEngine));

    Click(page.get(), kStartEngine);
    QVERIFY(page->EngineStarted());
    QVERIFY(!Enabled(page.get(), kStartEngine));
    QVERIFY(Enabled(page.get(), kStopEngine));

    Click(page.get(), kStopEngine);
    QCOMPARE(Asked(**prompts_).last(), QString("JixStopPrintEngine failed err = 0xe"));
    // A failed stop leaves the page counting the engine as started. Stop stays enabled for another
    // try, and the closing below still has something to stop.
    QVERIFY(page->EngineStarted());
    QVERIFY(Enabled(page.get(), kStopEngine));

    // Closing: the engine this page started is stopped, with 1.
    page->MainWindowClosing();
    QStringList ops;
    QList<QJsonArray> args;
    // The trace holds calls of other kinds too, so only starts and stops are picked out, with
    // their arguments kept in step.
    for (const auto& c : engine.Calls()) {
        if (c.op == "JixStopPrintEngine" || c.op == "JixStartPrintEngine") {
            ops << c.op;
            args << c.args;
        }
    }
    // Failed attempts are in the trace as well: the failed start, the good one, the failed stop,
    // then the stop made at closing.
    QCOMPARE(ops, (QStringList{"JixStartPrintEngine", "JixStartPrintEngine", "JixStopPrintEngine",
                               "JixStopPrintEngine"}));
    // The Stop button passes 0, while the closing page passes 1.
    QCOMPARE(args, (QList<QJsonArray>{{0}, {0}, {0}, {1}}));
    // Takes messages until the engine has no more, which also removes them. section(' ', 2) cuts
    // off the first two words in front of each message.
    const auto messages = [] {
        QStringList lines;
        char buffer[JIX_MESSAGE_SIZE];
        while (JixGetEngineMessage(buffer, sizeof buffer) == RVAL_OK)
            lines << QString(buffer).section(' ', 2);
        return lines;
    }();
    QVERIFY(messages.contains("print engine started"));
    QVERIFY(messages.contains("print engine stopped"));

    // Stopped by hand: nothing to stop at the close.
    page = std::make_unique<ScratchTab>(TestShell());
    // Both injected failures have been used up, so this start and this stop succeed at the first
    // click.
    Click(page.get(), kStartEngine);
    Click(page.get(), kStopEngine);
    QVERIFY(!page->EngineStarted());
    QVERIFY(Enabled(page.get(), kStartEngine));
    // Counted after the click on Stop, so that any further stop could only come from the closing.
    const int before = engine.OpCount("JixStopPrintEngine");
    page->MainWindowClosing();
    QCOMPARE(engine.OpCount("JixStopPrintEngine"), before);
}

// What each button does is visible on the simulated engine: a message or a
// changed record.
void ScratchTabTest::everyActionShowsOnTheSimulatedEngine()
{
    TracedSimEngine engine;
    QCOMPARE(Printer::Instance().Connect(), JixResult(RVAL_OK));
    ScratchTab page(TestShell());
    auto messages = [] {
        QStringList lines;
        char buffer[JIX_MESSAGE_SIZE];
        while (JixGetEngineMessage(buffer, sizeof buffer) == RVAL_OK)
            lines << QString(buffer).section(' ', 2);
        return lines;
    };
    // Throws away what connecting has produced. Each later call empties the queue again, so every
    // comparison covers just the action before it.
    messages();

    // Index 1 is output 2 in both tables, and output 2 is bit 1 of ioSignals, hence 0x2.
    Check(&page, kOutputEnables[1], true);
    Check(&page, kOutputValues[1], true);
    Click(&page, kSet);
    QCOMPARE(JixGetPccStatus(1)->ioSignals, 0x2u);  // HDC 1 drives output 2: enabled and 1

    SetText(&page, kNumerator, "3");
    SetText(&page, kDenominator, "4");
    Click(&page, kUpdate);
    QCOMPARE(messages(), QStringList{"encoder resolution scaled by 3/4"});

    SetText(&page, kSignalValue, "5");
    Click(&page, kSetSignal);
    // The id edit was not touched, so the signal goes to the page's start id.
    QCOMPARE(messages(), QStringList{"signal 0x00010117 set to 5"});

    Click(&page, kStartEngine);
    Click(&page, kStopEngine);
    QCOMPARE(messages(), (QStringList{"print engine started", "print engine stopped"}));

    // 20 steps at 1000 Hz take about 20 ms, far below the limit of the wait.
    SetText(&page, kStepRate, "1000");
    SetText(&page, kStepCount, "20");
    Check(&page, kStepper1, true);
    Click(&page, kStart);
    QTRY_VERIFY_WITH_TIMEOUT((page.PollTick(), !(**prompts_).asked.empty()), 10000);
    QCOMPARE(Asked(**prompts_), QStringList{"Stepper move complete"});
    QCOMPARE(messages(), QStringList{"stepper moved 20 steps forward"});
}

// A move of 65535 steps at one step a second runs for most of a day: the
// window keeps ticking meanwhile, Start stays disabled, and the Job page's
// Abort ends it with the usual message box.
void ScratchTabTest::longMoveEndedByJobAbortWhileWindowTicks()
{
    TracedSimEngine engine;
    CProbixDlg dialog(ProbixPages());
    JobTab& job = *PageOf<JobTab>(dialog.TabCtrl(), kLane1Job);
    ScratchTab& page = *PageOf<ScratchTab>(dialog.TabCtrl(), kScratch);
    Click(&job, 1006);  // Connect
    QVERIFY(Printer::Instance().connected.load());

    SetText(&page, kStepRate, "1");
    SetText(&page, kStepCount, "65535");
    Check(&page, kStepper1, true);
    Click(&page, kStart);
    QVERIFY(TStepperThread::Instance().Moving());
    QVERIFY(!Enabled(&page, kStart));

    // Ticks go on: a line logged now reaches the log window.
    LOG("while the stepper moves");
    QTRY_VERIFY_WITH_TIMEOUT(LogLines(dialog.LogWindow()).contains("while the stepper moves"), 10000);
    QVERIFY(TStepperThread::Instance().Moving());
    QVERIFY(!Enabled(&page, kStart));
    QVERIFY((**prompts_).asked.empty());
    // Its line in the progress display: the steps and the time left at the
    // rate asked for.
    const WorkProgress* line = dialog.Shell().FindProgress("Stepper move");
    QVERIFY(line != nullptr);
    static const QRegularExpression figures("^Stepper move: (\\d+) of 65535 steps, 18 h 1\\d min left$");
    QVERIFY2(figures.match(line->text).hasMatch(), qPrintable(line->text));
    QCOMPARE(line->total, qint64(65535));

    QElapsedTimer timer;
    timer.start();
    Click(&job, 1039);  // Abort
    QVERIFY2(timer.elapsed() < TStepperThread::kStopWait.count(), "the move ended with the abort");
    QTRY_VERIFY_WITH_TIMEOUT(!(**prompts_).asked.empty(), 10000);
    QCOMPARE(Asked(**prompts_), QStringList{"Stepper move ended by Abort (err = 0x24)"});  // RVAL_ABORTED
    QTRY_VERIFY(dialog.Shell().FindProgress("Stepper move") == nullptr);
    QVERIFY(Enabled(&page, kStart));
    QVERIFY(!TStepperThread::Instance().Moving());
    const auto moves = [&] {
        QList<QJsonArray> args;
        for (const auto& c : engine.Calls())
            if (c.op == "JixMoveStepper")
                args << c.args;
        return args;
    }();
    QCOMPARE(moves, (QList<QJsonArray>{{1, 1, qint64(0xFFFF0801)}}));
}

void ScratchTabTest::closingWindowDuringMoveAbortsIt()
{
    TracedSimEngine engine;
    QCOMPARE(Printer::Instance().Connect(), JixResult(RVAL_OK));
    {
        ScratchTab page(TestShell());
        // The rate stays at its start value of 1, so this move would also run for hours.
        SetText(&page, kStepCount, "65535");
        Check(&page, kStepper2, true);
        Click(&page, kStart);
        // Moving() is already true when the click returns; whether the thread has reached the
        // engine by then is left open.
        QVERIFY(TStepperThread::Instance().Moving());
        QElapsedTimer timer;
        timer.start();
        page.MainWindowClosing();
        QVERIFY2(timer.elapsed() < TStepperThread::kStopWait.count(), "the move ended with the abort");
        // Holds as soon as MainWindowClosing returns, so the closing has to wait for the move and
        // not just ask for its end.
        QVERIFY(!TStepperThread::Instance().Moving());
        QVERIFY(engine.OpCount("JixAbort") >= 1);
    }
    // The result of a move ended by the closing is not shown: no box may open for a window that is
    // going away.
    QVERIFY((**prompts_).asked.empty());

    // Destroyed at once after the start, before the move may even have
    // reached the engine: the move ends all the same.
    {
        ScratchTab page(TestShell());
        Check(&page, kStepper1, true);
        SetText(&page, kStepCount, "65535");
        Click(&page, kStart);
        QVERIFY(TStepperThread::Instance().Moving());
    }
    // Checked right after the page's scope ends, so the destructor too must not return while the
    // move goes on.
    QVERIFY(!TStepperThread::Instance().Moving());
    QVERIFY(engine.OpCount("JixAbort") >= 2);  // again if the first came before the move
    QVERIFY((**prompts_).asked.empty());
}

// The soak test through the page's box: checked, it aborts, starts a scan
// job and streams; cleared with a document half sent, it aborts once and
// sends nothing more.
void ScratchTabTest::clearingScanningDocStopsTheSoak()
{
    ScopedRecordingBackend engine;
    // These pairs come back as the two numbers of the PCMD_HEADIMAGE lines, one image for each
    // head.
    engine->SetActiveHeads({{1, 1}, {1, 2}});
    ScratchTab page(TestShell());
    PrinterStatus status{};
    status.printerState = PS_PRINTING;
    status.pccsAttached = 1;
    // Empties the record first, so each call returns just what this one tick sent. ConnectedTick
    // is called directly with a status made by hand; no timer takes part.
    auto tick = [&] {
        engine->ClearLines();
        page.ConnectedTick(&status);
        return engine->Lines();
    };
    QCOMPARE(tick(), Lines{});  // box clear
    Click(&page, kScanningDoc);
    // The soak takes one step a tick: first the abort, at the next tick the job, and only after
    // that the documents.
    QCOMPARE(tick(), Lines{"JixAbort"});
    QCOMPARE(tick(), Lines{"JixSendCommand PCMD_STARTJOB 0 4 1 0"});
    // One result for each of the next sends: the scan start and the first head image are taken,
    // the second image meets a full queue. That ends the tick with the document half sent, and the
    // soak still counts as running.
    engine->ScriptSends({RVAL_OK, RVAL_OK, RVAL_FULL});
    QCOMPARE(tick(), (Lines{"JixSendCommand PCMD_STARTSCAN fwd", "JixSendCommand PCMD_HEADIMAGE 1 1",
                            "JixSendCommand PCMD_HEADIMAGE 1 2"}));
    QCOMPARE(page.Soak().CurrentState(), TDataLoadingSoak::State::Running);

    Click(&page, kScanningDoc);
    QCOMPARE(tick(), Lines{"JixAbort"});
    QCOMPARE(page.Soak().CurrentState(), TDataLoadingSoak::State::Off);
    // Two quiet ticks show that the abort is not repeated and that the rest of the document is not
    // sent later.
    QCOMPARE(tick(), Lines{});
    QCOMPARE(tick(), Lines{});
}

// In the main window on the simulated engine: without head power the soak
// says how to switch it on, and the way it names works from there (the
// Job page shows the job of its Start Job ended by the soak's abort); with
// power the soak streams scan documents that the engine prints head by
// head, tick after tick, and sends nothing more once the box is cleared.
void ScratchTabTest::soakStreamsAndPrintsUntilCleared()
{
    SimConfig config;
    config.pccsRequired = config.pccsAttached = 1;
    config.activeHeads = {0x3};  // heads 1 and 2
    config.headPowerUpMs = 10;
    TracedSimEngine engine(config);
    CProbixDlg dialog(ProbixPages());
    // Ticks come as fast as the test asks (an Abort restarts the timer:
    // its ticks come as well, never inside another).
    dialog.StopMainTimer();
    QSignalSpy ticks(&dialog, &CProbixDlg::MainTimerTicked);
    const auto tickUntil = [&](const std::function<bool()>& condition) {
        return QTest::qWaitFor([&] { return dialog.OnMainTimer(), condition(); }, 30000);
    };
    JobTab& job = *PageOf<JobTab>(dialog.TabCtrl(), kLane1Job);
    ScratchTab& page = *PageOf<ScratchTab>(dialog.TabCtrl(), kScratch);
    Click(&job, 1006);  // Connect

    Click(&page, kScanningDoc);
    const QString hint("*** Data loading soak test: nothing prints while head power is off: clear \"Scanning Doc\", "
                       "press \"Abort\" and then \"Start Job\" on the Job page (which powers the heads), then "
                       "check \"Scanning Doc\" again");
    QVERIFY(tickUntil([&] { return LogLines(dialog.LogWindow()).contains(hint); }));
    QVERIFY(tickUntil([&] { return !Enabled(&job, 1008); }));  // the soak's job: Start Job is not the way
    Click(&page, kScanningDoc);
    Click(&job, 1039);  // Abort
    ControlById<QAbstractButton>(&job, 1046)->setChecked(true);  // FIFO
    QVERIFY(tickUntil([&] { return Enabled(&job, 1008); }));
    Click(&job, 1008);  // Start Job
    QVERIFY(tickUntil([] {
        TPrintThread* lane = TPrintThreadArray::Instance().ExistingLaneThread(0);
        return lane != nullptr && lane->JobOpen();
    }));
    QVERIFY(job.JobActive());
    Click(&page, kScanningDoc);

    const QRegularExpression printed("^scan document \\d+ \\((forward|reverse)\\) printed on lane 1 by PCC 1 heads 1-2$");
    const QRegularExpression streamed(
        "^scan document \\d+ \\((forward|reverse)\\) streamed on lane 1: 23.5 MB head data for PCC 1 heads 1-2$");
    auto count = [&](const QRegularExpression& pattern) {
        return LogLines(dialog.LogWindow()).filter(pattern).size();
    };
    QVERIFY(tickUntil([&] { return count(printed) >= 4; }));
    QVERIFY(count(streamed) >= 4);
    QVERIFY(!job.JobActive());
    QVERIFY(LogLines(dialog.LogWindow()).contains("Data loading soak test: its abort has ended the job on lane 1"));

    Click(&page, kScanningDoc);
    const qsizetype clearedAt = ticks.size();
    QVERIFY(tickUntil([&] { return ticks.size() >= clearedAt + 2; }));
    const int sent = engine.OpCount("JixSendCommand");
    QVERIFY(tickUntil([&] { return ticks.size() >= clearedAt + 7; }));
    QCOMPARE(engine.OpCount("JixSendCommand"), sent);
    QCOMPARE(page.Soak().CurrentState(), TDataLoadingSoak::State::Off);
}

// The move's result is found by a tick, but its box opens once that tick
// has ended: no tick runs while the box waits for its answer.
void ScratchTabTest::stepperResultBoxOpensAfterTheTick()
{
    TracedSimEngine engine;
    CProbixDlg dialog(ProbixPages());
    JobTab& job = *PageOf<JobTab>(dialog.TabCtrl(), kLane1Job);
    ScratchTab& page = *PageOf<ScratchTab>(dialog.TabCtrl(), kScratch);
    Click(&job, 1006);  // Connect
    // Starts as true so that the test fails if the hook is never called. The hook refers to locals
    // of this function while the prompts live on until cleanup(), so it is removed at the end.
    bool inTick = true;
    (**prompts_).onMessage = [&] { inTick = dialog.InTick(); };
    SetText(&page, kStepRate, "1000");
    SetText(&page, kStepCount, "5");
    Check(&page, kStepper1, true);
    Click(&page, kStart);
    // Waiting runs the event loop, so here the window's own tick finds the result, as it would in
    // normal use.
    QTRY_VERIFY_WITH_TIMEOUT(!(**prompts_).asked.empty(), 10000);
    QCOMPARE(Asked(**prompts_), QStringList{"Stepper move complete"});
    QVERIFY(!inTick);
    (**prompts_).onMessage = nullptr;
}

// The soak test aborts the engine, which would end a stepper move: while a
// move runs the soak's box does not stay checked, and while the soak runs
// the stepper does not start; each refusal says why, and what runs goes on.
void ScratchTabTest::soakAndStepperMoveRefuseEachOther()
{
    TracedSimEngine engine;
    QCOMPARE(Printer::Instance().Connect(), JixResult(RVAL_OK));
    ScratchTab page(TestShell());
    SetText(&page, kStepCount, "65535");
    Check(&page, kStepper1, true);
    Click(&page, kStart);
    QVERIFY(TStepperThread::Instance().Moving());
    DrainLogFacility();
    // The click does check the box at first; the page then has to clear it again by itself.
    Click(&page, kScanningDoc);
    QVERIFY(!ControlById<QCheckBox>(&page, kScanningDoc)->isChecked());
    auto logged = TakeLogTexts();
    QCOMPARE(logged.size(), size_t(1));
    QVERIFY2(logged[0].rfind("*** Data loading soak test not started: a stepper move is in progress", 0) == 0,
             logged[0].c_str());
    for (int i = 0; i < 3; ++i)
        page.ConnectedTick(Printer::Instance().GetStatus());
    // Had the refused soak started after all, its first tick would have sent an abort and ended
    // the move.
    QCOMPARE(engine.OpCount("JixAbort"), 0);
    QVERIFY(TStepperThread::Instance().Moving());
    page.MainWindowClosing();  // ends the move
    QVERIFY(!TStepperThread::Instance().Moving());
    // The move was ended by the closing and not through its result box, so the controls are
    // brought up to date by hand before Start is used again.
    page.UpdateControls(false);
    QVERIFY(Enabled(&page, kStart));

    Click(&page, kScanningDoc);
    QVERIFY(ControlById<QCheckBox>(&page, kScanningDoc)->isChecked());
    DrainLogFacility();
    // The first move is already in the trace, so the refused one is shown by a count that does not
    // change.
    const int moves = engine.OpCount("JixMoveStepper");
    Click(&page, kStart);
    QVERIFY(!TStepperThread::Instance().Moving());
    logged = TakeLogTexts();
    QCOMPARE(logged.size(), size_t(1));
    QVERIFY2(logged[0].rfind("*** Stepper move not started: the data loading soak test runs", 0) == 0,
             logged[0].c_str());
    QCOMPARE(engine.OpCount("JixMoveStepper"), moves);
    // Both refusals go to the log only, and the move ended by the closing opens no result box
    // either.
    QVERIFY((**prompts_).asked.empty());
}

QTEST_MAIN(ScratchTabTest)
#include "tst_scratchtab.moc"
