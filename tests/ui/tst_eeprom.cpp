// The EEPROM dialogs: the control dialog's operations, its checks of typed
// values and dumps, what it shows of each reply; the data dialog's JSON text
// and when it redraws; a write read back from the simulated engine.
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "../LogTestSupport.h"
#include "StatusTestEngine.h"
#include "UiTestSupport.h"
#include "engine/EngineCodes.h"
#include "pages/EepromCtrlDlg.h"
#include "pages/EepromDataDlg.h"
#include "pages/EepromDlgText.h"
#include "shell/ControlIds.h"
#include "sim/SimEngine.h"

namespace {

// Values of the kControlIdProperty property by which ControlById finds a control. kEepromText is
// the text box of the data dialog, kClose is used with both dialogs, and the rest belong to the
// control dialog.
enum Id {
    kGetState = 1068, kGetData = 1057, kForceRead = 1291, kWrite = 1067, kAddr = 1303, kDataItems = 1304,
    kState = 1302, kApiRes = 1305, kDump = 1306, kClose = 1, kEepromText = 1259,
};

// Compared character for character, so the line break inside it counts too.
constexpr char kIncorrectValue[] = "Incorrect value entered.\nPlease specify correct hex/dec value";

// Sends a real mouse press and release, so the dialog's handler has finished when this returns and
// results can be checked on the next line.
void Click(QWidget* dialog, int id) { QTest::mouseClick(ControlById<QAbstractButton>(dialog, id), Qt::LeftButton); }
void SetText(QWidget* dialog, int id, const QString& text)
{
    // The cast inside ControlById picks the kind of control: an id that isn't a plain text edit
    // comes back null here and is then taken for a line edit. The id must name one of these two
    // kinds.
    if (auto* dump = ControlById<QPlainTextEdit>(dialog, id))
        dump->setPlainText(text);
    else
        ControlById<QLineEdit>(dialog, id)->setText(text);
}
// Reads a control whatever its kind, since addresses and counts are line edits, the dump is a
// plain text edit and the state and result are labels. A missing control or another kind gives an
// empty string, which a test expecting empty text can't tell from a real one.
QString Text(QWidget* dialog, int id)
{
    QWidget* control = ControlById(dialog, id);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* text = qobject_cast<QPlainTextEdit*>(control))
        return text->toPlainText();
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    return {};
}
int FocusId(QWidget* dialog)
{
    // QWidget::focusWidget() remembers the child that was last given focus even while the dialog
    // isn't shown, so these tests needn't show or activate it. The result is 0 when nothing has
    // focus or the focused widget has no id property.
    QWidget* focus = dialog->focusWidget();
    return focus == nullptr ? 0 : focus->property(kControlIdProperty).toInt();
}

// What an engine leaves in the block after one operation.
struct Reply {
    uint32_t state = EEPROM_STATE_IDLE;
    uint32_t address = 0;
    uint32_t itemCount = 0;  // items 1, 2, 3, ... are written, even past the block's 64
};

std::function<JixResult(uint32_t, EepromControlBlock*)> Replying(Reply reply)
{
    return [reply](uint32_t, EepromControlBlock* block) {
        block->state = reply.state;
        block->address = reply.address;
        // The count goes in unclamped, even past the block's 64, because how the dialog treats
        // such a count is part of what is tested.
        block->itemCount = reply.itemCount;
        // An engine writes as many items as it reports, through the block's
        // address; the dialog gave it room for 128.
        std::vector<uint16_t> items(std::min<uint32_t>(reply.itemCount, 128));
        for (size_t i = 0; i < items.size(); ++i)
            items[i] = static_cast<uint16_t>(i + 1);
        // The copy starts from the block's first byte plus the offset of data, since up to 128
        // items run past the end of the 64-item array. An empty vector is skipped because its
        // data() may be null, which memcpy doesn't accept.
        if (!items.empty())
            std::memcpy(reinterpret_cast<char*>(block) + offsetof(EepromControlBlock, data), items.data(),
                        items.size() * sizeof(uint16_t));
        return JixResult(RVAL_OK);
    };
}

// The dump text is made with CRLF line ends, while a QPlainTextEdit gives its text back with LF,
// so the expected text is converted before comparing.
QString DumpOf(std::initializer_list<uint16_t> items)
{
    const std::vector<uint16_t> v(items);
    return EepromDumpText(v.data(), v.size()).replace("\r\n", "\n");
}

}  // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every row gets
// fresh settings, prompts and engine. A slot ending in _data fills the table that the slot of the
// same name reads with QFETCH.
class EepromTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void controlOpensForItsHead();
    void operationChecksItsFields_data();
    void operationChecksItsFields();
    void eachButtonRunsItsOperation();
    void replyIsShown_data();
    void replyIsShown();
    void failedCallShowsItsNameAndIsLogged();
    void replyOfMoreItemsThanTheBlockHolds();
    void writeChecksTheDump_data();
    void writeChecksTheDump();
    void writeThenReadBackOnTheSimulatedEngine();

    void dataShowsNoDataForAnEmptyText();
    void dataShowsTheJsonReindented();
    void dataRedrawsOnlyAChangedText();
    void dataFirstTextHashingToZeroIsShown();
    void dataCloseAndEscapeHide();

private:
    // The first star reaches the scoped holder, the second the engine it holds. The reference is
    // valid from init() until cleanup() resets the holder.
    StatusTestEngine& engine() { return **engine_; }
    ScriptedPrompts& prompts() { return **prompts_; }

    std::unique_ptr<TempSettings> settings_;
    std::unique_ptr<ScopedPrompts> prompts_;
    std::unique_ptr<ScopedStatusEngine> engine_;
};

void EepromTest::init()
{
    StartLogFacility();
    settings_ = std::make_unique<TempSettings>();
    prompts_ = std::make_unique<ScopedPrompts>();
    engine_ = std::make_unique<ScopedStatusEngine>(true);
}

void EepromTest::cleanup()
{
    // Torn down in the reverse of the order in init(), so the engine goes while the prompts and
    // settings it was created after still exist.
    engine_.reset();
    prompts_.reset();
    settings_.reset();
}

void EepromTest::controlOpensForItsHead()
{
    CEepromCtrl_Dlg dialog(3, 2);
    QCOMPARE(dialog.windowTitle(), QString("EEPROM Control for [3-2-1-1]"));
    // The two constructor arguments fill the two high bytes and 1 fills each of the low ones: 3
    // and 2 give 0x03020101, the same four numbers as in the title.
    QCOMPARE(dialog.AddressWord(), 0x03020101u);
    QCOMPARE(Text(&dialog, kAddr), QString("0"));
    QCOMPARE(Text(&dialog, kDataItems), QString("0"));
    const std::pair<int, const char*> controls[] = {
        {kGetState, "GetState"}, {kGetData, "GetData"}, {kForceRead, "Force read"}, {kWrite, "Write"},
        {kAddr, "Addr:"}, {kDataItems, "DataItems:"}, {kState, "State:"}, {kApiRes, "API Res:"},
        {kDump, "Hex dump"}, {kClose, "Close"}};
    for (const auto& [id, name] : controls) {
        QVERIFY2(ControlById(&dialog, id) != nullptr, qPrintable(QString::number(id)));
        QCOMPARE(ControlById(&dialog, id)->accessibleName(), QString(name));
    }
    QVERIFY(ControlById<QPushButton>(&dialog, kClose)->isDefault());
    // The block starts zeroed.
    const EepromControlBlock& block = dialog.Block();
    // One sum checks five unsigned fields, including the first and last items, so a leftover value
    // in one of them shows as a nonzero total.
    QCOMPARE(block.size + block.state + block.itemCount + block.data[0] + block.data[63], 0u);
}

void EepromTest::operationChecksItsFields_data()
{
    // In rows with a message the sent columns aren't read; in rows without one the focus column
    // isn't.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("message");  // empty: the operation runs
    QTest::addColumn<int>("focus");
    QTest::addColumn<uint32_t>("sentAddress");
    QTest::addColumn<uint32_t>("sentItems");
    QTest::newRow("address not a number") << "zz" << "1" << kIncorrectValue << int(kAddr) << 0u << 0u;
    QTest::newRow("items not a number") << "1" << "" << kIncorrectValue << int(kDataItems) << 0u << 0u;
    QTest::newRow("129 items") << "0" << "129" << "Incorrect number of bytes. 128 max." << int(kDataItems) << 0u
                               << 0u;
    // Read as an unsigned 32-bit number, -1 becomes 4294967295, which fails the upper limit of 128
    // rather than the check for a number.
    QTest::newRow("-1 items is a large number") << "0" << "-1" << "Incorrect number of bytes. 128 max."
                                                << int(kDataItems) << 0u << 0u;
    // 128 is the largest count accepted, though the block's own array holds 64.
    QTest::newRow("128 items") << "0" << "128" << "" << 0 << 0u << 128u;
    // The prefix chooses the base: 0x10 is sent as 16 and 010, with its leading zero, as 8.
    QTest::newRow("hex and octal") << "0x10" << "010" << "" << 0 << 16u << 8u;
}

void EepromTest::operationChecksItsFields()
{
    QFETCH(QString, address);
    QFETCH(QString, items);
    QFETCH(QString, message);
    QFETCH(int, focus);
    QFETCH(uint32_t, sentAddress);
    QFETCH(uint32_t, sentItems);

    CEepromCtrl_Dlg dialog(1, 1);
    SetText(&dialog, kAddr, address);
    SetText(&dialog, kDataItems, items);
    // GetState stands for the field checks here: even a query for the state validates both fields
    // and sends them in the block.
    Click(&dialog, kGetState);
    if (!message.isEmpty()) {
        QCOMPARE(prompts().asked.size(), size_t(1));
        QCOMPARE(QString::fromStdString(prompts().asked[0].text), message);
        QCOMPARE(prompts().asked[0].extra, std::string("Error"));
        QCOMPARE(FocusId(&dialog), focus);
        // A rejected value must stop the operation before the engine is called, not just show the
        // message.
        QVERIFY(engine().eepromCalls.empty());
        return;
    }
    QVERIFY(prompts().asked.empty());
    QCOMPARE(engine().eepromCalls.size(), size_t(1));
    const auto& [word, block] = engine().eepromCalls[0];
    QCOMPARE(word, 0x01010101u);
    // Of the 148 bytes, 128 are the 64 sixteen-bit items and 20 the fields beside them. The dialog
    // must fill in the size itself, as the block starts zeroed.
    QCOMPARE(block.size, 148u);
    QCOMPARE(block.operation, uint32_t(EEPROM_OP_GET_STATE));
    QCOMPARE(block.address, sentAddress);
    QCOMPARE(block.itemCount, sentItems);
}

void EepromTest::eachButtonRunsItsOperation()
{
    CEepromCtrl_Dlg dialog(1, 1);
    Click(&dialog, kGetState);
    Click(&dialog, kGetData);
    Click(&dialog, kForceRead);
    // Write is refused without a dump and a matching count. Both are set after the reads because a
    // read's reply rewrites these fields.
    SetText(&dialog, kDump, "1");
    SetText(&dialog, kDataItems, "1");
    Click(&dialog, kWrite);
    QCOMPARE(engine().eepromCalls.size(), size_t(4));
    const uint32_t expected[] = {EEPROM_OP_GET_STATE, EEPROM_OP_GET_DATA, EEPROM_OP_FORCE_READ, EEPROM_OP_WRITE};
    for (size_t i = 0; i < 4; ++i)
        QCOMPARE(engine().eepromCalls[i].second.operation, expected[i]);
}

void EepromTest::replyIsShown_data()
{
    QTest::addColumn<uint32_t>("state");
    QTest::addColumn<uint32_t>("items");
    QTest::addColumn<QString>("stateText");
    QTest::addColumn<QString>("dump");
    // The dump has eight items to a line, so twelve make one full line and one of four.
    const QString twelve = DumpOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    QTest::newRow("idle, twelve items in two lines") << 0u << 12u << " Idle(0)" << twelve;
    // A busy reply leaves the dump as it was, although the state, address and count still follow
    // the reply.
    QTest::newRow("busy leaves the dump") << 1u << 12u << " Busy(1)" << "typed before";
    // Unlike busy, a failed state doesn't protect the dump: the reply's three items replace it.
    QTest::newRow("failed") << 2u << 3u << " Failed(2)" << DumpOf({1, 2, 3});
    // A state without a name is shown with its number, and zero items empty the dump.
    QTest::newRow("unknown state") << 7u << 0u << " Unknown(7)" << "";
}

void EepromTest::replyIsShown()
{
    QFETCH(uint32_t, state);
    QFETCH(uint32_t, items);
    QFETCH(QString, stateText);
    QFETCH(QString, dump);

    CEepromCtrl_Dlg dialog(1, 1);
    SetText(&dialog, kDump, "typed before");
    SetText(&dialog, kDataItems, "12");
    // Address 40 differs from the 0 the field opens with, so finding 40 there afterwards proves it
    // came from the reply.
    engine().eepromControl = Replying({state, 40, items});
    Click(&dialog, kGetData);
    QCOMPARE(Text(&dialog, kApiRes), QString(" RVAL_OK"));
    QCOMPARE(Text(&dialog, kState), stateText);
    QCOMPARE(Text(&dialog, kAddr), QString("40"));
    QCOMPARE(Text(&dialog, kDataItems), QString::number(items));
    QCOMPARE(Text(&dialog, kDump), dump);
}

void EepromTest::failedCallShowsItsNameAndIsLogged()
{
    CEepromCtrl_Dlg dialog(1, 1);
    // A good call first puts known values on screen, so that the failed call below has something
    // it could wrongly overwrite.
    engine().eepromControl = Replying({0, 0, 2});
    Click(&dialog, kGetData);
    QCOMPARE(Text(&dialog, kApiRes), QString(" RVAL_OK"));

    SetText(&dialog, kAddr, "5");
    engine().eepromControl = [](uint32_t, EepromControlBlock*) { return JixResult(RVAL_BUSY); };
    // Empties the log of what came before, so the comparison below sees the failed call's line
    // alone.
    TakeLogTexts();
    Click(&dialog, kForceRead);
    QCOMPARE(Text(&dialog, kApiRes), QString(" RVAL_BUSY"));
    // The label shows the result's name while the log gives its number in decimal.
    QCOMPARE(TakeLogTexts(), std::vector<std::string>{"*** JixEepromControl() res:14"});
    // Nothing else changes.
    QCOMPARE(Text(&dialog, kAddr), QString("5"));
    QCOMPARE(Text(&dialog, kState), QString(" Idle(0)"));
    QCOMPARE(Text(&dialog, kDump), DumpOf({1, 2}));
}

// An engine that reports more items than the block holds: the dump shows the
// block's 64, nothing is read beyond the dialog's own memory, and the
// mismatch is logged.
void EepromTest::replyOfMoreItemsThanTheBlockHolds()
{
    // Both counts exceed the block's 64 yet stay within the 128 the dialog accepts in its field;
    // 128 fills the room it provides completely.
    for (const uint32_t reported : {100u, 128u}) {
        CEepromCtrl_Dlg dialog(1, 1);
        SetText(&dialog, kDataItems, QString::number(reported));
        engine().eepromControl = Replying({0, 0, reported});
        TakeLogTexts();
        Click(&dialog, kGetData);
        // The field keeps the count the engine reported; only the dump is limited to 64 items.
        QCOMPARE(Text(&dialog, kDataItems), QString::number(reported));
        const QStringList lines = Text(&dialog, kDump).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 8);
        // Eight lines of eight make 64 items, and item n has the value n, so the last line runs
        // from 57 (0x39) to 64 (0x40). A ninth line or other values would mean reading past the
        // block.
        QCOMPARE(lines.last(), QString("0039 003A 003B 003C 003D 003E 003F 0040 "));
        const std::vector<std::string> log = TakeLogTexts();
        QCOMPARE(log.size(), size_t(1));
        QVERIFY(QString::fromStdString(log[0]).startsWith("*** JixEepromControl()"));
    }
}

void EepromTest::writeChecksTheDump_data()
{
    QTest::addColumn<QString>("dump");
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("message");      // empty: no message
    QTest::addColumn<int>("focus");
    // Empty covers two outcomes: a refused write and a dump with nothing in it to send. The
    // message column tells them apart.
    QTest::addColumn<QList<int>>("written");   // the items sent with the write; empty: none sent
    QTest::addColumn<QString>("dumpAfter");

    const QString wrongFormat = "Wrong data format! Must be a 16-bit Hex dump!";
    QString many;
    // These tokens are decimal digits that will be read as hex, which does no harm because this
    // row is refused for its count of 33, not for its values.
    for (int i = 0; i < 33; ++i)
        many += QString::number(i) + " ";
    QString thirtyTwo;
    QList<int> thirtyTwoItems;
    for (int i = 0; i < 32; ++i) {
        // Written in hex so that each token reads back as i: 10 becomes "a", and the item sent is
        // 10.
        thirtyTwo += QString("%1,").arg(i, 0, 16);
        thirtyTwoItems << i;
    }

    QTest::newRow("empty") << "" << "1" << wrongFormat << int(kDump) << QList<int>{} << "";
    // One digit and 2046 blanks make 2047 characters, one over the limit. The length is checked on
    // the raw text, blanks included.
    QTest::newRow("longer than 2046 bytes") << "1" + QString(2046, ' ') << "1" << wrongFormat << int(kDump)
                                            << QList<int>{} << "1" + QString(2046, ' ');
    // At exactly 2046 the text passes, and the accepted dump is rewritten in normal form: "1"
    // becomes "0001 ".
    QTest::newRow("2046 bytes") << "1" + QString(2045, ' ') << "1" << "" << 0 << QList<int>{1} << "0001 ";
    // Tokens are counted from 1 in the message, and a bare 0x without digits is not a number.
    QTest::newRow("second token bad")
        << "0x12 0x" << "1" << "Invalid token:2. Must be 16-bit hex, like '0x1234' or 'ABCD'" << int(kDump)
        << QList<int>{} << "0x12 0x";
    QTest::newRow("five digits") << "12345" << "1" << "Invalid token:1. Must be 16-bit hex, like '0x1234' or 'ABCD'"
                                 << int(kDump) << QList<int>{} << "12345";
    // No token means no message and no call even though the count is 1, but the dump is cleared
    // all the same.
    QTest::newRow("only separators empty the dump") << " ,;\n" << "1" << "" << 0 << QList<int>{} << "";
    // A write is limited to 32 items, fewer than the 64 the block holds and the 128 the count
    // field allows.
    QTest::newRow("33 items") << many << "33" << "Too much data! Max:32 16-bit words allowed" << int(kDump)
                              << QList<int>{} << many;
    QTest::newRow("32 items") << thirtyTwo << "32" << "" << 0 << thirtyTwoItems
                              << EepromDumpText(std::vector<uint16_t>(thirtyTwoItems.begin(), thirtyTwoItems.end())
                                                    .data(),
                                                32)
                                     .replace("\r\n", "\n");
    QTest::newRow("0 data items") << "1 2 3" << "0" << "Invalid number of data items!" << int(kDataItems)
                                  << QList<int>{} << "1 2 3";
    // The count may not exceed the number of items in the dump; the dump itself is valid, so the
    // focus goes to the count.
    QTest::newRow("4 data items of 3") << "1 2 3" << "4" << "Invalid number of data items!" << int(kDataItems)
                                       << QList<int>{} << "1 2 3";
    QTest::newRow("data items not a number") << "1 2 3" << "x" << kIncorrectValue << int(kDataItems)
                                             << QList<int>{} << "1 2 3";
    QTest::newRow("comma, blank and semicolon") << "0x1234, ABCD;12" << "3" << "" << 0
                                                << QList<int>{0x1234, 0xABCD, 0x12} << "1234 ABCD 0012 ";
    // A count below the number of items is accepted: the first two are sent, and the rewritten
    // dump drops the other two.
    QTest::newRow("the first two of four") << "1 2 3 4" << "2" << "" << 0 << QList<int>{1, 2} << "0001 0002 ";
}

void EepromTest::writeChecksTheDump()
{
    QFETCH(QString, dump);
    QFETCH(QString, items);
    QFETCH(QString, message);
    QFETCH(int, focus);
    QFETCH(QList<int>, written);
    QFETCH(QString, dumpAfter);

    CEepromCtrl_Dlg dialog(1, 1);
    SetText(&dialog, kDump, dump);
    SetText(&dialog, kDataItems, items);
    SetText(&dialog, kAddr, "7");
    // The engine starts the write and reports busy: the dump stays as the
    // dialog rewrote it.
    engine().eepromControl = [](uint32_t, EepromControlBlock* block) {
        block->state = EEPROM_STATE_BUSY;
        return JixResult(RVAL_OK);
    };
    TakeLogTexts();
    Click(&dialog, kWrite);

    if (message.isEmpty()) {
        QVERIFY(prompts().asked.empty());
    } else {
        QCOMPARE(prompts().asked.size(), size_t(1));
        QCOMPARE(QString::fromStdString(prompts().asked[0].text), message);
        QCOMPARE(prompts().asked[0].extra, std::string("Error"));
        QCOMPARE(FocusId(&dialog), focus);
    }
    // Checked for refused writes too: the typed text must survive unchanged so that the user can
    // correct it.
    QCOMPARE(Text(&dialog, kDump), dumpAfter);
    if (written.isEmpty()) {
        QVERIFY(engine().eepromCalls.empty());
        return;
    }
    QCOMPARE(engine().eepromCalls.size(), size_t(1));
    const EepromControlBlock& block = engine().eepromCalls[0].second;
    QCOMPARE(block.operation, uint32_t(EEPROM_OP_WRITE));
    QCOMPARE(block.address, 7u);
    QCOMPARE(block.itemCount, uint32_t(written.size()));
    // The items must arrive in typed order, starting at the first slot of the block.
    for (int i = 0; i < written.size(); ++i)
        QCOMPARE(int(block.data[i]), written[i]);
    QCOMPARE(Text(&dialog, kState), QString(" Busy(1)"));
}

// Runs the dialog against the simulated engine instead of scripted replies, so a write really
// takes time and its items can be read back.
void EepromTest::writeThenReadBackOnTheSimulatedEngine()
{
    SimConfig config;
    config.eepromMs = 150;
    // Time on a manual clock moves when Advance() is called, so the 150 ms write stays busy for as
    // long as the test needs, without waiting.
    auto clock = SimClock::Manual();
    auto sim = std::make_shared<SimEngine>(config, clock);
    // The backend is shared by the whole process, so the previous one is kept and put back at the
    // end for the teardown and later tests. The inner scope destroys the dialog before the
    // disconnect.
    const auto previous = JixInstallBackend(sim);
    QCOMPARE(JixConnect(), JixResult(RVAL_OK));
    {
        CEepromCtrl_Dlg dialog(1, 1);
        SetText(&dialog, kAddr, "4");
        SetText(&dialog, kDataItems, "3");
        SetText(&dialog, kDump, "0x1234, ABCD;12");
        Click(&dialog, kWrite);
        QCOMPARE(Text(&dialog, kApiRes), QString(" RVAL_OK"));
        QCOMPARE(Text(&dialog, kState), QString(" Busy(1)"));

        // Busy: a read leaves the dump alone.
        SetText(&dialog, kDump, "");
        Click(&dialog, kGetData);
        QCOMPARE(Text(&dialog, kState), QString(" Busy(1)"));
        QCOMPARE(Text(&dialog, kDump), QString());

        // Advances by exactly the configured duration, after which the write counts as finished.
        // The dialog shows this once it asks again, hence the GetState click.
        clock->Advance(150);
        Click(&dialog, kGetState);
        QCOMPARE(Text(&dialog, kState), QString(" Idle(0)"));
        // The read starts one address before the write and ends one after it: five items from 3
        // cover 3 to 7, while the write filled 4 to 6. This shows that addresses count items, not
        // bytes.
        SetText(&dialog, kDataItems, "5");
        SetText(&dialog, kAddr, "3");
        Click(&dialog, kGetData);
        QCOMPARE(Text(&dialog, kState), QString(" Idle(0)"));
        const QStringList read = Text(&dialog, kDump).split(' ', Qt::SkipEmptyParts);
        // Address 4 is second in a read from address 3, so the written items are at positions 1 to
        // 3. The neighbours' contents aren't checked.
        QCOMPARE(read.mid(1, 3), (QStringList{"1234", "ABCD", "0012"}));
        // Looks into the engine's own store, past the dialog, so a mistake made alike in writing
        // and reading can't cancel itself out.
        const std::vector<uint16_t> items = sim->EepromItems(1, 1);
        QCOMPARE(items[4], uint16_t(0x1234));
        QCOMPARE(items[6], uint16_t(0x0012));
    }
    JixDisconnect();
    JixInstallBackend(previous);
}

// ---- The data dialog ----

void EepromTest::dataShowsNoDataForAnEmptyText()
{
    CEepromDataDlg dialog;
    QCOMPARE(dialog.LastHash(), uint16_t(0));
    dialog.Update("");
    QCOMPARE(dialog.Text(), QString("No Data"));
    // The hash is that of the placeholder shown, not of the empty text passed in.
    QCOMPARE(dialog.LastHash(), EepromTextHash("No Data"));
    // The engine's own text "No Data" is not JSON, and is not taken for the
    // empty text.
    dialog.Update("No Data");
    QCOMPARE(dialog.Text(), QString("JSON parsing error!"));
    dialog.Update("");
    QCOMPARE(dialog.Text(), QString("No Data"));
}

void EepromTest::dataShowsTheJsonReindented()
{
    CEepromDataDlg dialog;
    dialog.Update(R"({"a":1})");
    QCOMPARE(dialog.Text(), QString("{\n  \"a\" : 1\n}"));
    // The hash is taken over the text as received, before it is reindented.
    QCOMPARE(dialog.LastHash(), EepromTextHash(R"({"a":1})"));
    dialog.Update("not json");
    QCOMPARE(dialog.Text(), QString("JSON parsing error!"));
    // 4096 arrays opened and none closed: deep nesting must end in the error text rather than
    // exhaust the stack.
    dialog.Update(std::string(4096, '['));
    QCOMPARE(dialog.Text(), QString("JSON parsing error!"));
}

// The same text on every refresh is drawn once, so the user can read and
// select; a changed text, or none, is drawn at once.
void EepromTest::dataRedrawsOnlyAChangedText()
{
    CEepromDataDlg dialog;
    auto* edit = ControlById<QPlainTextEdit>(&dialog, kEepromText);
    const std::string text = R"({"SerialNumber":210101})";
    dialog.Update(text);
    // Written straight into the control, behind the dialog's back: if the marker survives an
    // update nothing was redrawn, and if it is gone the text was set again.
    edit->setPlainText("marker");
    dialog.Update(text);
    QCOMPARE(dialog.Text(), QString("marker"));
    // Hiding doesn't forget the last text, so the marker also survives an update made while
    // hidden.
    dialog.hide();
    dialog.Update(text);
    QCOMPARE(dialog.Text(), QString("marker"));
    dialog.Update(R"({"SerialNumber":210102})");
    QCOMPARE(dialog.Text(), QString("{\n  \"SerialNumber\" : 210102\n}"));

    // The switch to no text redraws and sets a new state; the repeated empty update below must
    // then be skipped like any other repeat.
    dialog.Update("");
    edit->setPlainText("marker");
    dialog.Update("");
    QCOMPARE(dialog.Text(), QString("marker"));
}

// A new dialog's last hash is 0, so a first text that also hashes to 0 would look unchanged if the
// hash alone decided, and the box would stay blank.
void EepromTest::dataFirstTextHashingToZeroIsShown()
{
    std::string zero;
    // Tries up to 95 * 95 * 95 = 857375 strings of printable ASCII; the zero.empty() test in each
    // loop ends all three at the first match.
    for (int a = 32; a < 127 && zero.empty(); ++a)
        for (int b = 32; b < 127 && zero.empty(); ++b)
            for (int c = 32; c < 127 && zero.empty(); ++c) {
                const std::string candidate{char(a), char(b), char(c)};
                if (EepromTextHash(candidate) == 0)
                    zero = candidate;
            }
    QVERIFY2(!zero.empty(), "no three-character text hashes to 0 with this table");
    CEepromDataDlg dialog;
    dialog.Update(zero);
    // Checked by itself because the comparison below would also pass if both sides were empty.
    QVERIFY(!dialog.Text().isEmpty());
    QCOMPARE(dialog.Text(), EepromJsonText(zero).replace("\r\n", "\n"));
}

void EepromTest::dataCloseAndEscapeHide()
{
    QWidget owner;
    // A QPointer turns null when its object is deleted, so it shows whether closing destroyed the
    // dialog or just hid it. The owner deletes the dialog at the end of the test.
    QPointer<CEepromDataDlg> dialog = new CEepromDataDlg(&owner);
    dialog->show();
    Click(dialog, kClose);
    QVERIFY(dialog != nullptr);
    QVERIFY(!dialog->isVisible());
    // Showing it again both prepares the Escape check and proves that a closed dialog can be
    // reused.
    dialog->show();
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(dialog != nullptr);
    QVERIFY(!dialog->isVisible());
}

// Creates the application object that widgets need before running the slots. The moc output is
// included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(EepromTest)
#include "tst_eeprom.moc"
