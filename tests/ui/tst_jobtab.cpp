// The Job page against the simulated engine: which controls are enabled in
// each state, and what each handler hands to the lane's print thread.
#include <sys/stat.h>

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QTimer>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "JobTestEngine.h"
#include "UiTestSupport.h"
#include "base/AppSettings.h"
#include "base/LogBase.h"
#include "shell/ProbixDlg.h"
#include "shell/ProbixTabCtrl.h"
#include "shell/ControlIds.h"
#include "engine/EngineCodes.h"
#include "pages/JobTab.h"
#include "pages/PlanesTab.h"
#include "tools/ScratchTab.h"

namespace {

// Works the job page through its numbered controls against a traced simulated engine. A case ticks
// and presses controls, the page passes the work to its lane's print thread, and the case waits
// for that thread to go idle and for the expected commands before it checks their words and the
// enabled controls. The page notices an idle lane only when polled, so cases call PollLane where
// that matters. File choices and messages go through queued prompts, and cases that need other
// hardware replace the engine before they make a page.
enum Id {
    kConnect = 1006, kDisconnect = 1040, kFifo = 1046, kPreload = 1047, kScan = 1229, kHigh = 1001,
    kMedium = 1003, kLow = 1005, kBpp = 1102, kDocWidth = 1079, kStartJob = 1008, kSendScript = 1300,
    kXLeft = 1066, kYTop = 1329, kRepeat = 1015, kCopies = 1013, kSendFdir = 1059, kSendFdoc = 1020,
    kSendPdoc = 1023, kEndJob = 1032, kSort = 1035, kAbort = 1039, kMultiplePlanes = 1194, kHaltLane = 1033,
    kXLabel = 1330,
};

QString Fixture(const char* name) { return QString(PROBIX_FIXTURES) + "/" + name; }

QWidget* C(JobTab& page, int id) { return ControlById(&page, id); }
// Sends a mouse click, to which a disabled control does not react. Cases that must reach a handler
// behind a disabled or hidden control call the handler directly instead.
void Click(JobTab& page, int id) { QTest::mouseClick(ControlById<QAbstractButton>(&page, id), Qt::LeftButton); }
// setChecked works on disabled controls too but emits no clicked signal, so callers run
// UpdateControls afterwards where the enabling depends on the tick.
void Check(JobTab& page, int id, bool on) { ControlById<QAbstractButton>(&page, id)->setChecked(on); }
void SetText(JobTab& page, int id, const QString& text) { ControlById<QLineEdit>(&page, id)->setText(text); }
QString Text(JobTab& page, int id) { return ControlById<QLineEdit>(&page, id)->text(); }
// No thread counts as idle, which is also the state before the first job and after an abort. Waits
// therefore add a condition on the engine's commands or the page's controls.
bool LaneIdle(int lane = 0)
{
    TPrintThread* t = TPrintThreadArray::Instance().ExistingLaneThread(lane);
    return t == nullptr || !t->IsBusy();
}

}  // namespace

class JobTabTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void controlsHaveIdsAndNames();
    void pageStart();
    void enableTable();
    void startJob_data();
    void startJob();
    void startJobWithoutDataPath();
    void jobInProgressGroupFramesItsControls();
    void enableByPrinterState_data();
    void enableByPrinterState();
    void bppListShowsValuesInDecimal();
    void bppListSaysWhyItIsDisabled_data();
    void bppListSaysWhyItIsDisabled();
    void hssStartsAtFourBitsPerPixel();
    void scanningSystem();
    void sendFdocByFileKind_data();
    void sendFdocByFileKind();
    void chosenPathThatIsNoFile_data();
    void chosenPathThatIsNoFile();
    void imageFilterIsRemembered();
    void sendPdocCopies_data();
    void sendPdocCopies();
    void disconnectWhileBusyStaysConnected();
    void haltLaneFailureIsShown();
    void lane2PreparesPlane2();
    void multiplePlanesTakesPlanesRows();
    void abortStopsEverything();
    void haltLaneStopsRunningScript();
    void sortSendsChosenOutput();
    void disabledControlsSayWhy();
    void jobEndedElsewhereShowsEnded_data();
    void jobEndedElsewhereShowsEnded();

private:
    void ConnectAndStart(JobTab& page, bool fifo, bool preload);

    std::unique_ptr<TempSettings> settings_;
    std::unique_ptr<ScopedPrompts> prompts_;
    // Some cases replace this with an engine of another configuration before they create their
    // pages.
    std::unique_ptr<TracedSimEngine> engine_;
};

void JobTabTest::init()
{
    StartLogFacility();
    settings_ = std::make_unique<TempSettings>();
    prompts_ = std::make_unique<ScopedPrompts>();
    engine_ = std::make_unique<TracedSimEngine>();
}

void JobTabTest::cleanup()
{
    engine_.reset();
    prompts_.reset();
    settings_.reset();
}

// Leaves the page with a running job of the given kind and an idle lane. The wait expects exactly
// one PCMD_STARTJOB, so this can be used once per engine. A failed check returns only from this
// helper, not from the calling case.
void JobTabTest::ConnectAndStart(JobTab& page, bool fifo, bool preload)
{
    Click(page, kConnect);
    QVERIFY(Printer::Instance().connected.load());
    Check(page, kFifo, fifo);
    Check(page, kPreload, preload);
    // The ticks above came from code, so Start Job is still disabled until the controls are
    // updated.
    page.UpdateControls(false);
    Click(page, kStartJob);
    QTRY_VERIFY_WITH_TIMEOUT(engine_->Commands("PCMD_STARTJOB").size() == 1 && LaneIdle(), 10000);
}

void JobTabTest::controlsHaveIdsAndNames()
{
    JobTab page(TestShell(), 0);
    // Names are not unique: "Start Job" is both the button 1008 and the control 1107. The number
    // is what identifies a control.
    const std::pair<int, const char*> controls[] = {
        {kConnect, "Connect"}, {kDisconnect, "Disconnect"}, {kFifo, "Fifo"}, {kPreload, "Preload"},
        {kScan, "Scan"}, {kHigh, "High"}, {kMedium, "Medium"}, {kLow, "Low"}, {kBpp, "BPP"},
        {kDocWidth, "Doc Width"}, {kStartJob, "Start Job"}, {kSendScript, "Send Script"}, {kXLeft, "XLeft"},
        {kYTop, "YTop"}, {kRepeat, "Repeat"}, {kCopies, "Copies"}, {kSendFdir, "Send Fdir"},
        {kSendFdoc, "Send Fdoc"}, {kSendPdoc, "Send Pdoc"}, {kEndJob, "End Job"}, {kSort, "Sort"},
        {kAbort, "Abort"}, {kMultiplePlanes, "Multiple Planes"}, {1230, "Fwd"}, {1231, "Rev"},
        {kHaltLane, "Halt Lane"}, {1289, "Printer Connection"}, {1107, "Start Job"}};
    for (const auto& [id, name] : controls) {
        QWidget* control = C(page, id);
        QVERIFY2(control != nullptr, qPrintable(QString::number(id)));
        QCOMPARE(control->accessibleName(), QString(name));
    }
}

void JobTabTest::pageStart()
{
    {
        JobTab page(TestShell(), 0);
        QCOMPARE(Text(page, kRepeat), QString("1"));
        QCOMPARE(Text(page, kCopies), QString("1"));
        QCOMPARE(Text(page, kXLeft), QString("200"));
        QCOMPARE(Text(page, kYTop), QString("0"));
        QCOMPARE(Text(page, kDocWidth), QString("3507"));
        QCOMPARE(ControlById<QLabel>(&page, kXLabel)->text(), QString("XLeft"));
        // The page itself is never shown, so isVisible would be false for every control; isHidden
        // tells whether this one was hidden on purpose.
        QVERIFY(C(page, kHaltLane)->isHidden());
        QVERIFY(!C(page, kConnect)->isHidden());
    }
    // Stored before the second page is created, as the page takes its starting document width from
    // the settings.
    AppSettings::WriteDword("val_DocWidth", 1234);
    JobTab lane2(TestShell(), 1);
    QCOMPARE(Text(lane2, kDocWidth), QString("1234"));
    // Only the first lane's page offers the connection, so cases for lane 2 connect through a page
    // of lane 1.
    QVERIFY(C(lane2, kConnect)->isHidden());
    QVERIFY(C(lane2, kDisconnect)->isHidden());
    QVERIFY(C(lane2, 1289)->isHidden());
}

// Not connected, connected, job started, document pending (lane busy).
void JobTabTest::enableTable()
{
    JobTab page(TestShell(), 0);
    // Returns an empty string when exactly the listed controls are enabled. Otherwise the text
    // names each wrong one and its expected state, so a failed comparison shows all of them at
    // once.
    auto enabled = [&](std::initializer_list<int> ids) {
        QStringList wrong;
        const int all[] = {kConnect, kDisconnect, kFifo, kPreload, kScan, kHigh, kMedium, kLow, kStartJob,
                           kSendScript, kDocWidth, kSendFdoc, kSendFdir, kSort, kRepeat, kSendPdoc, kCopies,
                           kMultiplePlanes, kXLeft, kYTop, kEndJob, kAbort};
        for (int id : all) {
            const bool expected = std::find(ids.begin(), ids.end(), id) != ids.end();
            if (C(page, id)->isEnabled() != expected)
                wrong << QString("%1 %2").arg(id).arg(expected ? "should be enabled" : "should be disabled");
        }
        return wrong.join(", ");
    };

    QCOMPARE(enabled({kConnect}), QString());

    Click(page, kConnect);
    // Start Job is not in the list although the engine is connected, since neither FIFO nor
    // Preload is ticked yet.
    QCOMPARE(enabled({kDisconnect, kFifo, kPreload, kHigh, kMedium, kLow, kSendScript, kDocWidth, kAbort}),
             QString());
    // The BPP list shows the engine's 1, 2 and 4 bits per pixel, 1 selected.
    auto* bpp = ControlById<QComboBox>(&page, kBpp);
    QCOMPARE(bpp->count(), 3);
    QCOMPARE(bpp->itemText(2), QString("4"));
    QCOMPARE(bpp->currentText(), QString("1"));
    QVERIFY(bpp->isEnabled());

    // A click runs the page's own handler, so Start Job becomes available without a call of
    // UpdateControls.
    Click(page, kFifo);
    QVERIFY(C(page, kStartJob)->isEnabled());
    Click(page, kStartJob);
    QVERIFY(page.JobActive());
    // Send Pdoc and Copies stay disabled because this job is FIFO only; they belong to preload
    // jobs.
    QCOMPARE(enabled({kSendFdoc, kSendFdir, kSort, kRepeat, kMultiplePlanes, kXLeft, kYTop, kEndJob, kAbort}),
             QString());
    QVERIFY(!bpp->isEnabled());

    // A FIFO document pending: nothing more can be sent until the lane is idle.
    QTRY_VERIFY_WITH_TIMEOUT(LaneIdle(), 10000);
    // 200 repeats keep the lane busy long enough for the pending state to be seen right after the
    // click.
    SetText(page, kRepeat, "200");
    (**prompts_).files.push_back(Fixture("grey-300x200-lzw.tif").toStdString());
    Click(page, kSendFdoc);
    QCOMPARE(enabled({kEndJob, kAbort}), QString());
    // The lane going idle does not enable anything by itself; the page has to poll it, so each
    // retry does.
    QTRY_VERIFY_WITH_TIMEOUT((page.PollLane(), C(page, kSendFdoc)->isEnabled()), 20000);

    Click(page, kEndJob);
    QVERIFY(!page.JobActive());
    QTRY_VERIFY_WITH_TIMEOUT(engine_->Commands("PCMD_ENDJOB").size() == 1, 10000);
}

// The group "Job In Progress" frames the controls of the job in progress.
void JobTabTest::jobInProgressGroupFramesItsControls()
{
    JobTab page(TestShell(), 0);
    QWidget* group = nullptr;
    for (QWidget* child : page.findChildren<QWidget*>())
        if (child->accessibleName() == "Job In Progress")
            group = child;
    QVERIFY(group != nullptr);
    // The casts give the braced list a single element type, which enumerators mixed with plain
    // numbers would not have. The geometry check needs the group and the controls to have the same
    // parent, since positions are relative to it.
    for (int id : {int(kXLeft), int(kYTop), int(kRepeat), int(kCopies), int(kMultiplePlanes), 1230, 1231,
                   int(kSendFdoc), int(kSendPdoc), int(kSendFdir), int(kSort), int(kEndJob), int(kAbort)})
        QVERIFY2(group->geometry().contains(C(page, id)->geometry()), qPrintable(C(page, id)->accessibleName()));
}

// Start Job and Send Script wait for an engine that is idle: not while the
// engine holds a job that another page started.
void JobTabTest::enableByPrinterState_data()
{
    QTest::addColumn<bool>("jobOnEngine");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("offered");
    QTest::newRow("idle (2)") << false << int(PS_IDLE) << true;
    QTest::newRow("ready (3)") << true << int(PS_READY) << false;
}

void JobTabTest::enableByPrinterState()
{
    QFETCH(bool, jobOnEngine);
    QFETCH(int, state);
    QFETCH(bool, offered);
    // Puts the engine into the wanted state. The page under test is a second one that has no job
    // of its own, so only the engine's state can hold its buttons back.
    JobTab starter(TestShell(), 0);
    if (jobOnEngine)
        ConnectAndStart(starter, true, false);
    else
        Click(starter, kConnect);
    // The status pointer may still be null, so it is tested before it is read on each retry.
    QTRY_VERIFY_WITH_TIMEOUT(JixGetPrinterStatus() && JixGetPrinterStatus()->printerState == uint32_t(state), 10000);
    JobTab page(TestShell(), 0);
    Check(page, kFifo, true);
    page.UpdateControls(false);
    // Disconnect follows the connection and not the engine's job, so it is enabled in both rows.
    QVERIFY(C(page, kDisconnect)->isEnabled());  // the page itself could start
    QCOMPARE(C(page, kStartJob)->isEnabled(), offered);
    QCOMPARE(C(page, kSendScript)->isEnabled(), offered);
}

void JobTabTest::bppListShowsValuesInDecimal()
{
    ScopedEngine engine(true);
    PrinterStatus status{};
    status.printerState = PS_IDLE;
    // Bit n of the mask stands for n bits per pixel: bits 1, 8, 12 and 31 have to give the entries
    // 1, 8, 12 and 31. The highest bit is included to catch a loop that ends too early.
    status.bppMask = 1u << 1 | 1u << 8 | 1u << 12 | 1u << 31;
    status.currentBpp = 12;
    // The engine is given a pointer to the local variable, so the variable has to exist for as
    // long as the page reads the status.
    engine->printerStatus = &status;
    JobTab page(TestShell(), 0);
    page.UpdateControls(false);
    auto* bpp = ControlById<QComboBox>(&page, kBpp);
    QStringList items;
    for (int i = 0; i < bpp->count(); ++i)
        items << bpp->itemText(i);
    QCOMPARE(items, (QStringList{"1", "8", "12", "31"}));
    QCOMPARE(bpp->currentText(), QString("12"));
    QCOMPARE(bpp->currentData().toUInt(), 12u);
}

void JobTabTest::bppListSaysWhyItIsDisabled_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<uint32_t>("mask");
    QTest::addColumn<uint32_t>("modeBits");
    QTest::addColumn<uint32_t>("current");
    QTest::addColumn<QString>("why");  // empty: enabled
    QTest::newRow("not connected") << false << 0x16u << 0u << 1u << "Not connected: press Connect first.";
    QTest::newRow("one value") << true << 0x2u << 0u << 1u << "The engine offers 1 bit per pixel only.";
    QTest::newRow("one other value") << true << 0x100u << 0u << 8u << "The engine offers 8 bits per pixel only.";
    QTest::newRow("mixed") << true << 0x16u << MODE_MIXED_BPP << 1u
                           << "The engine's planes have bits per pixel of their own (\"Mixed\"): there is none to "
                              "choose.";
    QTest::newRow("several") << true << 0x16u << 0u << 2u << "";
}

void JobTabTest::bppListSaysWhyItIsDisabled()
{
    QFETCH(bool, connected);
    QFETCH(uint32_t, mask);
    QFETCH(uint32_t, modeBits);
    QFETCH(uint32_t, current);
    QFETCH(QString, why);
    ScopedEngine engine(connected);
    PrinterStatus status{};
    status.printerState = PS_IDLE;
    status.bppMask = mask;
    status.modeBits = modeBits;
    status.currentBpp = current;
    engine->printerStatus = &status;
    JobTab page(TestShell(), 0);
    page.UpdateControls(false);
    QWidget* bpp = C(page, kBpp);
    QCOMPARE(bpp->isEnabled(), why.isEmpty());
    const QString own("Bits per pixel of the job's images: Start Job and Send Script set it in the engine, and the "
                      "documents are packed at it");
    QCOMPARE(bpp->toolTip(), why.isEmpty() ? own : why);
    QCOMPARE(bpp->accessibleDescription(), why);
}

// HSS heads take 4 bits per pixel from the engine's point of view and pack
// at 3.
void JobTabTest::hssStartsAtFourBitsPerPixel()
{
    SimConfig config;
    config.headType = HT_HSS;
    // Destroyed first on purpose: assigning a new engine directly would construct it while the old
    // one still existed and run the old destructor afterwards.
    engine_.reset();
    engine_ = std::make_unique<TracedSimEngine>(config);
    // Starts from a value other than the expected one, so the 3 found below must have been set by
    // starting the job.
    TestShell().SetCurrentBitsPerPixel(1);
    JobTab page(TestShell(), 0);
    ConnectAndStart(page, true, false);
    QList<QJsonArray> params;
    for (const auto& call : engine_->Calls())
        if (call.op == "JixSetParam")
            params << call.args;
    // The engine is told 4 while the shell keeps 3, the depth at which the images are packed.
    QCOMPARE(params, (QList<QJsonArray>{QJsonArray{38, 4}}));
    QCOMPARE(TestShell().CurrentBitsPerPixel(), 3);
    // The shell is shared by the cases, so the value is put back for those that follow.
    TestShell().SetCurrentBitsPerPixel(1);
}

// A scanning system: Fwd and Rev shown, FIFO and preload off, a scan job,
// documents started forward or in reverse, the x position labelled XStart.
void JobTabTest::scanningSystem()
{
    SimConfig config;
    config.controlBits = CONTROL_SCANNING;
    engine_.reset();
    engine_ = std::make_unique<TracedSimEngine>(config);
    JobTab page(TestShell(), 0);
    // Both are ticked before connecting so that the connection has something to clear on a
    // scanning system.
    Check(page, kFifo, true);
    Check(page, kPreload, true);
    Click(page, kConnect);
    QVERIFY(!C(page, 1230)->isHidden());
    QVERIFY(!C(page, 1231)->isHidden());
    QVERIFY(!ControlById<QAbstractButton>(&page, kFifo)->isChecked());
    QVERIFY(!ControlById<QAbstractButton>(&page, kPreload)->isChecked());
    QVERIFY(!C(page, kFifo)->isEnabled());
    QVERIFY(!C(page, kPreload)->isEnabled());
    QVERIFY(C(page, kScan)->isEnabled());
    QVERIFY(!C(page, 1230)->isEnabled());  // only while a job is active
    QVERIFY(!C(page, kHigh)->isEnabled());
    QCOMPARE(ControlById<QLabel>(&page, kXLabel)->text(), QString("XStart"));

    Click(page, kScan);
    Click(page, kStartJob);
    QTRY_VERIFY_WITH_TIMEOUT(engine_->Commands("PCMD_STARTJOB").size() == 1 && LaneIdle(), 10000);
    // Word 3 of the start command carries the job type.
    QCOMPARE(engine_->Commands("PCMD_STARTJOB")[0].words[3], qint64(JT_SCAN));
    QVERIFY(C(page, 1230)->isEnabled());
    QVERIFY(C(page, 1231)->isEnabled());

    for (int direction : {1230, 1231}) {
        Check(page, direction, true);
        (**prompts_).files.push_back(Fixture("mono-40x10.bmp").toStdString());
        Click(page, kSendFdoc);
        // The second direction can be sent only after the page has noticed the idle lane, hence
        // the poll and the check of Send Fdoc.
        QTRY_VERIFY_WITH_TIMEOUT((page.PollLane(), LaneIdle() && C(page, kSendFdoc)->isEnabled()), 10000);
    }
    const auto scans = engine_->Commands("PCMD_STARTSCAN");
    QCOMPARE(scans.size(), 2);
    // Direction is the only word after the first two, so comparing the whole rest also shows that
    // nothing else is sent.
    QCOMPARE(scans[0].words.mid(2), QList<qint64>{0});  // forward
    QCOMPARE(scans[1].words.mid(2), QList<qint64>{1});  // reverse
    // A scan document opens with PCMD_STARTSCAN in place of the FIFO start command, not in
    // addition to it.
    QCOMPARE(engine_->Commands("PCMD_STARTFDOC").size(), 0);
}

void JobTabTest::startJob_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::addColumn<bool>("preload");
    QTest::addColumn<int>("resolutionId");
    QTest::addColumn<QString>("docWidth");
    QTest::addColumn<int>("jobType");
    QTest::addColumn<int>("resolution");
    QTest::addColumn<int>("width");
    QTest::newRow("FIFO, high") << true << false << int(kHigh) << "3507" << int(JT_FIFO) << int(RES_HIGH) << 3507;
    QTest::newRow("preload, medium") << false << true << int(kMedium) << "2000" << int(JT_PRELOAD) << int(RES_MED)
                                     << 2000;
    QTest::newRow("both: mixed, low") << true << true << int(kLow) << "12" << int(JT_MIXED) << int(RES_LOW) << 12;
    // Text that is no number is taken as width 0, and the job still starts.
    QTest::newRow("width not a number") << true << false << int(kHigh) << "wide" << int(JT_FIFO) << int(RES_HIGH)
                                        << 0;
}

void JobTabTest::startJob()
{
    QFETCH(bool, fifo);
    QFETCH(bool, preload);
    QFETCH(int, resolutionId);
    QFETCH(QString, docWidth);
    QFETCH(int, jobType);
    QFETCH(int, resolution);
    QFETCH(int, width);
    JobTab page(TestShell(), 0);
    Check(page, resolutionId, true);
    SetText(page, kDocWidth, docWidth);
    ConnectAndStart(page, fifo, preload);
    const auto start = engine_->Commands("PCMD_STARTJOB");
    // After the first two words come the constant 0x5555, the job type, the resolution and the
    // width. For "preload, medium" the last is 2000.
    QCOMPARE(start[0].words.mid(2), (QList<qint64>{0x5555, jobType, resolution, width}));
    // What is stored is the number that was read and not the text: "wide" is kept as 0.
    QCOMPARE(AppSettings::ReadDword("val_DocWidth"), std::optional<int32_t>(width));
    QCOMPARE(engine_->OpCount("JixSetHeadPower"), 1);
    QCOMPARE(engine_->OpCount("JixSetParam"), 1);  // bits per pixel
    // While a job is active, polling the lane returns that job's type.
    QCOMPARE(page.PollLane(), jobType);
}

void JobTabTest::startJobWithoutDataPath()
{
    JobTab page(TestShell(), 0);
    Click(page, kConnect);
    // The button is disabled without a data path, so the handler is called directly to reach its
    // own check.
    page.OnStartJob();
    QCOMPARE((**prompts_).asked.size(), size_t(1));
    QCOMPARE((**prompts_).asked[0].text, std::string("You must enable FIFO and/or PRELOAD datapaths before starting a job"));
    QCOMPARE((**prompts_).asked[0].extra, std::string("Corvane"));
    QVERIFY(!page.JobActive());
    // The refusal comes before the engine is touched, so the head power is never switched on.
    QCOMPARE(engine_->OpCount("JixSetHeadPower"), 0);
}

void JobTabTest::sendFdocByFileKind_data()
{
    // The name decides how a file is sent. A .TIF goes to the engine by path while .tiff with the
    // same content is loaded and converted; a bitmap is converted unless the bypass setting is on.
    // PDF files go as PCMD_FILEDOC whether the extension is in capitals or not.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("as");  // the name the file is chosen under; empty: its own
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<bool>("bypass");
    QTest::addColumn<QString>("content");  // command carrying the document
    QTest::addColumn<int>("documents");
    QTest::newRow("bitmap converted") << "mono-40x10.bmp" << "" << "2" << false << "PCMD_IMAGE" << 2;
    QTest::newRow("bitmap by path with bypass") << "mono-40x10.bmp" << "" << "1" << true << "PCMD_FILEIMAGE" << 1;
    QTest::newRow("TIFF by path, repeat -5") << "grey-300x200-lzw.tif" << "" << "-5" << false << "PCMD_FILEIMAGE"
                                             << 1;
    QTest::newRow(".TIF by path") << "grey-300x200-lzw.tif" << "PAGE.TIF" << "1" << false << "PCMD_FILEIMAGE" << 1;
    QTest::newRow(".tiff converted") << "grey-300x200-lzw.tif" << "page.tiff" << "1" << false << "PCMD_IMAGE" << 1;
    QTest::newRow("PDF, repeat not a number") << "sample-1page.pdf" << "" << "many" << false << "PCMD_FILEDOC" << 1;
    QTest::newRow(".PDF rendered by the engine") << "sample-1page.pdf" << "DOC.PDF" << "1" << false
                                                 << "PCMD_FILEDOC" << 1;
}

void JobTabTest::sendFdocByFileKind()
{
    QFETCH(QString, file);
    QFETCH(QString, as);
    QFETCH(QString, repeat);
    QFETCH(bool, bypass);
    QFETCH(QString, content);
    QFETCH(int, documents);
    if (bypass)
        AppSettings::WriteDword("BypassBmpPalette", 1);
    // Declared before the page, so the copied file outlives it; a file sent by path must still
    // exist when the lane comes to it.
    QTemporaryDir dir;
    QString chosen = Fixture(qPrintable(file));
    if (!as.isEmpty()) {
        QVERIFY(QFile::copy(chosen, dir.filePath(as)));
        chosen = dir.filePath(as);
    }
    JobTab page(TestShell(), 0);
    ConnectAndStart(page, true, false);
    SetText(page, kRepeat, repeat);
    (**prompts_).files.push_back(chosen.toStdString());
    Click(page, kSendFdoc);
    // The page writes the number it used back into the field: 2 stays 2, while "-5" and "many"
    // become 1.
    QCOMPARE(Text(page, kRepeat), QString::number(documents == 2 ? 2 : 1));
    QTRY_VERIFY_WITH_TIMEOUT(LaneIdle() && engine_->Commands(content).size() == documents, 10000);
    // PDF documents are left out here because these counts hold for documents sent as images.
    if (content != "PCMD_FILEDOC") {
        const auto fdocs = engine_->Commands("PCMD_STARTFDOC");
        QCOMPARE(fdocs.size(), documents);
        QCOMPARE(fdocs[0].words[2], qint64(1000));
        QCOMPARE(engine_->Commands("PCMD_ENDDOC").size(), documents);
    }
    // The lane became idle: the page takes the next document.
    page.PollLane();
    QVERIFY(C(page, kSendFdoc)->isEnabled());
}

// A chosen image or script that is no file is answered with what it is and
// never opened (a FIFO would block the page); a missing one with the
// system's own text.
void JobTabTest::chosenPathThatIsNoFile_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");
    for (const auto& [button, name] : {std::pair{int(kSendFdoc), "Send Fdoc"}, std::pair{int(kSendScript), "Send Script"}}) {
        QTest::addRow("%s: folder", name) << button << "folder" << "This is not a file that can be read: it is a folder.";
        QTest::addRow("%s: FIFO", name) << button << "fifo" << "This is not a file that can be read: it is a FIFO.";
        QTest::addRow("%s: missing", name) << button << "missing" << "File not found.";
    }
}

void JobTabTest::chosenPathThatIsNoFile()
{
    QFETCH(int, button);
    QFETCH(QString, kind);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString path = dir.filePath(kind);
    if (kind == "folder")
        QVERIFY(QDir().mkdir(path));
    else if (kind == "fifo")
        QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    JobTab page(TestShell(), 0);
    if (button == kSendScript)
        Click(page, kConnect);  // a script starts its own job
    else
        ConnectAndStart(page, true, false);
    (**prompts_).files.push_back(path.toStdString());
    Click(page, button);
    const auto& asked = (**prompts_).asked;
    QVERIFY(!asked.empty());
    QCOMPARE(asked.back().kind, std::string("message"));
    QVERIFY2(QString::fromStdString(asked.back().text).startsWith(path + "\n" + says), asked.back().text.c_str());
    page.PollLane();
    QVERIFY(LaneIdle());
    QCOMPARE(engine_->Commands("PCMD_STARTFDOC").size(), 0);
    QCOMPARE(TPrintThreadArray::Instance().GetLaneThread(0)->ScriptRunCount(), uint64_t(0));
}

// Copies are read as "%u" reads them: the leading digits.
void JobTabTest::sendPdocCopies_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("copies");
    QTest::newRow("0 makes one") << "0" << 1;
    QTest::newRow("leading digits") << "3x" << 3;
    QTest::newRow("blanks first") << "  7" << 7;
    QTest::newRow("negative makes one") << "-2" << 1;
    QTest::newRow("no number makes one") << "many" << 1;
}

void JobTabTest::sendPdocCopies()
{
    QFETCH(QString, typed);
    QFETCH(int, copies);
    JobTab page(TestShell(), 0);
    ConnectAndStart(page, false, true);
    // Copies belong to a preload job, so the case starts one with FIFO off.
    SetText(page, kCopies, typed);
    (**prompts_).files.push_back(Fixture("mono-40x10.bmp").toStdString());
    Click(page, kSendPdoc);
    QCOMPARE(Text(page, kCopies), QString::number(copies));
    QTRY_VERIFY_WITH_TIMEOUT(LaneIdle() && engine_->Commands("PCMD_ENDDOC").size() == 1, 10000);
    const auto pdoc = engine_->Commands("PCMD_STARTPDOC");
    // Unlike Repeat, which sends the document again each time, copies are a word of a single
    // document. "3x" gives one PCMD_STARTPDOC with 3 in word 2 and one image.
    QCOMPARE(pdoc.size(), 1);
    QCOMPARE(pdoc[0].words[2], qint64(copies));
    QCOMPARE(engine_->Commands("PCMD_IMAGE").size(), 1);
}

// The file dialog starts with the filter chosen last on any Job page.
void JobTabTest::imageFilterIsRemembered()
{
    const std::string bitmaps = "Bitmaps (*.bmp)", tiff = "TIFF files (*.tif)";
    JobTab page(TestShell(), 0);
    ConnectAndStart(page, true, false);
    auto& prompts = **prompts_;
    prompts.filters.push_back(tiff);
    prompts.files.push_back(Fixture("grey-300x200-lzw.tif").toStdString());
    Click(page, kSendFdoc);
    // The page must be free again before the next send, so the wait covers both the lane and the
    // button.
    QTRY_VERIFY_WITH_TIMEOUT((page.PollLane(), LaneIdle() && C(page, kSendFdoc)->isEnabled()), 10000);

    // No file is queued any more, so the dialog counts as cancelled. The filter it was opened with
    // is the one recorded.
    page.OnSendFdoc();  // cancelled: the choice stays
    QCOMPARE(prompts.asked.back().kind, std::string("open"));
    QCOMPARE(prompts.asked.back().extra, std::string(JobTab::kImageFilter));
    QCOMPARE(prompts.asked.back().selectedFilter, tiff);

    JobTab other(TestShell(), 0);
    prompts.filters.push_back(bitmaps);
    prompts.files.push_back(Fixture("mono-40x10.bmp").toStdString());
    // This page has no job, so its handler is called directly. The recorded filter is the one the
    // dialog opened with, TIFF from the first page; the choice of bitmaps takes effect for the
    // next dialog.
    other.OnSendPdoc();
    QCOMPARE(prompts.asked.back().selectedFilter, tiff);
    QTRY_VERIFY_WITH_TIMEOUT(LaneIdle(), 10000);
    page.OnSendFdoc();
    // The first page now opens with the other page's choice, which shows that the filter is shared
    // and not kept per page.
    QCOMPARE(prompts.asked.back().selectedFilter, bitmaps);
}

// Disconnect while a job is open on the engine (started from another page):
// the engine answers RVAL_BUSY and the program stays connected.
void JobTabTest::disconnectWhileBusyStaysConnected()
{
    JobTab starter(TestShell(), 0);
    ConnectAndStart(starter, true, false);
    // The starting page has a job of its own, so a second page without one is used to reach
    // Disconnect.
    JobTab page(TestShell(), 0);
    page.UpdateControls(false);
    QVERIFY(C(page, kDisconnect)->isEnabled());
    Click(page, kDisconnect);
    // The request did go to the engine, so it was the engine's answer and not a check in the page
    // that kept the connection.
    QCOMPARE(engine_->OpCount("JixDisconnect"), 1);
    QVERIFY(Printer::Instance().connected.load());
    QVERIFY(C(page, kDisconnect)->isEnabled());
    QVERIFY(!C(page, kConnect)->isEnabled());
    QVERIFY(C(page, kAbort)->isEnabled());
}

// Halt Lane on a lane the engine does not have: the failure is shown.
void JobTabTest::haltLaneFailureIsShown()
{
    JobTab lane1(TestShell(), 0);
    JobTab lane2(TestShell(), 1);
    Click(lane1, kConnect);
    // Halt Lane is hidden when a page starts, so the handler is called directly. The default
    // simulated engine has no second lane and refuses the call.
    lane2.OnHaltLane();
    QCOMPARE(engine_->OpCount("JixHaltPrintLane"), 1);
    QCOMPARE((**prompts_).asked.size(), size_t(1));
    QCOMPARE((**prompts_).asked[0].kind, std::string("message"));
    QCOMPARE((**prompts_).asked[0].text, std::string("JixHaltPrintLane lane failed RVAL_BADPARAM (4)"));
    QCOMPARE((**prompts_).asked[0].extra, std::string("Probix"));
    // A failed halt must not leave the page believing that a job runs.
    QVERIFY(!lane2.JobActive());
}

void JobTabTest::lane2PreparesPlane2()
{
    SimConfig config;
    // The default engine has a single lane, so a job on the second needs this.
    config.jobLanes = 2;
    engine_.reset();
    engine_ = std::make_unique<TracedSimEngine>(config);
    JobTab lane1(TestShell(), 0);
    JobTab lane2(TestShell(), 1);
    Click(lane1, kConnect);
    Check(lane2, kFifo, true);
    lane2.UpdateControls(false);
    Click(lane2, kStartJob);
    // Waits on lane index 1; the first lane has nothing to do here and would be idle at once.
    QTRY_VERIFY_WITH_TIMEOUT(LaneIdle(1) && engine_->Commands("PCMD_STARTJOB").size() == 1, 10000);
    (**prompts_).files.push_back(Fixture("mono-40x10.bmp").toStdString());
    Click(lane2, kSendFdoc);
    QTRY_VERIFY_WITH_TIMEOUT(LaneIdle(1) && engine_->Commands("PCMD_ENDDOC").size() == 1, 10000);
    const auto image = engine_->Commands("PCMD_IMAGE");
    QCOMPARE(image.size(), 1);
    // Lanes are counted from 0 and planes from 1, so lane index 1 prints on plane 2.
    QCOMPARE(image[0].words[2], qint64(2));  // plane
}

// With "Multiple Planes" ticked, Send Fdoc makes one document of the Planes
// page's rows, in row order, each image carrying its row's plane number; a
// row beyond the plane count and a row without a file are left out.
void JobTabTest::multiplePlanesTakesPlanesRows()
{
    AppSettings::WriteProfileString("Planes", "Plane1", Fixture("halves-64x8-grey8.bmp"));
    AppSettings::WriteProfileInt("Planes", "PlaneIndex1", 3);
    AppSettings::WriteProfileString("Planes", "Plane3", Fixture("grey80-8x4-rgb24.bmp"));
    AppSettings::WriteProfileInt("Planes", "PlaneIndex3", 1);
    AppSettings::WriteProfileString("Planes", "Plane4", Fixture("mono-40x10.bmp"));
    // The stored count is one less than the rows in use. Row 1 gives plane 3, row 2 has no file,
    // row 3 gives plane 1 and row 4 lies beyond the count, so the planes sent are 3 and then 1.
    AppSettings::WriteProfileInt("Planes", "Count", 2);  // three rows in use
    // Created after the settings are written, since the Planes page takes its rows from them.
    CProbixDlg dialog(ProbixPages());
    // Without the timer no tick of the main window can enable Send Fdoc again before the check
    // that it is disabled.
    dialog.StopMainTimer();
    QCOMPARE(PageOf<PlanesTab>(dialog.TabCtrl(), kPlanes)->PlaneCount(), 3);
    JobTab& page = *PageOf<JobTab>(dialog.TabCtrl(), kLane1Job);
    ConnectAndStart(page, true, false);
    QVERIFY(C(page, kMultiplePlanes)->isEnabled());
    Check(page, kMultiplePlanes, true);
    Click(page, kSendFdoc);
    QVERIFY(!C(page, kSendFdoc)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(LaneIdle() && engine_->Commands("PCMD_ENDDOC").size() == 1, 10000);
    QVERIFY((**prompts_).asked.empty());  // no file dialog

    QStringList sequence;
    QList<qint64> planes;
    for (const auto& call : engine_->Calls()) {
        // The calls are read in the order in which they reached the engine, so this shows that
        // both images lie inside one document.
        if (call.cmd == "PCMD_STARTFDOC" || call.cmd == "PCMD_IMAGE" || call.cmd == "PCMD_ENDDOC")
            sequence << call.cmd;
        if (call.cmd == "PCMD_IMAGE")
            planes << call.words[2];
    }
    QCOMPARE(sequence, (QStringList{"PCMD_STARTFDOC", "PCMD_IMAGE", "PCMD_IMAGE", "PCMD_ENDDOC"}));
    QCOMPARE(planes, (QList<qint64>{3, 1}));
}

void JobTabTest::abortStopsEverything()
{
    JobTab page(TestShell(), 0);
    ConnectAndStart(page, true, false);
    // Far more repeats than can be printed during the case, so the abort is sure to meet a running
    // document.
    SetText(page, kRepeat, "100000");
    (**prompts_).files.push_back(Fixture("grey-300x200-lzw.tif").toStdString());
    Click(page, kSendFdoc);
    // Waits for the second document so that the abort falls in the middle of the repeats and not
    // before the first.
    QTRY_VERIFY_WITH_TIMEOUT(engine_->Commands("PCMD_STARTFDOC").size() >= 2, 10000);

    Click(page, kAbort);
    // Abort removes the lane's thread altogether, so the later idle check holds because there is
    // no thread.
    QVERIFY(TPrintThreadArray::Instance().ExistingLaneThread(0) == nullptr);
    QVERIFY(!page.JobActive());
    const auto calls = engine_->Calls();
    QStringList ops;
    // Lane commands and status queries are left out, as they can fall between the others in
    // varying number; what remains are the calls whose order matters.
    for (const auto& call : calls)
        if (call.op != "JixSendLaneCommand" && call.op != "JixGetPrinterStatus")
            ops << call.op;
    // Signal, abort, the busy wait, head power off, in this order.
    const qsizetype signal = ops.lastIndexOf("JixSetSignal");
    const qsizetype abort = ops.lastIndexOf("JixAbort");
    QVERIFY(signal >= 0 && abort > signal);
    QCOMPARE(ops.last(), QString("JixSetHeadPower"));
    // Starting the job also sets the head power, so the argument 0 is what shows that it was
    // switched off. It is the last of all calls, not just of the filtered ones.
    QCOMPARE(calls.last().args, (QJsonArray{0}));
    // Nothing is sent after the abort.
    const auto sent = engine_->Commands("PCMD_STARTFDOC").size();
    page.PollLane();
    QVERIFY(LaneIdle());
    QCOMPARE(engine_->Commands("PCMD_STARTFDOC").size(), sent);
}

void JobTabTest::haltLaneStopsRunningScript()
{
    QTemporaryDir dir;
    const QString script = dir.filePath("wait.txt");
    {
        // The block closes the file, so the script is on disk before the lane's thread reads it.
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Two waits in a row, so a halt has to end the whole script; leaving only the first would
        // go on with the second.
        file.write("WAIT,10000\nWAIT,10000\n");
    }
    JobTab page(TestShell(), 0);
    Click(page, kConnect);
    (**prompts_).files.push_back(script.toStdString());
    Click(page, kSendScript);
    // The disabled button is the sign that the page has seen the script running. Halting earlier
    // might find nothing to stop.
    QTRY_VERIFY_WITH_TIMEOUT((page.PollLane(), !C(page, kSendScript)->isEnabled()), 10000);
    QVERIFY(!C(page, kStartJob)->isEnabled());

    QElapsedTimer timer;
    timer.start();
    page.OnHaltLane();
    QVERIFY2(timer.elapsed() < 5000, "the script's thread stopped in time");
    QVERIFY(TPrintThreadArray::Instance().ExistingLaneThread(0) == nullptr);
    QCOMPARE(engine_->OpCount("JixHaltPrintLane"), 1);
    // The page offers Send Script again only after a poll has found the lane without work.
    page.PollLane();
    QVERIFY(C(page, kSendScript)->isEnabled());
}

void JobTabTest::sortSendsChosenOutput()
{
    JobTab page(TestShell(), 0);
    ConnectAndStart(page, true, false);
    // The context menu event below does not return until the dialog is closed, so the answer is
    // queued first and runs inside the dialog's event loop.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        ControlById<QComboBox>(dialog, 1293)->setCurrentIndex(2);
        ControlById<QComboBox>(dialog, 1292)->setCurrentIndex(5);
        QTest::mouseClick(ControlById<QAbstractButton>(dialog, 1), Qt::LeftButton);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), page.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&page, &event);
    // The two choices count differently: index 2 of the first list means PCC 3, while index 5 of
    // the second is output 5 itself.
    QCOMPARE(page.SortPcc(), 3);
    QCOMPARE(page.SortOutput(), 5);
    Click(page, kSort);
    QTRY_VERIFY_WITH_TIMEOUT(engine_->Commands("PCMD_SORT").size() == 1, 10000);
    // Sort sends the remembered choice without asking again, with the PCC before the output.
    QCOMPARE(engine_->Commands("PCMD_SORT")[0].words.mid(2), (QList<qint64>{3, 5}));
}

// A control the engine's state disables says why and what enables it; once
// enabled it has its own tooltip again.
void JobTabTest::disabledControlsSayWhy()
{
    JobTab page(TestShell(), 0);
    page.UpdateControls(false);
    QVERIFY(!C(page, kStartJob)->isEnabled());
    QCOMPARE(C(page, kStartJob)->toolTip(), QString("Not connected: press Connect first."));
    QCOMPARE(C(page, kSendFdoc)->toolTip(), QString("Not connected: press Connect, then Start Job."));

    Click(page, kConnect);
    // Both ticks are removed explicitly so that the missing job type is the only reason left for
    // Start Job.
    Check(page, kFifo, false);
    Check(page, kPreload, false);
    page.UpdateControls(false);
    // The text names the first condition that is missing and moves on as each is met: the
    // connection, then the job type, then a job that is already running.
    QCOMPARE(C(page, kStartJob)->toolTip(), QString("No job type is ticked: tick FIFO, Preload or Scan."));
    QCOMPARE(C(page, kScan)->toolTip(),
             QString("This system does not scan (the engine reports no scanning system)."));
    QCOMPARE(C(page, kConnect)->toolTip(), QString("Already connected: Disconnect first."));
    QCOMPARE(C(page, kSendPdoc)->toolTip(),
             QString("No job is running: tick FIFO, Preload or Scan and press Start Job."));

    Check(page, kFifo, true);
    page.UpdateControls(false);
    QVERIFY(C(page, kStartJob)->isEnabled());
    // An empty tooltip proves that the earlier reason was taken away and not merely left in place
    // on an enabled control.
    QCOMPARE(C(page, kStartJob)->toolTip(), QString());  // the form gives it none of its own

    Click(page, kStartJob);
    QTRY_VERIFY_WITH_TIMEOUT(engine_->Commands("PCMD_STARTJOB").size() == 1 && LaneIdle(), 10000);
    // The tooltips change only when the controls are updated, so this follows the wait for the
    // started job.
    page.UpdateControls(false);
    QCOMPARE(C(page, kStartJob)->toolTip(), QString("A job is running: End Job or Abort it first."));
    QCOMPARE(C(page, kSendPdoc)->toolTip(), QString("The job is not a preload job."));
    QVERIFY(C(page, kSendFdoc)->isEnabled());
}

// Work other than this page's that ends or aborts the lane's job leaves the
// page showing no job: Start Job is offered again, the documents are not.
void JobTabTest::jobEndedElsewhereShowsEnded_data()
{
    QTest::addColumn<QString>("by");
    QTest::addColumn<QString>("logged");
    QTest::newRow("an end job of other work") << "end job"
                                              << "The job on lane 1 has been ended by other work on the lane";
    QTest::newRow("the data loading soak's abort") << "soak"
                                                   << "Data loading soak test: its abort has ended the job on lane 1";
}

void JobTabTest::jobEndedElsewhereShowsEnded()
{
    QFETCH(QString, by);
    QFETCH(QString, logged);
    JobTab page(TestShell(), 0);
    ScratchTab scratch(TestShell());
    ConnectAndStart(page, true, false);
    page.PollLane();
    QVERIFY(page.JobActive() && C(page, kSendFdoc)->isEnabled() && !C(page, kStartJob)->isEnabled());
    DrainLogFacility();
    if (by == "end job") {
        TPrintThread* lane = TPrintThreadArray::Instance().ExistingLaneThread(0);
        QVERIFY(lane->QueueEndJob());  // as the DMM dialog's End Job or the SD soak test's end
        QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));
    } else {
        ControlById<QAbstractButton>(&scratch, 1260)->setChecked(true);  // "Scanning Doc"
        scratch.PeriodicStep(Printer::Instance().GetStatus());             // its first step aborts
    }
    page.PollLane();
    QVERIFY(!page.JobActive());
    QTRY_VERIFY_WITH_TIMEOUT((page.PollLane(), C(page, kStartJob)->isEnabled()), 10000);
    QVERIFY(!C(page, kSendFdoc)->isEnabled());
    QCOMPARE(C(page, kSendFdoc)->toolTip(), QString("No job is running: tick FIFO, Preload or Scan and press Start Job."));
    std::vector<std::string> lines;
    char line[CLogBase::kLineSize];
    while (CLogBase::Instance().TakeLine(line) == CLogBase::Take::Line)
        lines.emplace_back(line + 24);
    QVERIFY(std::any_of(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.rfind(logged.toStdString(), 0) == 0; }));
    ControlById<QAbstractButton>(&scratch, 1260)->setChecked(false);
    scratch.PeriodicStep(nullptr);
}

QTEST_MAIN(JobTabTest)
#include "tst_jobtab.moc"
