// The Status page: its controls, what it enables, the lane-1 values it
// shows, how its buttons open the status dialogs, and what each refresh asks
// the engine for (and only for the dialogs that are open and visible).
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>

#include "StatusTestEngine.h"
#include "UiTestSupport.h"
#include "base/LogBase.h"
#include "engine/EngineCodes.h"
#include "engine/Printer.h"
#include "job/lanes/PrintThreadArray.h"
#include "pages/CompactFlashStatusDlg.h"
#include "pages/EepromCtrlDlg.h"
#include "pages/EepromDataDlg.h"
#include "pages/HeadStatusDlg.h"
#include "pages/PccStatusDlg.h"
#include "pages/PrinterStatusDlg.h"
#include "pages/StatusTab.h"
#include "shell/ControlIds.h"

using Query = StatusTestEngine::Query;
// Lets a test table carry a std::vector<Query> column: QTest stores cells by metatype, so
// addColumn and QFETCH on this type need the declaration. It has to stand at global scope and
// before its first use.
Q_DECLARE_METATYPE(std::vector<Query>)

namespace {

// Control ids on the page, looked up through ControlById. controlsHaveIdsAndNames ties each number
// to its accessible name, so a changed id shows up there first.
enum Id {
    kPcc = 1102, kHdc = 1104, kCommandDwords = 1049, kPdCount = 1048, kCurrentCmd = 1056, kDocId = 1068,
    kPrinterStatus = 1044, kHeadStatus = 1061, kPccStatus = 1042, kCfStatus = 1065, kHeadEepromData = 1291,
    kEepromControl = 1292,
};

// The dialogs a test opens, as bits.
enum Open { kPrinter = 1, kHead = 2, kPccDlg = 4, kCard = 8, kEeprom = 16, kAll = 31 };

// Sends a real left click, so a disabled button ignores it just as it would for a user. The id
// must belong to a button inside the given window.
void Click(QWidget* page, int id) { QTest::mouseClick(ControlById<QAbstractButton>(page, id), Qt::LeftButton); }
// Reads a line edit or a plain text box, whichever the id turns out to be. A missing control or
// one of another kind gives a "<no field N>" string, so a comparison fails with the id in its
// message instead of crashing on a null pointer.
QString Text(QWidget* window, int id)
{
    QWidget* control = ControlById(window, id);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* text = qobject_cast<QPlainTextEdit*>(control))
        return text->toPlainText();
    return QStringLiteral("<no field %1>").arg(id);
}
// Takes the PCC and HDC numbers as the user sees them, counted from 1, and turns them into list
// indexes: 3 and 2 become rows 2 and 1.
void Select(StatusTab& page, int pcc, int hdc)
{
    ControlById<QComboBox>(&page, kPcc)->setCurrentIndex(pcc - 1);
    ControlById<QComboBox>(&page, kHdc)->setCurrentIndex(hdc - 1);
}
// Presses the button of each bit set in the mask, so kHead | kEeprom (2 + 16) opens two dialogs.
// The buttons react only while they are enabled, which needs a connected printer.
void OpenDialogs(StatusTab& page, int which)
{
    const std::pair<int, int> buttons[] = {{kPrinter, kPrinterStatus}, {kHead, kHeadStatus}, {kPccDlg, kPccStatus},
                                           {kCard, kCfStatus}, {kEeprom, kHeadEepromData}};
    for (const auto& [bit, id] : buttons)
        if (which & bit)
            Click(&page, id);
}

}  // namespace

// Qt Test runs the private slots as tests, with init before and cleanup after each one and each
// table row. Slots ending in _data only fill the table for the test of the same name. Settings and
// engine are made anew each time, so records, recorded queries and failures set in one test don't
// reach the next.
class StatusTabTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void controlsHaveIdsAndNames();
    void pageStart();
    void enabledOnlyWhileConnected();
    void laneOneValues();
    void buttonsOpenEachDialogOnce_data();
    void buttonsOpenEachDialogOnce();
    void dialogsAreOwnedTopLevelWindows();
    void disconnectHidesTheFourStatusDialogs();
    void refreshQueries_data();
    void refreshQueries();
    void failedQueryLeavesItsFields_data();
    void failedQueryLeavesItsFields();
    void eepromTextIsEndedBeforeItIsRead();
    void pdCountComesWithTheRefresh();
    void completedIdsWaitWhileThePrinterDialogIsClosed();
    void eepromControlRunsModallyForTheChosenHead();

private:
    // Two dereferences: the first goes through the unique_ptr, the second through the scoped
    // holder to the engine itself. Valid only between init and cleanup.
    StatusTestEngine& engine() { return **engine_; }

    // Declared before the engine so that it is also destroyed after it, the same order cleanup
    // uses.
    std::unique_ptr<TempSettings> settings_;
    std::unique_ptr<ScopedStatusEngine> engine_;
};

void StatusTabTest::init()
{
    StartLogFacility();
    settings_ = std::make_unique<TempSettings>();
    // Tests that open dialogs press buttons without setting the connected flag themselves, so they
    // rely on this setup leaving the printer connected.
    engine_ = std::make_unique<ScopedStatusEngine>(true);
}

void StatusTabTest::cleanup()
{
    // Torn down in reverse order of init: the engine goes while the temporary settings still
    // exist. Pages are locals of the tests and are gone by now.
    engine_.reset();
    settings_.reset();
}

void StatusTabTest::controlsHaveIdsAndNames()
{
    StatusTab page(TestShell());
    const std::pair<int, const char*> controls[] = {
        {kPcc, "PCC:"}, {kHdc, "HDC:"}, {kCommandDwords, "Command Dwords ="}, {kPdCount, "PD Count ="},
        {kCurrentCmd, "Current cmd ="}, {kDocId, "Doc ID ="}, {kPrinterStatus, "Printer Status"},
        {kHeadStatus, "Head Status"}, {kPccStatus, "PCC Status"}, {kCfStatus, "CF Status"},
        {kHeadEepromData, "Get Head EEPROM data"}, {kEepromControl, "EEPROM control"}};
    for (const auto& [id, name] : controls) {
        QWidget* control = ControlById(&page, id);
        // A failed check returns from the test here, so the next line never dereferences a null
        // control. The message names the missing id.
        QVERIFY2(control != nullptr, qPrintable(QString::number(id)));
        QCOMPARE(control->accessibleName(), QString(name));
    }
    for (int id : {kCommandDwords, kPdCount, kCurrentCmd, kDocId})
        QVERIFY(ControlById<QLineEdit>(&page, id)->isReadOnly());
}

void StatusTabTest::pageStart()
{
    StatusTab page(TestShell());
    auto* pcc = ControlById<QComboBox>(&page, kPcc);
    auto* hdc = ControlById<QComboBox>(&page, kHdc);
    // Row i reads i + 1, so the last rows, 254 and 7, must read 255 and 8.
    QCOMPARE(pcc->count(), 255);
    QCOMPARE(pcc->itemText(0), QString("1"));
    QCOMPARE(pcc->itemText(254), QString("255"));
    QCOMPARE(hdc->count(), 8);
    QCOMPARE(hdc->itemText(7), QString("8"));
    QCOMPARE(pcc->currentIndex(), 0);
    QCOMPARE(hdc->currentIndex(), 0);
    QCOMPARE(Text(&page, kPdCount), QString("0"));
    QVERIFY(page.PrinterStatusDialog() == nullptr && page.EepromDataDialog() == nullptr);
    // The PCC number sits in the top byte and the HDC number in the one below: PCC 1, HDC 1 gives
    // 0x01010000. The PCC address leaves the HDC byte at zero.
    QCOMPARE(page.HeadAddress(), 0x01010000u);
    QCOMPARE(page.PccAddress(), 0x01000000u);
    // Nothing is asked of the engine until a dialog is open.
    QVERIFY(engine().queries.empty());
}

void StatusTabTest::enabledOnlyWhileConnected()
{
    const int ids[] = {kPrinterStatus, kHeadStatus, kPccStatus, kCfStatus, kPcc, kHdc, kHeadEepromData,
                       kEepromControl};
    // Cleared before the page is built, so the first loop checks the state the constructor leaves,
    // without any UpdateControls call.
    Printer::Instance().connected = false;
    StatusTab page(TestShell());
    for (int id : ids)
        QVERIFY2(!ControlById(&page, id)->isEnabled(), qPrintable(QString::number(id)));
    Printer::Instance().connected = true;
    // The flag is a plain variable written by the test; this call is what brings the controls in
    // line with it.
    page.UpdateControls(false);
    for (int id : ids)
        QVERIFY2(ControlById(&page, id)->isEnabled(), qPrintable(QString::number(id)));
    Printer::Instance().connected = false;
    page.UpdateControls(false);
    for (int id : ids)
        QVERIFY2(!ControlById(&page, id)->isEnabled(), qPrintable(QString::number(id)));
}

// Command words, request and next document id of the lane-1 print thread,
// idle and in the middle of a start job.
void StatusTabTest::laneOneValues()
{
    StatusTab page(TestShell());
    page.UpdateControls(false);
    QCOMPARE(Text(&page, kCommandDwords), QString("0"));
    QCOMPARE(Text(&page, kCurrentCmd), QString("PTC_NONE"));
    QCOMPARE(Text(&page, kDocId), QString("1001"));

    // Lanes count from 0 here, so index 0 is lane 1. The thread must already exist, hence the null
    // check before it is used.
    TPrintThread* lane = TPrintThreadArray::Instance().ExistingLaneThread(0);
    QVERIFY(lane != nullptr);
    // The hold must be in place before the job is queued. Otherwise the lane thread could finish
    // the command before the page is read, and PTC_STARTJOB would never be seen.
    engine().HoldLaneCommands(true);
    QVERIFY(lane->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    // The command runs on the lane's own thread, so the test waits until it has reached the
    // engine; reading the page earlier could still find PTC_NONE.
    QVERIFY(WaitUntil([&] { return engine().LaneCommandWaiting(); }));
    page.UpdateControls(false);
    QCOMPARE(Text(&page, kCurrentCmd), QString("PTC_STARTJOB"));

    // Release first, then wait: a lane still held in its command could not become idle, and the
    // wait would run out after ten seconds.
    engine().HoldLaneCommands(false);
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));
    page.UpdateControls(false);
    QCOMPARE(Text(&page, kCurrentCmd), QString("PTC_NONE"));
    QCOMPARE(Text(&page, kCommandDwords), QString("4"));  // the start job's parameters
    // The field read 1001 while no job had been started and reads 1000 once the start job is done.
    QCOMPARE(Text(&page, kDocId), QString("1000"));
}

// The ids are cast to int because the column type and the QFETCH type must match exactly, and the
// enum itself is not a registered metatype.
void StatusTabTest::buttonsOpenEachDialogOnce_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("Printer Status") << int(kPrinterStatus);
    QTest::newRow("Head Status") << int(kHeadStatus);
    QTest::newRow("PCC Status") << int(kPccStatus);
    QTest::newRow("CF Status") << int(kCfStatus);
    QTest::newRow("Get Head EEPROM data") << int(kHeadEepromData);
}

// Created on the first press, left alone while visible, shown again after
// Close or Escape: always the same window, with what it showed.
void StatusTabTest::buttonsOpenEachDialogOnce()
{
    QFETCH(int, button);
    StatusTab page(TestShell());
    // Asks the page anew on each call, so later comparisons set the page's current dialog against
    // the first one. The return type is spelled out because the cases return different dialog
    // classes. The default case serves the EEPROM data button.
    auto dialogOf = [&]() -> QDialog* {
        switch (button) {
        case kPrinterStatus: return page.PrinterStatusDialog();
        case kHeadStatus: return page.HeadStatusDialog();
        case kPccStatus: return page.PccStatusDialog();
        case kCfStatus: return page.CardStatusDialog();
        default: return page.EepromDataDialog();
        }
    };
    QVERIFY(dialogOf() == nullptr);
    Click(&page, button);
    // A QPointer turns null when its object is destroyed, so the non-null checks after Escape and
    // close tell a hidden dialog from a deleted one.
    QPointer<QDialog> dialog = dialogOf();
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible());

    // A second press while the dialog is visible must neither replace it nor hide it.
    Click(&page, button);
    QCOMPARE(dialogOf(), dialog.data());
    QVERIFY(dialog->isVisible());

    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(dialog != nullptr);
    QVERIFY(!dialog->isVisible());
    Click(&page, button);
    QCOMPARE(dialogOf(), dialog.data());
    QVERIFY(dialog->isVisible());

    dialog->close();
    QVERIFY(dialog != nullptr);
    QVERIFY(!dialog->isVisible());
    Click(&page, button);
    QVERIFY(dialog->isVisible());
}

void StatusTabTest::dialogsAreOwnedTopLevelWindows()
{
    // Declared outside the inner block so the pointers outlive the page and can show what its
    // destruction did to the dialogs.
    QList<QPointer<QDialog>> dialogs;
    {
        StatusTab page(TestShell());
        OpenDialogs(page, kAll);
        dialogs = {page.PrinterStatusDialog(), page.HeadStatusDialog(), page.PccStatusDialog(),
                   page.CardStatusDialog(), page.EepromDataDialog()};
        const QStringList titles = {"Printer Status", "Head Status", "PCC Status", "Compact Flash Status",
                                    "Head EEPROM Data"};
        for (int i = 0; i < dialogs.size(); ++i) {
            // A dialog with a parent is still a window of its own; the parent gives ownership, not
            // embedding. Not being modal, all five can be open together.
            QVERIFY(dialogs[i]->isWindow());
            QVERIFY(!dialogs[i]->isModal());
            QCOMPARE(dialogs[i]->parentWidget(), &page);
            QCOMPARE(dialogs[i]->windowTitle(), titles[i]);
        }
    }
    // The page's destructor has run by now and deleted its child dialogs, which clears each
    // pointer.
    for (const QPointer<QDialog>& dialog : dialogs)
        QVERIFY(dialog.isNull());
}

void StatusTabTest::disconnectHidesTheFourStatusDialogs()
{
    StatusTab page(TestShell());
    OpenDialogs(page, kAll);
    // Gives the head dialog a recognisable value before the disconnect, so that a later 41 can
    // only be text it kept.
    engine().head.temperature1 = 41;
    page.RefreshStatus(engine().printer);
    QCOMPARE(Text(page.HeadStatusDialog(), 1125), QString("41"));

    Printer::Instance().connected = false;
    page.UpdateControls(false);
    QVERIFY(!page.PrinterStatusDialog()->isVisible());
    QVERIFY(!page.HeadStatusDialog()->isVisible());
    QVERIFY(!page.PccStatusDialog()->isVisible());
    QVERIFY(!page.CardStatusDialog()->isVisible());
    // The EEPROM data dialog is the exception and stays open through a disconnect.
    QVERIFY(page.EepromDataDialog()->isVisible());

    // Back again with what they showed until the next refresh.
    Printer::Instance().connected = true;
    // Enables the buttons again; without it the clicks in OpenDialogs would do nothing and the
    // dialogs would stay hidden.
    page.UpdateControls(false);
    // The engine already holds 42 when the dialogs reopen, yet the field still has to read 41.
    // Only RefreshStatus brings the new value, so reopening alone must not update it.
    engine().head.temperature1 = 42;
    OpenDialogs(page, kPrinter | kHead | kPccDlg | kCard);
    QVERIFY(page.HeadStatusDialog()->isVisible());
    QCOMPARE(Text(page.HeadStatusDialog(), 1125), QString("41"));
    page.RefreshStatus(engine().printer);
    QCOMPARE(Text(page.HeadStatusDialog(), 1125), QString("42"));
}

// open and hidden are masks of Open bits, pcc and hdc are numbers counted from 1, and expected
// lists the queries of one refresh in order.
void StatusTabTest::refreshQueries_data()
{
    QTest::addColumn<int>("open");
    QTest::addColumn<int>("hidden");
    QTest::addColumn<int>("pcc");
    QTest::addColumn<int>("hdc");
    QTest::addColumn<std::vector<Query>>("expected");

    // Each query is address, record type and requested size. Head and EEPROM queries carry both
    // PCC and HDC in the address, the other three only the PCC.
    const Query head{0x01010000, STATUS_HEAD, 296}, pcc{0x01000000, STATUS_PCC, 88},
        setup{0x01000000, STATUS_PCC_SETUP, 32}, card{0x01000000, STATUS_CARD, 2072},
        eeprom{0x01010000, STATUS_HEAD_EEPROM, 4096};
    QTest::newRow("none") << 0 << 0 << 1 << 1 << std::vector<Query>{};
    // The printer dialog needs no query because its record is handed to RefreshStatus by the
    // caller.
    QTest::newRow("printer: no query") << int(kPrinter) << 0 << 1 << 1 << std::vector<Query>{};
    QTest::newRow("head") << int(kHead) << 0 << 1 << 1 << std::vector<Query>{head};
    QTest::newRow("pcc: status, then setup") << int(kPccDlg) << 0 << 1 << 1 << std::vector<Query>{pcc, setup};
    QTest::newRow("card") << int(kCard) << 0 << 1 << 1 << std::vector<Query>{card};
    QTest::newRow("eeprom") << int(kEeprom) << 0 << 1 << 1 << std::vector<Query>{eeprom};
    QTest::newRow("all, in order") << int(kAll) << 0 << 1 << 1 << std::vector<Query>{head, pcc, setup, card, eeprom};
    // All five dialogs exist here, but head and card are hidden before the refresh, so only the
    // PCC pair and the EEPROM query remain.
    QTest::newRow("hidden ones cost nothing") << int(kAll) << int(kHead | kCard) << 1 << 1
                                              << std::vector<Query>{pcc, setup, eeprom};
    // The upper end of both lists: 255 is 0xFF and 8 is 0x08, giving 0xFF080000. The top bit is
    // set, so this row also catches an address treated as signed.
    QTest::newRow("pcc 255, hdc 8")
        << int(kAll) << 0 << 255 << 8
        << std::vector<Query>{{0xFF080000, STATUS_HEAD, 296}, {0xFF000000, STATUS_PCC, 88},
                              {0xFF000000, STATUS_PCC_SETUP, 32}, {0xFF000000, STATUS_CARD, 2072},
                              {0xFF080000, STATUS_HEAD_EEPROM, 4096}};
    QTest::newRow("pcc 3, hdc 2: head and eeprom")
        << int(kHead | kEeprom) << 0 << 3 << 2
        << std::vector<Query>{{0x03020000, STATUS_HEAD, 296}, {0x03020000, STATUS_HEAD_EEPROM, 4096}};
}

void StatusTabTest::refreshQueries()
{
    QFETCH(int, open);
    QFETCH(int, hidden);
    QFETCH(int, pcc);
    QFETCH(int, hdc);
    QFETCH(std::vector<Query>, expected);

    StatusTab page(TestShell());
    Select(page, pcc, hdc);
    OpenDialogs(page, open);
    // Only the head and card dialogs can be hidden by a row; other bits in hidden have no effect.
    // A hidden bit must be in open too, since a dialog that was not opened is null here.
    const std::pair<int, QDialog*> dialogs[] = {{kHead, page.HeadStatusDialog()}, {kCard, page.CardStatusDialog()}};
    for (const auto& [bit, dialog] : dialogs)
        if (hidden & bit)
            dialog->hide();
    // Drops whatever was recorded while the page was set up, so the list holds the queries of this
    // one refresh.
    engine().queries.clear();
    page.RefreshStatus(engine().printer);
    // Compared first because a mismatch ends the test, which keeps the index in the loop below
    // within both lists.
    QCOMPARE(engine().queries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Query& q = engine().queries[i];
        QVERIFY2(q == expected[i], qPrintable(QString::asprintf("query %zu: 0x%08X type %u size %u", i, q.address,
                                                                q.type, q.size)));
    }
}

// before is the text the failing record's field must keep. otherField and otherAfter name a field
// from a second record that must still be updated by the same refresh.
void StatusTabTest::failedQueryLeavesItsFields_data()
{
    QTest::addColumn<uint32_t>("failingType");
    QTest::addColumn<int>("dialog");
    QTest::addColumn<int>("field");         // a field of the failing record
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("otherField");    // a field of a record that was read (0: none)
    QTest::addColumn<QString>("otherAfter");
    QTest::newRow("head") << uint32_t(STATUS_HEAD) << int(kHead) << 1125 << "7" << 0 << "";
    // The PCC dialog is fed by two queries. When the status fails its field stays at 7, while the
    // setup, queried after it, must still move on to 8.
    QTest::newRow("pcc status; the setup still shown")
        << uint32_t(STATUS_PCC) << int(kPccDlg) << 1114 << "7" << 1124 << "BaseXpi=8  JobXdpi=0";
    QTest::newRow("pcc setup; the status still shown")
        << uint32_t(STATUS_PCC_SETUP) << int(kPccDlg) << 1124 << "BaseXpi=7  JobXdpi=0" << 1114 << "8";
    QTest::newRow("card") << uint32_t(STATUS_CARD) << int(kCard) << 1176 << "PCC1 7%" << 0 << "";
    QTest::newRow("eeprom") << uint32_t(STATUS_HEAD_EEPROM) << int(kEeprom) << 1259 << "7" << 0 << "";
}

// A failed query leaves its fields as they were; nothing is logged.
void StatusTabTest::failedQueryLeavesItsFields()
{
    QFETCH(uint32_t, failingType);
    QFETCH(int, dialog);
    QFETCH(int, field);
    QFETCH(QString, before);
    QFETCH(int, otherField);
    QFETCH(QString, otherAfter);

    StatusTab page(TestShell());
    OpenDialogs(page, dialog);
    QWidget* window = nullptr;
    switch (dialog) {
    case kHead: window = page.HeadStatusDialog(); break;
    case kPccDlg: window = page.PccStatusDialog(); break;
    case kCard: window = page.CardStatusDialog(); break;
    default: window = page.EepromDataDialog(); break;
    }
    // Field 1176 is read through the card dialog's own Lines(), as Text handles only line edits
    // and plain text boxes. Joining the lines means an extra one would also fail the comparison.
    auto fieldText = [&](int id) {
        if (id == 1176)
            return page.CardStatusDialog()->Lines().join('|');
        return Text(window, id);
    };
    // Puts the same number into every record the table covers, so any field shows at a glance
    // whether it comes from the first refresh or the second.
    auto setRecords = [&](int32_t v) {
        engine().head.temperature1 = v;
        engine().pcc.structVersion = static_cast<uint32_t>(v);
        engine().pccSetup.baseXResolution = v;
        engine().card.count = 1;
        // The word combines the present flag with the value in its low bits: with 7 the first
        // entry shows as "PCC1 7%".
        engine().card.cardWords[0] = CARD_PRESENT | static_cast<uint32_t>(v);
        engine().eepromText = std::to_string(v);
    };

    // A first refresh without failures gives the field its old text; otherwise "left as it was"
    // could not be told from "never filled".
    setRecords(7);
    page.RefreshStatus(engine().printer);
    QCOMPARE(fieldText(field), before);

    setRecords(8);
    // Only this record type fails; the other queries of the refresh still succeed with the new
    // value 8.
    engine().failingTypes[failingType] = RVAL_NOT_AVAILABLE;
    // Emptied just before the failing refresh, so any line found at the end must have been written
    // during or after it.
    DrainLogFacility();
    page.RefreshStatus(engine().printer);
    QCOMPARE(fieldText(field), before);
    if (otherField != 0)
        QCOMPARE(fieldText(otherField), otherAfter);
    char line[CLogBase::kLineSize];
    QCOMPARE(CLogBase::Instance().TakeLine(line), CLogBase::Take::Nothing);
}

// An engine that fills the whole EEPROM buffer gets its text cut at the
// buffer's end, not read past it.
void StatusTabTest::eepromTextIsEndedBeforeItIsRead()
{
    StatusTab page(TestShell());
    OpenDialogs(page, kEeprom);
    engine().fillEepromBuffer = true;
    page.RefreshStatus(engine().printer);
    // The fill is not valid JSON, so the dialog shows its parse error in place of the text.
    QCOMPARE(page.EepromDataDialog()->Text(), QString("JSON parsing error!"));
}

void StatusTabTest::pdCountComesWithTheRefresh()
{
    StatusTab page(TestShell());
    // Two different counts show that the field takes pdCount1 alone: 77, neither 5 nor the sum 82.
    engine().printer.pdCount1 = 77;
    engine().printer.pdCount2 = 5;
    page.ConnectedTick(&engine().printer);
    QCOMPARE(Text(&page, kPdCount), QString("77"));
    // Changed before the null tick on purpose: if that tick read the record anyway, the field
    // would already show -3. The last tick then shows that negative counts are displayed with
    // their sign.
    engine().printer.pdCount1 = -3;
    page.ConnectedTick(nullptr);  // the tick's status query failed
    QCOMPARE(Text(&page, kPdCount), QString("77"));
    page.ConnectedTick(&engine().printer);
    QCOMPARE(Text(&page, kPdCount), QString("-3"));
}

// Ids the printer connection collects while the dialog is closed all show at
// its first refresh, and are taken only once.
void StatusTabTest::completedIdsWaitWhileThePrinterDialogIsClosed()
{
    StatusTab page(TestShell());
    PrinterStatus& record = engine().printer;
    record.completedDocIds[0] = 1000;
    record.completedDocIds[1] = 1001;
    record.completedDocCount = 2;
    // This call is what collects the ids from the engine's record; completedDocCount says how many
    // entries count.
    Printer::Instance().GetStatus();
    page.RefreshStatus(record);  // nothing open: nothing taken
    // The high byte carries the lane counted from 0, so 0x01000007 shows as "7 [Lane 2]". Entry 1
    // still holds 1001, but the count of 1 keeps it from being collected again.
    record.completedDocIds[0] = 0x01000000 | 7;
    record.completedDocCount = 1;
    Printer::Instance().GetStatus();
    // Emptied so that the record passed to the refresh below brings no ids of its own; what the
    // list shows must come from the two earlier collections.
    record.completedDocCount = 0;

    OpenDialogs(page, kPrinter);
    page.RefreshStatus(record);
    CPrinterStatusDlg* dialog = page.PrinterStatusDialog();
    QListWidget* ids = ControlById<QListWidget>(dialog, 1090);
    QStringList shown;
    for (int row = 0; row < ids->count(); ++row)
        shown << ids->item(row)->text();
    // Newest first: 1000 and 1001 came with the first status, 7 with the second. Ids of the first
    // lane carry no lane suffix.
    QCOMPARE(shown, (QStringList{"7 [Lane 2]", "1001", "1000"}));
    QCOMPARE(Text(dialog, 1091), QString("3"));

    // A second refresh has nothing left to take, so neither the list nor the count may grow.
    page.RefreshStatus(record);
    QCOMPARE(ids->count(), 3);
    QCOMPARE(Text(dialog, 1091), QString("3"));
}

// The modal dialog gets the page's PCC and HDC and is gone once closed.
void StatusTabTest::eepromControlRunsModallyForTheChosenHead()
{
    StatusTab page(TestShell());
    Select(page, 3, 2);
    QPointer<QWidget> seen;
    QString title;
    bool modal = false;
    // Pressing the button does not return until the modal dialog closes, so the checks are queued
    // beforehand. The zero timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, this, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<CEepromCtrl_Dlg*>(window) != nullptr && window->isVisible())
                seen = window;
        }
        // With no dialog found, modal stays false and the check after the click fails instead of a
        // null window being used.
        if (seen == nullptr)
            return;
        // Title and modality are copied while the window exists; once it is closed it can no
        // longer be asked.
        title = seen->windowTitle();
        modal = seen->isModal() && QApplication::activeModalWidget() == seen;
        // Ends the dialog's event loop; without it the click that opened the dialog would never
        // return and the test would hang.
        Click(seen, 1);  // Close
    });
    Click(&page, kEepromControl);
    QVERIFY(modal);
    // The first two numbers in the title are the chosen PCC 3 and HDC 2.
    QCOMPARE(title, QString("EEPROM Control for [3-2-1-1]"));
    // Unlike the status dialogs, which are kept hidden for reuse, this one must be destroyed by
    // the time the click returns.
    QVERIFY(seen.isNull());
}

// Creates the application object and runs the slots. The .moc include after it is needed because
// the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(StatusTabTest)
#include "tst_statustab.moc"
