#include "pages/JobTab.h"

#include <bit>
#include <chrono>

#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QKeyEvent>

#include "base/AppSettings.h"
#include "base/FieldText.h"
#include "base/InputFile.h"
#include "base/LogBase.h"
#include "base/Prompts.h"
#include "shell/ControlIds.h"
#include "shell/CountText.h"
#include "shell/DisabledReason.h"
#include "engine/AbortWait.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "job/images/PlaneImage.h"
#include "job/lanes/PrintThreadArray.h"
#include "job/stepper/StepperThread.h"
#include "job/images/TestDocument.h"
#include "job/spit/SpitThread.h"
#include "pages/SendFdirDialog.h"
#include "pages/SortDlg.h"
#include "ui_JobTab.h"

namespace {

constexpr uint32_t kBppParam = 38;           // JixSetParam: bits per pixel
constexpr uint32_t kPrintEnableSignal = 0x1010C;
// An engine that never stops being busy after an abort must not freeze the
// window for good.
constexpr auto kAbortWaitLimit = std::chrono::seconds(30);

const QString kFdirSection = "FDir";

bool Connected() { return Printer::Instance().connected.load(); }

// The printer state as the printer status dialog names it.
QString PrinterStateText(uint32_t state)
{
    // The position in this table is the state number, so 4 gives "Printing", while a number past
    // the end, such as 9, is shown as digits. UpdateControls counts states above 2, from "Ready"
    // on, as busy.
    static const char* const kNames[] = {"Disconnected", "Connected", "Idle",  "Ready",  "Printing",
                                         "Init",         "Startup",   "Fault", "Loading"};
    return state < std::size(kNames) ? QString::fromLatin1(kNames[state]) : QString::number(state);
}

// The image filter chosen last in the file dialog of any Job page; the
// first filter at program start.
std::string& LastImageFilter()
{
    static std::string filter;
    return filter;
}

// Copies as "%u" reads them: leading digits; 0, a negative entry or none
// at all make one copy.
uint32_t CopiesValue(const QString& text)
{
    // The sign is tested before parsing, so "-3" gives 1 copy whatever the unsigned reader would
    // make of it.
    if (text.trimmed().startsWith('-'))
        return 1;
    const uint32_t copies = ReadUnsignedField(text.toStdString()).value_or(0);
    return copies == 0 ? 1 : copies;
}

// Every page's controls (this page's at least).
void UpdateAllControls(JobTab* page, bool jobEnded) { page->Shell().UpdateControlStates(jobEnded); }

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// A chosen file that cannot be read as one is answered with a message box:
// the system's own text for a file that is not there; otherwise what it is
// (a folder, a FIFO, a device), which is never opened.
bool ChosenFileReadable(const std::string& path)
{
    const std::string problem = InputFileProblem(path);
    if (problem.empty())
        return true;
    if (!QFileInfo::exists(QString::fromStdString(path)))
        ActivePrompts().Message(path + "\nFile not found.\nPlease verify the correct file name was given.", "Open",
                                Prompts::Icon::Warning);
    else
        ActivePrompts().Message(path + "\nThis is not a file that can be read: " + problem + ".\nPlease choose a file.",
                                "Open", Prompts::Icon::Warning);
    return false;
}

}  // namespace

JobTab::JobTab(CShellService& shell, int laneIndex, QWidget* parent)
    : CProbixPage(shell, parent),
      ui_(std::make_unique<Ui::JobTab>()),
      resolutionGroup_(new QButtonGroup(this)),
      directionGroup_(new QButtonGroup(this)),
      laneIndex_(laneIndex)
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    setObjectName(laneIndex_ == 0 ? "JobTab" : "JobTabLane2");
    resolutionGroup_->addButton(ui_->high, 0);
    resolutionGroup_->addButton(ui_->medium, 1);
    resolutionGroup_->addButton(ui_->low, 2);
    directionGroup_->addButton(ui_->fwd, 0);
    directionGroup_->addButton(ui_->rev, 1);
    ui_->high->setChecked(true);
    ui_->fwd->setChecked(true);
    // The direction buttons stay hidden until UpdateControls sees a connected system that reports
    // scanning.
    ui_->fwd->hide();
    ui_->rev->hide();
    ui_->fwd->setEnabled(false);
    ui_->rev->setEnabled(false);
    ui_->haltLane->hide();
    ui_->bpp->addItem("1", 0u);

    connect(ui_->connect, &QPushButton::clicked, this, &JobTab::OnConnect);
    connect(ui_->disconnect, &QPushButton::clicked, this, &JobTab::OnDisconnect);
    connect(ui_->startJob, &QPushButton::clicked, this, &JobTab::OnStartJob);
    connect(ui_->sendFdoc, &QPushButton::clicked, this, &JobTab::OnSendFdoc);
    connect(ui_->sendPdoc, &QPushButton::clicked, this, &JobTab::OnSendPdoc);
    connect(ui_->endJob, &QPushButton::clicked, this, &JobTab::OnEndJob);
    connect(ui_->abort, &QPushButton::clicked, this, &JobTab::OnAbort);
    connect(ui_->haltLane, &QPushButton::clicked, this, &JobTab::OnHaltLane);
    connect(ui_->sendScript, &QPushButton::clicked, this, &JobTab::OnSendScript);
    connect(ui_->sendFdir, &QPushButton::clicked, this, &JobTab::OnSendFdir);
    connect(ui_->sort, &QPushButton::clicked, this, &JobTab::OnSort);
    // The check boxes change what may be enabled at once.
    for (QCheckBox* box : {ui_->fifo, ui_->preload, ui_->scan})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateControls(false); });

    // Page start.
    if (laneIndex_ != 0) {
        // The pages share one printer connection, so the buttons for it appear on the first lane's
        // page alone.
        ui_->connectionGroup->hide();
        ui_->connect->hide();
        ui_->disconnect->hide();
    }
    ui_->repeat->setText("1");
    ui_->copies->setText("1");
    ui_->xLeft->setText("200");
    ui_->yTop->setText("0");
    ui_->xLeftLabel->setText("XLeft");
    ui_->docWidth->setText(QString::number(AppSettings::ReadDword("val_DocWidth").value_or(kDefaultDocWidth)));
    bypassPalette_ = AppSettings::ReadDword("BypassBmpPalette").value_or(0) != 0;
    UpdateControls(false);
    if (bppMask_ == 0)
        ui_->bpp->setCurrentIndex(0);
}

JobTab::~JobTab() = default;

TPrintThread* JobTab::LaneThread() { return TPrintThreadArray::Instance().GetLaneThread(laneIndex_); }

int32_t JobTab::FieldValue(const QLineEdit* edit)
{
    return ParseDecimalField(edit->text().toStdString());
}

void JobTab::PollTick() { Shell().SetLastJobType(PollLane()); }

void JobTab::ConnectedTick(const PrinterStatus* status)
{
    if (!folderProgress_ || status == nullptr)
        return;
    // The engine's counter need not start at 0 for a folder, so the first value seen becomes the
    // base. Counts of 500, 503 and then 2 give 0, 3 and 0 printed: the drop to 2 sets a new base.
    const int64_t count = laneIndex_ == 0 ? status->printCount1 : status->printCount2;
    if (folderPrintedBase_ < 0 || count < folderPrintedBase_)
        folderPrintedBase_ = count;  // first look, or the engine started counting again
    folderPrinted_ = count - folderPrintedBase_;
    ReportFolderProgress();
}

QString JobTab::FolderWork() const
{
    return laneIndex_ == 0 ? tr("Folder print") : tr("Folder print, lane %1").arg(laneIndex_ + 1);
}

void JobTab::StartFolderProgress()
{
    TPrintThread* thread = LaneThread();
    folderFirstDocumentId_ = thread != nullptr ? thread->NextDocumentId() : 0;
    // The print count before the folder's first document goes out: taken
    // at the first tick instead, it would hold a document that printed
    // before that tick, and the line would wait for it for ever.
    const PrinterStatus* status = Connected() ? Printer::Instance().GetStatus() : nullptr;
    folderPrintedBase_ = status == nullptr ? -1 : laneIndex_ == 0 ? status->printCount1 : status->printCount2;
    folderPrinted_ = 0;
    folderEndedEarly_ = false;
    folderProgress_ = true;
    ReportFolderProgress();
}

// Shown while files remain and until what was sent has printed.
void JobTab::ReportFolderProgress()
{
    if (!folderProgress_)
        return;
    TPrintThread* thread = LaneThread();
    const int64_t sent = thread != nullptr ? int64_t{thread->NextDocumentId()} - folderFirstDocumentId_ : 0;
    if (!folderPrinting_ && folderPrinted_ >= sent) {
        EndFolderProgress();
        return;
    }
    // End Job forgets the files; the line stays with where the print had
    // got to until the documents sent have printed.
    if (folderPrinting_) {
        folderFileCount_ = folderFiles_.size();
        folderFileShown_ = std::min<qint64>(folderIndex_, folderFileCount_);
    }
    const qint64 files = folderFileCount_;
    const qint64 file = folderFileShown_;
    // The bar counts documents printed: files go out long before they print.
    WorkProgress progress;
    progress.work = FolderWork();
    progress.done = folderPrinted_;
    progress.total = std::max<qint64>(files, sent);
    progress.text = (folderEndedEarly_ ? tr("%1 ended at file %2 of %3; %4 of %5 documents printed")
                                       : tr("%1: file %2 of %3; %4 of %5 documents printed"))
                        .arg(progress.work)
                        .arg(file)
                        .arg(files)
                        .arg(folderPrinted_)
                        .arg(sent);
    Shell().ReportProgress(progress);
}

void JobTab::EndFolderProgress()
{
    // Several paths end the progress, so the flag makes sure the shell is told once per run.
    if (!folderProgress_)
        return;
    folderProgress_ = false;
    Shell().EndProgress(FolderWork());
}

// Takes `work` off the progress display once, when it was shown.
void JobTab::EndWork(const QString& work, bool& shown)
{
    if (shown)
        Shell().EndProgress(work);
    shown = false;
}

void JobTab::ReportSoakProgress(TPrintThread* thread)
{
    const QString work = tr("SD soak test");
    const TPrintThread::SoakProgress soak = thread != nullptr ? thread->SoakDone() : TPrintThread::SoakProgress{};
    if (!soak.running) {
        EndWork(work, soakProgress_);
        return;
    }
    constexpr double kMiB = 1048576.0;
    WorkProgress progress;
    progress.work = work;
    progress.done = static_cast<qint64>(soak.written);
    progress.total = static_cast<qint64>(soak.planned);
    progress.text = tr("SD soak test: %1 of %2 MB written, batch %3")
                        .arg(soak.written / kMiB, 0, 'f', 0)
                        .arg(soak.planned / kMiB, 0, 'f', 0)
                        .arg(soak.batch);
    Shell().ReportProgress(progress);
    soakProgress_ = true;
}

void JobTab::ReportCardWriteProgress(TPrintThread* thread)
{
    const QString work = tr("Card write");
    const TPrintThread::CardWriteProgress card =
        thread != nullptr ? thread->CardWriteDone() : TPrintThread::CardWriteProgress{};
    if (!card.running) {
        EndWork(work, cardWriteProgress_);
        return;
    }
    constexpr double kMiB = 1048576.0;
    WorkProgress progress;
    progress.work = work;
    progress.done = static_cast<qint64>(card.written);
    progress.total = static_cast<qint64>(card.total);
    progress.text = tr("Card write: %1 of %2 MB").arg(card.written / kMiB, 0, 'f', 0).arg(card.total / kMiB, 0, 'f', 0);
    Shell().ReportProgress(progress);
    cardWriteProgress_ = true;
}

void JobTab::LaneCountChanged(int lanes) { ui_->haltLane->setVisible(lanes > 1); }

void JobTab::MainWindowClosing() { StopFolderPrinting(); }

int JobTab::PollLane()
{
    TPrintThread* thread = LaneThread();
    const bool busy = thread != nullptr && thread->IsBusy();
    if (folderPrinting_) {
        if (!busy)
            OnSendFdoc();
    } else if (fdocPending_ && !busy) {
        fdocPending_ = false;
    }
    if (pdocPending_ && !busy)
        pdocPending_ = false;
    scriptRunning_ = thread != nullptr && thread->Request() == PREQ_SCRIPT;
    FollowJobEnd(thread);
    ReportCardWriteProgress(thread);
    ReportSoakProgress(thread);
    if (folderProgress_ && !Connected())
        EndFolderProgress();
    UpdateAllControls(this, false);
    return jobType_;
}

void JobTab::FollowJobEnd(TPrintThread* thread)
{
    if (!jobActive_ || thread == nullptr || thread->JobsEnded() == jobEndsAtStart_)
        return;
    LOG("The job on lane %d has been ended by other work on the lane: Start Job starts a new one", laneIndex_ + 1);
    UpdateControls(true);
}

void JobTab::UpdateControls(bool jobEnded)
{
    if (jobEnded) {
        jobActive_ = false;
        // Documents of a folder must not follow into a job that is gone.
        folderPrinting_ = false;
        folderPrefetch_.Drop();
        EndFolderProgress();
    }
    const bool connected = Connected();
    const bool canStart = connected && !jobActive_ && !scriptRunning_;
    const PrinterStatus* status = connected ? Printer::Instance().GetStatus() : nullptr;
    bool scanning = false;
    bool mixedXStart = false;
    uint32_t printerState = 2;
    uint32_t dataPaths = 0xFFFFFFFFu;
    if (status != nullptr) {
        scanning = (status->controlBits & CONTROL_SCANNING) != 0;
        mixedXStart = (status->controlBits & CONTROL_XSTART_LABELS) != 0;
        printerState = status->printerState;
        dataPaths = status->dataPathMask;
    }

    if (connected) {
        ui_->fwd->setVisible(scanning);
        ui_->rev->setVisible(scanning);
        if (scanning) {
            ui_->fifo->setChecked(false);
            ui_->preload->setChecked(false);
        } else {
            ui_->scan->setChecked(false);
        }
    }
    const bool fifo = ui_->fifo->isChecked();
    const bool preload = ui_->preload->isChecked();
    const bool scan = ui_->scan->isChecked();
    const bool pathsFree = !scanning && !scan;

    // Disabled controls say why in their tooltip, and what enables them.
    const bool printerBusy = printerState > 2;
    const bool docPending = fdocPending_ || pdocPending_;
    const QString whyNoStart = FirstReason({
        {!connected, "Not connected: press Connect first."},
        {jobActive_, "A job is running: End Job or Abort it first."},
        {scriptRunning_, "A script is running on this lane: wait for it to end, or Abort."},
    });
    const QString whyNoDocument = FirstReason({
        {!connected, "Not connected: press Connect, then Start Job."},
        {!jobActive_, "No job is running: tick FIFO, Preload or Scan and press Start Job."},
        {scriptRunning_, "A script is running on this lane: wait for it to end, or Abort."},
        {docPending, "The lane is still sending the last document: wait until it is idle."},
    });
    EnableWithReason(ui_->connect, !connected, tr("Already connected: Disconnect first."));
    EnableWithReason(ui_->disconnect, canStart, whyNoStart);
    const QString whyNoPath = !whyNoStart.isEmpty() ? whyNoStart
                              : scanning ? tr("This system scans: only Scan jobs can be started.")
                              : scan     ? tr("Scan is ticked: untick it first.")
                                         : QString();
    EnableWithReason(ui_->fifo, canStart && pathsFree && (dataPaths & 0x1) != 0,
                     !whyNoPath.isEmpty() ? whyNoPath : tr("The engine does not take FIFO documents."));
    EnableWithReason(ui_->preload, canStart && pathsFree && (dataPaths & 0x2) != 0,
                     !whyNoPath.isEmpty() ? whyNoPath : tr("The engine does not take preload documents."));
    EnableWithReason(ui_->scan, canStart && scanning && !fifo && !preload,
                     FirstReason({
                         {!connected, "Not connected: press Connect first."},
                         {!scanning, "This system does not scan (the engine reports no scanning system)."},
                         {jobActive_, "A job is running: End Job or Abort it first."},
                         {scriptRunning_, "A script is running on this lane: wait for it to end, or Abort."},
                         {fifo || preload, "FIFO or Preload is ticked: untick it to scan."},
                     }));
    for (QAbstractButton* radio : resolutionGroup_->buttons())
        EnableWithReason(radio, canStart && !scanning,
                         !whyNoStart.isEmpty() ? whyNoStart : tr("A scanning system sets its own resolution."));
    const QString whyNotIdle =
        printerBusy ? tr("The printer is not idle (%1): wait for it, or Abort.").arg(PrinterStateText(printerState))
                    : QString();
    EnableWithReason(ui_->startJob, canStart && !printerBusy && (fifo || preload || scan),
                     !whyNoStart.isEmpty() ? whyNoStart
                     : printerBusy         ? whyNotIdle
                                           : tr("No job type is ticked: tick FIFO, Preload or Scan."));
    EnableWithReason(ui_->sendScript, canStart && !printerBusy, !whyNoStart.isEmpty() ? whyNoStart : whyNotIdle);
    EnableWithReason(ui_->docWidth, canStart, whyNoStart);

    const bool docFree = jobActive_ && !fdocPending_ && !pdocPending_ && !scriptRunning_;
    const bool fdoc = docFree && (fifo || scan) && !folderPrinting_;
    const bool pdoc = docFree && preload;
    const QString whyNoFdoc = !whyNoDocument.isEmpty() ? whyNoDocument
                              : folderPrinting_        ? tr("A folder is printing: wait for it, or Abort.")
                                                       : tr("The job is a preload job: use Send Pdoc.");
    const QString whyNoPdoc = !whyNoDocument.isEmpty() ? whyNoDocument : tr("The job is not a preload job.");
    for (QWidget* control : {static_cast<QWidget*>(ui_->sendFdoc), static_cast<QWidget*>(ui_->sendFdir),
                             static_cast<QWidget*>(ui_->sort), static_cast<QWidget*>(ui_->repeat)})
        EnableWithReason(control, fdoc, whyNoFdoc);
    EnableWithReason(ui_->sendPdoc, pdoc, whyNoPdoc);
    EnableWithReason(ui_->copies, pdoc, whyNoPdoc);
    EnableWithReason(ui_->multiplePlanes, fdoc || pdoc, whyNoDocument);
    EnableWithReason(ui_->xLeft, docFree, whyNoDocument);
    EnableWithReason(ui_->yTop, docFree, whyNoDocument);
    EnableWithReason(ui_->endJob, jobActive_,
                     connected ? tr("No job is running: Start Job first.") : tr("Not connected: press Connect first."));
    EnableWithReason(ui_->abort, connected, tr("Not connected: there is nothing to abort."));

    if (scanning) {
        ui_->fwd->setEnabled(jobActive_);
        ui_->rev->setEnabled(jobActive_);
        ui_->high->setChecked(true);
    }
    ui_->xLeftLabel->setText(scanning || (mixedXStart && fifo && preload) ? "XStart" : "XLeft");

    if (status == nullptr) {
        EnableWithReason(ui_->bpp, false,
                         connected ? tr("The engine gives no printer status: its bits per pixel are not known.")
                                   : tr("Not connected: press Connect first."));
        return;
    }
    if (canStart) {
        const uint32_t mask = BitsPerPixelListMask(*status);
        if (mask != bppMask_ || status->currentBpp != currentBpp_)
            RebuildBppList(mask, status->currentBpp);
    }
    const QString whyOneBpp =
        bppMask_ == 0 ? tr("The engine's planes have bits per pixel of their own (\"Mixed\"): there is none to choose.")
                      : tr("The engine offers %1 only.")
                            .arg(CountText(ui_->bpp->currentData().toInt(), tr("bit per pixel"), tr("bits per pixel")));
    EnableWithReason(ui_->bpp, canStart && std::popcount(bppMask_) > 1,
                     !whyNoStart.isEmpty() ? whyNoStart : whyOneBpp);
}

// Bit b of the mask means that b bits per pixel are offered: 0x16 has bits 1, 2 and 4 set, giving
// the entries 1, 2 and 4, and a current value of 2 selects the second. Without a match the combo
// box stays on its first entry. A mask of 0 gives the single entry "Mixed" with value 0.
void JobTab::RebuildBppList(uint32_t mask, uint32_t currentBpp)
{
    bppMask_ = mask;
    currentBpp_ = currentBpp;
    ui_->bpp->clear();
    if (mask == 0) {
        ui_->bpp->addItem("Mixed", 0u);
        ui_->bpp->setCurrentIndex(0);
        return;
    }
    for (uint32_t b = 1; b <= 31; ++b) {
        if ((mask & (1u << b)) == 0)
            continue;
        ui_->bpp->addItem(QString::number(b), b);
        if (b == currentBpp)
            ui_->bpp->setCurrentIndex(ui_->bpp->count() - 1);
    }
}

// Sends the selected depth to the engine and tells the shell the current one, returning the
// engine's value for a script to use. When no depth can be derived it returns 0 and leaves both
// untouched.
uint32_t JobTab::ApplyBitsPerPixel()
{
    const std::optional<JobBitsPerPixel> bpp =
        JobBitsPerPixelFor(Printer::Instance().GetStatus(), bppMask_, ui_->bpp->currentData().toUInt());
    if (!bpp)
        return 0;
    JixSetParam(kBppParam, bpp->engineValue);
    Shell().SetCurrentBitsPerPixel(bpp->current);
    return bpp->engineValue;
}

void JobTab::OnConnect()
{
    if (!Connected() && Printer::Instance().Connect() == RVAL_OK)
        UpdateAllControls(this, false);
    UpdateAllControls(this, false);
}

void JobTab::OnDisconnect()
{
    if (Connected() && Printer::Instance().Disconnect() == RVAL_OK)
        UpdateAllControls(this, false);
    UpdateAllControls(this, false);
}

void JobTab::OnStartJob()
{
    if (!Connected())
        return;
    uint32_t jobType = 0;
    if (ui_->scan->isChecked())
        jobType = JT_SCAN;
    else if (ui_->fifo->isChecked())
        jobType = ui_->preload->isChecked() ? JT_MIXED : JT_FIFO;
    else if (ui_->preload->isChecked())
        jobType = JT_PRELOAD;
    if (jobType == 0) {
        ActivePrompts().Message("You must enable FIFO and/or PRELOAD datapaths before starting a job", "Corvane");
        return;
    }
    const uint32_t resolution = ui_->medium->isChecked() ? RES_MED : ui_->low->isChecked() ? RES_LOW : RES_HIGH;
    const int32_t docWidth = FieldValue(ui_->docWidth);
    WriteRegistryDword("val_DocWidth", docWidth);
    ApplyBitsPerPixel();
    const JixResult r = JixSetHeadPower(1);
    if (r != RVAL_OK)
        LOG("*** JixSetHeadPower failed [0x%08x]", static_cast<unsigned>(r));
    if (TPrintThread* thread = LaneThread()) {
        jobEndsAtStart_ = thread->JobsEnded();
        thread->QueueStartJob(jobType, resolution, static_cast<uint32_t>(docWidth));
    }
    jobType_ = static_cast<int>(jobType);
    jobActive_ = true;
    UpdateAllControls(this, false);
}

// Runs for the button and, during a folder run, from PollLane. PrepareDocument has three outcomes:
// a loaded image document, a file path that is handed to the thread, or neither, when the dialog
// was cancelled, loading failed or the folder is finished.
void JobTab::OnSendFdoc()
{
    if (!Connected())
        return;
    int32_t repeat = FieldValue(ui_->repeat);
    if (repeat <= 0)
        repeat = 1;
    ui_->repeat->setText(QString::number(repeat));
    std::unique_ptr<TTestDocument> document = PrepareDocument();
    const bool scan = ui_->scan->isChecked();
    const bool forward = ui_->fwd->isChecked();
    TPrintThread* thread = LaneThread();
    if (document != nullptr) {
        const auto kind = !scan     ? TPrintThread::DocumentKind::Fifo
                          : forward ? TPrintThread::DocumentKind::ScanForward
                                    : TPrintThread::DocumentKind::ScanReverse;
        if (thread != nullptr)
            thread->QueueImageDocument(std::move(document), static_cast<uint32_t>(repeat), kind);
    } else {
        // Neither flag set means there is nothing to send; returning here keeps fdocPending_
        // unchanged.
        if (!pathDocument_ && !pdfDocument_)
            return;
        const int32_t x = FieldValue(ui_->xLeft);
        const int32_t y = FieldValue(ui_->yTop);
        uint32_t flags = 0;
        if (scan)
            flags = TPrintThread::kDocScan | (forward ? TPrintThread::kDocForward : 0);
        if (thread != nullptr) {
            if (pathDocument_)
                thread->SendFileDoc(filePath_, x, y, static_cast<uint32_t>(repeat), flags);
            else
                thread->SendPdfDoc(filePath_, x, y, static_cast<uint32_t>(repeat), flags);
        }
    }
    // By now folderIndex_ already points past the file just sent, so the one loaded ahead is the
    // one the next call asks for.
    if (folderPrinting_)
        LoadNextFolderFileAhead();
    fdocPending_ = true;
    UpdateAllControls(this, false);
}

void JobTab::LoadNextFolderFileAhead()
{
    if (folderFiles_.isEmpty())
        return;
    const int next = folderIndex_ < folderFiles_.size() ? folderIndex_ : folderRepeat_ ? 0 : -1;
    if (next < 0)
        return;
    const std::string path = folderFiles_[next].toStdString();
    const std::string ext = Lower(path.size() <= 4 ? path : path.substr(path.size() - 4));
    if (ext == ".pdf" || ext == ".tif" || bypassPalette_)
        return;  // sent by path: the engine reads the file
    folderPrefetch_.LoadAhead(laneIndex_ + 1, path, FieldValue(ui_->yTop), FieldValue(ui_->xLeft),
                              ui_->bpp->currentData().toUInt());
}

// Follows OnSendFdoc with the copies field instead of the repeat field and the preload kind or
// flag; scan and direction play no part.
void JobTab::OnSendPdoc()
{
    if (!Connected())
        return;
    const uint32_t copies = CopiesValue(ui_->copies->text());
    ui_->copies->setText(QString::number(copies));
    std::unique_ptr<TTestDocument> document = PrepareDocument();
    TPrintThread* thread = LaneThread();
    if (document != nullptr) {
        if (thread != nullptr)
            thread->QueueImageDocument(std::move(document), copies, TPrintThread::DocumentKind::Preload);
    } else {
        if (!pathDocument_ && !pdfDocument_)
            return;
        const int32_t x = FieldValue(ui_->xLeft);
        const int32_t y = FieldValue(ui_->yTop);
        if (thread != nullptr) {
            if (pathDocument_)
                thread->SendFileDoc(filePath_, x, y, copies, TPrintThread::kDocPreload);
            else
                thread->SendPdfDoc(filePath_, x, y, copies, TPrintThread::kDocPreload);
        }
    }
    pdocPending_ = true;
    UpdateAllControls(this, false);
}

std::unique_ptr<TTestDocument> JobTab::PrepareDocument()
{
    pathDocument_ = pdfDocument_ = false;
    const int32_t yTop = FieldValue(ui_->yTop);
    const int32_t xLeft = FieldValue(ui_->xLeft);
    const uint32_t bppValue = ui_->bpp->currentData().toUInt();
    // A folder print's documents are the folder's files, one each: the
    // Planes page's files would be sent again and again, and the folder
    // never asked for its next file.
    if (ui_->multiplePlanes->isChecked() && !folderPrinting_) {
        std::unique_ptr<TTestDocument> document;
        int row = 0;
        for (const PlaneRow& plane : Shell().PlaneRows()) {
            ++row;
            const std::string path = plane.file.toStdString();
            if (path.empty())
                continue;
            auto image = LoadPlaneImage(plane.planeIndex, path, yTop, xLeft, bppValue);
            if (image == nullptr) {
                LOG("*** Error loading image for plane:%d", row);
                continue;
            }
            if (document == nullptr)
                document = std::make_unique<TTestDocument>(std::move(image));
            else
                document->AddFile(std::move(image));
        }
        return document;
    }

    const std::string path = ChooseImageFile();
    if (path.empty())
        return nullptr;
    const std::string ext = Lower(path.size() <= 4 ? path : path.substr(path.size() - 4));
    if (ext == ".pdf") {
        filePath_ = path;
        pdfDocument_ = true;
        return nullptr;
    }
    if (ext == ".tif" || bypassPalette_) {
        filePath_ = path;
        pathDocument_ = true;
        return nullptr;
    }
    auto image = folderPrefetch_.Load(laneIndex_ + 1, path, yTop, xLeft, bppValue);
    if (image == nullptr)
        return nullptr;
    return std::make_unique<TTestDocument>(std::move(image));
}

std::string JobTab::ChooseImageFile()
{
    if (folderPrinting_)
        return NextFolderFile();
    const std::string path = ActivePrompts().OpenFileWithFilter("Open", kImageFilter, LastImageFilter());
    if (path.empty())
        return {};
    if (!ChosenFileReadable(path))
        return {};
    return path;
}

std::string JobTab::NextFolderFile()
{
    // The index moves past the file as it is handed out. After the last of 3 files it is 3, so a
    // repeating run hands out file 0 and continues at 1.
    if (folderIndex_ < folderFiles_.size()) {
        const std::string path = folderFiles_[folderIndex_++].toStdString();
        LOG("Sending Fdir file: %s", path.c_str());
        return path;
    }
    if (folderRepeat_ && !folderFiles_.isEmpty()) {
        folderIndex_ = 1;
        const std::string path = folderFiles_[0].toStdString();
        LOG("Fdir cycle repeating.  Sending Fdir file: %s", path.c_str());
        return path;
    }
    LOG("Fdir send complete");
    // Ends the sending but not the progress display, which stays until the documents already sent
    // have printed.
    folderPrinting_ = false;
    return {};
}

void JobTab::OnEndJob()
{
    if (!Connected())
        return;
    // The folder is stopped before the end is queued; a later tick could otherwise send another
    // file behind it.
    StopFolderPrinting();
    if (TPrintThread* thread = LaneThread())
        thread->QueueEndJob();
    jobActive_ = false;
    UpdateAllControls(this, false);
}

void JobTab::OnAbort()
{
    if (!Connected())
        return;
    // The timer is stopped first, so that no tick polls or feeds the lane threads while they are
    // being destroyed.
    Shell().StopMainTimer();
    if (TPrintThread* thread = TPrintThreadArray::Instance().ExistingLaneThread(laneIndex_))
        thread->RequestAbort();
    JixSetSignal(kPrintEnableSignal, 0);
    // The threads that feed the engine go before JixAbort, so none of them can send more work into
    // an engine that is being aborted.
    TPrintThreadArray::Destroy();
    TSpitThread::Destroy();
    JixAbort();
    WaitUntilAbortSettled(kAbortWaitLimit);
    // The abort has ended a stepper move too; its worker finishes now.
    TStepperThread::StopMove(false);
    JixSetHeadPower(0);
    // True resets the job state; the timer starts again after that, so the first tick meets a page
    // without a job.
    UpdateAllControls(this, true);
    Shell().RestartMainTimer();
}

void JobTab::OnHaltLane()
{
    if (!Connected())
        return;
    TPrintThreadArray::Instance().DeleteLaneThread(laneIndex_);
    // The engine counts lanes from 1, so laneIndex_ 1 is halted as lane 2.
    const JixResult r = JixHaltPrintLane(static_cast<uint32_t>(laneIndex_ + 1));
    // The update stays on this page: its own job is gone, while the pages of other lanes keep
    // their state.
    UpdateControls(true);
    if (r != RVAL_OK) {
        const QString text = QString::asprintf("JixHaltPrintLane lane failed %s (%d)", ResultName(r), static_cast<int>(r));
        ActivePrompts().Message(text.toStdString(), "Probix");
    }
}

void JobTab::OnSendScript()
{
    const uint32_t bpp = ApplyBitsPerPixel();
    const std::string path = ActivePrompts().OpenFile("Open", kScriptFilter);
    if (path.empty())
        return;
    if (!ChosenFileReadable(path))
        return;
    if (TPrintThread* thread = LaneThread())
        thread->QueueScript(path, bpp);
}

void JobTab::OnSendFdir()
{
    // Stopped before the dialogs open: they run their own event loop, in which a tick could send
    // more files of the old folder. Cancelling therefore leaves the earlier run stopped.
    folderPrinting_ = false;
    const QString savedFolder = AppSettings::ProfileString(kFdirSection, "Folder");
    const int savedRepeat = AppSettings::ProfileInt(kFdirSection, "Repeat", 0);
    const std::string chosen = ActivePrompts().ChooseExistingFolder(kFolderTitle, savedFolder.toStdString());
    if (chosen.empty())
        return;
    const QString folder = QString::fromStdString(chosen);
    CSendFdirDialog dialog(folder, savedRepeat, naturalSort_, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    naturalSort_ = dialog.NaturalSort();
    QStringList files;
    for (const QString& name : dialog.FileNames())
        files << folder + "/" + name;
    AppSettings::WriteProfileInt(kFdirSection, "Repeat", dialog.Repeat() == 1 ? 1 : 0);
    AppSettings::WriteProfileString(kFdirSection, "Folder", folder);
    StartFolderPrinting(files, dialog.Repeat() == 1);
}

void JobTab::StartFolderPrinting(const QStringList& files, bool repeat)
{
    folderRepeat_ = repeat;
    folderFiles_ = files;
    folderIndex_ = 0;
    // Must be set before StartFolderProgress: with nothing sent and nothing printed,
    // ReportFolderProgress would otherwise see 0 of 0 and end the display at once. No file is sent
    // here; the next poll with an idle lane does that.
    folderPrinting_ = true;
    StartFolderProgress();
    UpdateControls(false);
}

void JobTab::OnSort()
{
    if (!Connected())
        return;
    if (TPrintThread* thread = LaneThread())
        thread->QueueSort(static_cast<uint32_t>(sortPcc_), static_cast<uint32_t>(sortOutput_));
}

void JobTab::OnSortOutput()
{
    // sortPcc_ counts from 1 and the dialog from 0, so PCC 3 goes in as index 2 and comes back
    // with 1 added. The output index is used as it is.
    CSortDlg dialog(sortPcc_ - 1, sortOutput_, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    sortPcc_ = dialog.PccIndex() + 1;
    sortOutput_ = dialog.OutputIndex();
}

void JobTab::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    OnSortOutput();
}

// Enter and Escape do nothing on this page.
void JobTab::keyPressEvent(QKeyEvent* event)
{
    // Accepting these keys stops them from reaching a parent, where a dialog would take them as
    // its default button or as a close.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void JobTab::StopFolderPrinting()
{
    if (folderPrinting_ && folderProgress_) {
        ReportFolderProgress();  // where it had got to
        folderEndedEarly_ = true;
    }
    folderPrinting_ = false;
    folderPrefetch_.Drop();
    folderFiles_.clear();
    folderIndex_ = 0;
    ReportFolderProgress();  // ends the line once everything sent has printed
}
