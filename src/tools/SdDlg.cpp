#include "tools/SdDlg.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <thread>

#include "base/AppSettings.h"
#include "base/CardTestFiles.h"
#include "base/FieldText.h"
#include "base/LogBase.h"
#include "base/Prompts.h"
#include "engine/Commands.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "job/cards/SdImageCommands.h"
#include "job/images/TestImage.h"
#include "job/lanes/PrintThreadArray.h"
#include "shell/DisabledReason.h"
#include "tools/CardDlgFields.h"
#include "ui_SdDlg.h"

namespace {

QString g_lastPath;  // user-interface thread only

// The number of equally spaced start addresses the write has to keep within 32 bits.
constexpr uint32_t kStoreHeads = 8;
constexpr auto kBusyPause = std::chrono::milliseconds(10);

// Offers an SD command again while the engine is busy, for a bounded time.
JixResult SendWhileBusy(const uint32_t* buffer, std::chrono::milliseconds limit)
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    JixResult r = JixSendCommand(buffer);
    while (r == RVAL_BUSY && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(kBusyPause);
        r = JixSendCommand(buffer);
    }
    return r;
}

// The validator is a child of the field and is deleted with it. The pattern also accepts an empty
// field, so readers must cope with no digits.
QLineEdit* Digits(QLineEdit* field)
{
    field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), field));
    return field;
}

}  // namespace

SdDlg::SdDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::SdDlg>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    Digits(ui_->soakMb);
    connect(ui_->writeSd, &QPushButton::clicked, this, &SdDlg::OnWriteSd);
    connect(ui_->printSd, &QPushButton::clicked, this, &SdDlg::OnPrintSd);
    connect(ui_->soakTest, &QPushButton::clicked, this, &SdDlg::OnSoakTest);
    connect(ui_->printTest, &QPushButton::clicked, this, &SdDlg::OnPrintTest);
    printTestTimer_.setInterval(kTickMs);
    connect(&printTestTimer_, &QTimer::timeout, this,
            [this] { PrintTestTick(TSdPrintTest::Clock::now()); });
    UpdateControls();
}

void SdDlg::UpdateControls()
{
    const QString notConnected = CardOperationBlocked(false);
    const QString blocked = CardOperationBlocked(true);
    const QString noPrint = CardPrintBlocked();
    TPrintThread* thread = TPrintThreadArray::Instance().ExistingLaneThread(0);
    const bool soakActive = thread != nullptr && thread->SoakActive();
    // The soak test starts a job of its own and ends it: beside an open job
    // its start would be refused and its end would end that job.
    const QString noSoak = !blocked.isEmpty() ? blocked
                           : thread != nullptr && thread->JobOpen()
                               ? tr("Lane 1 has a job: the soak test starts and ends a job of its own, "
                                    "press End Job on the Job page first.")
                               : QString();
    EnableWithReason(ui_->writeSd, notConnected.isEmpty(), notConnected);
    EnableWithReason(ui_->printSd, noPrint.isEmpty(), noPrint);
    EnableWithReason(ui_->soakTest, soakActive || noSoak.isEmpty(), noSoak);
    // A running test keeps its button to be stopped with.
    EnableWithReason(ui_->printTest, printTest_.Running() || noPrint.isEmpty(), noPrint);
}

SdDlg::~SdDlg() = default;

QString SdDlg::LastPath() { return g_lastPath; }

void SdDlg::OnWriteSd()
{
    // A cancelled file dialog gives an empty path and ends the write before any field is read.
    const std::string path = ActivePrompts().OpenFile("Open", kBmpFilter, g_lastPath.toStdString());
    if (path.empty())
        return;
    const auto address = ReadCardField(ui_->hdcBlockAddr);
    if (!address)
        return;
    const auto blockSize = ReadCardField(ui_->blockSize);
    if (!blockSize)
        return;
    // The last start address, address + 7 x block size, must fit in 32 bits; the sum is made in 64
    // bits so that it cannot wrap before the test. With both at 0x20000000 it is 0x100000000, one
    // too many, and the block size is refused.
    if (uint64_t{*address} + uint64_t{kStoreHeads - 1} * *blockSize > UINT32_MAX) {
        RefuseCardField(ui_->blockSize);
        return;
    }
    // Remembered only after the fields have passed, so a refused entry keeps the earlier
    // suggestion for the next file dialog.
    g_lastPath = QString::fromStdString(path);
    if (TPrintThreadArray::Instance().GetLaneThread(0) == nullptr)
        return;
    // The bitmap is drawn at the printer's current bit depth, so without a status record there is
    // nothing to draw it for and the write ends.
    const PrinterStatus* status = Printer::Instance().GetStatus();
    if (status == nullptr)
        return;
    const uint32_t bpp = status->currentBpp;
    std::unique_ptr<TTestImage> image = TTestImage::DrawBitmap(0, path, bpp, 0, 0, PCMD_IMAGE, 0);
    if (!image)
        return;

    std::optional<CommandBuffer> translate = MakeCfTranslate(*image, bpp);
    if (!translate)
        return;  // the word count must match the image: nothing is sent
    JixResult r = SendWhileBusy(translate->data(), kBusyLimit);
    if (r != RVAL_OK)
        LOG("*** PCMD_CF_TRANSLATEIMAGE failed error %s [0x%x]", ResultName(r), r);
    // Frees the translate buffer before the store, which may itself wait for up to kBusyLimit.
    translate.reset();

    // The store goes even after a failed translate: the engine judges it.
    const CfStoreCommand store = MakeCfStore(*address, *blockSize);
    r = SendWhileBusy(store.data(), kBusyLimit);
    if (r != RVAL_OK)
        LOG("*** PCMD_CF_STOREIMAGE failed error %s [0x%x]", ResultName(r), r);
}

void SdDlg::OnPrintSd()
{
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    if (thread == nullptr)
        return;
    const std::optional<CardPrintArgs> a = ReadCardPrint(
        {ui_->pcc, ui_->hNum, ui_->xStart, ui_->xLen, ui_->sdAddress, ui_->copies, ui_->repeatImage});
    if (!a)
        return;
    thread->PrintCardImage(a->pcc, a->head, a->xStart, a->xLength, a->blockAddress, a->copies, a->repeat);
}

void SdDlg::OnSoakTest()
{
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    if (thread == nullptr)
        return;
    if (thread->SoakActive()) {
        thread->StopSoakTest();  // only while the test itself runs
        return;
    }
    // Text that gives no number is passed on as 0; unlike the card fields, this one is not refused
    // here.
    const std::optional<int32_t> size = ReadDecimalField(ui_->soakMb->text().toStdString());
    thread->SdSoakTest(size.value_or(0));
}

void SdDlg::PeriodicStep()
{
    TPrintThread* thread = TPrintThreadArray::Instance().ExistingLaneThread(0);
    const bool active = thread != nullptr && thread->SoakActive();
    // The label follows the thread's state and not the click, so a soak that ends by itself gets
    // its start label back at the next step.
    ui_->soakTest->setText(active ? "StopSoakTest" : "StartSoakTest");
    UpdateControls();
}

void SdDlg::OnPrintTest()
{
    if (printTest_.Running()) {
        printTest_.Stop();
        ShowPrintTestState();
        return;
    }
    if (const QString why = CardPrintBlocked(); !why.isEmpty()) {
        const QByteArray text = why.toUtf8();
        LOG("*** Print Test not started: %s", text.constData());
        return;
    }
    TSdPrintTest::Params params;
    params.referenceFile = AppSettings::ProfileString(kSettingsSection, kReferenceSetting, DefaultReferenceFile());
    params.feedbackFile = AppSettings::ProfileString(kSettingsSection, kFeedbackSetting, DefaultFeedbackFile());
    if (params.referenceFile.isEmpty() || params.feedbackFile.isEmpty()) {
        ActivePrompts().Message("Print Test needs a reference file and a feedback file: set both in the settings.",
                                "Probix", Prompts::Icon::Warning);
        return;
    }
    const auto canonical = [](const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); };
    if (canonical(params.referenceFile) == canonical(params.feedbackFile)) {
        ActivePrompts().Message("Print Test compares two files: the reference file and the feedback file must differ.",
                                "Probix", Prompts::Icon::Warning);
        return;
    }
    const std::optional<CardPrintArgs> a =
        ReadCardPrint({ui_->pcc, ui_->hNum, ui_->xStart, ui_->xLen, ui_->sdAddress, ui_->copies, nullptr});
    if (!a)
        return;
    params.pcc = a->pcc;
    params.head = a->head;
    params.xStart = a->xStart;
    params.xLength = a->xLength;
    params.blockAddress = a->blockAddress;
    params.copies = a->copies;
    printTest_.Start(params, TSdPrintTest::Clock::now());
    ShowPrintTestState();
}

void SdDlg::PrintTestTick(TSdPrintTest::Clock::time_point now)
{
    // The state is shown after the tick because the tick may have ended the test; the timer is
    // then stopped here without a click.
    printTest_.Tick(now);
    ShowPrintTestState();
}

void SdDlg::ShowPrintTestState()
{
    const bool running = printTest_.Running();
    ui_->printTest->setText(running ? "Stop Print Test" : "Print Test");
    // This runs at each tick, and starting a QTimer that is already active restarts its interval;
    // the test for an active timer leaves the rhythm alone.
    if (running && !printTestTimer_.isActive())
        printTestTimer_.start();
    else if (!running)
        printTestTimer_.stop();
}
