// The Parameters page: what each button reads, checks and sends, what it
// shows and logs; and against the simulated engine, a parameter's round
// trip with its reload and the product detect queue's start and stop.
#include <QDialog>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include "../LogTestSupport.h"
#include "RecordingEngine.h"
#include "UiTestSupport.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "pages/ParamsTab.h"
#include "shell/ControlIds.h"
#include "shell/HexAddressEdit.h"
#include "sim/SimEngine.h"

namespace {

// An unscoped enum, so the values pass as int to ControlById(). Data rows still write int(...),
// because a QTest column takes only values of exactly its declared type.
enum Id {
    kAddress = 1261, kExId = 1264, kExVal = 1265, kExDiv = 1267, kGetParamEx = 1057, kSetParamEx = 1263,
    kReloadParamEx = 1268, kParamId = 1254, kParamVal = 1255, kSetParam = 1253, kPool = 1266, kIndex = 1298,
    kString = 1270, kGetStringEx = 1058, kSetStringEx = 1059, kExternalTrigger = 1260, kPdCount = 1331,
    kPdInterval = 1049, kPdStart = 1332, kPdStop = 1333,
};

// Taken from the page itself, so the tests check which of the two messages appears without
// repeating its wording.
const QString kIncorrect = ParamsTab::kIncorrectValue;
const QString kDivisors = ParamsTab::kDivisorValues;

QLineEdit* Edit(ParamsTab& page, int id) { return ControlById<QLineEdit>(&page, id); }
// The String field is a multi-line edit, not a QLineEdit, so Edit() cannot find it and it has its
// own accessor.
QPlainTextEdit* StringEdit(ParamsTab& page) { return ControlById<QPlainTextEdit>(&page, kString); }
void SetText(ParamsTab& page, int id, const QString& text) { Edit(page, id)->setText(text); }
QString Text(ParamsTab& page, int id) { return Edit(page, id)->text(); }
// Looked up as QAbstractButton, the common base of buttons and check boxes, and pressed with the
// mouse so that the page's own signal path runs.
void Click(ParamsTab& page, int id) { QTest::mouseClick(ControlById<QAbstractButton>(&page, id), Qt::LeftButton); }

// Types into the masked address edit as a user would, from its first position.
void TypeAddress(ParamsTab& page, const QString& typed)
{
    // The input mask supplies the colons, so callers type digits alone: "01020304" fills
    // 01:02:03:04, and a typed blank leaves its position empty. The cursor is set because keys go
    // in where it stands. An empty text just clears the default address.
    auto* edit = ControlById<CHexAddressEdit>(&page, kAddress);
    edit->clear();
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, typed);
}

// Each call takes the lines away, so a later check sees only what was logged since the one before.
// simParamExRoundTripAndReload relies on this to tell its quiet part from its refused call.
QStringList LogTexts()
{
    QStringList lines;
    for (const std::string& text : TakeLogTexts())
        lines << QString::fromStdString(text);
    return lines;
}

// The size is passed along, so a zero byte inside the text would be compared too and not end it.
QByteArray Bytes(const std::string& text) { return QByteArray(text.data(), qsizetype(text.size())); }

}  // namespace

// The tests fall in two groups. Those up to the key tests use the recording engine, which keeps
// each call's arguments and returns whatever result or value the test has set. The last three
// replace it with the simulator, to see that what the page sends has the intended effect and can
// be read back.
class ParamsTabTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void controlsHaveIdsAndNames();
    void addresses_data();
    void addresses();
    void valueWords_data();
    void valueWords();
    void divisors_data();
    void divisors();
    void unreadableFieldStopsTheButton_data();
    void unreadableFieldStopsTheButton();
    void getParamExShows_data();
    void getParamExShows();
    void reloadReadsOnlyTheId();
    void setParamIdIsHex_data();
    void setParamIdIsHex();
    void failedCallsAreLoggedAndFieldsKept_data();
    void failedCallsAreLoggedAndFieldsKept();
    void stringLength_data();
    void stringLength();
    void stringGetThenSetGivesSameBytes_data();
    void stringGetThenSetGivesSameBytes();
    void editedStringTakesFetchedLineEnds_data();
    void editedStringTakesFetchedLineEnds();
    void invalidUtf8IsShownAndSaid();
    void fullStringBufferIsCutAtItsEnd();
    void productDetectWords_data();
    void productDetectWords();
    void enterAndEscapeDoNothing_data();
    void enterAndEscapeDoNothing();
    void simParamExRoundTripAndReload();
    void simStringRoundTrip();
    void simProductDetectStartAndStop();

private:
    // Valid between init() and cleanup(), when the pointer is set.
    ScriptedPrompts& Prompts() { return **prompts_; }
    RecordingEngine& Engine() { return **engine_; }
    QStringList MessagesAsked() const;

    // Declared in the order init() fills them, so that even implicit destruction would run from
    // the engine back to the settings.
    std::unique_ptr<TempSettings> settings_;
    std::unique_ptr<ScopedPrompts> prompts_;
    std::unique_ptr<ScopedRecordingEngine> engine_;
};

void ParamsTabTest::init()
{
    StartLogFacility();
    settings_ = std::make_unique<TempSettings>();
    prompts_ = std::make_unique<ScopedPrompts>();
    engine_ = std::make_unique<ScopedRecordingEngine>();
}

void ParamsTabTest::cleanup()
{
    // Undone from last to first, as each scope was set up on top of those before it. In the
    // simulator tests engine_ is empty by now, which reset() accepts.
    engine_.reset();
    prompts_.reset();
    settings_.reset();
}

// Text and title are joined as "text|title", so one list comparison covers the wording, the title
// and the number of prompts. The method is const and therefore opens prompts_ itself instead of
// calling the non-const Prompts().
QStringList ParamsTabTest::MessagesAsked() const
{
    QStringList texts;
    for (const auto& asked : (**prompts_).asked)
        texts << QString::fromStdString(asked.text) + "|" + QString::fromStdString(asked.extra);
    return texts;
}

void ParamsTabTest::controlsHaveIdsAndNames()
{
    ParamsTab page(TestShell());
    // The name is what a screen reader announces, so each field has to carry the text of the label
    // beside it. The last two entries are labels, and they share their names with the PD fields.
    const std::pair<int, const char*> controls[] = {
        {kAddress, "PCC:HDC:Head:JA (Hex, start from 1)"},
        {kExId, "JixSet/Get ParamEx API Id:"},
        {kExVal, "JixSet/Get ParamEx API Val:"},
        {kExDiv, "Div:"},
        {kGetParamEx, "GetParamEx"},
        {kSetParamEx, "SetParamEx"},
        {kReloadParamEx, "ReloadParamEx"},
        {kParamId, "JixSetParam API Id:"},
        {kParamVal, "JixSetParam API Val:"},
        {kSetParam, "Set Param"},
        {kPool, "StringPool Id"},
        {kIndex, "String Index"},
        {kString, "String"},
        {kGetStringEx, "GetStringEx"},
        {kSetStringEx, "SetStringEx"},
        {kExternalTrigger, "External trigger"},
        {kPdCount, "PD Count"},
        {kPdInterval, "PD Interval"},
        {kPdStart, "Start"},
        {kPdStop, "Stop"},
        {1329, "PD Count"},
        {1330, "PD Interval"},
    };
    QSet<QString> names;
    for (const auto& [id, name] : controls) {
        QWidget* control = ControlById(&page, id);
        QVERIFY2(control != nullptr, qPrintable(QString::number(id)));
        QCOMPARE(control->accessibleName(), QString(name));
        // A label may share its field's name; fields and buttons may not share.
        if (qobject_cast<QLabel*>(control) == nullptr) {
            QVERIFY2(!names.contains(name), name);
            names.insert(name);
        }
    }
    // displayText() includes the mask's colons. This untouched address is the 0x01010101 that
    // valueWords expects to be sent.
    QCOMPARE(Edit(page, kAddress)->displayText(), QString("01:01:01:01"));
    // Ten characters are just enough for the widest values, 4294967295 in decimal and 0xFFFFFFFF
    // in hex.
    QCOMPARE(Edit(page, kParamId)->maxLength(), 10);
    QCOMPARE(Edit(page, kParamVal)->maxLength(), 10);
    QVERIFY(!ControlById<QCheckBox>(&page, kExternalTrigger)->isChecked());
}

// The address as typed into the masked edit, sent with SetParamEx.
void ParamsTabTest::addresses_data()
{
    // The typed pairs become the bytes of the address, the first pair highest. The column is wider
    // than an address, so -1 can mark "no call" without meeting a real value.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qint64>("address");  // -1: no call
    QTest::newRow("complete") << "01020304" << qint64(0x01020304);
    QTest::newRow("upper and lower case") << "0aFf0B0c" << qint64(0x0AFF0B0C);
    // Reading ends at the first blank pair, and the digits after it are ignored: only 01 is left,
    // which gives 1.
    QTest::newRow("blank HDC stops the reading") << "01  0101" << qint64(1);
    // Three pairs give 0x010203. They are not moved up to make room for the missing fourth, so the
    // result is not 0x01020300.
    QTest::newRow("blank JA") << "010203" << qint64(0x010203);
    QTest::newRow("empty: nothing sent, nothing said") << "" << qint64(-1);
}

void ParamsTabTest::addresses()
{
    QFETCH(QString, typed);
    QFETCH(qint64, address);
    ParamsTab page(TestShell());
    TypeAddress(page, typed);
    SetText(page, kExId, "5");
    SetText(page, kExVal, "7");
    // Both buttons are pressed on the same page, to show that setting and getting read the address
    // alike.
    Click(page, kSetParamEx);
    Click(page, kGetParamEx);
    // An empty address stops both buttons silently: no call and no prompt, unlike an unreadable
    // number.
    if (address < 0) {
        QCOMPARE(Engine().EngineCalls(), size_t(0));
        QCOMPARE(MessagesAsked(), QStringList());
        return;
    }
    QCOMPARE(Engine().setParamEx.size(), size_t(1));
    QCOMPARE(qint64(Engine().setParamEx[0].address), address);
    QCOMPARE(Engine().getParamEx.size(), size_t(1));
    QCOMPARE(qint64(Engine().getParamEx[0].address), address);
}

void ParamsTabTest::valueWords_data()
{
    // One 64-bit word carries both fields, the divisor in the upper 32 bits and the value in the
    // lower: divisor 10 is 0xA and 1234 is 0x4D2, together 0x0000000A000004D2.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("val");
    QTest::addColumn<QString>("div");
    QTest::addColumn<quint32>("idSent");
    QTest::addColumn<quint64>("word");
    // The value is cut to 32 bits before it is joined with the divisor. Sign extension of -1 would
    // otherwise fill the upper half, and the divisor would read as 0xFFFFFFFF.
    QTest::newRow("Val -1, no divisor") << "16" << "-1" << "" << 16u << quint64(0x00000000FFFFFFFFull);
    QTest::newRow("Div 10, Val 1234") << "16" << "1234" << "10" << 16u << quint64(0x0000000A000004D2ull);
    QTest::newRow("Id 0x10 is Id 16") << "0x10" << "1" << "1" << 16u << quint64(0x0000000100000001ull);
    // A leading 0 means octal, so 020 is 16 and 010 is 8. Someone who pads numbers with zeros gets
    // other values than expected.
    QTest::newRow("octal Id and Val") << "020" << "010" << "1000" << 16u << quint64(0x000003E800000008ull);
    // Signed and unsigned 32-bit values are both accepted, so 4294967295 and -1 end up as the same
    // lower half.
    QTest::newRow("Val 4294967295") << "1" << "4294967295" << "100" << 1u << quint64(0x00000064FFFFFFFFull);
    QTest::newRow("Val -2147483648") << "1" << "-2147483648" << "0" << 1u << quint64(0x0000000080000000ull);
    // The leading 0 selects octal, 8 is not an octal digit, and reading stops after the 0. The
    // field counts as readable, so 0 is sent and no message appears.
    QTest::newRow("08 reads 0") << "08" << "08" << "" << 0u << quint64(0);
}

void ParamsTabTest::valueWords()
{
    QFETCH(QString, id);
    QFETCH(QString, val);
    QFETCH(QString, div);
    QFETCH(quint32, idSent);
    QFETCH(quint64, word);
    ParamsTab page(TestShell());
    SetText(page, kExId, id);
    SetText(page, kExVal, val);
    SetText(page, kExDiv, div);
    Click(page, kSetParamEx);
    // Checked first, so that a refused field shows its message in the test output and not merely a
    // missing call.
    QCOMPARE(MessagesAsked(), QStringList());
    QCOMPARE(Engine().setParamEx.size(), size_t(1));
    QCOMPARE(Engine().setParamEx[0].address, 0x01010101u);
    QCOMPARE(Engine().setParamEx[0].id, idSent);
    QCOMPARE(quint64(Engine().setParamEx[0].value), word);
}

void ParamsTabTest::divisors_data()
{
    // Refusals come in two kinds. A number that can be read but is not 0, 1, 10, 100 or 1000 gets
    // the message on divisors; a text that is no 32-bit number gets the general one.
    QTest::addColumn<QString>("div");
    QTest::addColumn<qint64>("divisor");  // -1: refused
    QTest::addColumn<QString>("message");
    for (const char* allowed : {"0", "1", "10", "100", "1000"})
        QTest::newRow(allowed) << allowed << QString(allowed).toLongLong() << QString();
    // An empty field stands for 0, while the single blank further down is unreadable.
    QTest::newRow("empty is 0") << "" << qint64(0) << QString();
    QTest::newRow("0x64 is 100") << "0x64" << qint64(100) << QString();
    QTest::newRow("5") << "5" << qint64(-1) << kDivisors;
    QTest::newRow("10000") << "10000" << qint64(-1) << kDivisors;
    QTest::newRow("-1") << "-1" << qint64(-1) << kDivisors;
    QTest::newRow("blank") << " " << qint64(-1) << kIncorrect;
    QTest::newRow("abc") << "abc" << qint64(-1) << kIncorrect;
    // This is 2 to the power of 32, one more than 32 bits can hold. It is refused and not wrapped
    // to 0, which would have been an allowed divisor.
    QTest::newRow("4294967296") << "4294967296" << qint64(-1) << kIncorrect;
}

void ParamsTabTest::divisors()
{
    QFETCH(QString, div);
    QFETCH(qint64, divisor);
    QFETCH(QString, message);
    ParamsTab page(TestShell());
    SetText(page, kExId, "1");
    SetText(page, kExVal, "2");
    SetText(page, kExDiv, div);
    Click(page, kSetParamEx);
    // A refusal leaves the text in the field and moves the focus there, so the user can correct it
    // in place.
    if (divisor < 0) {
        QCOMPARE(Engine().EngineCalls(), size_t(0));
        QCOMPARE(MessagesAsked(), QStringList{message + "|Error"});
        QCOMPARE(page.focusWidget(), Edit(page, kExDiv));
        QCOMPARE(Text(page, kExDiv), div);
        return;
    }
    QCOMPARE(MessagesAsked(), QStringList());
    QCOMPARE(Engine().setParamEx.size(), size_t(1));
    // The upper half of the word is the divisor; the shift drops the value 2 in the lower half.
    QCOMPARE(qint64(Engine().setParamEx[0].value >> 32), divisor);
}

// Each button checks its fields in order; the first that cannot be read is
// named in the message, gets the focus and nothing is sent.
void ParamsTabTest::unreadableFieldStopsTheButton_data()
{
    // Rows that spoil two fields test the order of checking, since the focus has to land on the
    // first of them: with Val and Div both spoiled, SetParamEx stops at Val.
    QTest::addColumn<int>("button");
    QTest::addColumn<QList<int>>("spoiled");
    QTest::addColumn<int>("focus");
    QTest::newRow("SetParamEx Id") << int(kSetParamEx) << QList<int>{kExId, kExVal} << int(kExId);
    QTest::newRow("SetParamEx Val") << int(kSetParamEx) << QList<int>{kExVal, kExDiv} << int(kExVal);
    QTest::newRow("SetParamEx Div") << int(kSetParamEx) << QList<int>{kExDiv} << int(kExDiv);
    QTest::newRow("GetParamEx Id") << int(kGetParamEx) << QList<int>{kExId} << int(kExId);
    QTest::newRow("ReloadParamEx Id") << int(kReloadParamEx) << QList<int>{kExId} << int(kExId);
    QTest::newRow("Set Param Id") << int(kSetParam) << QList<int>{kParamId, kParamVal} << int(kParamId);
    QTest::newRow("Set Param Val") << int(kSetParam) << QList<int>{kParamVal} << int(kParamVal);
    QTest::newRow("GetStringEx pool") << int(kGetStringEx) << QList<int>{kPool, kIndex} << int(kPool);
    QTest::newRow("GetStringEx index") << int(kGetStringEx) << QList<int>{kIndex} << int(kIndex);
    QTest::newRow("SetStringEx pool") << int(kSetStringEx) << QList<int>{kPool} << int(kPool);
    QTest::newRow("SetStringEx index") << int(kSetStringEx) << QList<int>{kIndex} << int(kIndex);
    QTest::newRow("Start count") << int(kPdStart) << QList<int>{kPdCount, kPdInterval} << int(kPdCount);
    QTest::newRow("Start interval") << int(kPdStart) << QList<int>{kPdInterval} << int(kPdInterval);
}

void ParamsTabTest::unreadableFieldStopsTheButton()
{
    QFETCH(int, button);
    QFETCH(QList<int>, spoiled);
    QFETCH(int, focus);
    ParamsTab page(TestShell());
    // All fields get "1", which each of them accepts, even Div, where it is an allowed divisor.
    // The spoiled fields are thus the only reason to stop. "xyz" has no hex digit, so it is
    // unreadable in the hexadecimal Id as well.
    for (int id : {kExId, kExVal, kExDiv, kParamId, kParamVal, kPool, kIndex, kPdCount, kPdInterval})
        SetText(page, id, spoiled.contains(id) ? "xyz" : "1");
    Click(page, button);
    QCOMPARE(Engine().EngineCalls(), size_t(0));
    // One message, even where two fields are spoiled.
    QCOMPARE(MessagesAsked(), QStringList{kIncorrect + "|Error"});
    QCOMPARE(page.focusWidget(), ControlById(&page, focus));
}

void ParamsTabTest::getParamExShows_data()
{
    // The engine's word is split the way SetParamEx joins it: 0x00000001000004D2 is divisor 1 and
    // value 0x4D2, which is 1234. Divisors 0 and 1 both leave Div empty, so the field does not
    // tell them apart.
    QTest::addColumn<quint64>("word");
    QTest::addColumn<QString>("val");
    QTest::addColumn<QString>("div");
    QTest::newRow("divisor 1 empties Div") << quint64(0x00000001000004D2ull) << "1234" << "";
    QTest::newRow("divisor 0 empties Div") << quint64(0x0000000000000007ull) << "7" << "";
    QTest::newRow("divisor 100 shown") << quint64(0x0000006400000010ull) << "16" << "100";
    QTest::newRow("value shown signed") << quint64(0x0000000AFFFFFFFFull) << "-1" << "10";
    // The test for "above 1" is made on the unsigned divisor and the display on the signed one.
    // 0xFFFFFFFF is above 1 and appears as -1; a signed test would have left the field empty.
    QTest::newRow("divisor above 1 as unsigned, shown signed") << quint64(0xFFFFFFFF00000000ull) << "0" << "-1";
}

void ParamsTabTest::getParamExShows()
{
    QFETCH(quint64, word);
    QFETCH(QString, val);
    QFETCH(QString, div);
    ParamsTab page(TestShell());
    TypeAddress(page, "02010304");
    SetText(page, kExId, "0x21");
    // Filled with values that no row expects back, so a field the page failed to overwrite is
    // noticed. The rows with an empty Div depend on 1000 being removed.
    SetText(page, kExVal, "999");
    SetText(page, kExDiv, "1000");
    Engine().paramExValue = word;
    Click(page, kGetParamEx);
    QCOMPARE(Engine().getParamEx.size(), size_t(1));
    QCOMPARE(Engine().getParamEx[0].address, 0x02010304u);
    QCOMPARE(Engine().getParamEx[0].id, 0x21u);
    QCOMPARE(Text(page, kExVal), val);
    QCOMPARE(Text(page, kExDiv), div);
    QCOMPARE(LogTexts(), QStringList());
}

void ParamsTabTest::reloadReadsOnlyTheId()
{
    ParamsTab page(TestShell());
    // Address, Val and Div are all made unusable. Reload must not look at them, or one of them
    // would stop the call or raise a message.
    TypeAddress(page, "");
    SetText(page, kExId, "0x30");
    SetText(page, kExVal, "bad");
    SetText(page, kExDiv, "bad");
    Click(page, kReloadParamEx);
    QCOMPARE(Engine().reloads, std::vector<uint32_t>{0x30});
    QCOMPARE(MessagesAsked(), QStringList());
}

void ParamsTabTest::setParamIdIsHex_data()
{
    // The two fields read numbers differently. Id is hexadecimal with or without 0x, while Val
    // follows the usual prefixes, so the same text "10" sends 0x10, or 16, as the id and 10 as the
    // value.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("val");
    QTest::addColumn<quint32>("idSent");
    QTest::addColumn<quint32>("valSent");
    QTest::newRow("Id 10 means 0x10") << "10" << "10" << 0x10u << 10u;
    QTest::newRow("full id with PCC and head") << "1020126" << "0x20" << 0x1020126u << 0x20u;
    QTest::newRow("Id with 0x") << "0xff" << "-1" << 0xFFu << 0xFFFFFFFFu;
    // In Id, 26 is 0x26, or 38. In Val the leading 0 makes 010 octal, which is 8.
    QTest::newRow("Val octal") << "26" << "010" << 0x26u << 8u;
}

void ParamsTabTest::setParamIdIsHex()
{
    QFETCH(QString, id);
    QFETCH(QString, val);
    QFETCH(quint32, idSent);
    QFETCH(quint32, valSent);
    ParamsTab page(TestShell());
    SetText(page, kParamId, id);
    SetText(page, kParamVal, val);
    Click(page, kSetParam);
    // The size is checked before the first element is used, since indexing an empty vector is
    // undefined.
    QCOMPARE(Engine().setParams.size(), size_t(1));
    QCOMPARE(Engine().setParams[0].first, idSent);
    QCOMPARE(Engine().setParams[0].second, valSent);
}

// A failed call is logged once with its operation's name, and the fields
// keep what they held.
void ParamsTabTest::failedCallsAreLoggedAndFieldsKept_data()
{
    // Start and Stop share one operation name, because both go out as a message and not through a
    // call of their own. The 7 is the RVAL_NOTOPEN that the test sets as the result.
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("line");
    QTest::newRow("SetParamEx") << int(kSetParamEx) << "*** JixSetParamEx() res:7";
    QTest::newRow("GetParamEx") << int(kGetParamEx) << "*** JixGetParamEx() res:7";
    QTest::newRow("ReloadParamEx") << int(kReloadParamEx) << "*** JixReloadParamEx() res:7";
    QTest::newRow("Set Param") << int(kSetParam) << "*** JixSetParam() res:7";
    QTest::newRow("GetStringEx") << int(kGetStringEx) << "*** JixGetStringEx() res:7";
    QTest::newRow("SetStringEx") << int(kSetStringEx) << "*** JixSetStringEx() res:7";
    QTest::newRow("Start") << int(kPdStart) << "*** JixSendMessage() res:7";
    QTest::newRow("Stop") << int(kPdStop) << "*** JixSendMessage() res:7";
}

void ParamsTabTest::failedCallsAreLoggedAndFieldsKept()
{
    QFETCH(int, button);
    QFETCH(QString, line);
    ParamsTab page(TestShell());
    const QList<int> fields = {kExId, kExVal, kExDiv, kParamId, kParamVal, kPool, kIndex, kPdCount, kPdInterval};
    // "1" is valid in every field, so each button gets past its checks and reaches the engine.
    for (int id : fields)
        SetText(page, id, "1");
    StringEdit(page)->setPlainText("kept");
    // From here on the engine calls fail. GetParamEx and GetStringEx must then leave the fields
    // alone and not show an unfilled result.
    Engine().result = RVAL_NOTOPEN;
    Click(page, button);
    // Exactly one call: a failure is not tried again.
    QCOMPARE(Engine().EngineCalls(), size_t(1));
    QCOMPARE(LogTexts(), QStringList{line});
    for (int id : fields)
        QCOMPARE(Text(page, id), QString("1"));
    QCOMPARE(StringEdit(page)->toPlainText(), QString("kept"));
    // Engine failures go to the log. Prompts are kept for input the user can correct.
    QCOMPARE(MessagesAsked(), QStringList());
}

void ParamsTabTest::stringLength_data()
{
    // The limit is 4095 bytes of UTF-8, not characters. The euro sign takes three bytes, so with
    // 4092 letters the text is just short enough and with 4093 it is one byte too long.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sent");
    const QString euro = QString::fromUtf8("\xE2\x82\xAC");  // three bytes
    QTest::newRow("4095 bytes with a multi-byte character") << euro + QString(4092, 'a') << true;
    QTest::newRow("4096 bytes with a multi-byte character") << euro + QString(4093, 'a') << false;
    // Only 2048 characters, but 4096 bytes. A check that counted characters would let this
    // through.
    QTest::newRow("2048 two-byte characters") << QString(QChar(0x00E9)).repeated(2048) << false;
    QTest::newRow("4095 plain bytes") << QString(4095, 'z') << true;
    QTest::newRow("4096 plain bytes") << QString(4096, 'z') << false;
    // An empty string is sent like any other, so a pool entry can be emptied.
    QTest::newRow("empty") << QString() << true;
}

void ParamsTabTest::stringLength()
{
    QFETCH(QString, text);
    QFETCH(bool, sent);
    ParamsTab page(TestShell());
    SetText(page, kPool, "3");
    // Unlike the Id of Set Param, this field needs the prefix for hex: 0x11 is index 17.
    SetText(page, kIndex, "0x11");
    StringEdit(page)->setPlainText(text);
    Click(page, kSetStringEx);
    if (!sent) {
        QCOMPARE(Engine().EngineCalls(), size_t(0));
        QCOMPARE(Prompts().asked.size(), size_t(1));
        QCOMPARE(QString::fromStdString(Prompts().asked[0].extra), QString("Error"));
        QVERIFY(QString::fromStdString(Prompts().asked[0].text).contains("4095"));
        QCOMPARE(page.focusWidget(), StringEdit(page));
        // The refused text stays whole; it is not cut to the limit.
        QCOMPARE(StringEdit(page)->toPlainText(), text);
        return;
    }
    QCOMPARE(MessagesAsked(), QStringList());
    QCOMPARE(Engine().setStrings.size(), size_t(1));
    QCOMPARE(Engine().setStrings[0].pool, 3u);
    QCOMPARE(Engine().setStrings[0].index, 0x11u);
    QCOMPARE(Bytes(Engine().setStrings[0].text), text.toUtf8());
}

void ParamsTabTest::stringGetThenSetGivesSameBytes_data()
{
    // The text edit turns CR LF, a lone CR and the Unicode separators into plain line feeds, and a
    // no-break space into a blank. The bytes therefore cannot be rebuilt from what is shown: the
    // page has to remember what it fetched and send that when the text is unchanged.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("head type") << "head type";
    QTest::newRow("multi-byte") << QByteArray("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA8")
                                << QString::fromUtf8("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA8");
    QTest::newRow("Windows lines") << QByteArray("one\r\ntwo\r\n") << "one\ntwo\n";
    QTest::newRow("Unix lines") << QByteArray("one\ntwo") << "one\ntwo";
    // Three kinds of line end in one string, so remembering a single kind for the whole text would
    // not be enough.
    QTest::newRow("mixed lines") << QByteArray("a\r\nb\nc\rd") << "a\nb\nc\nd";
    // The literal is split because a hex escape takes in every hex digit that follows it, and the
    // b would become part of \xA0. The next row splits its literals for the same reason.
    QTest::newRow("no-break space") << QByteArray("a\xC2\xA0" "b") << "a b";
    QTest::newRow("line and paragraph separators") << QByteArray("a\xE2\x80\xA8" "b\xE2\x80\xA9" "c")
                                                   << "a\nb\nc";
    // The mark has to survive as a character of the shown text, although UTF-8 decoding often
    // drops it at the start.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFtext") << QChar(0xFEFF) + QString("text");
    QTest::newRow("tab") << QByteArray("a\tb") << "a\tb";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("4095 bytes") << QByteArray(4095, 'q') << QString(4095, 'q');
}

void ParamsTabTest::stringGetThenSetGivesSameBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    ParamsTab page(TestShell());
    SetText(page, kPool, "1");
    SetText(page, kIndex, "2");
    // What the recording engine hands out for the next GetStringEx.
    Engine().poolString = bytes.toStdString();
    Click(page, kGetStringEx);
    QCOMPARE(Engine().getStrings.size(), size_t(1));
    QCOMPARE(StringEdit(page)->toPlainText(), shown);
    // Pressed without an edit in between, which is the case where the original bytes are owed.
    Click(page, kSetStringEx);
    QCOMPARE(Engine().setStrings.size(), size_t(1));
    QCOMPARE(Bytes(Engine().setStrings[0].text), bytes);
    QCOMPARE(LogTexts(), QStringList());
}

// A text the user changed after fetching it is set with the fetched text's
// line ends; with nothing fetched, with the engine's Windows line ends.
void ParamsTabTest::editedStringTakesFetchedLineEnds_data()
{
    // The fetched line ends are applied to every line of the new text, so both breaks of x, y, z
    // change together.
    QTest::addColumn<QByteArray>("fetched");  // empty: nothing fetched
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("fetched with CR LF") << QByteArray("a\r\nb") << QByteArray("x\r\ny\r\nz");
    QTest::newRow("fetched with LF") << QByteArray("a\nb") << QByteArray("x\ny\nz");
    // A single line has no line end to copy, so the default CR LF is used, as when nothing was
    // fetched.
    QTest::newRow("fetched one line") << QByteArray("a") << QByteArray("x\r\ny\r\nz");
    QTest::newRow("nothing fetched") << QByteArray() << QByteArray("x\r\ny\r\nz");
}

void ParamsTabTest::editedStringTakesFetchedLineEnds()
{
    QFETCH(QByteArray, fetched);
    QFETCH(QByteArray, sent);
    ParamsTab page(TestShell());
    SetText(page, kPool, "1");
    SetText(page, kIndex, "1");
    if (!fetched.isEmpty()) {
        Engine().poolString = fetched.toStdString();
        Click(page, kGetStringEx);
    }
    // Differs from every fetched text, so the page cannot reuse the bytes it remembers and has to
    // encode the lines anew.
    StringEdit(page)->setPlainText("x\ny\nz");
    Click(page, kSetStringEx);
    QCOMPARE(Engine().setStrings.size(), size_t(1));
    QCOMPARE(Bytes(Engine().setStrings[0].text), sent);
}

void ParamsTabTest::invalidUtf8IsShownAndSaid()
{
    ParamsTab page(TestShell());
    SetText(page, kPool, "4");
    SetText(page, kIndex, "9");
    // 0xE9 opens a three-byte sequence in UTF-8, but a blank follows, so decoding puts the
    // replacement character U+FFFD in its place. The original byte is lost from the display.
    Engine().poolString = "caf\xE9 ok";
    Click(page, kGetStringEx);
    QCOMPARE(StringEdit(page)->toPlainText(), QString("caf") + QChar(0xFFFD) + " ok");
    const QStringList log = LogTexts();
    // Checked before log[0] is read. The page speaks up at the fetch, before the user can
    // overwrite the entry with the altered text.
    QCOMPARE(log.size(), 1);
    QVERIFY(log[0].startsWith("***"));
    QVERIFY(log[0].contains("cannot be set back unchanged"));
    // What is set is what was shown.
    Click(page, kSetStringEx);
    // EF BF BD is U+FFFD in UTF-8: one byte has become three. The remembered bytes are not used
    // here, unlike in the tests with valid text.
    QCOMPARE(Bytes(Engine().setStrings.at(0).text), QByteArray("caf\xEF\xBF\xBD ok"));
}

void ParamsTabTest::fullStringBufferIsCutAtItsEnd()
{
    ParamsTab page(TestShell());
    SetText(page, kPool, "1");
    SetText(page, kIndex, "1");
    // Makes the recording engine fill all the room it is given. The page must still end the text
    // itself, at 4095 characters, which is also the most that SetStringEx accepts.
    Engine().fillWholeBuffer = true;
    Click(page, kGetStringEx);
    QCOMPARE(StringEdit(page)->toPlainText(), QString(4095, 'x'));
}

void ParamsTabTest::productDetectWords_data()
{
    // After the same two leading words comes the command: 3 starts with the internal trigger, 9
    // with the external one, and 4 stops. Only a start adds count and interval, so its message has
    // five words and a stop has three.
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("external");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QList<quint32>>("words");
    QTest::newRow("Start, internal trigger")
        << int(kPdStart) << false << "5" << "200" << QList<quint32>{1000, 0x1000000, 3, 5, 200};
    QTest::newRow("Start, external trigger")
        << int(kPdStart) << true << "0x10" << "010" << QList<quint32>{1000, 0x1000000, 9, 16, 8};
    // The unreadable fields and the ticked box show that Stop depends on none of them: it has to
    // work whatever has been typed.
    QTest::newRow("Stop reads nothing") << int(kPdStop) << true << "bad" << "bad"
                                        << QList<quint32>{1000, 0x1000000, 4};
}

void ParamsTabTest::productDetectWords()
{
    QFETCH(int, button);
    QFETCH(bool, external);
    QFETCH(QString, count);
    QFETCH(QString, interval);
    QFETCH(QList<quint32>, words);
    ParamsTab page(TestShell());
    ControlById<QCheckBox>(&page, kExternalTrigger)->setChecked(external);
    SetText(page, kPdCount, count);
    SetText(page, kPdInterval, interval);
    Click(page, button);
    QCOMPARE(MessagesAsked(), QStringList());
    QCOMPARE(Engine().messages.size(), size_t(1));
    // Converted to the Qt list type of the column, so that the words can be compared and printed.
    QCOMPARE(QList<quint32>(Engine().messages[0].begin(), Engine().messages[0].end()), words);
}

// On a dialog, Enter would press its default button and Escape close it.
void ParamsTabTest::enterAndEscapeDoNothing_data()
{
    // Return and keypad Enter are different key codes in Qt, so each has its own row. The address
    // is tried as well, because it is a widget class of its own and could treat keys differently.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("field");
    QTest::newRow("Escape in Id") << int(Qt::Key_Escape) << int(kExId);
    QTest::newRow("Enter in Val") << int(Qt::Key_Return) << int(kExVal);
    QTest::newRow("keypad Enter in PD Count") << int(Qt::Key_Enter) << int(kPdCount);
    QTest::newRow("Escape in the address") << int(Qt::Key_Escape) << int(kAddress);
}

void ParamsTabTest::enterAndEscapeDoNothing()
{
    QFETCH(int, key);
    QFETCH(int, field);
    // The page is put in a real dialog, since the dialog is what acts on a key that the page lets
    // through.
    QDialog dialog;
    auto* page = new ParamsTab(TestShell(), &dialog);
    (new QVBoxLayout(&dialog))->addWidget(page);
    auto* fallback = new QPushButton("OK", &dialog);
    // Gives a leaked Enter something to press; without a default button the test could pass for
    // the wrong reason.
    fallback->setDefault(true);
    dialog.layout()->addWidget(fallback);
    bool finished = false;
    // Both ways out set the same flag: closing the dialog, and pressing its default button.
    connect(&dialog, &QDialog::finished, [&finished] { finished = true; });
    connect(fallback, &QPushButton::pressed, [&finished] { finished = true; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Valid values, so that a key which did trigger SetParamEx would produce a recorded call and
    // fail the last check.
    SetText(*page, kExId, "1");
    SetText(*page, kExVal, "1");
    QTest::keyClick(ControlById(page, field), Qt::Key(key));
    QVERIFY(!finished);
    QVERIFY(dialog.isVisible());
    QCOMPARE(Engine().EngineCalls(), size_t(0));
}

// ---- against the simulated engine ----

namespace {

// A connected simulated engine whose clock moves only when told.
class ConnectedSim {
public:
    // The clock is shared: the engine reads it and Advance() moves it. clock_ must stay declared
    // before engine_, because members are initialized in declaration order and the engine would
    // otherwise be given an empty pointer.
    ConnectedSim() : clock_(SimClock::Manual()), engine_(std::make_shared<SimEngine>(SimConfig{}, clock_))
    {
        previous_ = JixInstallBackend(engine_);
        // Only noted here, because a QVERIFY in a constructor could not end the test. Each test
        // checks Connected() before it goes on.
        connected_ = JixConnect() == RVAL_OK;
    }
    ~ConnectedSim()
    {
        // Disconnects while the simulator is still installed; after the swap the call would go to
        // the previous backend.
        JixDisconnect();
        JixInstallBackend(previous_);
    }
    bool Connected() const { return connected_; }
    void Advance(double ms) { clock_->Advance(ms); }
    int32_t PdCount() const
    {
        PrinterStatus status{};
        // A failed query gives -1, so it does not pass for a count of 0.
        return JixQueryStatus(0, STATUS_PRINTER, &status, sizeof status) == RVAL_OK ? status.pdCount1 : -1;
    }

private:
    std::shared_ptr<SimClock> clock_;
    std::shared_ptr<SimEngine> engine_;
    std::shared_ptr<JixBackend> previous_;
    bool connected_ = false;
};

}  // namespace

void ParamsTabTest::simParamExRoundTripAndReload()
{
    // The recorder makes way for the simulator, so Engine() must not be used in the rest of this
    // test.
    engine_.reset();
    ConnectedSim sim;
    QVERIFY(sim.Connected());
    ParamsTab page(TestShell());
    TypeAddress(page, "01020304");
    SetText(page, kExId, "0x10");
    SetText(page, kExVal, "1234");
    SetText(page, kExDiv, "10");
    Click(page, kSetParamEx);
    // Emptied so that the values found after GetParamEx can only have come from the engine. The id
    // changes from 0x10 to 16 as well, which is the same parameter written differently.
    SetText(page, kExVal, "");
    SetText(page, kExDiv, "");
    SetText(page, kExId, "16");
    Click(page, kGetParamEx);
    QCOMPARE(Text(page, kExVal), QString("1234"));
    QCOMPARE(Text(page, kExDiv), QString("10"));

    // Another address keeps its own value.
    TypeAddress(page, "01020305");
    Click(page, kGetParamEx);
    // Nothing was set at this address, so the engine returns 0 for value and divisor, and a
    // divisor of 0 leaves Div empty.
    QCOMPARE(Text(page, kExVal), QString("0"));
    QCOMPARE(Text(page, kExDiv), QString());

    TypeAddress(page, "01020304");
    // The reload throws away the value set at this address. The 55 and 100 typed next are stale on
    // purpose: they have to give way to 0 and an empty field.
    Click(page, kReloadParamEx);
    SetText(page, kExVal, "55");
    SetText(page, kExDiv, "100");
    Click(page, kGetParamEx);
    QCOMPARE(Text(page, kExVal), QString("0"));
    QCOMPARE(Text(page, kExDiv), QString());
    // Also empties the log, so the next check sees only the refused call.
    QCOMPARE(LogTexts(), QStringList());

    // A PCC the system does not have is refused by the engine and logged.
    TypeAddress(page, "09010101");
    Click(page, kSetParamEx);
    QCOMPARE(LogTexts(), QStringList{"*** JixSetParamEx() res:4"});
    QCOMPARE(MessagesAsked(), QStringList());
}

void ParamsTabTest::simStringRoundTrip()
{
    engine_.reset();
    ConnectedSim sim;
    QVERIFY(sim.Connected());
    ParamsTab page(TestShell());
    SetText(page, kPool, "2");
    SetText(page, kIndex, "7");
    // With the line break sent as CR LF the text takes 22 + 4000 = 4022 bytes, close to the limit
    // of 4095 but within it. The accent and the curly apostrophe test the UTF-8 path.
    const QString text = QString::fromUtf8("Tête d\xE2\x80\x99impression\n") + QString(4000, 'k');
    StringEdit(page)->setPlainText(text);
    Click(page, kSetStringEx);
    // Cleared so that the text compared below is the one fetched.
    StringEdit(page)->clear();
    Click(page, kGetStringEx);
    QCOMPARE(StringEdit(page)->toPlainText(), text);
    QCOMPARE(LogTexts(), QStringList());
}

void ParamsTabTest::simProductDetectStartAndStop()
{
    engine_.reset();
    ConnectedSim sim;
    QVERIFY(sim.Connected());
    ParamsTab page(TestShell());
    // Counts are compared with this starting value, so the test does not depend on where the
    // simulator begins.
    const int32_t before = sim.PdCount();
    SetText(page, kPdCount, "5");
    SetText(page, kPdInterval, "200");
    Click(page, kPdStart);
    // At an interval of 200 ms, 450 ms cover the detects at 200 and 400 and stop halfway to the
    // third. The first comes after one full interval, not at the start.
    sim.Advance(450);
    QCOMPARE(sim.PdCount(), before + 2);
    Click(page, kPdStop);
    // Long enough for the three detects left of the five, so an unchanged count shows that Stop
    // ended the queue.
    sim.Advance(2000);
    QCOMPARE(sim.PdCount(), before + 2);
    // A new start counts on from there, up to its own count.
    SetText(page, kPdCount, "3");
    SetText(page, kPdInterval, "100");
    Click(page, kPdStart);
    // Time for ten detects at 100 ms, but the count allows three: 2 + 3 = 5.
    sim.Advance(1000);
    QCOMPARE(sim.PdCount(), before + 5);
    QCOMPARE(LogTexts(), QStringList());
}

// Creates the QApplication that widgets need and runs the private slots in declaration order. The
// moc file is included below because the class with Q_OBJECT is defined in this source file, not
// in a header.
QTEST_MAIN(ParamsTabTest)
#include "tst_paramstab.moc"
