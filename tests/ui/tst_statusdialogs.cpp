// The printer, head, PCC and card status dialogs: what each shows of its
// record, field by field; the document-id list; and the dialogs on the
// simulated engine, refreshed by the main window's ticks.
#include <chrono>
#include <thread>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include "StatusTestEngine.h"
#include "UiTestSupport.h"
#include "engine/EngineCodes.h"
#include "engine/Printer.h"
#include "job/lanes/PrintThreadArray.h"
#include "pages/CompactFlashStatusDlg.h"
#include "pages/DocIdListBox.h"
#include "pages/EepromCtrlDlg.h"
#include "pages/EepromDataDlg.h"
#include "pages/HeadStatusDlg.h"
#include "pages/JobTab.h"
#include "pages/PccStatusDlg.h"
#include "pages/PrinterStatusDlg.h"
#include "pages/StatusTab.h"
#include "shell/ControlIds.h"
#include "shell/ProbixDlg.h"
#include "sim/SimEngine.h"

using Fields = QList<QPair<int, QString>>;
// Qt Test keeps column values as QVariant, so addColumn and QFETCH need these types declared to
// the meta-type system.
Q_DECLARE_METATYPE(Fields)
Q_DECLARE_METATYPE(PrinterStatus)
Q_DECLARE_METATYPE(HeadStatus)

namespace {

// Reads a control's text whichever of the three widget classes it is. Any other class, or a null
// control, gives the marker text instead, so a wrong id shows up as a mismatch rather than a
// crash.
QString Text(QWidget* window, int id)
{
    QWidget* control = ControlById(window, id);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* text = qobject_cast<QPlainTextEdit*>(control))
        return text->toPlainText();
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    return QStringLiteral("<no field %1>").arg(id);
}

// Every field as expected; the differences listed otherwise.
QString Mismatches(QWidget* window, const Fields& expected)
{
    // An empty result means that all fields match, which is why callers compare with QString().
    // The differences are collected rather than stopping at the first, so one failed run shows
    // them all.
    QStringList wrong;
    for (const auto& [id, text] : expected)
        if (Text(window, id) != text)
            wrong << QString("%1: '%2' instead of '%3'").arg(id).arg(Text(window, id), text);
    return wrong.join("; ");
}

QStringList Items(const QListWidget* list)
{
    QStringList items;
    for (int row = 0; row < list->count(); ++row)
        items << list->item(row)->text();
    return items;
}

// Each control with an id has a name, and no two share one.
QString NameProblems(QWidget* window)
{
    // findChildren searches the whole widget tree, so controls inside nested group boxes or layout
    // containers are checked too.
    QStringList problems;
    QSet<QString> names;
    for (QWidget* child : window->findChildren<QWidget*>()) {
        // Labels are left out because a caption may have an id as well, and its text equals the
        // name of the field beside it, as with 1287 and 1170 in the head dialog.
        if (!child->property(kControlIdProperty).isValid() || qobject_cast<QLabel*>(child) != nullptr)
            continue;
        const QString name = child->accessibleName();
        if (name.isEmpty())
            problems << QString("%1 has no name").arg(child->property(kControlIdProperty).toInt());
        else if (names.contains(name))
            problems << QString("'%1' twice").arg(name);
        // An empty name is inserted too, but the test for emptiness comes first, so several
        // unnamed controls are each reported as unnamed and not as duplicates.
        names.insert(name);
    }
    return problems.join("; ");
}

// The counters from pdCount1 to printCount2 and from preloadDocsSent to fifoDocsSent all differ,
// so a field that shows its neighbour's value fails. The -13 shows that pdCount2 is displayed as a
// signed number.
PrinterStatus SamplePrinterStatus()
{
    PrinterStatus s{};
    s.structVersion = 3;
    s.engineVersion = 312;
    s.engineBuild = 7;
    s.headType = HT_K600;
    s.controlBits = 0x200;
    s.numPlanes = 4;
    s.yInterlace = 2;
    s.pccsRequired = 2;
    s.pccsAttached = 1;
    s.printerState = PS_PRINTING;
    s.printSpeed = 7000;
    s.pdCount1 = 11;
    s.printCount1 = 12;
    s.pdCount2 = -13;
    s.printCount2 = 14;
    s.headPower = 2;
    s.preloadDocsSent = 21;
    s.totalCopies = 22;
    s.currentDocument = 23;
    s.copiesToGo = 24;
    s.documentsToGo = 25;
    s.fifoDocsSent = 26;
    // Word 0 holds the lowest PCC bits and is displayed last: 0x3 here becomes the final group
    // 00000003, and word 7 becomes the leading 80000000.
    s.pccConnected[0] = 0x3;
    s.pccConnected[7] = 0x80000000;
    return s;
}

// Pads the given ids with zeros to the full batch size, and a zero is what ends a batch. The copy
// has no bounds check, so the list must not exceed kMaxCompletedIds.
std::array<uint32_t, Printer::kMaxCompletedIds> Ids(std::initializer_list<uint32_t> ids)
{
    std::array<uint32_t, Printer::kMaxCompletedIds> array{};
    std::copy(ids.begin(), ids.end(), array.begin());
    return array;
}

}  // namespace

// Qt Test runs the private slots in order of declaration, initTestCase first. A slot ending in
// _data fills the table for its namesake, which then runs once per row. The tests build their own
// dialogs, so no dialog state passes from one to the next.
class StatusDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { StartLogFacility(); }

    void everyControlHasItsOwnName();

    void printerFields_data();
    void printerFields();
    void printerIdsNewestFirstUntilTheFirstZero();
    void runningTotalAndClear();
    void deleteKeyRemovesTheSelectedId();
    void idListKeepsTheNewest();

    void headLabelsFollowTheHeadType();
    void headFields_data();
    void headFields();
    void pccRecordsFillOnlyTheirOwnFields();
    void cardLinesReplaceTheirPccsLine();

    void headsReadyAfterWarmUpOnTheSimulatedEngine();
    void fifoRepeatThreeListsTheIdsOnTheSimulatedEngine();
    void everyDialogLiveDuringAJob();
};

void StatusDialogsTest::everyControlHasItsOwnName()
{
    CPrinterStatusDlg printer;
    CHeadStatusDlg head;
    PccStatusDlg pcc;
    CompactFlashStatusDlg card;
    CEepromDataDlg eeprom;
    StatusTab page(TestShell());
    // The window's class name goes into the message, since control ids alone do not tell which
    // window failed: the same id can occur in several of them.
    for (QWidget* window : std::initializer_list<QWidget*>{&printer, &head, &pcc, &card, &eeprom, &page})
        QVERIFY2(NameProblems(window).isEmpty(), qPrintable(window->metaObject()->className() +
                                                            QString(": ") + NameProblems(window)));
    // These two names differ only in their first word, so they must keep it to stay distinct for a
    // screen reader.
    QCOMPARE(ControlById(&printer, 1094)->accessibleName(), QString("Preload Docs Sent:"));
    QCOMPARE(ControlById(&printer, 1100)->accessibleName(), QString("FIFO Docs Sent:"));
}

void StatusDialogsTest::printerFields_data()
{
    QTest::addColumn<PrinterStatus>("status");
    QTest::addColumn<Fields>("expected");
    const PrinterStatus sample = SamplePrinterStatus();
    // Version 312 with build 7 is shown as 3.12 r7, and the control bits as eight hex digits.
    // Field 1091 is the running total rather than part of the record; it stays 0 because
    // printerFields passes a count of 0.
    QTest::newRow("every field") << sample
                                 << Fields{{1055, "3"},
                                           {1129, "3.12 r7"},
                                           {1126, "HT_K600"},
                                           {1127, "0x00000200"},
                                           {1128, "4"},
                                           {1093, "2"},
                                           {1101, "2"},
                                           {1082, "1"},
                                           {1085, "Printing"},
                                           {1087, "7000"},
                                           {1091, "0"},
                                           {1103, "11"},
                                           {1099, "12"},
                                           {1106, "-13"},
                                           {1105, "14"},
                                           {1109, "Heads powered"},
                                           {1094, "21"},
                                           {1095, "22"},
                                           {1096, "23"},
                                           {1097, "24"},
                                           {1098, "25"},
                                           {1100, "26"},
                                           {1290, "80000000-00000000-00000000-00000000-00000000-00000000-"
                                                  "00000000-00000003"}};
    // A printer state or head power without a name falls back to its number, while an unknown head
    // type gets a fixed text. The engine version is read as unsigned: -1 becomes 4294967295, shown
    // as 42949672.95.
    PrinterStatus unnamed = sample;
    unnamed.printerState = 9;
    unnamed.headPower = 3;
    unnamed.headType = 200;
    unnamed.engineVersion = -1;
    QTest::newRow("values without names") << unnamed
                                          << Fields{{1085, "9"},
                                                    {1109, "3"},
                                                    {1126, "UNKNOWN_eHEADTYPE"},
                                                    {1129, "42949672.95 r7"}};
    // All other members are zero, so this row also fixes the names shown for state 0, power 0 and
    // the head type of an empty record.
    PrinterStatus pcc0 = PrinterStatus{};
    pcc0.pccConnected[0] = 1;
    QTest::newRow("only PCC bit 0") << pcc0
                                    << Fields{{1290, "00000000-00000000-00000000-00000000-00000000-00000000-"
                                                     "00000000-00000001"},
                                              {1085, "Disconnected"},
                                              {1109, "Off"},
                                              {1126, "HT_NONE"}};
}

void StatusDialogsTest::printerFields()
{
    QFETCH(PrinterStatus, status);
    QFETCH(Fields, expected);
    CPrinterStatusDlg dialog;
    // Update clears the ids it takes from the array, so it needs a variable it can write to, even
    // for an empty batch.
    auto ids = Ids({});
    dialog.Update(status, 0, ids);
    QCOMPARE(Mismatches(&dialog, expected), QString());
}

void StatusDialogsTest::printerIdsNewestFirstUntilTheFirstZero()
{
    CPrinterStatusDlg dialog;
    const PrinterStatus status{};
    // The ids arrive oldest first and each goes in at the top of the list, so 5, 6, 7 reads 7, 6,
    // 5. Update then leaves zeros in the batch, which keeps the same ids from being listed again
    // by a later call.
    auto batch = Ids({5, 6, 7});
    dialog.Update(status, 3, batch);
    QCOMPARE(Items(dialog.DocIds()), (QStringList{"7", "6", "5"}));
    QCOMPARE(batch, Ids({}));

    // A 0 ends the batch; what follows it is not taken.
    auto withGap = Ids({0x01000000 | 100, 100, 0, 9});
    // The first id has bit 24 set and is listed as 100 with the suffix for lane 2; the plain 100
    // after it has no suffix and ends up above it. The two ids taken are zeroed, but the 9 behind
    // the gap stays in the array.
    dialog.Update(status, 2, withGap);
    QCOMPARE(Items(dialog.DocIds()), (QStringList{"100", "100 [Lane 2]", "7", "6", "5"}));
    QCOMPARE(withGap, Ids({0, 0, 0, 9}));

    // A full batch of 64.
    std::array<uint32_t, Printer::kMaxCompletedIds> full;
    for (size_t i = 0; i < full.size(); ++i)
        full[i] = static_cast<uint32_t>(2000 + i);
    // This batch has no closing zero, so reading has to stop at the end of the array. The 64 ids
    // join the 5 already listed, making 69, with 2000 + 63 on top.
    dialog.Update(status, 64, full);
    QCOMPARE(dialog.DocIds()->count(), 69);
    QCOMPARE(dialog.DocIds()->item(0)->text(), QString("2063"));
    QCOMPARE(full, Ids({}));
}

void StatusDialogsTest::runningTotalAndClear()
{
    CPrinterStatusDlg dialog;
    const PrinterStatus status{};
    auto none = Ids({});
    // The count is added to a total kept by the dialog, apart from the id list: 3, then 3 + 2 = 5,
    // although no ids are passed.
    dialog.Update(status, 3, none);
    QCOMPARE(Text(&dialog, 1091), QString("3"));
    dialog.Update(status, 2, none);
    QCOMPARE(Text(&dialog, 1091), QString("5"));
    // The click resets the stored total but not the field, which still reads 5. The next update
    // adds 2 to zero and shows 2.
    QTest::mouseClick(ControlById<QPushButton>(&dialog, 1193), Qt::LeftButton);
    QCOMPARE(Text(&dialog, 1091), QString("5"));  // shown at the next update
    dialog.Update(status, 2, none);
    QCOMPARE(Text(&dialog, 1091), QString("2"));
    // The total is unsigned 32 bits and wraps rather than going negative.
    dialog.Update(status, 0xFFFFFFFFu, none);
    // 2 + 4294967295 is 4294967297, which leaves 1 after the wrap at 2^32.
    QCOMPARE(Text(&dialog, 1091), QString("1"));
}

void StatusDialogsTest::deleteKeyRemovesTheSelectedId()
{
    CPrinterStatusDlg dialog;
    auto batch = Ids({1, 2, 3});
    dialog.Update(PrinterStatus{}, 3, batch);
    CDocIdListBox* list = dialog.DocIds();
    // With nothing selected, Delete must leave the list as it is.
    list->clearSelection();
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(Items(list), (QStringList{"3", "2", "1"}));
    // Row 1 of 3, 2, 1 holds the 2, so the neighbours on both sides must survive.
    list->setCurrentRow(1);
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(Items(list), (QStringList{"3", "1"}));
    // Other keys keep their meaning: Down moves the selection.
    list->setCurrentRow(0);
    // Down goes from the 3 to the 1, and the Delete that follows removes the 1. This shows that
    // the list still handles ordinary navigation keys itself and that the selection moved along
    // with the current row.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentRow(), 1);
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(Items(list), (QStringList{"3"}));
}

void StatusDialogsTest::idListKeepsTheNewest()
{
    CDocIdListBox list;
    // Three entries more than the limit are added, so 0, 1 and 2 drop off the bottom. The oldest
    // one left is 3, and the newest, kMaxEntries + 2, is on top.
    for (int i = 0; i < CDocIdListBox::kMaxEntries + 3; ++i)
        list.AddNewest(QString::number(i));
    QCOMPARE(list.count(), CDocIdListBox::kMaxEntries);
    QCOMPARE(list.item(0)->text(), QString::number(CDocIdListBox::kMaxEntries + 2));
    QCOMPARE(list.item(list.count() - 1)->text(), QString("3"));
}

// Relabelled when the head type changes, and only then.
void StatusDialogsTest::headLabelsFollowTheHeadType()
{
    // Fields 1170 and 1076 have two uses: depending on the head type they show the third and
    // fourth temperature or the two waveform states. The record below fills in both kinds, so the
    // text reveals which one Update picked.
    CHeadStatusDlg dialog;
    auto* third = ControlById<QLabel>(&dialog, 1287);
    auto* fourth = ControlById<QLabel>(&dialog, 1288);
    HeadStatus status{};
    status.temperature3 = 33;
    status.temperature4 = 44;
    status.waveformStateA = WAVE_COMPLETE;
    status.waveformStateB = WAVE_NOT_USED;

    dialog.Update(status, HT_NONE);
    QCOMPARE(third->text(), QString("Temperature3:"));
    QCOMPARE(Text(&dialog, 1170), QString("33"));

    dialog.Update(status, HT_K600);
    QCOMPARE(third->text(), QString("WfmState:"));
    QCOMPARE(fourth->text(), QString("WfmStateB:"));
    // The field's accessible name has to change with its caption, or a screen reader would
    // announce a temperature for a waveform state.
    QCOMPARE(ControlById(&dialog, 1170)->accessibleName(), QString("WfmState:"));
    QCOMPARE(Text(&dialog, 1170), QString("WAVE_COMPLETE"));
    QCOMPARE(Text(&dialog, 1076), QString("WAVE_NOT_USED"));

    // A marker is put into the caption by hand. A second update with the same head type would
    // overwrite it if the dialog relabelled every time.
    third->setText("unchanged");
    dialog.Update(status, HT_K600);
    QCOMPARE(third->text(), QString("unchanged"));

    // Going back to a type with temperatures must restore the captions as well as the values, not
    // just leave the waveform names in place.
    dialog.Update(status, HT_4CF1);
    QCOMPARE(third->text(), QString("Temperature3:"));
    QCOMPARE(fourth->text(), QString("Temperature4:"));
    QCOMPARE(Text(&dialog, 1170), QString("33"));
    QCOMPARE(Text(&dialog, 1076), QString("44"));

    // HT_SPECTRA comes between the types so that each one has to switch the caption over from the
    // temperature; otherwise the second and third would pass on the label left by the one before.
    for (uint32_t kyocera : {HT_K1200, HT_K300, HT_K150}) {
        dialog.Update(status, kyocera);
        QCOMPARE(fourth->text(), QString("WfmStateB:"));
        dialog.Update(status, HT_SPECTRA);
        QCOMPARE(fourth->text(), QString("Temperature4:"));
    }
}

void StatusDialogsTest::headFields_data()
{
    QTest::addColumn<HeadStatus>("status");
    QTest::addColumn<Fields>("expected");
    HeadStatus s{};
    s.structVersion = 2;
    s.pccNumber = 1;
    s.headNumber = 3;
    // These two flags together make the 0x01040000 expected in field 1060.
    s.statusBits = HEAD_ACTIVE | HEAD_READY;
    s.preloadDataUsed = 5;
    s.fifoDataUsed = 100;
    s.temperature1 = 40;
    s.temperature2 = -2;
    s.headVoltage = 235;
    s.voltageState = VOLTAGE_READ_COMPLETE;
    s.serialNumber = 210103;
    s.headState = ST_READY;
    // Raw voltages are in tenths and shown with two decimals: 125 gives 12.50 and -15 gives -1.50.
    // Entries that are zero get no line, so only V[0] and V[3] appear. The headVoltage above is
    // shown unscaled, as 235.
    s.rawVoltages[0] = 125;
    s.rawVoltages[3] = -15;
    QTest::newRow("every field") << s
                                 << Fields{{1122, "2"},
                                           {1054, "1"},
                                           {1123, "3"},
                                           {1060, "0x01040000"},
                                           {1064, "5%"},
                                           {1124, "100%"},
                                           {1125, "40"},
                                           {1075, "-2"},
                                           {1073, "235"},
                                           {1188, "VOLTAGE_READ_COMPLETE"},
                                           {1086, "210103"},
                                           {1090, "ST_READY"},
                                           {1296, "V[0] = 12.50\nV[3] = -1.50\n"},
                                           {1077, ""},
                                           {1080, ""},
                                           {1084, ""},
                                           {1089, ""}};
    // The named states are not one unbroken range: 255 has a name, while 5, the first value after
    // the timeout, falls back to the unknown text. With every raw voltage zero, field 1296 stays
    // empty.
    const std::pair<uint32_t, const char*> voltageStates[] = {
        {0, "VOLTAGE_INVALID"}, {4, "VOLTAGE_READ_TIMEOUT"}, {255, "VOLTAGE_READ_NOT_USED"},
        {5, "UNKNOWN_eVoltageState"}};
    for (const auto& [state, name] : voltageStates) {
        HeadStatus v{};
        v.voltageState = state;
        QTest::addRow("voltage state %u", state) << v << Fields{{1188, name}, {1296, ""}};
    }
    // 18 is the enum's own end marker and still has a name; 19 is the first value without one.
    const std::pair<uint32_t, const char*> headStates[] = {
        {0, "ST_OFF"}, {13, "ST_RUNNING"}, {18, "ST_ENUM_COUNT"}, {19, "UNKNOWN_eHeadState"}};
    for (const auto& [state, name] : headStates) {
        HeadStatus h{};
        h.headState = state;
        QTest::addRow("head state %u", state) << h << Fields{{1090, name}};
    }
}

void StatusDialogsTest::headFields()
{
    QFETCH(HeadStatus, status);
    QFETCH(Fields, expected);
    CHeadStatusDlg dialog;
    // A different title is set first, so the check at the end proves that Update writes the title
    // itself.
    dialog.setWindowTitle("other");
    dialog.Update(status, HT_SPECTRA);
    QCOMPARE(Mismatches(&dialog, expected), QString());
    QCOMPARE(dialog.windowTitle(), QString("Head Status"));
}

void StatusDialogsTest::pccRecordsFillOnlyTheirOwnFields()
{
    // Control ids are unique only within a window: 1122 is a status word here but the record
    // version in the head dialog, and 1126 is the head type in the printer dialog.
    PccStatusDlg dialog;
    PccStatus status{};
    status.structVersion = 1;
    status.ioSignals = 0x10;
    status.statusBits = 0x20000001;
    status.jobStatus = 0x3;
    status.fpgaVersion = 0x24011501;
    status.firmwareVersion = 0x00030102;
    status.pdCount1 = 5;
    status.pdCount2 = 6;
    status.printCount1 = 7;
    status.printCount2 = -8;
    status.statusBits2 = 0xFFFFFFFF;
    dialog.ShowStatus(status);
    const Fields statusFields{{1114, "1"},
                              {1115, "0x00000010"},
                              {1116, "0x20000001"},
                              {1117, "0x00000003"},
                              {1118, "0x24011501"},
                              {1119, "0x00030102"},
                              {1120, "PD1:5  PD2:6"},
                              {1121, "PD1:7  PD2:-8"},
                              {1122, "0xFFFFFFFF"}};
    QCOMPARE(Mismatches(&dialog, statusFields), QString());
    // The setup fields must stay blank until a setup record arrives, since status and setup are
    // shown by separate calls.
    QCOMPARE(Mismatches(&dialog, {{1123, ""}, {1124, ""}, {1126, ""}}), QString());

    PccSetup setup{};
    setup.pccNumber = 1;
    setup.isConnected = 1;
    setup.isMaster = 0;
    setup.encoderMultiplier = 4;
    setup.encoderDivider = 3;
    setup.resolutionDivider = 2;
    setup.baseXResolution = 600;
    setup.jobXResolution = 300;
    dialog.ShowSetup(setup);
    QCOMPARE(Mismatches(&dialog, {{1123, "PccNum=1  IsMaster=0  IsConnected=1"},
                                  {1124, "BaseXpi=600  JobXdpi=300"},
                                  {1126, "EncoderMult/Div = 4/3  ResDiv=2"}}),
             QString());
    // The status fields are compared again after ShowSetup, to prove that the second record did
    // not clear or overwrite the first.
    QCOMPARE(Mismatches(&dialog, statusFields), QString());
}

void StatusDialogsTest::cardLinesReplaceTheirPccsLine()
{
    CompactFlashStatusDlg dialog;
    CardStatus card{};
    card.count = 10;
    // A card word combines flags with the percentage in its low bits, here 40. Words 1 to 8 stay
    // zero and give lines saying that no card is present.
    card.cardWords[0] = CARD_PRESENT | CARD_IN_PROGRESS | 40;
    card.cardWords[9] = CARD_PRESENT | 100;
    card.queued = 2;
    dialog.Update(card);
    QCOMPARE(dialog.Lines().size(), 10);
    // The lines are sorted as text, so PCC10 comes between PCC1 and PCC2. The queue count belongs
    // to the whole record and is added to both cards that are present.
    QCOMPARE(dialog.Lines().mid(0, 3), (QStringList{"PCC1 40% in progress [2 queued]", "PCC10 100% [2 queued]",
                                                    "PCC2 CF card not present"}));

    // PCC 1's new line replaces its old one and leaves PCC 10's alone.
    card.count = 1;
    card.cardWords[0] = CARD_PRESENT | CARD_FAULT | 41;
    card.queued = 0;
    dialog.Update(card);
    QCOMPARE(dialog.Lines().size(), 10);
    // PCC1 is also how PCC10 begins, so the old line has to be found by the whole number. With a
    // count of 1 only the first PCC is updated, and PCC10 keeps its earlier queue note even though
    // queued is now 0.
    QCOMPARE(dialog.Lines().mid(0, 2), (QStringList{"PCC1 41% [FAULT]", "PCC10 100% [2 queued]"}));

    // Counts beyond the record are held to the 255 PCCs it has words for.
    card.count = 100000;
    dialog.Update(card);
    QCOMPARE(dialog.Lines().size(), 255);
    // A negative count updates nothing and removes nothing: the 255 lines stay.
    card.count = -4;
    dialog.Update(card);
    QCOMPARE(dialog.Lines().size(), 255);
}

// ---- On the simulated engine ----

namespace {

// A main window on the simulated engine with a manual clock; the test ticks.
struct SimWindow {
    // Members are destroyed in reverse order, so the settings and prompts declared first outlast
    // the dialog that is built after them.
    TempSettings settings;
    ScopedPrompts prompts;
    std::shared_ptr<SimClock> clock;
    std::shared_ptr<SimEngine> engine;
    // The backend that was installed before this window, kept so that the destructor can put it
    // back.
    std::shared_ptr<JixBackend> previous;
    std::unique_ptr<CProbixDlg> dialog;

    // The three times below are set over whatever the caller passes, because Connect and the tests
    // count on them; a caller can vary only the other settings. The engine is installed before the
    // dialog is built, so the dialog never sees the previous one.
    explicit SimWindow(SimConfig config = {})
    {
        config.connectMs = 10;
        config.headPowerUpMs = 1000;
        config.documentPrintMs = 100;
        clock = SimClock::Manual();
        engine = std::make_shared<SimEngine>(config, clock);
        previous = JixInstallBackend(engine);
        dialog = std::make_unique<CProbixDlg>(ProbixPages());
        // With the timer stopped, the window is refreshed only by Tick, which makes each change of
        // state follow from a known step of the clock.
        dialog->StopMainTimer();
        DrainLogFacility();
    }
    ~SimWindow()
    {
        // The order matters: the dialog goes first because it uses the lane threads and the
        // engine, then the threads, and the previous backend returns last so that the abort still
        // reaches the simulated one. Printer is a singleton that outlives this window, so its
        // connected flag and pending data are reset here, or the next window would start with
        // them.
        dialog.reset();
        TPrintThreadArray::Destroy();
        JixAbort();
        Printer::Instance().Disconnect();
        Printer::Instance().connected = false;
        Printer::Instance().Drain();
        JixInstallBackend(previous);
    }
    StatusTab& Status() { return *PageOf<StatusTab>(dialog->TabCtrl(), kStatus); }
    JobTab& Job() { return *PageOf<JobTab>(dialog->TabCtrl(), kLane1Job); }
    void Tick() { dialog->OnMainTimer(); }
    void Connect()
    {
        // The clock moves 20 ms, past the 10 ms set for connecting, and the tick then lets the
        // window notice the connection.
        Job().OnConnect();
        clock->Advance(20);
        Tick();
    }
    // Moves simulated time on in steps, ticking after each, until `done`
    // (false after a generous real-time limit). The ticks refresh the dialogs
    // without an event loop, so nothing is painted meanwhile.
    bool AdvanceUntil(const std::function<bool()>& done, double stepMs = 50)
    {
        // The limit runs on real time because simulated time moves only when this loop moves it. A
        // condition that never comes true therefore ends in false after 30 seconds instead of
        // hanging the test.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < giveUp) {
            // The condition is tested after the step, so at least one step is taken even if it
            // already holds. The default of 50 ms is half the 100 ms set for printing a document.
            clock->Advance(stepMs);
            Tick();
            if (done())
                return true;
            std::this_thread::yield();  // the engine's and the lane's workers catch up
        }
        return false;
    }
};

}  // namespace

void StatusDialogsTest::headsReadyAfterWarmUpOnTheSimulatedEngine()
{
    SimWindow w;
    w.Connect();
    StatusTab& page = w.Status();
    // Opening comes first: the dialog is fetched only after this call, and the tick that follows
    // fills it.
    page.OnHeadStatus();
    w.Tick();
    CHeadStatusDlg* head = page.HeadStatusDialog();
    QCOMPARE(Text(head, 1090), QString("ST_OFF"));
    // The simulated heads are Kyocera K600s.
    QCOMPARE(ControlById<QLabel>(head, 1287)->text(), QString("WfmState:"));

    QCOMPARE(JixSetHeadPower(1), JixResult(RVAL_OK));
    // The clock has not moved since power was switched on, so this tick catches the first stage of
    // the power-up, before any voltages are listed.
    w.Tick();
    QCOMPARE(Text(head, 1090), QString("ST_HDCPWR"));
    QCOMPARE(Text(head, 1296), QString());
    // The head takes 1000 ms to power up. At 999 ms it must still be waiting, and the single
    // millisecond that follows makes it ready, which pins the limit exactly.
    w.clock->Advance(999);
    w.Tick();
    QCOMPARE(Text(head, 1090), QString("ST_HDPWRWAIT"));
    w.clock->Advance(1);
    w.Tick();
    QCOMPARE(Text(head, 1090), QString("ST_READY"));
    QCOMPARE(Text(head, 1060), QString("0x01040000"));
    const int justReady = Text(head, 1125).toInt();
    QVERIFY2(justReady >= 24 && justReady < 41, qPrintable(Text(head, 1125)));  // still warming
    QCOMPARE(Text(head, 1188), QString("VOLTAGE_READ_COMPLETE"));
    // The supplies read near their nominal values, each line in the dialog's format.
    const QStringList lines = Text(head, 1296).split('\n', Qt::SkipEmptyParts);
    // The expected supply voltages, in the order of V[0] to V[3]; the readings may be off by up to
    // 0.25.
    const double nominal[] = {12.0, 5.0, 3.3, 23.5};
    QCOMPARE(lines.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QString prefix = QString("V[%1] = ").arg(i);
        QVERIFY2(lines[i].startsWith(prefix), qPrintable(lines[i]));
        QVERIFY2(qAbs(lines[i].mid(prefix.size()).toDouble() - nominal[i]) <= 0.25, qPrintable(lines[i]));
    }
    // Five minutes of simulated time, far beyond the power-up, in which the temperature settles at
    // 41.
    w.clock->Advance(5 * 60 * 1000);
    w.Tick();
    QCOMPARE(Text(head, 1125), QString("41"));  // warm
}

void StatusDialogsTest::fifoRepeatThreeListsTheIdsOnTheSimulatedEngine()
{
    SimWindow w;
    w.Connect();
    StatusTab& page = w.Status();
    page.OnPrinterStatus();
    JobTab& job = w.Job();
    ControlById<QAbstractButton>(&job, 1046)->setChecked(true);  // Fifo
    job.UpdateControls(false);
    job.OnStartJob();
    // Starting the job is handed to the lane's worker thread. Waiting until it is idle makes sure
    // that the start is done before a document is sent; lane 1 has index 0.
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->WaitUntilIdle(std::chrono::seconds(20)));
    ControlById<QLineEdit>(&job, 1015)->setText("3");  // Repeat
    // The path is queued before OnSendFdoc because that call asks for a file, and the scripted
    // prompts answer from this list.
    w.prompts->files.push_back(QString(PROBIX_FIXTURES "/grey-300x200-lzw.tif").toStdString());
    job.OnSendFdoc();

    CPrinterStatusDlg* printer = page.PrinterStatusDialog();
    QVERIFY(w.AdvanceUntil([&] { return printer->DocIds()->count() >= 3; }));
    // One file sent with a repeat of 3 gives three documents with ids of their own, 1000 to 1002,
    // the last one on top. The running total and the FIFO count must agree with that.
    QCOMPARE(Items(printer->DocIds()), (QStringList{"1002", "1001", "1000"}));
    QCOMPARE(Text(printer, 1091), QString("3"));
    QCOMPARE(Text(printer, 1100), QString("3"));
}

// Every dialog open during a FIFO job shows the engine's live values. With
// PROBIX_SCREENSHOT_DIR set, each dialog is saved there as a PNG file for
// the README.
void StatusDialogsTest::everyDialogLiveDuringAJob()
{
    SimWindow w;
    w.Connect();
    // The heads need power to reach ST_RUNNING, which is checked further down.
    JixSetHeadPower(1);
    JobTab& job = w.Job();
    ControlById<QAbstractButton>(&job, 1046)->setChecked(true);
    job.UpdateControls(false);
    job.OnStartJob();
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->WaitUntilIdle(std::chrono::seconds(20)));
    // With 1000 repeats the job is far from done when the fifth id arrives, so the dialogs are
    // read while it is still printing.
    ControlById<QLineEdit>(&job, 1015)->setText("1000");
    w.prompts->files.push_back(QString(PROBIX_FIXTURES "/grey-300x200-lzw.tif").toStdString());
    job.OnSendFdoc();

    StatusTab& page = w.Status();
    page.OnPrinterStatus();
    page.OnHeadStatus();
    page.OnPccStatus();
    page.OnCardStatus();
    page.OnHeadEepromData();
    // Five ids in the list prove that documents are being completed, so the values compared below
    // come from a running job and not from its start.
    QVERIFY(w.AdvanceUntil([&] { return page.PrinterStatusDialog()->DocIds()->count() >= 5; }));

    QCOMPARE(Text(page.PrinterStatusDialog(), 1085), QString("Printing"));
    QCOMPARE(Text(page.HeadStatusDialog(), 1090), QString("ST_RUNNING"));
    QVERIFY(Text(page.PccStatusDialog(), 1117) != "0x00000000");  // a job on lane 1
    QCOMPARE(Text(page.PccStatusDialog(), 1124), QString("BaseXpi=600  JobXdpi=600"));
    QCOMPARE(page.CardStatusDialog()->Lines(), (QStringList{"PCC1 0%", "PCC2 0%"}));
    QVERIFY(page.EepromDataDialog()->Text().startsWith("{\n  \"Calibration\" : \n  {\n"));
    QCOMPARE(Text(&page, 1056), QString("PTC_SENDFDOC"));

    // The EEPROM control dialog reads items of the same head meanwhile.
    CEepromCtrl_Dlg control(page.Pcc(), page.Hdc(), &page);
    ControlById<QLineEdit>(&control, 1304)->setText("20");
    // The status is checked right after this call with no tick between, so the read has to finish
    // within the call itself.
    control.OnGetData();
    QCOMPARE(ControlById<QLabel>(&control, 1302)->text(), QString(" Idle(0)"));
    QCOMPARE(ControlById<QPlainTextEdit>(&control, 1306)->toPlainText().count('\n'), 2);

    // The pictures are optional: without the variable the test ends here, with all its checks
    // already made.
    const QString folder = qEnvironmentVariable("PROBIX_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    const std::pair<QWidget*, const char*> shots[] = {
        {page.PrinterStatusDialog(), "screenshot-printer-status.png"},
        {page.HeadStatusDialog(), "screenshot-head-status.png"},
        {page.PccStatusDialog(), "screenshot-pcc-status.png"},
        {page.CardStatusDialog(), "screenshot-cf-status.png"},
        {page.EepromDataDialog(), "screenshot-head-eeprom-data.png"},
        {&control, "screenshot-eeprom-control.png"}};
    // grab() renders each widget directly, so no event loop has to paint it first. save() does not
    // create folders, so the folder must already exist or the test fails.
    for (const auto& [window, file] : shots)
        QVERIFY(window->grab().save(QDir(folder).filePath(file), "PNG"));
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(StatusDialogsTest)
#include "tst_statusdialogs.moc"
