#include "pages/NozzleTab.h"

#include <condition_variable>
#include <mutex>

#include <QHeaderView>
#include <QPainter>
#include <QResizeEvent>
#include <QPixmap>
#include <QTableWidgetItem>

#include "base/AppSettings.h"
#include "base/LogBase.h"
#include "base/OutputFile.h"
#include "base/Prompts.h"
#include "engine/EngineCodes.h"
#include "engine/Printer.h"
#include "job/images/TestDocument.h"
#include "job/lanes/PrintThreadArray.h"
#include "job/nozzles/SaneScanner.h"
#include "job/patterns/StationLayout.h"
#include "job/patterns/TestPattern.h"
#include "job/scripts/ScriptPattern.h"
#include "shell/DisabledReason.h"
#include "ui_NozzleTab.h"

namespace {

constexpr const char* kSection = "NozzleTab";
constexpr const char* kScanFilter = "Scans (*.png *.tif *.tiff *.bmp);;All files (*)";
constexpr const char* kTiffFilter = "TIFF files (*.tif *.tiff)";
constexpr int kStripHeight = 14;
constexpr int kStripLabel = 70;
// How long closing the page waits for a cancelled scan to end before it
// leaves the scan to its worker.
constexpr auto kCancelGrace = std::chrono::seconds(3);

bool InJob(uint32_t state) { return state == 3 || state == 4 || state == 6; }  // Ready, Printing, Startup

QColor StateColour(NozzleState state)
{
    switch (state) {
    case NozzleState::Printed: return QColor(60, 160, 60);
    case NozzleState::Weak: return QColor(230, 200, 40);
    case NozzleState::Missing: return QColor(210, 30, 30);
    case NozzleState::Deviated: return QColor(240, 130, 20);
    case NozzleState::Idle: return QColor(190, 190, 190);
    }
    return Qt::black;
}

QString Numbers(const std::vector<uint32_t>& nozzles)
{
    QStringList list;
    for (uint32_t n : nozzles)
        list << QString::number(n);
    return list.join(' ');
}

}  // namespace

struct NozzleTab::ScanWork {
    ScanCancel cancel;
    bool fromScanner = false;
    std::mutex lock;  // guards the two below
    std::condition_variable ended;
    bool done = false;
    NozzleScanResult result;

    bool Done()
    {
        std::lock_guard guard(lock);
        return done;
    }
};

NozzleTab::NozzleTab(CShellService& shell, QWidget* parent)
    : CProbixPage(shell, parent), ui_(std::make_unique<Ui::NozzleTab>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    for (PatternKind kind : kPatternKinds)
        ui_->pattern->addItem(PatternKindTitle(kind), int(kind));
    ui_->plane->addItem("1", 1);
    ui_->table->setColumnCount(6);
    ui_->table->setHorizontalHeaderLabels({"PCC", "Head", "Nozzles", "Missing", "Deviated", "Weak"});
    ui_->table->horizontalHeader()->setStretchLastSection(true);
    ui_->table->verticalHeader()->setVisible(false);
    if (StationLayoutFile().empty()) {
        const QString file = AppSettings::ProfileString(kSection, "LayoutFile");
        if (!file.isEmpty())
            SetStationLayoutFile(file.toStdString());
    }
    connect(ui_->print, &QPushButton::clicked, this, [this] { PrintPattern(); });
    connect(ui_->saveTiff, &QPushButton::clicked, this, [this] { SavePattern(); });
    connect(ui_->loadScan, &QPushButton::clicked, this, [this] { LoadScan(); });
    connect(ui_->scan, &QPushButton::clicked, this, [this] { ScanFromScanner(); });
    connect(ui_->cancelScan, &QPushButton::clicked, this, [this] { CancelScan(); });
    connect(ui_->compensate, &QPushButton::clicked, this, [this] { Compensate(); });
    UpdateControls(false);
}

NozzleTab::~NozzleTab() { StopReading(); }

void NozzleTab::MainWindowClosing() { StopReading(); }

void NozzleTab::StopReading()
{
    if (!worker_.joinable())
        return;
    const std::shared_ptr<ScanWork> work = std::move(work_);
    work->cancel.Cancel();
    std::unique_lock guard(work->lock);
    const bool ended = work->ended.wait_for(guard, kCancelGrace, [&] { return work->done; });
    guard.unlock();
    if (ended) {
        worker_.join();
        return;
    }
    // The scanner does not answer: its scan ends on its own, on what its
    // worker owns.
    LOG("*** Nozzles: the scanner did not answer the cancel; its scan is left to end on its own");
    worker_.detach();
}

std::optional<PrintBarLayout> NozzleTab::Layout(bool tell)
{
    std::string error;
    std::optional<PrintBarLayout> layout = StationLayout(error);
    if (!layout && tell)
        ActivePrompts().Message("No print bar layout: " + error, "Nozzles", Prompts::Icon::Warning);
    return layout;
}

void NozzleTab::FillPlanes(const PrintBarLayout& layout)
{
    QList<int> planes;
    for (const LayoutPlane& p : layout.planes)
        planes << int(p.plane);
    QList<int> shown;
    for (int i = 0; i < ui_->plane->count(); ++i)
        shown << ui_->plane->itemData(i).toInt();
    if (planes == shown || planes.isEmpty())
        return;
    const int current = ui_->plane->currentData().toInt();
    ui_->plane->clear();
    for (int p : planes)
        ui_->plane->addItem(QString::number(p), p);
    ui_->plane->setCurrentIndex(std::max(0, ui_->plane->findData(current)));
}

void NozzleTab::PollTick()
{
    if (!work_)
        return;
    if (work_->Done()) {
        TakeReading();
        return;
    }
    if (work_->fromScanner && !work_->cancel.Cancelled()) {
        const uint64_t received = work_->cancel.BytesReceived();
        const QString text = received == 0 ? tr("Scanning...")
                                           : tr("Scanning: %1 kB received").arg(QString::number((received + 1023) / 1024));
        if (ui_->verdict->text() != text)
            ui_->verdict->setText(text);
    }
}

void NozzleTab::ConnectedTick(const PrinterStatus* status)
{
    printerState_ = status != nullptr ? status->printerState : 0;
    // The planes are looked up once while the page is shown (the layout
    // takes a query per head), and again when it is shown next.
    if (!planesLooked_ && isVisible()) {
        planesLooked_ = true;
        if (const std::optional<PrintBarLayout> layout = Layout(false))
            FillPlanes(*layout);
    }
    UpdateControls(false);
}

void NozzleTab::showEvent(QShowEvent* event)
{
    planesLooked_ = false;
    CProbixPage::showEvent(event);
}

// The strips are drawn to the width they have: a wider window gives each
// nozzle more of it.
void NozzleTab::resizeEvent(QResizeEvent* event)
{
    CProbixPage::resizeEvent(event);
    if (result_ && event->size().width() != event->oldSize().width())
        DrawStrips();
}

void NozzleTab::UpdateControls(bool)
{
    const bool connected = Printer::Instance().connected.load();
    TPrintThread* thread = connected ? TPrintThreadArray::Instance().GetLaneThread(0) : nullptr;
    const int jobType = Shell().LastJobType();
    const QString whyNotPrint =
        !connected ? NotConnectedReason()
                   : FirstReason({{!InJob(printerState_) || (jobType != JT_FIFO && jobType != JT_MIXED),
                                   "No FIFO job runs: start one on the Job page (FIFO ticked, Start Job)."},
                                  {thread == nullptr || thread->IsBusy(),
                                   "Lane 1 is still sending; wait until it is done."}});
    EnableWithReason(ui_->print, whyNotPrint.isEmpty(), whyNotPrint);
    const QString whyNotRead = FirstReason({{Reading(), "A scan is being read; wait for its result or cancel it."}});
    EnableWithReason(ui_->loadScan, !Reading(), whyNotRead);
    EnableWithReason(ui_->scan, !Reading(), whyNotRead);
    const QString whyNotCancel = FirstReason({{!Reading(), "No scan is being read."},
                                              {Reading() && work_->cancel.Cancelled(), "The scan is being cancelled."}});
    EnableWithReason(ui_->cancelScan, whyNotCancel.isEmpty(), whyNotCancel);
    const QString whyNotCompensate = FirstReason(
        {{!result_ || !result_->found, "Read a scan of a nozzle check first."},
         {result_ && result_->found && ProposedDisabledNozzles(*result_).empty(), "No nozzle of the scan is out."}});
    EnableWithReason(ui_->compensate, whyNotCompensate.isEmpty(), whyNotCompensate);
}

bool NozzleTab::PrintPattern()
{
    const std::optional<PrintBarLayout> layout = Layout(true);
    if (!layout)
        return false;
    FillPlanes(*layout);
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    if (thread == nullptr || thread->IsBusy()) {
        LOG("*** Nozzles: lane 1 is busy; the pattern was not sent");
        return false;
    }
    const auto kind = PatternKind(ui_->pattern->currentData().toInt());
    const uint32_t plane = uint32_t(ui_->plane->currentData().toInt());
    // Packed as the Job page packs a plane's file at the current bits per pixel.
    const uint32_t bpp = PatternBitsPerPixel(uint32_t(std::max(0, Shell().CurrentBitsPerPixel())))(plane);
    std::string error;
    std::vector<std::unique_ptr<TTestImage>> images =
        DrawPatternImages(kind, *layout, plane, [bpp](uint32_t) { return bpp; }, 0, error);
    if (images.empty()) {
        LOG("*** Nozzles: no %s pattern for plane %u: %s", PatternKindName(kind), plane, error.c_str());
        return false;
    }
    LOG("Nozzles: %s of plane %u, %dx%d at %u bpp", PatternKindName(kind), plane, images[0]->width, images[0]->height,
        bpp);
    auto document = std::make_unique<TTestDocument>(std::move(images[0]));
    const bool queued = thread->QueueImageDocument(std::move(document), 1, TPrintThread::DocumentKind::Fifo);
    UpdateControls(false);
    return queued;
}

bool NozzleTab::SavePattern()
{
    const std::optional<PrintBarLayout> layout = Layout(true);
    if (!layout)
        return false;
    FillPlanes(*layout);
    const auto kind = PatternKind(ui_->pattern->currentData().toInt());
    const uint32_t plane = uint32_t(ui_->plane->currentData().toInt());
    // The ink levels of the bits per pixel it would print at.
    const uint32_t bpp = PatternBitsPerPixel(uint32_t(std::max(0, Shell().CurrentBitsPerPixel())))(plane);
    std::string error;
    const std::unique_ptr<TTestPattern> pattern = TTestPattern::Create(kind, *layout, plane, bpp, error);
    if (!pattern) {
        ActivePrompts().Message("No pattern: " + error, "Nozzles", Prompts::Icon::Warning);
        return false;
    }
    const std::string path = ActivePrompts().SaveFile("Save Pattern", kTiffFilter);
    if (path.empty())
        return false;
    const std::string bytes = PatternTiff(*pattern, *layout);
    if (bytes.empty() || !WriteWholeFile(path, bytes, error)) {
        LOG("*** Nozzles: the pattern was not saved: %s", bytes.empty() ? "no TIFF could be made" : error.c_str());
        return false;
    }
    LOG("Nozzles: %s of plane %u saved to %s", PatternKindName(kind), plane, path.c_str());
    return true;
}

void NozzleTab::LoadScan()
{
    const std::string path = ActivePrompts().OpenFile("Load Scan", kScanFilter);
    if (!path.empty())
        StartReading(path);
}

void NozzleTab::ScanFromScanner()
{
    StartReading("sane:" + AppSettings::ProfileString(kSection, "ScannerDevice").toStdString());
}

void NozzleTab::StartReading(const std::string& scan)
{
    if (Reading())
        return;
    const std::optional<PrintBarLayout> layout = Layout(true);
    if (!layout)
        return;
    FillPlanes(*layout);
    const uint32_t dpi = uint32_t(std::clamp(AppSettings::ProfileInt(kSection, "ScannerDpi", 1200), 50, 9600));
    auto work = std::make_shared<ScanWork>();
    work->fromScanner = IsScannerName(scan);
    ui_->verdict->setText(work->fromScanner ? tr("Scanning...") : tr("Reading the scan..."));
    if (work->fromScanner)
        LOG("Nozzles: scanning from %s at %u dpi",
            ScannerDevice(scan).empty() ? "the first scanner" : ScannerDevice(scan).c_str(), dpi);
    work_ = work;
    // The worker holds only its own copies and the shared work.
    worker_ = std::thread([work, scan, dpi, layout = *layout] {
        std::string error;
        const QImage image = work->fromScanner ? AcquireScan(ScannerDevice(scan), dpi, error, &work->cancel)
                                               : LoadScanImage(scan, error);
        NozzleScanResult result;
        if (work->cancel.Cancelled())
            result.problem = kScanCancelled;
        else if (image.isNull())
            result.problem = error;
        else
            result = ReadNozzleScan(image, layout, {});
        std::lock_guard guard(work->lock);
        work->result = std::move(result);
        work->done = true;
        work->ended.notify_all();
    });
    UpdateControls(false);
}

void NozzleTab::CancelScan()
{
    if (!work_ || work_->cancel.Cancelled())
        return;
    work_->cancel.Cancel();
    LOG("Nozzles: cancelling the scan");
    ui_->verdict->setText(tr("Cancelling the scan..."));
    UpdateControls(false);
}

void NozzleTab::FinishReading()
{
    if (worker_.joinable())
        TakeReading();
}

void NozzleTab::TakeReading()
{
    worker_.join();
    const std::shared_ptr<ScanWork> work = std::move(work_);
    NozzleScanResult read;
    {
        std::lock_guard guard(work->lock);
        read = std::move(work->result);
    }
    if (work->cancel.Cancelled()) {
        // What was read before stays, with its verdict.
        LOG("Nozzles: the scan was cancelled");
        if (result_)
            ShowResult(false);
        else
            ui_->verdict->setText(tr("The scan was cancelled."));
    } else {
        result_ = std::move(read);
        ShowResult();
    }
    UpdateControls(false);
}

void NozzleTab::ShowResult(bool announce)
{
    verdict_ = JudgeNozzles(*result_, NozzleRules::FromSettings());
    const NozzleScanResult& r = *result_;
    ui_->table->setRowCount(int(r.heads.size()));
    for (int row = 0; row < int(r.heads.size()); ++row) {
        const HeadReading& h = r.heads[size_t(row)];
        QStringList deviated;
        for (uint32_t n : h.deviated)
            deviated << QString("%1 (%2)").arg(n).arg(double(h.readings[n - 1].offset), 0, 'f', 1);
        const QStringList cells = {QString::number(h.pcc), QString::number(h.head), QString::number(h.nozzles),
                                   Numbers(h.missing), deviated.join(' '), Numbers(h.weak)};
        for (int c = 0; c < cells.size(); ++c)
            ui_->table->setItem(row, c, new QTableWidgetItem(cells[c]));
    }
    if (!r.found) {
        ui_->verdict->setText(tr("No nozzle check read: %1").arg(QString::fromStdString(r.problem)));
        if (announce)
            LOG("*** Nozzles: no nozzle check read: %s", r.problem.c_str());
    } else {
        QString text = tr("Plane %1 (scan %2 x %3 dpi, turned %4 degrees): %5")
                           .arg(r.plane)
                           .arg(r.scanDpiX, 0, 'f', 0)
                           .arg(r.scanDpiY, 0, 'f', 0)
                           .arg(r.angleDegrees, 0, 'f', 2)
                           .arg(verdict_.accepted ? tr("PASS") : tr("FAIL"));
        for (const std::string& reason : verdict_.reasons)
            text += "; " + QString::fromStdString(reason);
        ui_->verdict->setText(text);
        if (announce)
            LOG("Nozzles: plane %u %s", r.plane, verdict_.accepted ? "accepted" : "not accepted");
    }
    DrawStrips();
}

void NozzleTab::DrawStrips()
{
    const NozzleScanResult& r = *result_;
    const int width = std::max(200, ui_->strips->width() - 4);
    QPixmap picture(width, std::max(1, int(r.heads.size())) * (kStripHeight + 2));
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (size_t i = 0; i < r.heads.size(); ++i) {
        const HeadReading& h = r.heads[i];
        const int top = int(i) * (kStripHeight + 2);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, top, kStripLabel, kStripHeight), Qt::AlignVCenter,
                         QString("PCC %1 H%2").arg(h.pcc).arg(h.head));
        const double perNozzle = double(width - kStripLabel) / std::max<uint32_t>(1, h.nozzles);
        for (uint32_t n = 0; n < h.nozzles; ++n) {
            const NozzleState state = h.readings[n].state;
            const bool failed = state == NozzleState::Missing || state == NozzleState::Deviated;
            const int x = kStripLabel + int(n * perNozzle);
            const int w = std::max(failed ? 2 : 1, int((n + 1) * perNozzle) - int(n * perNozzle));
            painter.fillRect(x, top + (failed ? 0 : 3), w, failed ? kStripHeight : kStripHeight - 6, StateColour(state));
        }
    }
    painter.end();
    ui_->strips->setPixmap(picture);
}

bool NozzleTab::Compensate()
{
    if (!result_ || !result_->found)
        return false;
    const QString text = QString::fromStdString(ProposedDisabledNozzles(*result_));
    if (!Shell().ProposeNozzleCompensation(int(result_->plane), text)) {
        LOG("*** Nozzles: there is no Nozzle Compensation dialog to fill (no Advanced page)");
        return false;
    }
    LOG("Nozzles: plane %u's disabled nozzles proposed to the Nozzle Compensation dialog", result_->plane);
    return true;
}
