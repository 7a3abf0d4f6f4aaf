// The card storage dialogs against the simulated engine: their controls,
// the values they refuse, the words "Write SD" and "Write CF" send, the card
// write the throughput test queues, the soak button, and the print-and-
// compare test's outcomes with the window free between its steps. Also: the
// Advanced page opens them, and control ids do not reach into them.
#include <QCheckBox>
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
#include "engine/EngineCodes.h"
#include "job/lanes/PrintThreadArray.h"
#include "shell/ControlIds.h"
#include "tools/AdvancedTab.h"
#include "tools/CardDlgFields.h"
#include "tools/HdCfDlg.h"
#include "tools/SdDlg.h"

namespace {

enum Id {
    kWritePcc = 1179, kCfBlock = 1180, kWriteCf = 1177, kPcc = 1181, kHNum = 1182, kXStart = 1183, kXLen = 1184,
    kCfAddress = 1185, kCfCopies = 1236, kCfRepeat = 1238, kPrintCf = 1178, kBuffMb = 1213, kCfStep = 1212,
    kTotalMb = 1214, kCfStart = 1215, kXSepWrap = 1216, kFill = 1217, kThruTest = 1211,
    kHdcBlockAddr = 1295, kBlockSize = 1294, kWriteSd = 1268, kSdAddress = 1269, kSdCopies = 1272,
    kSdRepeat = 1271, kPrintSd = 1270, kPrintTest = 1057, kSoak = 1284, kSoakMb = 1285,
    kHdImgCf = 1144, kPcceSd = 1067,
};

const QString kRoot = QStringLiteral(PROBIX_FIXTURES) + "/../..";

void Click(QWidget& w, int id) { QTest::mouseClick(ControlById<QAbstractButton>(&w, id), Qt::LeftButton); }
void SetText(QWidget& w, int id, const QString& text) { ControlById<QLineEdit>(&w, id)->setText(text); }
QString Text(QWidget& w, int id)
{
    if (auto* edit = ControlById<QLineEdit>(&w, id))
        return edit->text();
    return ControlById<QAbstractButton>(&w, id)->text();
}

bool Logged(std::vector<std::string>& seen, const std::string& text)
{
    for (std::string& line : TakeLogTexts())
        seen.push_back(std::move(line));
    return std::any_of(seen.begin(), seen.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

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

private:
    void Install(SimConfig config);
    void Connect();

    std::unique_ptr<TempSettings> settings_;
    std::unique_ptr<ScopedPrompts> prompts_;
    std::unique_ptr<TracedSimEngine> engine_;
    std::vector<std::string> log_;
};

void CardDialogsTest::init()
{
    StartLogFacility();
    TakeLogTexts();
    log_.clear();
    settings_ = std::make_unique<TempSettings>();
    prompts_ = std::make_unique<ScopedPrompts>();
}

void CardDialogsTest::cleanup()
{
    engine_.reset();
    prompts_.reset();
    settings_.reset();
}

void CardDialogsTest::Install(SimConfig config)
{
    engine_.reset();
    config.headPowerUpMs = 10;
    engine_ = std::make_unique<TracedSimEngine>(std::move(config));
}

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
    for (QWidget* dialog : {static_cast<QWidget*>(&cf), static_cast<QWidget*>(&sd)}) {
        QSet<QString> names;
        for (const QWidget* widget : dialog->findChildren<QWidget*>()) {
            if (!widget->property(kControlIdProperty).isValid())
                continue;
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
    QVERIFY(page.CfDialog() == nullptr && page.SdDialog() == nullptr);
    Click(page, kHdImgCf);
    Click(page, kPcceSd);
    HdCfDlg* cf = page.CfDialog();
    SdDlg* sd = page.SdDialog();
    QVERIFY(cf != nullptr && sd != nullptr);
    QVERIFY(cf->isVisible() && sd->isVisible());
    QCOMPARE(cf->parent(), &page);

    // Both dialogs have a "PCC:" field 1181: the page's own search finds
    // neither, each dialog finds its own.
    QCOMPARE(ControlById(&page, kPcc), nullptr);
    QCOMPARE(ControlById(&page, kThruTest), nullptr);
    QVERIFY(ControlById(cf, kPcc) != nullptr);
    QVERIFY(ControlById(sd, kPcc) != nullptr);
    QVERIFY(ControlById(cf, kPcc) != ControlById(sd, kPcc));
    QVERIFY(ControlById(&page, kHdImgCf) != nullptr);

    // Escape hides; the same dialog comes back with what was typed.
    SetText(*cf, kXLen, "777");
    QTest::keyClick(cf, Qt::Key_Escape);
    QVERIFY(!cf->isVisible());
    Click(page, kHdImgCf);
    QCOMPARE(page.CfDialog(), cf);
    QCOMPARE(Text(*cf, kXLen), QString("777"));
}

void CardDialogsTest::refusals_data()
{
    QTest::addColumn<bool>("sd");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("button");
    QTest::newRow("Total MB 2048") << false << int(kTotalMb) << "2048" << int(kThruTest);
    QTest::newRow("Buff MB 1024") << false << int(kBuffMb) << "1024" << int(kThruTest);
    QTest::newRow("negative CfStart") << false << int(kCfStart) << "-1" << int(kThruTest);
    QTest::newRow("negative CfStep") << false << int(kCfStep) << "-65536" << int(kThruTest);
    QTest::newRow("last block past the marks") << false << int(kCfStart) << "268000000" << int(kThruTest);
    QTest::newRow("XLen 0 for Print CF") << false << int(kXLen) << "0" << int(kPrintCf);
    QTest::newRow("negative copies for Print CF") << false << int(kCfCopies) << "-2" << int(kPrintCf);
    QTest::newRow("CfAddress past the marks") << false << int(kCfAddress) << "268435456" << int(kPrintCf);
    QTest::newRow("XLen 0 for Print SD") << true << int(kXLen) << "0" << int(kPrintSd);
    QTest::newRow("negative HNum for Print SD") << true << int(kHNum) << "-1" << int(kPrintSd);
    QTest::newRow("too big a number") << true << int(kSdAddress) << "99999999999" << int(kPrintSd);
}

void CardDialogsTest::refusals()
{
    QFETCH(bool, sd);
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(int, button);
    Install({});
    Connect();
    std::unique_ptr<QDialog> dialog;
    if (sd)
        dialog = std::make_unique<SdDlg>();
    else
        dialog = std::make_unique<HdCfDlg>();
    dialog->show();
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
    QCOMPARE(engine_->Commands("PCMD_CARD_WRITE").size(), 3);
}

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
    QCOMPARE(translate[0].words.size(), 20);
    const QList<TracedSimEngine::Call> store = engine_->Commands("PCMD_CF_STOREIMAGE");
    QCOMPARE(store.size(), 1);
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
    QTest::newRow("HT_SPECTRA") << int(HT_SPECTRA) << true;
    QTest::newRow("HT_HSS") << int(HT_HSS) << true;
    QTest::newRow("HT_RG5") << int(HT_RG5) << true;
    QTest::newRow("HT_STARFIRE") << int(HT_STARFIRE) << true;
    QTest::newRow("HT_K1200") << int(HT_K1200) << false;
}

void CardDialogsTest::writeCfByHeadType()
{
    QFETCH(int, headType);
    QFETCH(bool, supported);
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
    if (!supported) {
        QCOMPARE(writes.size(), 0);
        QCOMPARE((*prompts_)->asked.back().text, std::string(HdCfDlg::kUnsupportedHead));
        QCOMPARE((*prompts_)->asked.back().extra, std::string("Probix"));
        return;
    }
    QCOMPARE(writes.size(), 1);
    QCOMPARE(Head(writes[0].words, 4).mid(2), (QList<qint64>{2, 4096}));
}

void CardDialogsTest::soakButtonStartsAndStops()
{
    SimConfig config;
    config.cards = {SimCardConfig{2048 * 64, 0}, SimCardConfig{2048 * 64, 0}};  // 64 MiB cards
    Install(config);
    Connect();
    SdDlg dialog;
    SetText(dialog, kSoakMb, "16");
    Click(dialog, kSoak);
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    QVERIFY(thread->SoakActive());
    dialog.PeriodicStep();
    QCOMPARE(Text(dialog, kSoak), QString("StopSoakTest"));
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
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("logged");
    QTest::newRow("match") << "match" << "";
    QTest::newRow("one byte differs") << "differs" << "*** Files do not match";
    QTest::newRow("reference missing") << "no reference" << "Failed to open comparison file";
    QTest::newRow("feedback not written") << "no feedback" << "Failed to open new file";
    QTest::newRow("nothing stored") << "nothing stored" << "*** Data not loaded from Sd card as expected!";
    QTest::newRow("stopped") << "stop" << "Print Test stopped";
}

void CardDialogsTest::printTest()
{
    QFETCH(QString, outcome);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    const QString reference = dir.filePath("Knowngood.sim");
    const QString feedback = dir.filePath("CorvaneFeedbackSim.sim");
    QFile::copy(kRoot + "/examples/Knowngood.sim", reference);
    if (outcome == "differs") {
        QFile file(reference);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray text = file.readAll();
        text[text.size() - 2] = text[text.size() - 2] == '0' ? '1' : '0';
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
    if (outcome != "no feedback")
        config->feedbackFile = feedback.toStdString();
    Install(*config);
    Connect();
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    QVERIFY(thread->QueueStartJob(JT_FIFO, RES_HIGH, 3507));
    QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(10)));

    SdDlg dialog;
    if (outcome != "nothing stored") {
        (*prompts_)->files.push_back((kRoot + "/examples/sd-print-test.bmp").toStdString());
        Click(dialog, kWriteSd);
    }
    QCOMPARE(JixSetSignal(0x00010112, 1), static_cast<JixResult>(RVAL_OK));  // "Start Feedback"

    using Clock = TSdPrintTest::Clock;
    const Clock::time_point start = Clock::now();
    Click(dialog, kPrintTest);
    // The click returns at once: the test waits between ticks.
    QVERIFY(dialog.PrintTest().Running());
    QCOMPARE(Text(dialog, kPrintTest), QString("Stop Print Test"));
    if (outcome == "stop") {
        Click(dialog, kPrintTest);
        QVERIFY(!dialog.PrintTest().Running());
        QCOMPARE(Text(dialog, kPrintTest), QString("Print Test"));
        QVERIFY(Logged(log_, logged.toStdString()));
        return;
    }
    QVERIFY(thread->WaitUntilIdle(std::chrono::seconds(10)));
    QVERIFY(engine_->Sim().WaitIdle(std::chrono::seconds(10)));
    dialog.PrintTestTick(start + std::chrono::milliseconds(4999));  // still waiting
    QCOMPARE(dialog.PrintTest().CurrentPhase(), TSdPrintTest::Phase::WaitLoaded);
    dialog.PrintTestTick(start + std::chrono::seconds(6));
    if (outcome != "nothing stored") {
        QCOMPARE(dialog.PrintTest().CurrentPhase(), TSdPrintTest::Phase::WaitFeedback);
        dialog.PrintTestTick(start + std::chrono::seconds(12));
        dialog.PrintTestTick(start + std::chrono::seconds(12));
    }
    if (outcome == "match") {
        QCOMPARE(dialog.PrintTest().PassesDone(), 1);
        QVERIFY(!QFile::exists(feedback));  // the feedback file goes, the reference stays
        QVERIFY(QFile::exists(reference));
        QVERIFY(dialog.PrintTest().Running());  // the next pass is under way
        QVERIFY(!Logged(log_, "***"));
        Click(dialog, kPrintTest);
        QCOMPARE(Text(dialog, kPrintTest), QString("Print Test"));
        return;
    }
    QVERIFY(!dialog.PrintTest().Running());
    QCOMPARE(Text(dialog, kPrintTest), QString("Print Test"));
    QVERIFY2(Logged(log_, logged.toStdString()), qPrintable(logged));
    if (outcome == "differs")
        QVERIFY(QFile::exists(feedback));  // kept for a look
}

void CardDialogsTest::printTestRefusesUnusablePaths_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("feedback");
    QTest::newRow("no reference") << "" << "/tmp/f.sim";
    QTest::newRow("no feedback") << "/tmp/r.sim" << "";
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
    SdDlg dialog;
    Click(dialog, kPrintTest);
    QVERIFY(!dialog.PrintTest().Running());
    QCOMPARE((*prompts_)->asked.size(), size_t(1));
    QCOMPARE(engine_->Commands("PCMD_CARD_PRINT").size(), 0);
}

QTEST_MAIN(CardDialogsTest)
#include "tst_carddialogs.moc"
