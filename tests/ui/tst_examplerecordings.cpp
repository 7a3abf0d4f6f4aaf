// Window sessions recorded with the session recorder and replayed against
// a fresh simulated engine: a card write from the Advanced page's card
// dialogs, status polling with the Status page's dialogs open, and the
// screenshot's job demo, whose window closes while the lane is full. Each
// must replay without a difference, as examples/ promises an engine
// library's author for the recordings made this way.
//
// The same cases make the shipped recordings: with PROBIX_EXAMPLE_RECORDINGS
// set to a folder they are written there (recording-card-write.jsonl,
// recording-status-polling.jsonl), and PROBIX_EXAMPLE_POLL_SECONDS sets how
// long the status dialogs poll (a few ticks otherwise).
#include <QAbstractButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "../LogTestSupport.h"
#include "UiTestSupport.h"
#include "engine/Jix.h"
#include "engine/JixBackend.h"
#include "engine/Printer.h"
#include "engine/StatusRecords.h"
#include "engine/SessionRecorder.h"
#include "job/lanes/PrintThreadArray.h"
#include "pages/JobTab.h"
#include "pages/StatusTab.h"
#include "run/AppOptions.h"
#include "run/ProbixPages.h"
#include "run/ReplayRun.h"
#include "run/ScreenshotRun.h"
#include "base/AppSettings.h"
#include "shell/ControlIds.h"
#include "shell/ProbixDlg.h"
#include "shell/ProbixTabCtrl.h"
#include "sim/SimConfig.h"
#include "sim/SimEngine.h"
#include "tools/AdvancedTab.h"
#include "tools/HdCfDlg.h"
#include "tools/SdDlg.h"

namespace {

enum Id {
    kConnect = 1006, kDisconnect = 1040,
    kHdImgCf = 1144, kPcceSd = 1067, kBuffMb = 1213, kCfStep = 1212, kTotalMb = 1214, kCfStart = 1215,
    kThruTest = 1211, kHdcBlockAddr = 1295, kWriteSd = 1268,
    kPrinterStatus = 1044, kHeadStatus = 1061, kPccStatus = 1042, kCfStatus = 1065,
};

void Click(QWidget* w, int id)
{
    auto* button = ControlById<QAbstractButton>(w, id);
    QVERIFY2(button != nullptr && button->isEnabled(), qPrintable(QString::number(id)));
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

class ExampleRecordingsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void cardWriteReplays();
    void statusPollingReplays();
    void jobDemoReplays();

private:
    // Starts recording the default simulated engine's calls to `name`, in
    // PROBIX_EXAMPLE_RECORDINGS when it is set and the recording is one
    // that examples/ ships.
    void Record(const QString& name, bool shipped = true);
    // Ends the recording and replays it against a fresh simulated engine.
    void ExpectReplayMatches();
    void ConnectFromTheJobPage(CProbixDlg& dialog);
    void DisconnectFromTheJobPage(CProbixDlg& dialog);

    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<TempSettings> settings_;
    std::unique_ptr<ScopedPrompts> prompts_;
    std::shared_ptr<SessionRecorder> recorder_;
    std::shared_ptr<JixBackend> previous_;
};

void ExampleRecordingsTest::init()
{
    StartLogFacility();
    settings_ = std::make_unique<TempSettings>();
    prompts_ = std::make_unique<ScopedPrompts>();
}

void ExampleRecordingsTest::cleanup()
{
    TPrintThreadArray::Destroy();
    Printer::Destroy();
    if (recorder_)
        recorder_->Close();
    recorder_.reset();
    if (previous_)
        JixInstallBackend(previous_);
    previous_.reset();
    prompts_.reset();
    settings_.reset();
}

void ExampleRecordingsTest::Record(const QString& name, bool shipped)
{
    const QString folder = shipped ? qEnvironmentVariable("PROBIX_EXAMPLE_RECORDINGS") : QString();
    path_ = (folder.isEmpty() ? dir_.path() : folder) + "/" + name;
    std::string error;
    recorder_ = SessionRecorder::Open(std::make_shared<SimEngine>(SimConfig{}), path_.toStdString(), "sim", error);
    QVERIFY2(recorder_ != nullptr, error.c_str());
    previous_ = JixInstallBackend(recorder_);
}

void ExampleRecordingsTest::ExpectReplayMatches()
{
    TPrintThreadArray::Destroy();
    Printer::Destroy();
    recorder_->Close();
    recorder_.reset();
    JixInstallBackend(std::make_shared<SimEngine>(SimConfig{}));
    AppOptions options;
    options.replayFile = path_.toStdString();
    options.replaySpeed = 0;
    KeptLines sink;
    const int exitCode = RunReplay(options, sink, nullptr);
    Printer::Destroy();
    std::string shown;
    for (const std::string& line : sink.lines)
        shown += line + "\n";
    QVERIFY2(exitCode == 0, shown.c_str());
}

void ExampleRecordingsTest::ConnectFromTheJobPage(CProbixDlg& dialog)
{
    JobTab* job = PageOf<JobTab>(dialog.TabCtrl(), kLane1Job);
    QVERIFY(job != nullptr);
    Click(job, kConnect);
    QVERIFY(WaitUntil([] { return Printer::Instance().connected.load(); }));
}

void ExampleRecordingsTest::DisconnectFromTheJobPage(CProbixDlg& dialog)
{
    JobTab* job = PageOf<JobTab>(dialog.TabCtrl(), kLane1Job);
    QVERIFY(WaitUntil([&] { return ControlById(job, kDisconnect)->isEnabled(); }));
    // As a user would, once the card operations have ended: the engine
    // refuses a disconnect while one runs.
    QVERIFY(WaitUntil([] {
        const PrinterStatus* status = Printer::Instance().GetStatus();
        return status != nullptr && status->printerState == PS_IDLE && (JixIsBusy() & 0xFF) == 0;
    }));
    Click(job, kDisconnect);
    QVERIFY(WaitUntil([] { return !Printer::Instance().connected.load(); }));
}

// "ThruTest" of the compact-flash dialog writes 4 MB to the card in blocks
// of 1 MB through the lane-1 print thread; "Write SD" has the engine
// translate a picture and store it on the SD cards.
void ExampleRecordingsTest::cardWriteReplays()
{
    Record("recording-card-write.jsonl");
    {
        CProbixDlg dialog(ProbixPages());
        dialog.show();
        ConnectFromTheJobPage(dialog);
        AdvancedTab* advanced = PageOf<AdvancedTab>(dialog.TabCtrl(), kAdvanced);
        QVERIFY(advanced != nullptr);
        advanced->UpdateControls(false);
        Click(advanced, kHdImgCf);
        HdCfDlg* cf = advanced->CfDialog();
        QVERIFY(cf != nullptr);
        const std::pair<int, const char*> fields[] = {{kBuffMb, "1"}, {kTotalMb, "4"}, {kCfStep, "100"},
                                                      {kCfStart, "0"}};
        for (const auto& [id, text] : fields)
            ControlById<QLineEdit>(cf, id)->setText(text);
        Click(cf, kThruTest);
        TPrintThread* lane = TPrintThreadArray::Instance().ExistingLaneThread(0);
        QVERIFY(lane != nullptr);
        QVERIFY(WaitUntil([&] { return !lane->IsBusy(); }, 60000));

        Click(advanced, kPcceSd);
        SdDlg* sd = advanced->SdDialog();
        QVERIFY(sd != nullptr);
        ControlById<QLineEdit>(sd, kHdcBlockAddr)->setText("100");
        (*prompts_)->files.push_back((QStringLiteral(PROBIX_FIXTURES) + "/../../examples/sd-print-test.bmp")
                                         .toStdString());
        Click(sd, kWriteSd);
        DisconnectFromTheJobPage(dialog);
    }
    ExpectReplayMatches();
}

// The printer, head, PCC and card status dialogs open on the Status page,
// each polled on every tick of the main window.
void ExampleRecordingsTest::statusPollingReplays()
{
    Record("recording-status-polling.jsonl");
    const int seconds = qEnvironmentVariableIntValue("PROBIX_EXAMPLE_POLL_SECONDS");
    {
        CProbixDlg dialog(ProbixPages());
        dialog.show();
        ConnectFromTheJobPage(dialog);
        StatusTab* status = PageOf<StatusTab>(dialog.TabCtrl(), kStatus);
        QVERIFY(status != nullptr);
        QVERIFY(WaitUntil([&] { return ControlById(status, kPrinterStatus)->isEnabled(); }));
        for (int id : {kPrinterStatus, kHeadStatus, kPccStatus, kCfStatus})
            Click(status, id);
        QSignalSpy ticks(&dialog, &CProbixDlg::MainTimerTicked);
        const int wanted = seconds > 0 ? seconds * 5 : 5;  // a tick every 200 ms
        QVERIFY(WaitUntil([&] { return ticks.count() >= wanted; }, (wanted + 50) * 1000));
        DisconnectFromTheJobPage(dialog);
    }
    ExpectReplayMatches();
}

// Connect, a FIFO job and a document of the Planes page's file repeated
// until the lane is full (its heads still power up), then the window
// closes: the print thread gives up its offers as the program lets go of
// the engine. Not shipped: how full the lane is depends on the engine's
// pace, and the shipped recordings are replayed faster in the suite.
void ExampleRecordingsTest::jobDemoReplays()
{
    AppSettings::WriteProfileString("Planes", "Plane1", QStringLiteral(PROBIX_FIXTURES) + "/halves-64x8-grey8.bmp");
    Record("recording-job-demo.jsonl", false);
    {
        CProbixDlg dialog(ProbixPages());
        dialog.show();
        auto* demo = new ScreenshotRun(dialog, dir_.filePath("demo.png"), "Job", true);
        QSignalSpy finished(demo, &ScreenshotRun::Finished);
        QVERIFY(WaitUntil([&] { return finished.count() > 0; }, 60000));
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        TPrintThread* lane = TPrintThreadArray::Instance().ExistingLaneThread(0);
        QVERIFY(lane != nullptr);
        QVERIFY(WaitUntil([&] { return lane->OfferingToFullLane(); }, 60000));
    }
    ExpectReplayMatches();
}

QTEST_MAIN(ExampleRecordingsTest)
#include "tst_examplerecordings.moc"
