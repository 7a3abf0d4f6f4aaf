// The card storage dialogs against the simulated engine: their controls,
// the values they refuse, the words "Write SD" and "Write CF" send, the card
// write the throughput test queues, the soak button, and the print-and-
// compare test's outcomes with the window free between its steps. Also: the
// Advanced page opens them, and control ids do not reach into them.
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include "../LogTestSupport.h"
#include "JobTestEngine.h"
#include "UiTestSupport.h"
#include "base/AppSettings.h"
#include "engine/Commands.h"
#include "engine/EngineCodes.h"
#include "job/lanes/PrintThreadArray.h"
#include "pages/JobTab.h"
#include "shell/ControlIds.h"
#include "tools/AdvancedTab.h"
#include "tools/CardDlgFields.h"
#include "tools/HdCfDlg.h"
#include "tools/SdDlg.h"

namespace {

// Control ids the tests pass to ControlById. kPcc, kHNum, kXStart and kXLen stand for a field in
// both dialogs, so a lookup needs the right dialog as well as the id. kHdImgCf and kPcceSd are the
// Advanced page's buttons that open the CF and the SD dialog.
enum Id {
    kWritePcc = 1179, kCfBlock = 1180, kWriteCf = 1177, kPcc = 1181, kHNum = 1182, kXStart = 1183, kXLen = 1184,
    kCfAddress = 1185, kCfCopies = 1236, kCfRepeat = 1238, kPrintCf = 1178, kBuffMb = 1213, kCfStep = 1212,
    kTotalMb = 1214, kCfStart = 1215, kXSepWrap = 1216, kFill = 1217, kThruTest = 1211,
    kHdcBlockAddr = 1295, kBlockSize = 1294, kWriteSd = 1268, kSdAddress = 1269, kSdCopies = 1272,
    kSdRepeat = 1271, kPrintSd = 1270, kPrintTest = 1057, kSoak = 1284, kSoakMb = 1285,
    kHdImgCf = 1144, kPcceSd = 1067,
};

// Two levels above the fixtures directory; the print tests take their image, reference and
// simulator configuration from "examples" below it.
const QString kRoot = QStringLiteral(PROBIX_FIXTURES) + "/../..";

// Sends a mouse press and release through Qt's event handling, so a disabled button does not
// react, as for a user. The id must exist in `w`: the lookup result is not checked.
void Click(QWidget& w, int id) { QTest::mouseClick(ControlById<QAbstractButton>(&w, id), Qt::LeftButton); }
void SetText(QWidget& w, int id, const QString& text) { ControlById<QLineEdit>(&w, id)->setText(text); }
// Reads a field's contents or, when the id is not a line edit, a button's caption. The id must
// belong to one of these two kinds.
QString Text(QWidget& w, int id)
{
    if (auto* edit = ControlById<QLineEdit>(&w, id))
        return edit->text();
    return ControlById<QAbstractButton>(&w, id)->text();
}

// Moves the log lines that came since the last call into `seen`, then searches all of `seen` for
// the substring. Because lines are kept, a second check still finds what an earlier check already
// took, and a negated check covers everything logged since init() cleared the list.
bool Logged(std::vector<std::string>& seen, const std::string& text)
{
    for (std::string& line : TakeLogTexts())
        seen.push_back(std::move(line));
    return std::any_of(seen.begin(), seen.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

// The first n words of a command. mid() returns a shorter list when there are fewer than n, so a
// command that is too short fails the comparison instead of being read past its end.
QList<qint64> Head(const QList<qint64>& words, int n) { return words.mid(0, n); }

}  // namespace

class CardDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void controlsHaveIdsNamesAndInitialTexts();
    void advancedPageOwnsTheDialogsAndIdsStayInTheirWindow();
    void refusals_data();
    void refusals();
    void thruTestQueuesTheCardWrite();
    void writeSdSendsTranslateThenStore();
    void writeCfByHeadType_data();
    void writeCfByHeadType();
    void soakButtonStartsAndStops();
    void printTest_data();
    void printTest();
    void printTestRefusesUnusablePaths_data();
    void printTestRefusesUnusablePaths();
    void printTestEndsWhenTheLaneThreadGoes_data();
    void printTestEndsWhenTheLaneThreadGoes();
    void printFieldsFeedTheirArguments_data();
    void printFieldsFeedTheirArguments();
    void cardOperationsWaitForABusyLaneOne();
    void cardPrintsWaitForAJob_data();
    void cardPrintsWaitForAJob();
    void soakTestLeavesAnOpenJobAlone();
    void writeSdRetriesABusyEngineAndReportsFailures_data();
    void writeSdRetriesABusyEngineAndReportsFailures();

private:
    // Replaces the simulated engine; to be called before Connect() and before anything asks for a
    // lane thread.
    void Install(SimConfig config);
    void Connect();

    std::unique_ptr<TempSettings> settings_;
    // Answers the dialogs' prompts: `files` holds the replies to file choosers, pushed before the
    // click that asks, and `asked` records the messages shown.
    std::unique_ptr<ScopedPrompts> prompts_;
    // Records the commands sent, for the whole life of the engine, so the counts read from it add
    // up over a test.
    std::unique_ptr<TracedSimEngine> engine_;
    // Log lines collected so far in the current test; filled by Logged().
    std::vector<std::string> log_;
};

void CardDialogsTest::init()
{
    StartLogFacility();
    // Throws away lines left over from the previous test, which a check for "***" would otherwise
    // find.
    TakeLogTexts();
    log_.clear();
    settings_ = std::make_unique<TempSettings>();
    prompts_ = std::make_unique<ScopedPrompts>();
}

// Takes things down in the reverse order of their making: the engine goes while the prompts and
// the temporary settings still exist.
void CardDialogsTest::cleanup()
{
    engine_.reset();
    prompts_.reset();
    settings_.reset();
}

void CardDialogsTest::Install(SimConfig config)
{
    // The old engine must be gone before the new one is built. Assigning alone would construct the
    // second while the first is still alive.
    engine_.reset();
    // Overrides whatever power-up time the caller's configuration has, so that Connect() is quick.
    config.headPowerUpMs = 10;
    engine_ = std::make_unique<TracedSimEngine>(std::move(config));
}

// Connects the printer to the installed engine and then powers the heads. A failed check here
// leaves only this helper; the failure is recorded and the calling test goes on.
void CardDialogsTest::Connect()
{
    QCOMPARE(Printer::Instance().Connect(), static_cast<JixResult>(RVAL_OK));
    QCOMPARE(JixSetHeadPower(1), static_cast<JixResult>(RVAL_OK));
}

void CardDialogsTest::controlsHaveIdsNamesAndInitialTexts()
{
    HdCfDlg cf;
    SdDlg sd;
    const struct {
        QWidget* dialog;
        int id;
        const char* initial;
    } fields[] = {
        {&cf, kWritePcc, "1"}, {&cf, kCfBlock, "0"}, {&cf, kPcc, "1"}, {&cf, kHNum, "1"}, {&cf, kXStart, "0"},
        {&cf, kXLen, "1000"}, {&cf, kCfAddress, "0"}, {&cf, kCfCopies, "1"}, {&cf, kCfRepeat, "1"},
        {&cf, kBuffMb, "32"}, {&cf, kCfStep, "65536"}, {&cf, kTotalMb, "256"}, {&cf, kCfStart, "0"},
        {&cf, kFill, "255"}, {&cf, kWriteCf, "Write CF"}, {&cf, kPrintCf, "Print CF"}, {&cf, kThruTest, "ThruTest"},
        {&cf, kXSepWrap, "XSep Wrap"},
        {&sd, kHdcBlockAddr, "0"}, {&sd, kBlockSize, "2048"}, {&sd, kPcc, "1"}, {&sd, kHNum, "1"},
        {&sd, kXStart, "0"}, {&sd, kXLen, "1000"}, {&sd, kSdAddress, "0"}, {&sd, kSdCopies, "1"},
        {&sd, kSdRepeat, "1"}, {&sd, kSoakMb, ""}, {&sd, kWriteSd, "Write SD"}, {&sd, kPrintSd, "Print SD"},
        {&sd, kPrintTest, "Print Test"}, {&sd, kSoak, "StartSoakTest"},
    };
    for (const auto& f : fields) {
        QVERIFY2(ControlById(f.dialog, f.id) != nullptr, qPrintable(QString::number(f.id)));
        QCOMPARE(Text(*f.dialog, f.id), QString(f.initial));
    }
    QVERIFY(!ControlById<QCheckBox>(&cf, kXSepWrap)->isChecked());
    QCOMPARE(cf.windowTitle(), QString("HD Compact Flash"));
    QCOMPARE(sd.windowTitle(), QString("UHS SD Card Interface"));
    // Every control has a name of its own; a label with an id reads as its
    // text, which is also the name of the field it labels.
    for (QWidget* dialog : {static_cast<QWidget*>(&cf), static_cast<QWidget*>(&sd)}) {
        QSet<QString> names;
        for (QWidget* widget : dialog->findChildren<QWidget*>()) {
            if (!widget->property(kControlIdProperty).isValid())
                continue;
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), label->text());
                continue;
            }
            const QString name = widget->accessibleName();
            QVERIFY2(!name.isEmpty() && !names.contains(name), qPrintable(widget->objectName()));
            names.insert(name);
        }
    }
}

void CardDialogsTest::advancedPageOwnsTheDialogsAndIdsStayInTheirWindow()
{
    ScopedEngine engine(true);
    AdvancedTab page(TestShell());
    page.UpdateControls(false);
    // The page makes the dialogs on demand: neither exists until its button is clicked.
    QVERIFY(page.CfDialog() == nullptr && page.SdDialog() == nullptr);
    Click(page, kHdImgCf);
    Click(page, kPcceSd);
    HdCfDlg* cf = page.CfDialog();
    SdDlg* sd = page.SdDialog();
    QVERIFY(cf != nullptr && sd != nullptr);
    QVERIFY(cf->isVisible() && sd->isVisible());
    // With the page as parent, Qt deletes the dialog together with the page.
    QCOMPARE(cf->parent(), &page);

    // Both dialogs have a "PCC:" field 1181: the page's own search finds
    // neither, each dialog finds its own.
    QCOMPARE(ControlById(&page, kPcc), nullptr);
    QCOMPARE(ControlById(&page, kThruTest), nullptr);
    QVERIFY(ControlById(cf, kPcc) != nullptr);
    QVERIFY(ControlById(sd, kPcc) != nullptr);
    QVERIFY(ControlById(cf, kPcc) != ControlById(sd, kPcc));
    // The search still finds the page's own controls, so the null results above come from the
    // window boundary and not from a search that finds nothing.
    QVERIFY(ControlById(&page, kHdImgCf) != nullptr);

    // Escape hides; the same dialog comes back with what was typed.
    SetText(*cf, kXLen, "777");
    QTest::keyClick(cf, Qt::Key_Escape);
    QVERIFY(!cf->isVisible());
    Click(page, kHdImgCf);
    QCOMPARE(page.CfDialog(), cf);
    QCOMPARE(Text(*cf, kXLen), QString("777"));
}

// Each row puts one bad value into `field` and presses `button`; the fields not named keep the
// dialog's initial texts, which the block arithmetic of the rows relies on.
void CardDialogsTest::refusals_data()
{
    QTest::addColumn<bool>("sd");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("button");
    QTest::addColumn<QList<int>>("otherFields");  // set first, with otherTexts
    QTest::addColumn<QStringList>("otherTexts");
    QTest::newRow("Total MB 2048") << false << int(kTotalMb) << "2048" << int(kThruTest) << QList<int>{}
                                   << QStringList{};
    QTest::newRow("Buff MB 1024") << false << int(kBuffMb) << "1024" << int(kThruTest) << QList<int>{}
                                  << QStringList{};
    QTest::newRow("negative CfStart") << false << int(kCfStart) << "-1" << int(kThruTest) << QList<int>{}
                                      << QStringList{};
    QTest::newRow("negative CfStep") << false << int(kCfStep) << "-65536" << int(kThruTest) << QList<int>{}
                                     << QStringList{};
    // With the initial 32 MB blocks, 256 MB in total and a step of 65536, there are 8 blocks, the
    // last at 268000000 + 7 * 65536 = 268458752. Addresses have to stay below 1 << 28 = 268435456,
    // where the first-block mark sits. The start alone would pass, so the last address must be
    // checked. In the next row the blocks lie at 268435405 and 268435505, on either side of that
    // limit.
    QTest::newRow("last block past the marks") << false << int(kCfStart) << "268000000" << int(kThruTest)
                                               << QList<int>{} << QStringList{};
    // 3 MB in blocks of 2 MB is two blocks, the second one past the marks:
    // a count rounded down would let it through.
    QTest::newRow("a part block past the marks") << false << int(kCfStart) << "268435405" << int(kThruTest)
                                                 << QList<int>{kBuffMb, kTotalMb, kCfStep}
                                                 << QStringList{"2", "3", "100"};
    QTest::newRow("negative copies for Print CF") << false << int(kCfCopies) << "-2" << int(kPrintCf) << QList<int>{}
                                                  << QStringList{};
    QTest::newRow("negative HNum for Print SD") << true << int(kHNum) << "-1" << int(kPrintSd) << QList<int>{}
                                                << QStringList{};
    // Does not fit in 32 bits, so it must be refused rather than cut down to some other address.
    QTest::newRow("too big a number") << true << int(kSdAddress) << "99999999999" << int(kPrintSd) << QList<int>{}
                                      << QStringList{};
}

void CardDialogsTest::refusals()
{
    QFETCH(bool, sd);
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(int, button);
    QFETCH(QList<int>, otherFields);
    QFETCH(QStringList, otherTexts);
    Install({});
    Connect();
    TPrintThread* lane = TPrintThreadArray::Instance().GetLaneThread(0);
    QVERIFY(lane->QueueStartJob(JT_FIFO, RES_HIGH, 3507));  // the card prints' job
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));
    std::unique_ptr<QDialog> dialog;
    if (sd)
        dialog = std::make_unique<SdDlg>();
    else
        dialog = std::make_unique<HdCfDlg>();
    dialog->show();
    for (int i = 0; i < otherFields.size(); ++i)
        SetText(*dialog, otherFields[i], otherTexts[i]);
    SetText(*dialog, field, text);
    const int sendsBefore = engine_->OpCount("JixSendCommand") + engine_->OpCount("JixSendLaneCommand");
    Click(*dialog, button);
    QCOMPARE((*prompts_)->asked.size(), size_t(1));
    QCOMPARE((*prompts_)->asked[0].text, std::string(kIncorrectValueText));
    QCOMPARE((*prompts_)->asked[0].extra, std::string("Error"));
    QCOMPARE(dialog->focusWidget(), ControlById(dialog.get(), field));
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(10)));
    QCOMPARE(engine_->OpCount("JixSendCommand") + engine_->OpCount("JixSendLaneCommand"), sendsBefore);
}

// 3 MB in 1 MB blocks gives three writes, at 7, 107 and 207. The first address carries the mark 1
// << 28 and the last 1 << 29; the middle one has neither. The second word counts the words after
// it: 262144 data words (1 MB / 4) plus 2 for the PCC and the address. The fill byte 513 & 0xFF =
// 1 is repeated in all four bytes of a data word, hence 0x01010101.
void CardDialogsTest::thruTestQueuesTheCardWrite()
{
    Install({});
    Connect();
    HdCfDlg dialog;
    SetText(dialog, kBuffMb, "1");
    SetText(dialog, kTotalMb, "3");
    SetText(dialog, kCfStep, "100");
    SetText(dialog, kCfStart, "7");
    SetText(dialog, kFill, "513");  // the low 8 bits: 1
    ControlById<QCheckBox>(&dialog, kXSepWrap)->setChecked(true);
    Click(dialog, kThruTest);
    // The click only queues the work; the lane thread sends the commands, so they can be read only
    // once it is idle.
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->WaitUntilIdle(std::chrono::seconds(20)));
    const QList<TracedSimEngine::Call> writes = engine_->Commands("PCMD_CARD_WRITE");
    QCOMPARE(writes.size(), 3);
    QCOMPARE(Head(writes[0].words, 5), (QList<qint64>{PCMD_CARD_WRITE, 262146, 1, 7 | (1 << 28), 0x01010101}));
    QCOMPARE(Head(writes[1].words, 4), (QList<qint64>{PCMD_CARD_WRITE, 262146, 1, 107}));
    QCOMPARE(Head(writes[2].words, 4), (QList<qint64>{PCMD_CARD_WRITE, 262146, 1, 207 | (1 << 29)}));

    // "Buff MB" 0 queues nothing.
    SetText(dialog, kBuffMb, "0");
    Click(dialog, kThruTest);
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->WaitUntilIdle(std::chrono::seconds(20)));
    // The trace still holds the three writes of the first run, so 3 here means the second click
    // added none.
    QCOMPARE(engine_->Commands("PCMD_CARD_WRITE").size(), 3);
}

// "Write SD" sends two commands: a translate with the image packed into words, then a store with
// the block addresses. Both go out during the click itself, which is why the commands are read
// without waiting for the lane thread.
void CardDialogsTest::writeSdSendsTranslateThenStore()
{
    SimConfig config;
    config.bppMask = 0x1E;
    config.currentBpp = 3;
    Install(config);
    Connect();
    SdDlg dialog;
    SetText(dialog, kHdcBlockAddr, "100");
    SetText(dialog, kBlockSize, "2048");
    const QString image = QStringLiteral(PROBIX_FIXTURES) + "/cards-10x2-rgb24.bmp";
    (*prompts_)->files.push_back(image.toStdString());
    Click(dialog, kWriteSd);
    QCOMPARE(SdDlg::LastPath(), image);

    const QList<TracedSimEngine::Call> translate = engine_->Commands("PCMD_CF_TRANSLATEIMAGE");
    QCOMPARE(translate.size(), 1);
    // N = 4: two words per row of ten 4-bit fields.
    QCOMPARE(Head(translate[0].words, 16),
             (QList<qint64>{0x7A5535BF, 18, 1, 0, 10, 0, 10, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
    // 16 words up to the end of the header, then 2 rows of 2 words. The count in the second word,
    // 18, leaves out the command and itself.
    QCOMPARE(translate[0].words.size(), 20);
    const QList<TracedSimEngine::Call> store = engine_->Commands("PCMD_CF_STOREIMAGE");
    QCOMPARE(store.size(), 1);
    // Eight addresses, starting at the "100" typed as block address and rising by the block size
    // of 2048: the last is 100 + 7 * 2048 = 14436.
    QCOMPARE(store[0].words,
             (QList<qint64>{0x7A5535C0, 8, 100, 2148, 4196, 6244, 8292, 10340, 12388, 14436}));
    QVERIFY(!Logged(log_, "***"));

    // Cancel sends nothing and keeps the remembered path.
    (*prompts_)->files.push_back("");
    Click(dialog, kWriteSd);
    QCOMPARE(engine_->Commands("PCMD_CF_TRANSLATEIMAGE").size(), 1);
    QCOMPARE(SdDlg::LastPath(), image);
}

void CardDialogsTest::writeCfByHeadType_data()
{
    QTest::addColumn<int>("headType");
    QTest::addColumn<bool>("supported");
    // The 40 columns of the image become rows of one field per nozzle:
    // nozzles x field width / 32 words each (3 bpp packs 4-bit fields).
    QTest::addColumn<int>("payloadWords");
    // Worked through for the rows: 256 / 32 = 8 words times 40 is 320; 1024 * 4 / 32 = 128 times
    // 40 is 5120; 1280 * 2 / 32 = 80 times 40 is 3200; 1024 * 2 / 32 = 64 times 40 is 2560. The
    // image is only 10 rows high, so the size follows the head's nozzles, not the image height.
    QTest::newRow("HT_SPECTRA 1 bpp, 256 nozzles") << int(HT_SPECTRA) << true << 256 * 1 / 32 * 40;
    QTest::newRow("HT_HSS 3 bpp, 1024 nozzles") << int(HT_HSS) << true << 1024 * 4 / 32 * 40;
    QTest::newRow("HT_RG5 2 bpp, 1280 nozzles") << int(HT_RG5) << true << 1280 * 2 / 32 * 40;
    QTest::newRow("HT_STARFIRE 2 bpp, 1024 nozzles") << int(HT_STARFIRE) << true << 1024 * 2 / 32 * 40;
    QTest::newRow("HT_K1200") << int(HT_K1200) << false << 0;
}

// Writes the same image for each head type and checks the size of the single card write; an
// unsupported head must give a message and no write.
void CardDialogsTest::writeCfByHeadType()
{
    QFETCH(int, headType);
    QFETCH(bool, supported);
    QFETCH(int, payloadWords);
    SimConfig config;
    config.headType = static_cast<uint32_t>(headType);
    config.cards = {SimCardConfig{0, 2001888}, SimCardConfig{0, 2001888}};  // compact flash only
    Install(config);
    Connect();
    HdCfDlg dialog;
    SetText(dialog, kWritePcc, "2");
    SetText(dialog, kCfBlock, "4096");
    (*prompts_)->files.push_back((QStringLiteral(PROBIX_FIXTURES) + "/mono-40x10.bmp").toStdString());
    Click(dialog, kWriteCf);
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->WaitUntilIdle(std::chrono::seconds(20)));
    const QList<TracedSimEngine::Call> writes = engine_->Commands("PCMD_CARD_WRITE");
    // Returns here because there is no write to index below. back() takes the latest message, the
    // one the refusal showed.
    if (!supported) {
        QCOMPARE(writes.size(), 0);
        QCOMPARE((*prompts_)->asked.back().text, std::string(HdCfDlg::kUnsupportedHead));
        QCOMPARE((*prompts_)->asked.back().extra, std::string("Probix"));
        return;
    }
    QCOMPARE(writes.size(), 1);
    // Leaves out the command word and compares the count, PCC and address. The count is the
    // payload plus the PCC and the address, so 5122 for the 1024-nozzle 3 bpp head.
    QCOMPARE(Head(writes[0].words, 4).mid(1), (QList<qint64>{payloadWords + 2, 2, 4096}));
}

void CardDialogsTest::soakButtonStartsAndStops()
{
    SimConfig config;
    config.cards = {SimCardConfig{2048 * 64, 0}, SimCardConfig{2048 * 64, 0}};  // 64 MiB cards
    config.timeScale = 1000;  // the cards stay busy: the test does not end by itself
    Install(config);
    Connect();
    SdDlg dialog;
    SetText(dialog, kSoakMb, "16");
    Click(dialog, kSoak);
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    QVERIFY(thread->SoakActive());
    dialog.PeriodicStep();
    QCOMPARE(Text(dialog, kSoak), QString("StopSoakTest"));
    // The lane is busy with the test, yet its own button stops it.
    QVERIFY(ControlById(&dialog, kSoak)->isEnabled());
    Click(dialog, kSoak);  // asks the test to stop
    QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(20)));
    QVERIFY(!thread->SoakActive());
    dialog.PeriodicStep();
    QCOMPARE(Text(dialog, kSoak), QString("StartSoakTest"));
    QVERIFY(Logged(log_, "Ending SdSoakTest"));
}

// ---- the print-and-compare test -------------------------------------------------

void CardDialogsTest::printTest_data()
{
    // `outcome` picks the branches in printTest() that prepare the fault. `logged` is the line
    // that outcome must leave; the "match" row has none, since it returns after checks of its own.
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("logged");
    QTest::newRow("match") << "match" << "";
    QTest::newRow("one byte differs") << "differs" << "*** Files do not match";
    QTest::newRow("reference missing") << "no reference" << "Failed to open comparison file";
    QTest::newRow("feedback not written") << "no feedback" << "Failed to open new file";
    QTest::newRow("nothing stored") << "nothing stored" << "*** Data not loaded from Sd card as expected!";
    QTest::newRow("stopped") << "stop" << "Print Test stopped";
}

// Runs one pass of the Print Test with made-up times. The set-up order matters: files and settings
// first, then the engine, a started job and the stored image, then the click. After it, the ticks
// lead from WaitLoaded to WaitFeedback and on to the comparison.
void CardDialogsTest::printTest()
{
    QFETCH(QString, outcome);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    const QString reference = dir.filePath("Knowngood.sim");
    const QString feedback = dir.filePath("CorvaneFeedbackSim.sim");
    // Works on a copy, so that changing or removing the reference leaves the example file alone.
    QFile::copy(kRoot + "/examples/Knowngood.sim", reference);
    if (outcome == "differs") {
        QFile file(reference);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray text = file.readAll();
        // Flips one character and keeps the length, so the files differ in content only and not in
        // size.
        text[text.size() - 2] = text[text.size() - 2] == '0' ? '1' : '0';
        // readAll() left the position at the end; without the seek the text would be appended
        // instead of written over.
        file.seek(0);
        file.write(text);
    }
    if (outcome == "no reference")
        QFile::remove(reference);
    AppSettings::WriteProfileString(SdDlg::kSettingsSection, SdDlg::kReferenceSetting, reference);
    AppSettings::WriteProfileString(SdDlg::kSettingsSection, SdDlg::kFeedbackSetting, feedback);

    std::string error;
    std::optional<SimConfig> config =
        LoadSimConfig((kRoot + "/examples/sim-sd-print-test.json").toStdString(), error);
    QVERIFY2(config, error.c_str());
    // For "no feedback" the engine is not told the path the dialog will read, so no file appears
    // there.
    if (outcome != "no feedback")
        config->feedbackFile = feedback.toStdString();
    Install(*config);
    Connect();
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    QVERIFY(thread->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(10)));

    SdDlg dialog;
    // Without "Write SD" the card stays empty, and the print finds no image to load.
    if (outcome != "nothing stored") {
        (*prompts_)->files.push_back((kRoot + "/examples/sd-print-test.bmp").toStdString());
        Click(dialog, kWriteSd);
    }
    QCOMPARE(JixSetSignal(0x00010112, 1), static_cast<JixResult>(RVAL_OK));  // "Start Feedback"

    using Clock = TSdPrintTest::Clock;
    // Taken before the click, so the test's own start is no earlier. A tick at 4999 ms is
    // therefore still inside the first wait, while one at 6 s is past it.
    const Clock::time_point start = Clock::now();
    Click(dialog, kPrintTest);
    // The click returns at once: the test waits between ticks.
    QVERIFY(dialog.PrintTest().Running());
    QCOMPARE(Text(dialog, kPrintTest), QString("Stop Print Test"));
    // The same button stops a running test at once, with no tick needed.
    if (outcome == "stop") {
        Click(dialog, kPrintTest);
        QVERIFY(!dialog.PrintTest().Running());
        QCOMPARE(Text(dialog, kPrintTest), QString("Print Test"));
        QVERIFY(Logged(log_, logged.toStdString()));
        return;
    }
    // The ticks below only pretend that time passes. The printing and the simulator's output are
    // real work, so both must have finished before the clock is moved on.
    QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(10)));
    QVERIFY(engine_->Sim().WaitIdle(std::chrono::seconds(10)));
    dialog.PrintTestTick(start + std::chrono::milliseconds(4999));  // still waiting
    QCOMPARE(dialog.PrintTest().CurrentPhase(), TSdPrintTest::Phase::WaitLoaded);
    dialog.PrintTestTick(start + std::chrono::seconds(6));
    // An empty card ends the test at the 6 s tick, so that row never gets to the feedback wait.
    if (outcome != "nothing stored") {
        QCOMPARE(dialog.PrintTest().CurrentPhase(), TSdPrintTest::Phase::WaitFeedback);
        // Two ticks at the same time: the steps after the wait are spread over ticks, and the
        // second one must not need more time to pass.
        dialog.PrintTestTick(start + std::chrono::seconds(12));
        dialog.PrintTestTick(start + std::chrono::seconds(12));
    }
    if (outcome == "match") {
        QCOMPARE(dialog.PrintTest().PassesDone(), 1);
        QVERIFY(!QFile::exists(feedback));  // the feedback file goes, the reference stays
        QVERIFY(QFile::exists(reference));
        QVERIFY(dialog.PrintTest().Running());  // the next pass is under way
        QVERIFY(Logged(log_, "Print Test pass 1 passed: the feedback matches the reference"));
        QVERIFY(!Logged(log_, "***"));
        // A passing test goes on with pass after pass, so it has to be stopped by hand.
        Click(dialog, kPrintTest);
        QCOMPARE(Text(dialog, kPrintTest), QString("Print Test"));
        return;
    }
    // The other outcomes end the test by themselves: the caption is back, and both the cause and
    // the failed pass are in the log.
    QVERIFY(!dialog.PrintTest().Running());
    QCOMPARE(Text(dialog, kPrintTest), QString("Print Test"));
    QVERIFY2(Logged(log_, logged.toStdString()), qPrintable(logged));
    QVERIFY(Logged(log_, "*** Print Test pass 1 failed"));
    if (outcome == "differs")
        QVERIFY(QFile::exists(feedback));  // kept for a look
}

void CardDialogsTest::printTestRefusesUnusablePaths_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("feedback");
    QTest::newRow("no reference") << "" << "/tmp/f.sim";
    QTest::newRow("no feedback") << "/tmp/r.sim" << "";
    // The two texts differ but name the same file, so the paths must be compared after cleaning.
    // One file in both roles would match itself, and the reference would be deleted as feedback
    // after a passed test.
    QTest::newRow("the same file") << "/tmp/x/../same.sim" << "/tmp/same.sim";
}

void CardDialogsTest::printTestRefusesUnusablePaths()
{
    QFETCH(QString, reference);
    QFETCH(QString, feedback);
    AppSettings::WriteProfileString(SdDlg::kSettingsSection, SdDlg::kReferenceSetting, reference);
    AppSettings::WriteProfileString(SdDlg::kSettingsSection, SdDlg::kFeedbackSetting, feedback);
    Install({});
    Connect();
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    QVERIFY(thread->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(10)));
    SdDlg dialog;
    Click(dialog, kPrintTest);
    QVERIFY(!dialog.PrintTest().Running());
    QCOMPARE((*prompts_)->asked.size(), size_t(1));
    QCOMPARE(engine_->Commands("PCMD_CARD_PRINT").size(), 0);
}

// Abort (every lane's thread deleted) and Halt Lane (lane 1's) end a
// running Print Test at its next tick, in any phase, with a line; nothing
// reaches the deleted thread.
void CardDialogsTest::printTestEndsWhenTheLaneThreadGoes_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("afterTheLoad");  // in the feedback wait rather than the print's
    QTest::newRow("Job page Abort while printing") << "abort" << false;
    QTest::newRow("Job page Abort in the feedback wait") << "abort" << true;
    QTest::newRow("Halt Lane while printing") << "halt" << false;
    QTest::newRow("lane 2 halted: the test goes on") << "halt lane 2" << false;
}

void CardDialogsTest::printTestEndsWhenTheLaneThreadGoes()
{
    QFETCH(QString, how);
    QFETCH(bool, afterTheLoad);
    QTemporaryDir dir;
    QFile::copy(kRoot + "/examples/Knowngood.sim", dir.filePath("Knowngood.sim"));
    AppSettings::WriteProfileString(SdDlg::kSettingsSection, SdDlg::kReferenceSetting, dir.filePath("Knowngood.sim"));
    AppSettings::WriteProfileString(SdDlg::kSettingsSection, SdDlg::kFeedbackSetting, dir.filePath("feedback.sim"));
    std::string error;
    std::optional<SimConfig> config =
        LoadSimConfig((kRoot + "/examples/sim-sd-print-test.json").toStdString(), error);
    QVERIFY2(config, error.c_str());
    config->feedbackFile = dir.filePath("feedback.sim").toStdString();
    Install(*config);
    Connect();
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->WaitUntilIdle(std::chrono::seconds(10)));
    SdDlg dialog;
    (*prompts_)->files.push_back((kRoot + "/examples/sd-print-test.bmp").toStdString());
    Click(dialog, kWriteSd);

    using Clock = TSdPrintTest::Clock;
    const Clock::time_point start = Clock::now();
    Click(dialog, kPrintTest);
    QVERIFY(dialog.PrintTest().Running());
    if (afterTheLoad) {
        QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->WaitUntilIdle(std::chrono::seconds(10)));
        QVERIFY(engine_->Sim().WaitIdle(std::chrono::seconds(10)));
        dialog.PrintTestTick(start + std::chrono::seconds(6));
        QCOMPARE(dialog.PrintTest().CurrentPhase(), TSdPrintTest::Phase::WaitFeedback);
    }

    std::unique_ptr<JobTab> page;
    if (how == "abort") {
        page = std::make_unique<JobTab>(TestShell(), 0);
        page->UpdateControls(false);
        auto* abort = page->findChild<QPushButton*>("abort");
        QVERIFY(abort != nullptr);
        QVERIFY(abort->isEnabled());
        abort->click();
    } else {
        TPrintThreadArray::Instance().DeleteLaneThread(how == "halt" ? 0 : 1);  // the Job page's Halt Lane
        JixHaltPrintLane(how == "halt" ? 1 : 2);
    }
    // A new lane-1 thread (the next page action makes one) is not the test's.
    // The tick comes before the current wait is over: the thread's end
    // alone ends the test.
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0) != nullptr);
    dialog.PrintTestTick(start + std::chrono::seconds(afterTheLoad ? 7 : 1));
    if (how == "halt lane 2") {
        QVERIFY(dialog.PrintTest().Running());
        QVERIFY(!Logged(log_, "Print Test stopped"));
        Click(dialog, kPrintTest);
        return;
    }
    QVERIFY(!dialog.PrintTest().Running());
    QCOMPARE(Text(dialog, kPrintTest), QString("Print Test"));
    QVERIFY(Logged(log_, "Print Test stopped after 0 passes: the lane-1 print thread was aborted or halted"));
    // Later ticks do nothing; a new test runs on the new thread, in a job
    // of its own (the abort or the halt ended the last one).
    dialog.PrintTestTick(start + std::chrono::seconds(30));
    TPrintThread* next = TPrintThreadArray::Instance().GetLaneThread(0);
    QVERIFY(next->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    QVERIFY(next->WaitUntilIdle(std::chrono::seconds(10)));
    dialog.UpdateControls();
    Click(dialog, kPrintTest);
    QVERIFY(dialog.PrintTest().Running());
    Click(dialog, kPrintTest);
}

// Which field feeds which argument of the card print, with values that are
// all different: an x length of 0, a block address above 0x0FFFFFFF and a
// field whose digits come after text (read as 0) go to the engine as they
// are.
void CardDialogsTest::printFieldsFeedTheirArguments_data()
{
    QTest::addColumn<bool>("sd");
    QTest::addColumn<QStringList>("texts");  // PCC, HNum, XStart, XLen, address, copies, repeat
    QTest::addColumn<QList<qint64>>("printWords");
    QTest::addColumn<int>("documents");
    QTest::addColumn<int>("repeat");
    // The count 5 is followed by PCC, HNum, XStart, XLen and the address; 268435463 is 0x10000007.
    // Copies and repeat are not in this command: 4 copies become 4 print commands, and a repeat of
    // 6 becomes a PCMD_REPEAT_START for each. In the later rows "x5" and "abc9" read as 0, so
    // XStart is 0 and no repeat is sent.
    const QList<qint64> words{PCMD_CARD_PRINT, 5, 2, 3, 5, 11, 0x10000007};
    QTest::newRow("Print CF") << false << QStringList{"2", "3", "5", "11", "268435463", "4", "6"} << words << 4 << 6;
    QTest::newRow("Print SD") << true << QStringList{"2", "3", "5", "11", "268435463", "4", "6"} << words << 4 << 6;
    QTest::newRow("Print CF XLen 0, text before digits")
        << false << QStringList{"2", "3", "x5", "0", "7", "1", "abc9"}
        << QList<qint64>{PCMD_CARD_PRINT, 5, 2, 3, 0, 0, 7} << 1 << 0;
    QTest::newRow("Print SD XLen 0, text before digits")
        << true << QStringList{"2", "3", "x5", "0", "7", "1", "abc9"}
        << QList<qint64>{PCMD_CARD_PRINT, 5, 2, 3, 0, 0, 7} << 1 << 0;
}

void CardDialogsTest::printFieldsFeedTheirArguments()
{
    QFETCH(bool, sd);
    QFETCH(QStringList, texts);
    QFETCH(QList<qint64>, printWords);
    QFETCH(int, documents);
    QFETCH(int, repeat);
    Install({});
    Connect();
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    QVERIFY(thread->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(10)));
    std::unique_ptr<QDialog> dialog;
    if (sd)
        dialog = std::make_unique<SdDlg>();
    else
        dialog = std::make_unique<HdCfDlg>();
    // In the order of the `texts` column. The first four ids are the same in both dialogs;
    // address, copies and repeat have ids of their own in each.
    const int ids[] = {kPcc, kHNum, kXStart, kXLen, sd ? kSdAddress : kCfAddress, sd ? kSdCopies : kCfCopies,
                       sd ? kSdRepeat : kCfRepeat};
    for (int i = 0; i < 7; ++i)
        SetText(*dialog, ids[i], texts[i]);
    Click(*dialog, sd ? kPrintSd : kPrintCf);
    QVERIFY((*prompts_)->asked.empty());
    QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(10)));
    const QList<TracedSimEngine::Call> prints = engine_->Commands("PCMD_CARD_PRINT");
    QCOMPARE(prints.size(), documents);
    QCOMPARE(prints[0].words, printWords);
    const QList<TracedSimEngine::Call> repeats = engine_->Commands("PCMD_REPEAT_START");
    // A repeat of 0 or 1 sends no repeat command, so the list is empty then and must not be
    // indexed.
    QCOMPARE(repeats.size(), repeat > 1 ? documents : 0);
    if (repeat > 1)
        QCOMPARE(repeats[0].words, (QList<qint64>{PCMD_REPEAT_START, 1, repeat}));
}

// While lane 1 works on a request (here a script's wait), the card actions
// queue nothing; "Write SD" is the dialog's own and goes regardless.
void CardDialogsTest::cardOperationsWaitForABusyLaneOne()
{
    Install({});
    Connect();
    QTemporaryDir dir;
    QFile script(dir.filePath("wait.txt"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("WAIT,10000\n");
    script.close();
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    QVERIFY(thread->QueueScript(script.fileName().toStdString(), 1));
    QVERIFY(thread->IsBusy());

    HdCfDlg cf;
    SdDlg sd;
    // The lane-1 operations are disabled and say why; "Write SD" does not
    // use the lane.
    const QString busy("Lane 1 is busy: wait until its work ends, or press Abort on the Job page.");
    for (auto [dialog, id] : {std::pair<QWidget*, int>{&cf, kWriteCf}, {&cf, kPrintCf}, {&cf, kThruTest},
                              {&sd, kPrintSd}, {&sd, kSoak}, {&sd, kPrintTest}}) {
        QVERIFY(!ControlById(dialog, id)->isEnabled());
        QCOMPARE(ControlById(dialog, id)->toolTip(), busy);
    }
    QVERIFY(ControlById(&sd, kWriteSd)->isEnabled());
    (*prompts_)->files.push_back((QStringLiteral(PROBIX_FIXTURES) + "/mono-40x10.bmp").toStdString());
    // The actions themselves still queue nothing on a busy lane.
    cf.OnWriteCf();
    cf.OnPrintCf();
    cf.OnThruTest();
    sd.OnPrintSd();
    QVERIFY(thread->IsBusy());
    thread->RequestAbort();
    QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(10)));
    QCOMPARE(engine_->Commands("PCMD_CARD_PRINT").size(), 0);
    QCOMPARE(engine_->Commands("PCMD_CARD_WRITE").size(), 0);
    for (const auto& asked : (*prompts_)->asked)
        QVERIFY(asked.text != kIncorrectValueText);  // nothing refused: only not queued

    // Idle again, the buttons work and have their own tooltips back; not
    // connected, every button says so.
    cf.UpdateControls();
    sd.UpdateControls();
    QVERIFY(ControlById(&cf, kThruTest)->isEnabled());
    QCOMPARE(ControlById(&cf, kThruTest)->toolTip(), QString());
    Printer::Instance().Disconnect();
    cf.UpdateControls();
    sd.UpdateControls();
    for (auto [dialog, id] : {std::pair<QWidget*, int>{&cf, kWriteCf}, {&cf, kThruTest}, {&sd, kWriteSd},
                              {&sd, kPrintTest}}) {
        QVERIFY(!ControlById(dialog, id)->isEnabled());
        QCOMPARE(ControlById(dialog, id)->toolTip(), QString("Not connected: press Connect on the Job page."));
    }
}

// A card print is a document: without a job on lane 1 (none started yet,
// ended, or gone with an abort) the print buttons are disabled and say so,
// and "Print Test" does not start a test that could only fail.
void CardDialogsTest::cardPrintsWaitForAJob_data()
{
    QTest::addColumn<QString>("lane");
    QTest::newRow("no job yet") << "none";
    QTest::newRow("job ended") << "ended";
    QTest::newRow("after an abort") << "aborted";
}

void CardDialogsTest::cardPrintsWaitForAJob()
{
    QFETCH(QString, lane);
    Install({});
    Connect();
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    if (lane != "none") {
        QVERIFY(thread->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
        QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(10)));
        QVERIFY(thread->JobOpen());
    }
    if (lane == "ended") {
        QVERIFY(thread->QueueEndJob());
        QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(10)));
    } else if (lane == "aborted") {
        TPrintThreadArray::Destroy();  // the Job page's Abort
        JixAbort();
    }
    HdCfDlg cf;
    SdDlg sd;
    const QString noJob("Lane 1 has no job: a card print is a document, press Start Job on the Job page first.");
    for (auto [dialog, id] : {std::pair<QWidget*, int>{&cf, kPrintCf}, {&sd, kPrintSd}, {&sd, kPrintTest}}) {
        QVERIFY(!ControlById(dialog, id)->isEnabled());
        QCOMPARE(ControlById(dialog, id)->toolTip(), noJob);
    }
    // The rest needs no job.
    for (auto [dialog, id] : {std::pair<QWidget*, int>{&cf, kWriteCf}, {&cf, kThruTest}, {&sd, kWriteSd}, {&sd, kSoak}})
        QVERIFY(ControlById(dialog, id)->isEnabled());
    sd.OnPrintTest();
    QVERIFY(!sd.PrintTest().Running());
    QVERIFY(Logged(log_, "*** Print Test not started: " + noJob.toStdString()));
    QVERIFY((*prompts_)->asked.empty());
    QCOMPARE(engine_->Commands("PCMD_CARD_PRINT").size(), 0);
}

// The soak test starts and ends a job of its own: beside a job that is
// open on lane 1 it does not start, and that job goes on.
void CardDialogsTest::soakTestLeavesAnOpenJobAlone()
{
    SimConfig config;
    config.cards = {SimCardConfig{2048 * 64, 0}};
    Install(config);
    Connect();
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    QVERIFY(thread->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(10)));
    SdDlg dialog;
    SetText(dialog, kSoakMb, "16");
    QVERIFY(!ControlById(&dialog, kSoak)->isEnabled());
    QCOMPARE(ControlById(&dialog, kSoak)->toolTip(),
             QString("Lane 1 has a job: the soak test starts and ends a job of its own, press End Job on the Job "
                     "page first."));
    QVERIFY(ControlById(&dialog, kPrintSd)->isEnabled() && ControlById(&dialog, kPrintTest)->isEnabled());
    dialog.OnSoakTest();  // however it is asked
    QVERIFY(!thread->SoakActive());
    QVERIFY(Logged(log_, "*** SdSoakTest, lane 1 has a job: end it (End Job) before the soak test starts one"));
    QCOMPARE(engine_->Commands("PCMD_STARTJOB").size(), 1);
    QCOMPARE(engine_->Commands("PCMD_ENDJOB").size(), 0);
    QVERIFY(thread->JobOpen());

    // Once the job has ended, the test starts.
    QVERIFY(thread->QueueEndJob());
    QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(10)));
    dialog.UpdateControls();
    QVERIFY(ControlById(&dialog, kSoak)->isEnabled());
    Click(dialog, kSoak);
    QVERIFY(thread->SoakActive());
    thread->StopSoakTest();
    QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(20)));
}

void CardDialogsTest::writeSdRetriesABusyEngineAndReportsFailures_data()
{
    QTest::addColumn<int>("command");  // the command the engine answers with `result`
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("calls");    // on its first `calls` sends
    QTest::addColumn<int>("translates");
    QTest::addColumn<QString>("logged");  // empty: no "***" line
    // The engine answers the first two translates with busy and takes the third, hence 3
    // translates. RVAL_BUSY is retried and leaves no "***" line, while RVAL_BADPARAM in the last
    // two rows is reported after a single send.
    QTest::newRow("busy twice, then taken") << int(PCMD_CF_TRANSLATEIMAGE) << int(RVAL_BUSY) << 2 << 3 << "";
    QTest::newRow("store busy, then taken") << int(PCMD_CF_STOREIMAGE) << int(RVAL_BUSY) << 1 << 1 << "";
    QTest::newRow("translate refused") << int(PCMD_CF_TRANSLATEIMAGE) << int(RVAL_BADPARAM) << 1 << 1
                                       << "*** PCMD_CF_TRANSLATEIMAGE failed error RVAL_BADPARAM [0x";
    QTest::newRow("store refused") << int(PCMD_CF_STOREIMAGE) << int(RVAL_BADPARAM) << 1 << 1
                                   << "*** PCMD_CF_STOREIMAGE failed error RVAL_BADPARAM [0x";
}

// Injects a fault into one of the two commands "Write SD" sends and counts how often each was
// sent.
void CardDialogsTest::writeSdRetriesABusyEngineAndReportsFailures()
{
    QFETCH(int, command);
    QFETCH(int, result);
    QFETCH(int, calls);
    QFETCH(int, translates);
    QFETCH(QString, logged);
    SimConfig config;
    config.bppMask = 0x1E;
    config.currentBpp = 3;
    SimFaultRule rule;
    rule.op = SimOp::SendCommand;
    rule.command = static_cast<uint32_t>(command);
    rule.result = static_cast<uint32_t>(result);
    // The rule covers sends 1 to `calls` of that command, both included; send `calls` + 1 gets the
    // normal answer.
    rule.firstCall = 1;
    rule.lastCall = static_cast<uint64_t>(calls);
    config.faults.push_back(rule);
    Install(config);
    Connect();
    SdDlg dialog;
    (*prompts_)->files.push_back((QStringLiteral(PROBIX_FIXTURES) + "/cards-10x2-rgb24.bmp").toStdString());
    Click(dialog, kWriteSd);
    // Repeats belong to the command that was busy: a busy store is sent again by itself, and the
    // translate count stays 1.
    QCOMPARE(engine_->Commands("PCMD_CF_TRANSLATEIMAGE").size(), translates);
    // The store goes after a refused translate too; a busy one is offered again.
    const int stores = command == PCMD_CF_STOREIMAGE && result == RVAL_BUSY ? calls + 1 : 1;
    // 2 for the row with the busy store (one busy answer, then taken) and 1 for the others.
    QCOMPARE(engine_->Commands("PCMD_CF_STOREIMAGE").size(), stores);
    if (logged.isEmpty())
        QVERIFY(!Logged(log_, "***"));
    else
        QVERIFY2(Logged(log_, logged.toStdString()), qPrintable(logged));
}

// Provides main() with a QApplication, which the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(CardDialogsTest)
#include "tst_carddialogs.moc"
