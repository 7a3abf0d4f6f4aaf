// The MPC-Z page: the messages its typed lines and message files send, the
// settings it restores and writes, and what it says about bad input.
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "../LogTestSupport.h"
#include "RecordingEngine.h"
#include "UiTestSupport.h"
#include "base/AppSettings.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "pages/MpcTab.h"
#include "shell/ControlIds.h"
#include "sim/SimEngine.h"

namespace {

// Typed line n: edit, "Send ..." button.
constexpr int kBytesIds[] = {1048, 1049, 1050, 1051};
// The ids pair with kBytesIds by position: a test that speaks of line n takes index n - 1 from
// both tables.
constexpr int kSendBytesIds[] = {1291, 1292, 1293, 1294};
// File line n: edit, "Select File", "Send".
constexpr int kFileIds[] = {1066, 1069, 1071, 1073, 1075, 1077};
constexpr int kSelectIds[] = {1057, 1058, 1059, 1060, 1061, 1062};
constexpr int kSendFileIds[] = {1067, 1068, 1070, 1072, 1074, 1076};

constexpr quint32 kPcc1 = 0x01000000;

// The line number starts at 1, as in the accessible names and the stored keys; 0 would index
// before the table.
QLineEdit* BytesEdit(MpcTab& page, int line) { return ControlById<QLineEdit>(&page, kBytesIds[line - 1]); }
QLineEdit* FileEdit(MpcTab& page, int line) { return ControlById<QLineEdit>(&page, kFileIds[line - 1]); }
void Click(MpcTab& page, int id) { QTest::mouseClick(ControlById<QAbstractButton>(&page, id), Qt::LeftButton); }

QString Fixture(const QString& name) { return QString(PROBIX_FIXTURES) + "/mpc/" + name; }

using Message = QList<quint32>;

// Copied into Qt lists of one type, so that QCOMPARE can set the recorded messages against the
// expected lists word by word.
QList<Message> Messages(const RecordingEngine& engine)
{
    QList<Message> messages;
    for (const auto& words : engine.messages)
        messages << Message(words.begin(), words.end());
    return messages;
}

// Reading has to empty the log: failedSendsAreLoggedOncePerPress reads twice and expects just the
// newer line the second time.
QStringList LogTexts()
{
    QStringList lines;
    for (const std::string& text : TakeLogTexts())
        lines << QString::fromStdString(text);
    return lines;
}

// The default "absent" tells an entry that was not written from one stored as an empty text, which
// the empty row of typedLineSends expects.
QString Stored(const QString& name) { return AppSettings::ProfileString(MpcTab::kSection, name, "absent"); }

// "00 01 02 ..." for n bytes.
QString TypedBytes(int n)
{
    QStringList bytes;
    for (int i = 0; i < n; ++i)
        bytes << QString("%1").arg(i % 256, 2, 16, QChar('0'));
    // n bytes take 3n - 1 characters. For 256 bytes that is 767, below the edit's limit of 1023,
    // so the over-long case reaches the page's own byte check uncut.
    return bytes.join(' ');
}

}  // namespace

// Qt Test calls init() and cleanup() around each test function and each of its data rows, so
// settings, prompts and recorded messages start afresh every time. A test writes the settings it
// needs before it builds its page.
class MpcTabTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void controlsHaveIdsAndNames();
    void byteEditsTakeOnlyHexAndBlanks();
    void typedLineSends_data();
    void typedLineSends();
    void everyTypedLineSendsAndStoresItsOwn();
    void overLongTypedLineIsRefused();
    void encoderUpdateSettingSetsMessageId_data();
    void encoderUpdateSettingSetsMessageId();
    void settingsSurviveARestart();
    void selectFileFillsTheLineOnly();
    void fileSends_data();
    void fileSends();
    void missingFileIsNamed_data();
    void missingFileIsNamed();
    void failedSendsAreLoggedOncePerPress();
    void simEngineShowsEachMessage();

private:
    // The first star opens the unique_ptr, the second the scope object it holds. Once a test has
    // reset engine_ the pointer is null and this must not be called.
    RecordingEngine& Engine() { return **engine_; }
    ScriptedPrompts& Prompts() { return **prompts_; }

    std::unique_ptr<TempSettings> settings_;
    std::unique_ptr<ScopedPrompts> prompts_;
    std::unique_ptr<ScopedRecordingEngine> engine_;
};

void MpcTabTest::init()
{
    StartLogFacility();
    settings_ = std::make_unique<TempSettings>();
    prompts_ = std::make_unique<ScopedPrompts>();
    engine_ = std::make_unique<ScopedRecordingEngine>();
}

void MpcTabTest::cleanup()
{
    // The reverse of init(), so each scope ends while those set up before it still stand. The
    // simulator test has already reset engine_; a second reset does nothing.
    engine_.reset();
    prompts_.reset();
    settings_.reset();
}

void MpcTabTest::controlsHaveIdsAndNames()
{
    MpcTab page(TestShell());
    QSet<QString> names;
    // A failed check inside the lambda returns from the lambda, not from the test, so the
    // remaining controls are still looked at. The set of names is shared by both loops, which
    // makes a name used by a typed line and a file line clash as well.
    auto check = [&](int id, const QString& name, const QString& text) {
        QWidget* control = ControlById(&page, id);
        QVERIFY2(control != nullptr, qPrintable(QString::number(id)));
        QCOMPARE(control->accessibleName(), name);
        QVERIFY2(!names.contains(name), qPrintable(name));
        names.insert(name);
        // Edits have no fixed text to compare, so the empty text passed for them is ignored.
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            QCOMPARE(button->text(), text);
    };
    for (int n = 1; n <= MpcTab::kByteLines; ++n) {
        check(kBytesIds[n - 1], QString("Bytes %1").arg(n), {});
        check(kSendBytesIds[n - 1], QString("Bytes %1 Send ...").arg(n), "Send ...");
        QCOMPARE(BytesEdit(page, n)->maxLength(), 1023);
    }
    for (int n = 1; n <= MpcTab::kFileLines; ++n) {
        check(kFileIds[n - 1], QString("File %1").arg(n), {});
        check(kSelectIds[n - 1], QString("File %1 Select File").arg(n), "Select File");
        check(kSendFileIds[n - 1], QString("File %1 Send").arg(n), "Send");
    }
    // With no stored setting the id is 1001, the first word the other tests expect.
    QCOMPARE(page.MessageId(), 1001u);
    // Opening the page stores nothing.
    QCOMPARE(settings_->Text(), QString());
}

void MpcTabTest::byteEditsTakeOnlyHexAndBlanks()
{
    MpcTab page(TestShell());
    QLineEdit* edit = BytesEdit(page, 1);
    edit->clear();
    // Typed key by key, because setText() would bypass an input validator. The g, the semicolon
    // and the z are dropped one at a time while their neighbours stay, which leaves "0a F 9".
    QTest::keyClicks(edit, "0a Fg;z 9");
    QCOMPARE(edit->text(), QString("0a F 9"));
}

void MpcTabTest::typedLineSends_data()
{
    // Expected messages hold the id, the address and then the bytes packed four to a word, the
    // first byte lowest: 01 02 0A becomes 0x000A0201. Unused high bytes of the last word are zero,
    // and the byte count is not sent.
    QTest::addColumn<QString>("text");
    QTest::addColumn<Message>("words");
    QTest::newRow("01 02 0A") << "01 02 0A" << Message{1001, kPcc1, 0x000A0201};
    QTest::newRow("1 2 3") << "1 2 3" << Message{1001, kPcc1, 0x00030201};
    // Digits without blanks are taken in pairs from the left, and a single one left over is a byte
    // of its own: 12 and 3 give 0x12 and 0x03, packed as 0x0312.
    QTest::newRow("123") << "123" << Message{1001, kPcc1, 0x00000312};
    QTest::newRow("0102") << "0102" << Message{1001, kPcc1, 0x00000201};
    QTest::newRow("empty: id and address only") << "" << Message{1001, kPcc1};
    QTest::newRow("four bytes") << "11 22 33 44" << Message{1001, kPcc1, 0x44332211};
    QTest::newRow("five bytes") << "11 22 33 44 55" << Message{1001, kPcc1, 0x44332211, 0x00000055};
    Message full{1001, kPcc1};
    // 64 words have room for 256 bytes, one more than is typed. The inner loop stops at byte 254,
    // so the last word holds 0xFC, 0xFD and 0xFE and is 0x00FEFDFC.
    for (int w = 0; w < 64; ++w) {
        quint32 word = 0;
        for (int b = 0; b < 4 && 4 * w + b < 255; ++b)
            word |= quint32(4 * w + b) << (8 * b);
        full << word;
    }
    QTest::newRow("255 bytes") << TypedBytes(255) << full;
}

void MpcTabTest::typedLineSends()
{
    QFETCH(QString, text);
    QFETCH(Message, words);
    MpcTab page(TestShell());
    BytesEdit(page, 1)->setText(text);
    Click(page, kSendBytesIds[0]);
    QCOMPARE(Messages(Engine()), QList<Message>{words});
    // The text is stored as typed, not in a tidied form: "1 2 3" does not become "01 02 03".
    QCOMPARE(Stored("TestBytes1"), text);
    QCOMPARE(LogTexts(), QStringList());
}

void MpcTabTest::everyTypedLineSendsAndStoresItsOwn()
{
    MpcTab page(TestShell());
    for (int n = 1; n <= MpcTab::kByteLines; ++n)
        BytesEdit(page, n)->setText(QString::number(n));
    // Pressed from last to first, so a button wired to the wrong line, or a page that sends its
    // lines in their own order, shows up in the sequence 4, 3, 2, 1.
    for (int n = MpcTab::kByteLines; n >= 1; --n)
        Click(page, kSendBytesIds[n - 1]);
    // The outer parentheses keep the commas of the list from being read as further macro
    // arguments.
    QCOMPARE(Messages(Engine()), (QList<Message>{{1001, kPcc1, 4}, {1001, kPcc1, 3}, {1001, kPcc1, 2},
                                                 {1001, kPcc1, 1}}));
    for (int n = 1; n <= MpcTab::kByteLines; ++n)
        QCOMPARE(Stored(QString("TestBytes%1").arg(n)), QString::number(n));
}

void MpcTabTest::overLongTypedLineIsRefused()
{
    MpcTab page(TestShell());
    BytesEdit(page, 2)->setText(TypedBytes(256));
    Click(page, kSendBytesIds[1]);
    QCOMPARE(Engine().messages.size(), size_t(0));
    QCOMPARE(Prompts().asked.size(), size_t(1));
    QCOMPARE(Prompts().asked[0].extra, std::string("Error"));
    QVERIFY(Prompts().asked[0].text.find("255") != std::string::npos);
    // focusWidget() also answers for a page that is not shown: it gives the child that last asked
    // for the focus.
    QCOMPARE(page.focusWidget(), BytesEdit(page, 2));
    QCOMPARE(Stored("TestBytes2"), QString("absent"));
}

void MpcTabTest::encoderUpdateSettingSetsMessageId_data()
{
    QTest::addColumn<int>("setting");  // -1: absent
    QTest::addColumn<quint32>("id");
    QTest::newRow("absent") << -1 << 1001u;
    QTest::newRow("0") << 0 << 1001u;
    QTest::newRow("1") << 1 << 1002u;
    // The value works as a switch and is not added to the id: 7 gives 1002, just as 1 does.
    QTest::newRow("any nonzero") << 7 << 1002u;
}

void MpcTabTest::encoderUpdateSettingSetsMessageId()
{
    QFETCH(int, setting);
    QFETCH(quint32, id);
    // Written before the page is built; for -1 nothing is written, which leaves the entry missing.
    if (setting >= 0)
        AppSettings::WriteProfileInt(MpcTab::kSection, "SIGEX_ENCODER_UPDATE", setting);
    MpcTab page(TestShell());
    BytesEdit(page, 1)->setText("01");
    Click(page, kSendBytesIds[0]);
    FileEdit(page, 1)->setText(Fixture("three-lines.txt"));
    Click(page, kSendFileIds[0]);
    // One message from the typed line and three from the file, so both ways of sending are held to
    // the same id.
    QCOMPARE(Engine().messages.size(), size_t(4));
    for (const auto& words : Engine().messages)
        QCOMPARE(words.at(0), id);
}

void MpcTabTest::settingsSurviveARestart()
{
    const QString file = Fixture("three-lines.txt");
    {
        // The inner scope destroys this page before the second one is built, so the stored
        // settings are what can carry the texts over.
        MpcTab page(TestShell());
        BytesEdit(page, 3)->setText("de ad");
        Click(page, kSendBytesIds[2]);
        FileEdit(page, 5)->setText(file);
        Click(page, kSendFileIds[4]);
        // Typed but never sent: not kept.
        BytesEdit(page, 4)->setText("ff");
        FileEdit(page, 6)->setText(file);
    }
    MpcTab page(TestShell());
    QCOMPARE(BytesEdit(page, 3)->text(), QString("de ad"));
    QCOMPARE(FileEdit(page, 5)->text(), file);
    QCOMPARE(BytesEdit(page, 4)->text(), QString());
    QCOMPARE(FileEdit(page, 6)->text(), QString());
}

void MpcTabTest::selectFileFillsTheLineOnly()
{
    MpcTab page(TestShell());
    // The scripted answers are used in order, and the empty second one stands for a cancelled
    // dialog.
    Prompts().files = {"/data/mpc/encoder.txt", ""};
    Click(page, kSelectIds[3]);
    QCOMPARE(FileEdit(page, 4)->text(), QString("/data/mpc/encoder.txt"));
    QCOMPARE(Prompts().asked.at(0).kind, std::string("open"));
    QCOMPARE(Prompts().asked.at(0).extra, std::string(MpcTab::kFileFilter));
    // Cancelled: the line keeps its name.
    Click(page, kSelectIds[3]);
    QCOMPARE(FileEdit(page, 4)->text(), QString("/data/mpc/encoder.txt"));
    // Choosing a file stores nothing; the name is written when Send has opened the file.
    QCOMPARE(Stored("FileName4"), QString("absent"));
    QCOMPARE(Engine().messages.size(), size_t(0));
}

void MpcTabTest::fileSends_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<Message>>("messages");
    QTest::addColumn<QString>("logged");  // empty: nothing logged
    // An empty line in the file still makes a message, of two words. The last line shows the step
    // into a second data word: 10 20 30 40 fill the first, 50 starts the next.
    const QList<Message> threeLines = {{1001, kPcc1, 0x000A0201}, {1001, kPcc1}, {1001, kPcc1, 0x40302010, 0x50}};
    QTest::newRow("three lines, one empty") << "three-lines.txt" << threeLines << QString();
    QTest::newRow("Windows line ends") << "three-lines-crlf.txt" << threeLines << QString();
    QTest::newRow("a line too long: nothing sent")
        << "long-line.txt" << QList<Message>{}
        << QString("*** File '%1' line 2 holds 256 bytes, a message carries at most 255: nothing sent")
               .arg(Fixture("long-line.txt"));
}

void MpcTabTest::fileSends()
{
    QFETCH(QString, file);
    QFETCH(QList<Message>, messages);
    QFETCH(QString, logged);
    MpcTab page(TestShell());
    FileEdit(page, 2)->setText(Fixture(file));
    Click(page, kSendFileIds[1]);
    QCOMPARE(Messages(Engine()), messages);
    QCOMPARE(LogTexts(), logged.isEmpty() ? QStringList() : QStringList{logged});
    QCOMPARE(Prompts().asked.size(), size_t(0));
    // The file opened, so its name is kept.
    QCOMPARE(Stored("FileName2"), Fixture(file));
}

void MpcTabTest::missingFileIsNamed_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("no such file") << Fixture("no-such-file.txt");
    QTest::newRow("empty line") << QString();
    // A folder exists but cannot be read as a file, and it gets the same message as a missing one.
    QTest::newRow("a folder") << QString(PROBIX_FIXTURES);
}

void MpcTabTest::missingFileIsNamed()
{
    QFETCH(QString, name);
    // Stored beforehand to show that a failed open leaves the earlier choice in place.
    AppSettings::WriteProfileString(MpcTab::kSection, "FileName6", "/earlier/choice.txt");
    MpcTab page(TestShell());
    FileEdit(page, 6)->setText(name);
    Click(page, kSendFileIds[5]);
    QCOMPARE(Prompts().asked.size(), size_t(1));
    QCOMPARE(QString::fromStdString(Prompts().asked[0].text), "File '" + name + "' not found !!");
    QCOMPARE(Prompts().asked[0].extra, std::string("Probix"));
    QCOMPARE(Engine().messages.size(), size_t(0));
    QCOMPARE(Stored("FileName6"), QString("/earlier/choice.txt"));
}

// Every line is still offered to the engine; the log gets one line a press.
void MpcTabTest::failedSendsAreLoggedOncePerPress()
{
    MpcTab page(TestShell());
    // The recorder goes on counting messages while it returns this code, which is the 7 in the
    // expected log lines.
    Engine().result = RVAL_NOTOPEN;
    FileEdit(page, 1)->setText(Fixture("three-lines.txt"));
    Click(page, kSendFileIds[0]);
    QCOMPARE(Engine().messages.size(), size_t(3));
    QCOMPARE(LogTexts(), QStringList{"*** JixSendMessage() res:7"});
    Click(page, kSendBytesIds[0]);
    QCOMPARE(Engine().messages.size(), size_t(4));
    QCOMPARE(LogTexts(), QStringList{"*** JixSendMessage() res:7"});
}

void MpcTabTest::simEngineShowsEachMessage()
{
    // The recorder is released before the simulator is installed; from here on Engine() has
    // nothing to return.
    engine_.reset();
    // The initializer installs the simulator and keeps the backend it replaces. The destructor
    // disconnects while the simulator is still installed and then puts the old one back, also when
    // a failed check leaves the test early.
    struct InstalledSim {
        std::shared_ptr<JixBackend> previous =
            JixInstallBackend(std::make_shared<SimEngine>(SimConfig{}, SimClock::Manual()));
        ~InstalledSim()
        {
            JixDisconnect();
            JixInstallBackend(previous);
        }
    } sim;
    QCOMPARE(JixConnect(), RVAL_OK);
    char line[JIX_MESSAGE_SIZE];
    auto drain = [&line] {
        int lines = 0;
        // The log queue is asked only when the engine queue has nothing to give, and the loop ends
        // once both fail in the same pass.
        while (JixGetEngineMessage(line, sizeof line) == RVAL_OK || JixGetLogMessage(line, sizeof line) == RVAL_OK)
            ++lines;
        return lines;
    };
    // Drops what connecting produced, so that the later count covers the page's sends alone.
    drain();
    MpcTab page(TestShell());
    BytesEdit(page, 1)->setText("01 02 03 04 05");
    Click(page, kSendBytesIds[0]);
    FileEdit(page, 1)->setText(Fixture("three-lines.txt"));
    Click(page, kSendFileIds[0]);
    // One line at least for each of the four messages.
    QVERIFY(drain() >= 4);
    QCOMPARE(LogTexts(), QStringList());
}

QTEST_MAIN(MpcTabTest)
#include "tst_mpctab.moc"
