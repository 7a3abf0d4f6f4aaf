// The Advanced page's command dialogs: the mixed-mode job dialog (its BPP
// list, bits per pixel by head type, what Start, End, Abort, Write Static
// and Send Doc hand to lane 1, references and a busy lane), and the image
// rotation and nozzle compensation dialogs (the engine words their fields
// become, the values refused, the disabled nozzles text). A mixed job runs
// on the simulated engine and its output shows both images.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include "../LogTestSupport.h"
#include "JobTestEngine.h"
#include "EngineMessageDrain.h"
#include "UiTestSupport.h"
#include "base/AppSettings.h"
#include "engine/Commands.h"
#include "engine/EngineCodes.h"
#include "job/images/TestImage.h"
#include "job/lanes/PrintThreadArray.h"
#include "pages/JobTab.h"
#include "shell/ControlIds.h"
#include "sim/SimOutput.h"
#include "tools/AdvancedTab.h"
#include "tools/CommandFields.h"
#include "tools/DmmDlg.h"
#include "tools/DmmStaticTable.h"
#include "tools/ImageRotationDlg.h"
#include "tools/NozzleCompensationDlg.h"

namespace {

// The numbers are the control ids that ControlById searches for inside a given window, so they
// only have to be unique within one window. 1067 is kVariablePath in the mixed-mode dialog and
// kAltDensityGain in the nozzle dialog, and 1291 is both the page's button that opens the nozzle
// dialog and that dialog's own send button. Passing the wrong window can therefore find a
// different control instead of failing.
enum Id {
    // The Advanced page.
    kPcceDmm = 1068, kSendRotation = 1331, kNozzleCompButton = 1291,
    // Mixed mode.
    kStart = 1276, kEnd = 1278, kAbort = 1277, kBpp = 1275, kDocWidth = 1274, kSendDoc = 1279, kRepeat = 1280,
    kDocId = 1282, kVariableFile = 1058, kVariablePath = 1067, kStaticFile = 1057, kStaticPath = 1281,
    kVariableX = 1285, kStaticX = 1284, kWriteStatic = 1283, kReference = 1017,
    // Rotation.
    kAngle = 1334, kXAdjust = 1335, kYAdjust = 1336, kTileWidth = 1337, kTileHeight = 1338, kSendRotate = 1333,
    // Nozzle compensation.
    kPlane = 1308, kEnable = 1260, kVertical = 1310, kHorizontal = 1311, kDensityOffset = 1321,
    kDensityGain = 1322, kAltDensityOffset = 1325, kAltDensityGain = 1067, kInterplaneMode = 1323,
    kInterplaneThreshold = 1324, kMaxGreyLevel = 1083, kMaxGreyDelta = 1084, kDisabledNozzles = 1328,
    kSendNozzle = 1291,
};

// Looked for as a substring of the log lines, so the spelling and punctuation must stay exactly as
// the print thread logs them.
constexpr char kBusyRotate[] =
    "*** TPrintThread::RotateImage() PCMD_ROTATE cannot be sent while another command is in process!";

QString Fixture(const char* name) { return QString(PROBIX_FIXTURES) + "/" + name; }

// The click travels as mouse events, so a disabled button ignores it just as it would for a user.
// Handlers connected directly have run when this returns, but work queued on a lane thread has
// not: tests that look at lane commands call WaitUntilIdle first.
void Click(QWidget* window, int id) { QTest::mouseClick(ControlById<QAbstractButton>(window, id), Qt::LeftButton); }
// QLineEdit::setText bypasses a field's validator, which is how the tests get texts such as "nan"
// or "abc" into numeric fields. To test what typing allows, send key clicks instead.
void SetText(QWidget* window, int id, const QString& text) { ControlById<QLineEdit>(window, id)->setText(text); }
QString Text(QWidget* window, int id) { return ControlById<QLineEdit>(window, id)->text(); }
bool Enabled(QWidget* window, int id) { return ControlById(window, id)->isEnabled(); }

// True when at least one line holds the text anywhere in it; an empty list gives false.
bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

QStringList Items(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// A printer record for the scripted engine.
PrinterStatus Record(uint32_t headType, uint32_t mask, uint32_t currentBpp)
{
    // The braces zero every field, so a scripted record differs from an empty one only in the
    // three values set below.
    PrinterStatus status{};
    status.headType = headType;
    status.bppMask = mask;
    status.currentBpp = currentBpp;
    return status;
}

// What an image file becomes at `bpp` on the page, as the engine decodes it.
QImage Decoded(const QString& path, uint32_t bpp)
{
    // DrawBitmap gives null when no image can be made; the empty QImage returned then lets callers
    // find out with isNull().
    const auto image = TTestImage::DrawBitmap(0, path.toStdString(), bpp, 1, 0);
    if (!image)
        return {};
    const CommandBuffer& buffer = image->Buffer();
    // The pixels begin after six leading words of the command buffer. If the command's header
    // changes length, this offset must change with it, or the decoded picture shifts.
    return SimOutput::DecodePixels(buffer.data() + 6, static_cast<uint32_t>(image->width),
                                   static_cast<uint32_t>(image->height), bpp);
}

}  // namespace

// Each test, and each data row, runs between init() and cleanup() and builds its own world in a
// fixed order: stored settings first, then Install() for the engine, Connect() for the printer,
// and last Page() or OpenDmm(), because the dialogs read settings and engine state when they open.
// Clicks then run the dialog code, lane requests are waited for, and the engine's trace, the
// prompts, the log and the stored settings are compared with what is expected.
class ToolDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void dialogsOpenModelessFromTheAdvancedPage();
    void mixedModeControlsAndStart();
    void bppList_data();
    void bppList();
    void bppListKeepsTheUsersChoice();
    void bitsPerPixelByHeadType_data();
    void bitsPerPixelByHeadType();
    void startJob_data();
    void startJob();
    void fileButtonsStoreThePaths();
    void referenceOutsideTheTableRefused_data();
    void referenceOutsideTheTableRefused();
    void busyLaneDropsRequests();
    void abortOrderAndTimer();
    void mixedJobPrintsStaticAndVariableImages();
    void imageBitsPerPixelThroughTheButtons_data();
    void imageBitsPerPixelThroughTheButtons();
    void jobPageAbortReachesTheDialog();
    void docIdBeyondTheLargestRefused();

    void rotationWords_data();
    void rotationWords();
    void rotateWhileLaneBusy();
    void nozzleWords_data();
    void nozzleWords();
    void nozzleTextGoesVerbatim();
    void nozzleTextRefused_data();
    void nozzleTextRefused();

private:
    void Install(SimConfig config = {});
    void Connect();
    AdvancedTab& Page();
    DmmDlg* OpenDmm();
    void SaveScreenshots(DmmDlg* dmm);
    // The default leaves out status reads and lane commands so that the rest can be compared as an
    // exact sequence. Lane commands are checked through engine_->Commands() instead. Pass a
    // shorter skip list to prove that they did not occur.
    QStringList Ops(const QStringList& skip = {"JixGetPrinterStatus", "JixSendLaneCommand"}) const;

    // cleanup() releases these by hand because the lane threads, which are no member, have to go
    // between the page and the engine.
    std::unique_ptr<TempSettings> settings_;
    std::unique_ptr<ScopedPrompts> prompts_;
    std::unique_ptr<TracedSimEngine> engine_;
    std::unique_ptr<AdvancedTab> page_;
};

// The shell outlives a single test, so its bits per pixel are put back to 1; startJob leaves 2 or
// 3 behind. Fresh settings and prompts keep stored paths and recorded questions from reaching the
// next test.
void ToolDialogsTest::init()
{
    StartLogFacility();
    settings_ = std::make_unique<TempSettings>();
    prompts_ = std::make_unique<ScopedPrompts>();
    TestShell().SetCurrentBitsPerPixel(1);
}

// The order matters: the page and its dialogs go first, then the lane threads, and only then the
// engine to which those threads send commands. Destroying the engine earlier would leave a running
// thread without it.
void ToolDialogsTest::cleanup()
{
    page_.reset();
    TPrintThreadArray::Destroy();
    engine_.reset();
    prompts_.reset();
    settings_.reset();
    // abortOrderAndTimer registers a timer from its own stack frame, so the shell must not keep
    // that address for the next test.
    TestShell().SetMainTimer(nullptr);
}

// Must run before Connect() and before a dialog opens. The head power-up time is overwritten for
// every caller, so a value set for it in the passed config has no effect.
void ToolDialogsTest::Install(SimConfig config)
{
    // Ends the old engine before the new one is built; a plain assignment would construct the
    // second while the first still exists.
    engine_.reset();
    config.headPowerUpMs = 1;
    engine_ = std::make_unique<TracedSimEngine>(std::move(config));
}

// A failed QCOMPARE returns from this helper only. The calling test is marked as failed but
// carries on, so later failures in the same test may just follow from this one.
void ToolDialogsTest::Connect()
{
    QCOMPARE(Printer::Instance().Connect(), static_cast<JixResult>(RVAL_OK));
    EngineMessages();
}

// The page is built on first use, which gives a test time to write settings and install an engine
// beforehand. Later calls in the same test return the same page.
AdvancedTab& ToolDialogsTest::Page()
{
    if (!page_)
        page_ = std::make_unique<AdvancedTab>(TestShell());
    return *page_;
}

// Calls the page's handler directly instead of clicking, so it works whatever the state of the
// page's button. The page owns the returned dialog; the pointer is dead once page_ is reset.
DmmDlg* ToolDialogsTest::OpenDmm()
{
    Page().OnPcceDmm();
    return Page().MixedModeDialog();
}

// Gives the names in call order, taken from the trace as it stands now. Tests note the size before
// a click and use mid(before) to see just what the click caused, with the same skip list both
// times.
QStringList ToolDialogsTest::Ops(const QStringList& skip) const
{
    QStringList ops;
    for (const auto& call : engine_->Calls())
        if (!skip.contains(call.op))
            ops << call.op;
    return ops;
}

// ---- opening ------------------------------------------------------------------

void ToolDialogsTest::dialogsOpenModelessFromTheAdvancedPage()
{
    Install();
    Connect();
    AdvancedTab& page = Page();
    page.UpdateControls(false);
    // The dialog does not exist until it is first opened; the accessor gives null before that.
    QVERIFY(page.MixedModeDialog() == nullptr);
    Click(&page, kPcceDmm);
    Click(&page, kSendRotation);
    Click(&page, kNozzleCompButton);
    QWidget* dialogs[] = {page.MixedModeDialog(), page.RotationDialog(), page.NozzleCompDialog()};
    const char* titles[] = {"ZazoRor Mixed Mode", "Rotate Image Command", "Nozzle Compensation"};
    const int templates[] = {157, 1332, 165};
    for (int i = 0; i < 3; ++i) {
        QWidget* dialog = dialogs[i];
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->isVisible());
        // A window of its own although it has the page as parent: the parent link gives ownership,
        // and being modeless lets all three stand open together.
        QVERIFY(dialog->isWindow());
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->parent(), &page);
        QCOMPARE(dialog->windowTitle(), QString(titles[i]));
        QCOMPARE(dialog->property("templateId").toInt(), templates[i]);
        // Every control has an accessible name of its own.
        QSet<QString> names;
        for (const QWidget* widget : dialog->findChildren<QWidget*>()) {
            // Composite widgets such as combo boxes bring inner children without a control id.
            // Those are skipped, since only the dialog's own controls need a distinct name.
            if (!widget->property(kControlIdProperty).isValid())
                continue;
            const QString name = widget->accessibleName();
            QVERIFY2(!name.isEmpty(), qPrintable(widget->objectName()));
            QVERIFY2(!names.contains(name), qPrintable(name));
            names.insert(name);
        }
    }
    // Escape hides; opening again shows the same dialog with what it held.
    SetText(page.RotationDialog(), kAngle, "2.5");
    QTest::keyClick(page.RotationDialog(), Qt::Key_Escape);
    QVERIFY(!page.RotationDialog()->isVisible());
    // The pointer is kept to show that reopening reuses the hidden dialog. A newly built one would
    // also have lost the "2.5" typed above.
    ImageRotationDlg* before = page.RotationDialog();
    Click(&page, kSendRotation);
    QCOMPARE(page.RotationDialog(), before);
    QVERIFY(before->isVisible());
    QCOMPARE(Text(before, kAngle), QString("2.5"));
}

// ---- mixed mode ------------------------------------------------------------------

void ToolDialogsTest::mixedModeControlsAndStart()
{
    AppSettings::WriteProfileString("DMMImage", "StaticImg", "/images/static.bmp");
    AppSettings::WriteProfileString("DMMImage", "VariableImg", "/images/variable.tif");
    Install();
    DmmStaticTable::Shared().SetWidth(3, 99);
    DmmDlg* dialog = OpenDmm();
    const std::pair<int, const char*> texts[] = {{kDocWidth, "3507"}, {kRepeat, "1"},     {kDocId, "1000"},
                                                 {kVariableX, "200"}, {kStaticX, "200"},   {kReference, "0"},
                                                 {kStaticPath, "/images/static.bmp"},
                                                 {kVariablePath, "/images/variable.tif"}};
    for (const auto& [id, text] : texts)
        QCOMPARE(Text(dialog, id), QString(text));
    QCOMPARE(ControlById<QPushButton>(dialog, kEnd)->text(), QString(" End Job"));
    QVERIFY(Enabled(dialog, kStart));
    QVERIFY(!Enabled(dialog, kEnd));
    QVERIFY(!Enabled(dialog, kSendDoc));
    QVERIFY(!Enabled(dialog, kWriteStatic));
    QVERIFY(!Enabled(dialog, kBpp));
    QCOMPARE(ControlById(dialog, kSendDoc)->toolTip(), QString("No DMM job runs: press Start DMM Job first."));
    // The widths start again with the window.
    QCOMPARE(DmmStaticTable::Shared().Width(3), 0);
    // Digits only.
    auto* docWidth = ControlById<QLineEdit>(dialog, kDocWidth);
    docWidth->clear();
    QTest::keyClicks(docWidth, "-12a3");
    QCOMPARE(docWidth->text(), QString("123"));
    // Nothing reaches the engine before a click.
    QCOMPARE(Ops({"JixGetPrinterStatus"}), QStringList());
}

// Bit n of the mask stands for n bits per pixel: 0x16 is binary 10110, so bits 1, 2 and 4 are set
// and the list reads "1", "2", "4". The list can be changed only when connected, with no job
// running and more than one entry to choose from.
void ToolDialogsTest::bppList_data()
{
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("current");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("bits 1, 2 and 4, current 2") << 0x16u << 2u << true << false << QStringList{"1", "2", "4"}
                                               << "2" << true;
    QTest::newRow("only bit 1") << 0x02u << 1u << true << false << QStringList{"1"} << "1" << false;
    QTest::newRow("current not in the mask: the first") << 0x16u << 3u << true << false
                                                        << QStringList{"1", "2", "4"} << "1" << true;
    // The mask has bits 2, 10 and 12 set. Entries from 10 upwards must read as decimal text, not
    // as a single hexadecimal digit.
    QTest::newRow("10 and above in decimal") << (1u << 2 | 1u << 10 | 1u << 12) << 12u << true << false
                                             << QStringList{"2", "10", "12"} << "12" << true;
    QTest::newRow("not connected: empty") << 0x16u << 2u << false << false << QStringList{} << "" << false;
    QTest::newRow("running: kept, not to be changed") << 0x16u << 2u << true << true << QStringList{"1", "2", "4"}
                                                      << "2" << false;
}

void ToolDialogsTest::bppList()
{
    QFETCH(uint, mask);
    QFETCH(uint, current);
    QFETCH(bool, connected);
    QFETCH(bool, running);
    QFETCH(QStringList, items);
    QFETCH(QString, selected);
    QFETCH(bool, enabled);
    SimConfig config;
    config.bppMask = mask;
    config.currentBpp = current;
    Install(config);
    // Connecting comes before the dialog opens, and the job, if the row wants one, starts after
    // that; UpdateControls then brings the list and buttons in line with the final state.
    if (connected)
        Connect();
    DmmDlg* dialog = OpenDmm();
    if (running)
        Click(dialog, kStart);
    dialog->UpdateControls(false);
    auto* bpp = ControlById<QComboBox>(dialog, kBpp);
    QCOMPARE(Items(bpp), items);
    QCOMPARE(bpp->currentText(), selected);
    QCOMPARE(bpp->isEnabled(), enabled);
    QCOMPARE(dialog->Running(), running);
    // End needs both a connection and a running job; either alone leaves it disabled.
    QCOMPARE(Enabled(dialog, kEnd), connected && running);
}

void ToolDialogsTest::bppListKeepsTheUsersChoice()
{
    ScopedEngine engine(true);
    PrinterStatus status = Record(HT_K600, 0x16, 1);
    // The scripted engine holds a pointer to this record, so the edits to `status` below are what
    // the next UpdateControls reads. No reconnect is needed.
    engine->printerStatus = &status;
    DmmDlg* dialog = OpenDmm();
    auto* bpp = ControlById<QComboBox>(dialog, kBpp);
    QCOMPARE(bpp->currentText(), QString("1"));
    // Index 2 of "1", "2", "4" is "4", a choice that differs from the engine's current value in
    // every step of this test.
    bpp->setCurrentIndex(2);
    // The same mask: the list stays as the user left it, even when the
    // engine's current bits per pixel moves.
    status.currentBpp = 2;
    dialog->UpdateControls(false);
    QCOMPARE(bpp->currentText(), QString("4"));
    // Another mask: rebuilt, the engine's current value chosen.
    status.bppMask = 0x06;
    dialog->UpdateControls(false);
    QCOMPARE(Items(bpp), (QStringList{"1", "2"}));
    QCOMPARE(bpp->currentText(), QString("2"));
}

// The rows fall into three kinds. Spectra, XJ500, HSS, 4CF1 and 508GS give a depth that differs
// from the choice or needs none; RC1536 and 1024GS turn a chosen 4 into 3; K600 passes the choice
// through. With an empty list, 1024GS and K600 have no answer, while XJ500 still gives 1.
void ToolDialogsTest::bitsPerPixelByHeadType_data()
{
    QTest::addColumn<uint>("headType");
    QTest::addColumn<int>("selected");  // -1: the list is empty
    QTest::addColumn<int>("bpp");       // -1: no image
    QTest::newRow("Spectra") << uint(HT_SPECTRA) << 4 << 1;
    QTest::newRow("XJ500, empty list") << uint(HT_XJ500) << -1 << 1;
    QTest::newRow("HSS") << uint(HT_HSS) << 1 << 3;
    QTest::newRow("4CF1") << uint(HT_4CF1) << 8 << 3;
    QTest::newRow("508GS") << uint(HT_SPT_508GS) << 4 << 2;
    QTest::newRow("RC1536 with 4") << uint(HT_SPT_RC1536) << 4 << 3;
    QTest::newRow("1024GS with 4") << uint(HT_SPT_1024GS) << 4 << 3;
    QTest::newRow("1024GS with 2") << uint(HT_SPT_1024GS) << 2 << 2;
    QTest::newRow("1024GS, empty list") << uint(HT_SPT_1024GS) << -1 << -1;
    QTest::newRow("K600 with 4") << uint(HT_K600) << 4 << 4;
    QTest::newRow("K600, empty list") << uint(HT_K600) << -1 << -1;
}

// ImageBitsPerPixel is static and takes all it needs as arguments, so no engine, page or dialog is
// set up here.
void ToolDialogsTest::bitsPerPixelByHeadType()
{
    QFETCH(uint, headType);
    QFETCH(int, selected);
    QFETCH(int, bpp);
    // The -1 of the data row becomes an empty optional, the form in which the function receives an
    // empty list.
    const auto chosen = selected < 0 ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(selected));
    const std::optional<uint32_t> result = DmmDlg::ImageBitsPerPixel(headType, chosen);
    // A mismatch ends the test here, so the comparison below runs only when both sides have a
    // value; a row expecting no image ends with this check.
    QCOMPARE(result.has_value(), bpp >= 0);
    if (result)
        QCOMPARE(*result, static_cast<uint32_t>(bpp));
}

// `param` is the depth handed to the engine and `shellBpp` the depth at which images are packed.
// They differ for some heads: with HSS and 4CF1 the engine is set to 4 while the shell keeps 3.
void ToolDialogsTest::startJob_data()
{
    QTest::addColumn<uint>("headType");
    QTest::addColumn<int>("bppIndex");
    QTest::addColumn<int>("param");
    QTest::addColumn<int>("shellBpp");
    QTest::newRow("K600, 2 chosen") << uint(HT_K600) << 1 << 2 << 2;
    QTest::newRow("HSS: engine 4, images 3") << uint(HT_HSS) << 0 << 4 << 3;
    QTest::newRow("4CF1: engine 4, images 3") << uint(HT_4CF1) << 0 << 4 << 3;
}

void ToolDialogsTest::startJob()
{
    QFETCH(uint, headType);
    QFETCH(int, bppIndex);
    QFETCH(int, param);
    QFETCH(int, shellBpp);
    SimConfig config;
    config.headType = headType;
    Install(config);
    Connect();
    DmmDlg* dialog = OpenDmm();
    // Chosen before Start, because the list is locked while a job runs.
    ControlById<QComboBox>(dialog, kBpp)->setCurrentIndex(bppIndex);
    SetText(dialog, kDocWidth, "1234");
    // Counted after connecting and opening, so that mid(before) leaves those calls out.
    const qsizetype before = Ops().size();
    Click(dialog, kStart);
    // Lanes are counted from 0 here and from 1 in the log texts, so thread 0 is lane 1. Start only
    // queues its request; without the wait the start command might not be in the trace yet.
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->WaitUntilIdle(std::chrono::seconds(10)));

    // The depth is set before the heads are powered. Both calls are checked by order here and by
    // argument in the loop below.
    QCOMPARE(Ops().mid(before), (QStringList{"JixSetParam", "JixSetHeadPower"}));
    const auto calls = engine_->Calls();
    // Goes over the whole trace, including the time before the click, so each JixSetParam and
    // JixSetHeadPower so far has to carry these arguments.
    for (const auto& call : calls) {
        if (call.op == "JixSetParam")
            QCOMPARE(call.args, (QJsonArray{38, param}));
        if (call.op == "JixSetHeadPower")
            QCOMPARE(call.args, (QJsonArray{1}));
    }
    const auto starts = engine_->Commands("PCMD_STARTJOB");
    QCOMPARE(starts.size(), 1);
    // The second word counts the words that follow it, here 4. The last one is the document width
    // typed above, which shows that the field was read at the click and not when the dialog
    // opened.
    QCOMPARE(starts[0].words, (QList<qint64>{PCMD_STARTJOB, 4, 0x5555, JT_MIXED, RES_HIGH, 1234}));
    QCOMPARE(TestShell().CurrentBitsPerPixel(), shellBpp);
    QVERIFY(dialog->Running());
    QCOMPARE(dialog->JobType(), int(JT_MIXED));
    // Through the shell's update of every page, the page's dialog follows.
    QVERIFY(!Enabled(dialog, kStart));
    QVERIFY(Enabled(dialog, kEnd));
    QVERIFY(Enabled(dialog, kSendDoc));
    QVERIFY(Enabled(dialog, kWriteStatic));

    // Ending is also a lane request. The wait makes sure that the single end command has reached
    // the engine before it is counted.
    Click(dialog, kEnd);
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->WaitUntilIdle(std::chrono::seconds(10)));
    QCOMPARE(engine_->Commands("PCMD_ENDJOB").size(), 1);
    QVERIFY(!dialog->Running());
    QVERIFY(Enabled(dialog, kStart));
}

// The prompts hand out the listed files one per question, and an empty name stands for a cancelled
// choice.
void ToolDialogsTest::fileButtonsStoreThePaths()
{
    Install();
    DmmDlg* dialog = OpenDmm();
    (**prompts_).files = {"/data/static one.bmp", "", "/data/variable.tif"};
    Click(dialog, kStaticFile);
    Click(dialog, kVariableFile);  // cancelled
    QCOMPARE(Text(dialog, kStaticPath), QString("/data/static one.bmp"));
    // The chosen path goes to the settings at once, without closing the dialog. The cancelled
    // question in between must leave the variable image's setting as it was, which is empty here.
    QCOMPARE(AppSettings::ProfileString("DMMImage", "StaticImg"), QString("/data/static one.bmp"));
    QCOMPARE(AppSettings::ProfileString("DMMImage", "VariableImg"), QString());
    Click(dialog, kVariableFile);
    QCOMPARE(Text(dialog, kVariablePath), QString("/data/variable.tif"));
    QCOMPARE(AppSettings::ProfileString("DMMImage", "VariableImg"), QString("/data/variable.tif"));
    QCOMPARE((**prompts_).asked.back().extra, std::string(DmmDlg::kImageFilter));
}

// 4294967296 is 2^32: cut to 32 bits it would become 0, a usable reference, so the refusal has to
// happen on the full number. The value 32 covers a number that fits the type but not the table.
void ToolDialogsTest::referenceOutsideTheTableRefused_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("reference");
    QTest::newRow("write, 32") << int(kWriteStatic) << "32";
    QTest::newRow("send, 32") << int(kSendDoc) << "32";
    QTest::newRow("send, 4294967296") << int(kSendDoc) << "4294967296";
}

void ToolDialogsTest::referenceOutsideTheTableRefused()
{
    QFETCH(int, button);
    QFETCH(QString, reference);
    AppSettings::WriteProfileString("DMMImage", "StaticImg", Fixture("mono-40x10.bmp"));
    AppSettings::WriteProfileString("DMMImage", "VariableImg", Fixture("mono-40x10.bmp"));
    Install();
    Connect();
    DmmDlg* dialog = OpenDmm();
    // Write Static and Send Doc are disabled until a job runs, so clicks on them would do nothing
    // without this start.
    Click(dialog, kStart);
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->WaitUntilIdle(std::chrono::seconds(10)));
    // A marker value: it must still be 7 after the refusal, which shows that the field is checked
    // before the shared table is changed.
    DmmStaticTable::Shared().SetReference(7);
    SetText(dialog, kReference, reference);
    Click(dialog, button);
    QCOMPARE((**prompts_).asked.size(), size_t(1));
    QCOMPARE((**prompts_).asked[0].text, std::string(CommandFields::kIncorrectValue));
    QCOMPARE((**prompts_).asked[0].extra, std::string("Error"));
    QCOMPARE(DmmStaticTable::Shared().Reference(), 7);
    // Sending normally moves the document id on by the repeat count. A refused send must leave it
    // at 1000.
    QCOMPARE(Text(dialog, kDocId), QString("1000"));
    // Gives a wrongly queued request time to reach the trace, so that the zero counts below mean
    // something.
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->WaitUntilIdle(std::chrono::seconds(10)));
    QCOMPARE(engine_->Commands("PCMD_DMM_STATICIMAGE").size(), 0);
    QCOMPARE(engine_->Commands("PCMD_STARTFDOC").size(), 0);
}

void ToolDialogsTest::busyLaneDropsRequests()
{
    AppSettings::WriteProfileString("DMMImage", "StaticImg", Fixture("mono-40x10.bmp"));
    AppSettings::WriteProfileString("DMMImage", "VariableImg", Fixture("mono-40x10.bmp"));
    ScopedEngine engine(true);
    PrinterStatus status = Record(HT_K600, 0x16, 1);
    engine->printerStatus = &status;
    engine->result = RVAL_FULL;  // the lane's queue stays full: the thread keeps offering
    DmmDlg* dialog = OpenDmm();
    TPrintThread* lane = TPrintThreadArray::Instance().GetLaneThread(0);
    // Occupies the lane with a request that cannot finish. Everything clicked below then meets a
    // busy lane.
    QVERIFY(lane->QueueSort(1, 1));
    // Throws away the lines logged so far, so each later TakeLogTexts sees only what its own click
    // produced.
    TakeLogTexts();

    Click(dialog, kStart);
    QVERIFY(Contains(TakeLogTexts(), "*** Start DMM Job: lane 1 is busy"));
    // The dialog's job state follows the click and not the lane's answer: Start sets it and End
    // clears it even though both requests were dropped. The buttons used in between depend on
    // that.
    QVERIFY(dialog->Running());

    SetText(dialog, kReference, "5");
    Click(dialog, kWriteStatic);
    QVERIFY(Contains(TakeLogTexts(), "*** Write Static Img: lane 1 is busy"));
    // The reference is stored at the click, while the width is recorded only after the engine has
    // taken the image.
    QCOMPARE(DmmStaticTable::Shared().Reference(), 5);
    QCOMPARE(DmmStaticTable::Shared().Width(5), 0);  // the engine never got it

    SetText(dialog, kDocId, "1000");
    SetText(dialog, kRepeat, "3");
    Click(dialog, kSendDoc);
    QVERIFY(Contains(TakeLogTexts(), "*** Send DMM Doc: lane 1 is busy"));
    // 1000 plus the repeat count of 3. The id moves on although the lane dropped the documents.
    QCOMPARE(Text(dialog, kDocId), QString("1003"));

    Click(dialog, kEnd);
    QVERIFY(Contains(TakeLogTexts(), "*** End Job: lane 1 is busy"));
    QVERIFY(!dialog->Running());
    // The sort request is still the one in place, so none of the four clicks replaced or cleared
    // it.
    QCOMPARE(lane->Request(), uint32_t(PREQ_SORT));
    // The lane thread is still offering its command to the scripted engine, so it must be ended
    // before that engine leaves scope; cleanup() would be too late.
    TPrintThreadArray::Destroy();
}

// Abort runs on the calling thread: its engine calls are complete when the click returns, so
// nothing waits for a lane here.
void ToolDialogsTest::abortOrderAndTimer()
{
    Install();
    Connect();
    QTimer timer;
    TestShell().SetMainTimer(&timer);
    // The timer runs before the abort so that the last check can tell that it is still running, or
    // running again, afterwards.
    timer.start(CShellService::kMainTimerPeriodMs);
    DmmDlg* dialog = OpenDmm();
    Click(dialog, kStart);
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->WaitUntilIdle(std::chrono::seconds(10)));
    const qsizetype before = Ops().size();

    Click(dialog, kAbort);
    // Signal, abort, the busy wait (not traced), head power off, in this order.
    QCOMPARE(Ops({"JixGetPrinterStatus", "JixSendLaneCommand"}).mid(before),
             (QStringList{"JixSetSignal", "JixAbort", "JixSetHeadPower"}));
    QCOMPARE(JixIsBusy() & 0xFF, 0u);
    const auto calls = engine_->Calls();
    for (const auto& call : calls) {
        if (call.op == "JixSetSignal")
            QCOMPARE(call.args, (QJsonArray{0x0001010C, 0}));
    }
    // The head power call comes last and carries 0, where Start sent 1.
    QCOMPARE(calls.last().args, (QJsonArray{0}));
    // ExistingLaneThread reports a missing thread as null. Abort does away with the lane thread,
    // so a lane pointer fetched before an abort must not be used after it.
    QVERIFY(TPrintThreadArray::Instance().ExistingLaneThread(0) == nullptr);
    QVERIFY(!dialog->Running());
    QVERIFY(Enabled(dialog, kStart));
    QVERIFY(timer.isActive());
}

void ToolDialogsTest::mixedJobPrintsStaticAndVariableImages()
{
    const QString staticFile = Fixture("halves-64x8-grey8.bmp");
    const QString variableFile = Fixture("mono-40x10.bmp");
    AppSettings::WriteProfileString("DMMImage", "StaticImg", staticFile);
    AppSettings::WriteProfileString("DMMImage", "VariableImg", variableFile);
    QTemporaryDir out;
    SimConfig config;
    config.outputFolder = out.path().toStdString();
    config.documentPrintMs = 1;
    Install(config);
    Connect();
    DmmDlg* dialog = OpenDmm();
    // Fetched once and used to the end, which is fine as long as nothing in this test aborts or
    // destroys the lanes.
    TPrintThread* lane = TPrintThreadArray::Instance().GetLaneThread(0);
    Click(dialog, kStart);
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));

    SetText(dialog, kReference, "5");
    Click(dialog, kWriteStatic);
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));
    // The width becomes known once the static image has been written, and Send Doc needs it.
    // Writing must therefore finish before documents are sent.
    QCOMPARE(DmmStaticTable::Shared().Width(5), 64);

    // The variable image is 40 wide from x 0 and the static one 64 wide from x 100, which leaves a
    // blank strip between them and makes the page 100 + 64 = 164 wide.
    SetText(dialog, kVariableX, "0");
    SetText(dialog, kStaticX, "100");
    SetText(dialog, kRepeat, "2");
    Click(dialog, kSendDoc);
    QCOMPARE(Text(dialog, kDocId), QString("1002"));
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));
    const auto statics = engine_->Commands("PCMD_DMM_STATIC");
    QCOMPARE(statics.size(), 2);
    // Reference 5 and position 100 come from the fields, but 64 comes from the table filled by the
    // earlier write. Each of the two repeats sends its own copy of this command.
    QCOMPARE(statics[0].words, (QList<qint64>{PCMD_DMM_STATIC, 3, 5, 100, 64}));
    // The second word is compared with itself, which leaves it open: it depends on how large the
    // packed image is. The other leading words are fixed, with the reference third and the width
    // sixth.
    QCOMPARE(engine_->Commands("PCMD_DMM_STATICIMAGE")[0].words.mid(0, 6),
             (QList<qint64>{PCMD_DMM_STATICIMAGE, engine_->Commands("PCMD_DMM_STATICIMAGE")[0].words[1], 5, 1, 0, 64}));
    // Taken while the job still runs, so that the picture shows the enabled buttons.
    SaveScreenshots(dialog);

    Click(dialog, kEnd);
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));
    // An idle lane only means that its commands were handed over. The simulated engine still has
    // to print and write its files, so reading the folder earlier could find none.
    QVERIFY(engine_->Sim().WaitIdle(std::chrono::seconds(10)));
    QDir folder(out.path());
    for (const char* id : {"1000", "1001"}) {
        // The start of the file name is left open; exactly one file has to match each document id.
        // With two repeats from 1000 the ids are 1000 and 1001.
        const QStringList files = folder.entryList({QString("*_doc%1_plane1.png").arg(id)});
        QCOMPARE(files.size(), 1);
        // Both sides are brought to the same pixel format, so that the comparison is about content
        // and not about how each image is stored.
        const QImage page = QImage(folder.filePath(files[0])).convertToFormat(QImage::Format_Grayscale8);
        // The width is the right edge of the static image, 164, and the height is that of the
        // taller image, 10 against 8.
        QCOMPARE(page.size(), QSize(164, 10));
        const QImage variable = Decoded(variableFile, 1).convertToFormat(QImage::Format_Grayscale8);
        const QImage staticImage = Decoded(staticFile, 1).convertToFormat(QImage::Format_Grayscale8);
        QVERIFY(!variable.isNull() && !staticImage.isNull());
        QCOMPARE(page.copy(0, 0, 40, 10), variable);
        QCOMPARE(page.copy(100, 0, 64, 8), staticImage);
        // Nothing in between.
        const QImage gap = page.copy(40, 0, 60, 10);
        for (int y = 0; y < gap.height(); ++y)
            for (int x = 0; x < gap.width(); ++x)
                QCOMPARE(qGray(gap.pixel(x, y)), 255);
    }
}

// With PROBIX_SCREENSHOT_DIR set, the three dialogs are saved there as PNG
// files for the README: the mixed-mode dialog with its job running, the
// other two as they open.
void ToolDialogsTest::SaveScreenshots(DmmDlg* dmm)
{
    // Without the variable this returns at once, and the other two dialogs are then never opened
    // in the mixed job test.
    const QString folder = qEnvironmentVariable("PROBIX_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    Page().OnSendRotation();
    Page().OnNozzleComp();
    SetText(Page().NozzleCompDialog(), kDisabledNozzles, "17, 230-232");
    const std::pair<QWidget*, const char*> shots[] = {{dmm, "screenshot-dmm.png"},
                                                      {Page().RotationDialog(), "screenshot-rotation.png"},
                                                      {Page().NozzleCompDialog(), "screenshot-nozzle-comp.png"}};
    // grab() renders the widget itself, so nothing on the screen can cover it. A failed save
    // returns from this helper only, but still marks the running test as failed.
    for (const auto& [window, file] : shots)
        QVERIFY(window->grab().save(QDir(folder).filePath(file), "PNG"));
}

// ---- rotation ---------------------------------------------------------------------

void ToolDialogsTest::rotationWords_data()
{
    // The angle is multiplied by 10,000,000 and cut towards zero: 1.5 gives 15000000, and
    // -0.00000015 gives -1.5 and then -1. Negative results are expected as the unsigned 32-bit
    // word the trace shows, so -1 reads 0xFFFFFFFF.
    QTest::addColumn<QString>("angle");
    QTest::addColumn<QString>("xAdjust");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<qint64>("angleWord");
    QTest::addColumn<qint64>("xWord");
    QTest::newRow("1.5") << "1.5" << "0" << false << qint64(15000000) << qint64(0);
    QTest::newRow("-0.00000015 truncates to -1") << "-0.00000015" << "0" << false << qint64(0xFFFFFFFF) << qint64(0);
    // The limits are those of a signed 32-bit word after scaling: 214.7483647 gives 2147483647,
    // the largest, and one step more is refused. The negative side reaches one step further, down
    // to -2147483648.
    QTest::newRow("214.7483647 is the largest") << "214.7483647" << "0" << false << qint64(2147483647) << qint64(0);
    QTest::newRow("214.7483648 does not fit") << "214.7483648" << "0" << true << qint64(0) << qint64(0);
    QTest::newRow("-214.7483648 is the smallest") << "-214.7483648" << "0" << false << qint64(0x80000000)
                                                  << qint64(0);
    QTest::newRow("-214.7483649 does not fit") << "-214.7483649" << "0" << true << qint64(0) << qint64(0);
    // "nan" and "inf" parse as floating-point values that no word can hold, so they are refused.
    // "abc" does not parse at all and counts as 0.
    QTest::newRow("nan") << "nan" << "0" << true << qint64(0) << qint64(0);
    QTest::newRow("inf") << "inf" << "0" << true << qint64(0) << qint64(0);
    QTest::newRow("abc reads 0") << "abc" << "abc" << false << qint64(0) << qint64(0);
    QTest::newRow("a negative adjustment") << "0" << "-7" << false << qint64(0) << qint64(0xFFFFFFF9);
    // The adjustment has 20 characters. Its last 9 is cut off, which leaves 123456789 instead of
    // 1234567899; that number would also fit in 32 bits, so the row does tell the two apart.
    QTest::newRow("19 characters are read") << "1.00000000000000000009" << "00000000001234567899" << false
                                            << qint64(10000000) << qint64(123456789);
    QTest::newRow("an adjustment beyond 32 bits") << "0" << "99999999999" << true << qint64(0) << qint64(0);
}

// The fields the rows do not cover get distinct values, 3, 256 and 128, so that swapped words
// would show.
void ToolDialogsTest::rotationWords()
{
    QFETCH(QString, angle);
    QFETCH(QString, xAdjust);
    QFETCH(bool, refused);
    QFETCH(qint64, angleWord);
    QFETCH(qint64, xWord);
    Install();
    Connect();
    Page().OnSendRotation();
    ImageRotationDlg* dialog = Page().RotationDialog();
    for (int id : {kAngle, kXAdjust, kYAdjust, kTileWidth, kTileHeight})
        QCOMPARE(Text(dialog, id), QString("0"));
    SetText(dialog, kAngle, angle);
    SetText(dialog, kXAdjust, xAdjust);
    SetText(dialog, kYAdjust, "3");
    SetText(dialog, kTileWidth, "256");
    SetText(dialog, kTileHeight, "128");
    Click(dialog, kSendRotate);
    // Also needed for refused rows: only an idle lane makes the empty command list a proof that
    // nothing was sent.
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->WaitUntilIdle(std::chrono::seconds(10)));
    const auto sent = engine_->Commands("PCMD_ROTATE");
    if (refused) {
        QCOMPARE(sent.size(), 0);
        QCOMPARE((**prompts_).asked.size(), size_t(1));
        QCOMPARE((**prompts_).asked[0].text, std::string(CommandFields::kIncorrectValue));
        return;
    }
    QCOMPARE((**prompts_).asked.size(), size_t(0));
    QCOMPARE(sent.size(), 1);
    // The word order is angle, x and y adjustment, tile width, tile height, and the 5 counts them.
    QCOMPARE(sent[0].words, (QList<qint64>{PCMD_ROTATE, 5, angleWord, xWord, 3, 256, 128}));
}

void ToolDialogsTest::rotateWhileLaneBusy()
{
    ScopedEngine engine(true);
    engine->result = RVAL_FULL;
    Page().OnSendRotation();
    TPrintThread* lane = TPrintThreadArray::Instance().GetLaneThread(0);
    // The engine refuses everything as full, so this request stays in place and the lane is busy
    // when the rotation is clicked.
    QVERIFY(lane->QueueStartJob(JT_FIFO, RES_HIGH, 64));
    TakeLogTexts();
    SetText(Page().RotationDialog(), kAngle, "1");
    Click(Page().RotationDialog(), kSendRotate);
    QVERIFY(Contains(TakeLogTexts(), kBusyRotate));
    // The waiting start request must survive; the rotation is dropped and not put in its place.
    QCOMPARE(lane->Request(), uint32_t(PREQ_START_JOB));
    // Ends the thread while the scripted engine it is still calling exists.
    TPrintThreadArray::Destroy();
}

// ---- nozzle compensation -------------------------------------------------------------

void ToolDialogsTest::nozzleWords_data()
{
    // The decimal fields are multiplied by 100 and cut towards zero, not rounded: 1.005 gives 100,
    // and -0.015 gives -1. 0.29 gives 28 because the product in binary floating point lies just
    // under 29. `word` is the index in the sent command at which the result must appear.
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("word");  // buffer word it lands in; -1: refused
    QTest::addColumn<qint64>("value");
    QTest::newRow("gain 1.005 truncates to 100") << int(kDensityGain) << "1.005" << 7 << qint64(100);
    QTest::newRow("offset 0.29 truncates to 28") << int(kDensityOffset) << "0.29" << 6 << qint64(28);
    QTest::newRow("alt offset -0.015 truncates to -1") << int(kAltDensityOffset) << "-0.015" << 8
                                                       << qint64(0xFFFFFFFF);
    QTest::newRow("alt gain abc reads 0") << int(kAltDensityGain) << "abc" << 9 << qint64(0);
    QTest::newRow("threshold 2.5") << int(kInterplaneThreshold) << "2.5" << 10 << qint64(250);
    QTest::newRow("max grey level") << int(kMaxGreyLevel) << "7" << 11 << qint64(7);
    QTest::newRow("max grey delta") << int(kMaxGreyDelta) << "3" << 12 << qint64(3);
    QTest::newRow("horizontal extent") << int(kHorizontal) << "4" << 5 << qint64(4);
    QTest::newRow("threshold 21474836.47 is the largest") << int(kInterplaneThreshold) << "21474836.47" << 10
                                                          << qint64(2147483647);
    // 21474836.48 becomes 2147483648, one more than a signed 32-bit word holds; the row above it
    // is the last value that fits.
    QTest::newRow("gain 21474836.48 does not fit") << int(kDensityGain) << "21474836.48" << -1 << qint64(0);
    QTest::newRow("gain nan") << int(kDensityGain) << "nan" << -1 << qint64(0);
    QTest::newRow("offset -inf") << int(kDensityOffset) << "-inf" << -1 << qint64(0);
    // Planes run from 1 to 32, so 0 and 33 are the nearest values outside on either side.
    QTest::newRow("plane 0") << int(kPlane) << "0" << -1 << qint64(0);
    QTest::newRow("plane 33") << int(kPlane) << "33" << -1 << qint64(0);
    QTest::newRow("plane 32 is the last") << int(kPlane) << "32" << 2 << qint64(32);
    QTest::newRow("grey level beyond 32 bits") << int(kMaxGreyLevel) << "4294967296" << -1 << qint64(0);
    // The row points at word 0 with the value that is already there, so the expected command stays
    // unchanged. The mode itself is checked through the dialog's accessor.
    QTest::newRow("interplane mode is read, not sent") << int(kInterplaneMode) << "5" << 0 << qint64(PCMD_NOZZLECOMP);
}

// Each row changes one field and leaves the others as the dialog opened, so an error in one
// conversion cannot hide behind another.
void ToolDialogsTest::nozzleWords()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(int, word);
    QFETCH(qint64, value);
    SimConfig config;
    config.numPlanes = 32;  // every plane the dialog takes
    Install(config);
    Connect();
    Page().OnNozzleComp();
    NozzleCompensationDlg* dialog = Page().NozzleCompDialog();
    SetText(dialog, field, text);
    TakeLogTexts();
    Click(dialog, kSendNozzle);
    // Read straight after the click: this command does not pass through a lane thread, so there is
    // nothing to wait for.
    const auto sent = engine_->Commands("PCMD_NOZZLECOMP");
    if (word < 0) {
        QCOMPARE(sent.size(), 0);
        // A refused field stops the text as well as the command, so the engine never holds half of
        // a setting.
        QCOMPARE(engine_->OpCount("JixSetStringEx"), 0);
        QCOMPARE((**prompts_).asked.size(), size_t(1));
        QCOMPARE((**prompts_).asked[0].text, std::string(CommandFields::kIncorrectValue));
        QCOMPARE((**prompts_).asked[0].extra, std::string("Error"));
        // The refused field gets the focus, but hasFocus() can be true only in the active window.
        // Where the platform does not activate the dialog, the check passes without testing this.
        QVERIFY(ControlById(dialog, field)->hasFocus() || !dialog->isActiveWindow());
        return;
    }
    QCOMPARE(sent.size(), 1);
    // The initial values, with the one field changed.
    QList<qint64> expected{PCMD_NOZZLECOMP, 14, 1, 1, 1, 0, 0, 100, 0, 100, 100, 0, 0, 0, 0, 0};
    // The index comes from the row: for the density gain, word 7 holds 100 at first, which is 1.00
    // times 100.
    expected[word] = value;
    QCOMPARE(sent[0].words, expected);
    if (field == kInterplaneMode)
        QCOMPARE(dialog->InterplaneMode(), 5u);
    QCOMPARE(engine_->OpCount("JixSetStringEx"), 1);
    // The engine shows every word.
    QVERIFY(engine_->Sim().WaitIdle(std::chrono::seconds(10)));
    const auto messages = EngineMessages();
    const std::string plane = field == kPlane ? text.toStdString() : "1";
    QVERIFY(Contains(messages, "nozzle compensation of plane " + plane + " enabled: sample extent"));
    // Errors are logged with leading asterisks; a successful send must leave none.
    QVERIFY(!Contains(TakeLogTexts(), "***"));
}

void ToolDialogsTest::nozzleTextGoesVerbatim()
{
    Install();
    Connect();
    Page().OnNozzleComp();
    NozzleCompensationDlg* dialog = Page().NozzleCompDialog();
    // The percent signs are the point: if the text were used as a format string on its way, "%s%n"
    // would be replaced or crash, and the lone "%" at the end would be lost.
    const QString text = "1-4, 17 %s%n %d 100%";
    SetText(dialog, kPlane, "2");
    ControlById<QCheckBox>(dialog, kEnable)->setChecked(false);
    SetText(dialog, kDisabledNozzles, text);
    Click(dialog, kSendNozzle);
    // Words 2 and 3 are the plane and the enable flag, so unticking the box still sends a command,
    // with 0 as its flag.
    QCOMPARE(engine_->Commands("PCMD_NOZZLECOMP")[0].words.mid(2, 2), (QList<qint64>{2, 0}));
    for (const auto& call : engine_->Calls())
        if (call.op == "JixSetStringEx")
            QCOMPARE(call.args, (QJsonArray{19, 1, text, 0}));
    char back[64] = {};
    // Read back from the engine to show that it stored the text unchanged and not just that the
    // call carried it.
    QCOMPARE(JixGetStringEx(19, 1, back, sizeof back, 0), static_cast<JixResult>(RVAL_OK));
    QCOMPARE(QString(back), text);

    // A failure of the text is told with the result's name.
    ScopedEngine failing(true);
    failing->result = RVAL_BADPARAM;
    TakeLogTexts();
    Click(dialog, kSendNozzle);
    const auto lines = TakeLogTexts();
    QVERIFY2(Contains(lines, "*** Failed to set disabled nozzles with JixSetStringEx() res:4 (RVAL_BADPARAM)"),
             lines.empty() ? "no line" : lines.back().c_str());
}

// The limit lies between the two rows: 4095 characters pass and 4096 do not. An empty message
// means that the text is accepted.
void ToolDialogsTest::nozzleTextRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("4096 characters") << QString(4096, 'x') << QString(NozzleCompensationDlg::kTextTooLong);
    QTest::newRow("4095 characters") << QString(4095, 'x') << QString();
}

void ToolDialogsTest::nozzleTextRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    Install();
    Connect();
    Page().OnNozzleComp();
    NozzleCompensationDlg* dialog = Page().NozzleCompDialog();
    SetText(dialog, kDisabledNozzles, text);
    Click(dialog, kSendNozzle);
    if (message.isEmpty()) {
        QCOMPARE((**prompts_).asked.size(), size_t(0));
        QCOMPARE(engine_->OpCount("JixSetStringEx"), 1);
        return;
    }
    QCOMPARE((**prompts_).asked.size(), size_t(1));
    QCOMPARE(QString::fromStdString((**prompts_).asked[0].text), message);
    // The length is checked before anything is sent, so the nozzle command stays back along with
    // the text that was too long.
    QCOMPARE(engine_->Commands("PCMD_NOZZLECOMP").size(), 0);
    QCOMPARE(engine_->OpCount("JixSetStringEx"), 0);
}

// The static image is packed at what the head type and the BPP list give,
// chosen and written through the dialog's own controls; a choice no image
// can be packed at says so.
void ToolDialogsTest::imageBitsPerPixelThroughTheButtons_data()
{
    // The mask 0x22 has bits 1 and 5 set, so the list offers a 5. K600 takes the choice as it is,
    // and images cannot be packed at 5. The Spectra row shows the opposite case, where the choice
    // of 4 has no effect.
    QTest::addColumn<uint>("headType");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("bpp");  // -1: no image
    QTest::newRow("Spectra, 4 chosen: 1") << uint(HT_SPECTRA) << 0x16u << "4" << 1;
    QTest::newRow("HSS, 1 chosen: 3") << uint(HT_HSS) << 0x16u << "1" << 3;
    QTest::newRow("508GS, 4 chosen: 2") << uint(HT_SPT_508GS) << 0x16u << "4" << 2;
    QTest::newRow("1024GS, 4 chosen: 3") << uint(HT_SPT_1024GS) << 0x16u << "4" << 3;
    QTest::newRow("1024GS, 2 chosen: 2") << uint(HT_SPT_1024GS) << 0x16u << "2" << 2;
    QTest::newRow("K600, 4 chosen: 4") << uint(HT_K600) << 0x16u << "4" << 4;
    QTest::newRow("K600, 5 chosen: none") << uint(HT_K600) << 0x22u << "5" << -1;
}

void ToolDialogsTest::imageBitsPerPixelThroughTheButtons()
{
    QFETCH(uint, headType);
    QFETCH(uint, mask);
    QFETCH(QString, chosen);
    QFETCH(int, bpp);
    const QString file = Fixture("halves-64x8-grey8.bmp");
    AppSettings::WriteProfileString("DMMImage", "StaticImg", file);
    SimConfig config;
    config.headType = headType;
    config.bppMask = mask;
    config.currentBpp = 1;
    Install(config);
    Connect();
    DmmDlg* dialog = OpenDmm();
    auto* list = ControlById<QComboBox>(dialog, kBpp);
    // Searched by text, since the position depends on the mask: "4" is at index 2 for 0x16, while
    // "5" is at index 1 for 0x22. findText gives -1 for a missing entry, which would clear the
    // selection if it were passed on.
    const int index = list->findText(chosen);
    QVERIFY(index >= 0);
    list->setCurrentIndex(index);
    Click(dialog, kStart);
    TPrintThread* lane = TPrintThreadArray::Instance().GetLaneThread(0);
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));
    // Empties the log after the start, so that the message looked for below can only come from the
    // write.
    TakeLogTexts();
    SetText(dialog, kReference, "2");
    Click(dialog, kWriteStatic);
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));
    const auto written = engine_->Commands("PCMD_DMM_STATICIMAGE");
    if (bpp < 0) {
        QCOMPARE(written.size(), 0);
        QVERIFY(Contains(TakeLogTexts(), "*** Write Static Img: images cannot be packed at 5 bits per pixel"));
        return;
    }
    QCOMPARE(written.size(), 1);
    // The expected command is built from the same file at the depth the row names, with the same
    // command word and reference 2. A wrong depth in the dialog would give different words.
    const auto expected = TTestImage::DrawBitmap(0, file.toStdString(), static_cast<uint32_t>(bpp), 1, 0,
                                                 PCMD_DMM_STATICIMAGE, 2);
    QVERIFY(expected != nullptr);
    const CommandBuffer& buffer = expected->Buffer();
    // Compares as many words as the trace recorded for the command, which may be fewer than the
    // whole buffer holds.
    const qsizetype shown = written[0].words.size();
    QList<qint64> words;
    for (qsizetype i = 0; i < shown; ++i)
        words << buffer.data()[i];
    QCOMPARE(written[0].words, words);
}

// The Job page's Abort ends the dialog's job too: the shell passes the
// update through the Advanced page.
void ToolDialogsTest::jobPageAbortReachesTheDialog()
{
    Install();
    Connect();
    DmmDlg* dialog = OpenDmm();
    // Index 0 is lane 1, the lane the dialog's job runs on.
    JobTab job(TestShell(), 0);
    Click(dialog, kStart);
    QVERIFY(TPrintThreadArray::Instance().GetLaneThread(0)->WaitUntilIdle(std::chrono::seconds(10)));
    QVERIFY(dialog->Running());
    // The page was made before the job started, so its Abort button has to be brought up to date
    // first. click() on a disabled button does nothing, hence the check before it.
    job.UpdateControls(false);
    auto* abort = job.findChild<QPushButton*>("abort");
    QVERIFY(abort != nullptr && abort->isEnabled());
    abort->click();
    // No wait is needed: the abort and the shell's update of the pages both happen inside the
    // click.
    QVERIFY(!dialog->Running());
    QVERIFY(Enabled(dialog, kStart));
    QVERIFY(!Enabled(dialog, kEnd));
    QVERIFY(!Enabled(dialog, kSendDoc));
    QVERIFY(!Enabled(dialog, kWriteStatic));
}

// An id past 2^31 - 1 is refused like any out-of-range field, not read as 0;
// the largest id is taken, and what it leaves in the field is refused next.
void ToolDialogsTest::docIdBeyondTheLargestRefused()
{
    AppSettings::WriteProfileString("DMMImage", "VariableImg", Fixture("mono-40x10.bmp"));
    Install();
    Connect();
    DmmDlg* dialog = OpenDmm();
    Click(dialog, kStart);
    TPrintThread* lane = TPrintThreadArray::Instance().GetLaneThread(0);
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));

    // 2^31, one more than a signed 32-bit number can hold.
    SetText(dialog, kDocId, "2147483648");
    Click(dialog, kSendDoc);
    QCOMPARE((**prompts_).asked.size(), size_t(1));
    QCOMPARE((**prompts_).asked[0].text, std::string(CommandFields::kIncorrectValue));
    // focusWidget() names the control that has the focus within the dialog even if the window is
    // not active, so this holds on every platform.
    QCOMPARE(dialog->focusWidget(), ControlById(dialog, kDocId));
    QCOMPARE(Text(dialog, kDocId), QString("2147483648"));
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));
    QCOMPARE(engine_->Commands("PCMD_DMM_STATIC").size(), 0);

    SetText(dialog, kDocId, "2147483647");
    Click(dialog, kSendDoc);
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));
    // One such command goes out per document, even though no static image was written in this
    // test, so its count tells how many documents were sent.
    QCOMPARE(engine_->Commands("PCMD_DMM_STATIC").size(), 1);
    // 2147483647 plus the repeat count of 1. The sum is shown in full and does not wrap to a
    // negative number, which is why the next click can refuse it.
    QCOMPARE(Text(dialog, kDocId), QString("2147483648"));
    Click(dialog, kSendDoc);
    // The prompts add up over the test: one from the first click and one from this, with none from
    // the accepted send between them.
    QCOMPARE((**prompts_).asked.size(), size_t(2));
    QVERIFY(lane->WaitUntilIdle(std::chrono::seconds(10)));
    QCOMPARE(engine_->Commands("PCMD_DMM_STATIC").size(), 1);
}

// Supplies main() with an application object and runs every private slot. The moc include after it
// is required because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ToolDialogsTest)
#include "tst_tooldialogs.moc"
