#include "tools/DmmDlg.h"

#include <chrono>

#include <QRegularExpressionValidator>

#include "base/AppSettings.h"
#include "base/FieldText.h"
#include "base/LogBase.h"
#include "base/Prompts.h"
#include "engine/AbortWait.h"
#include "engine/Commands.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "job/images/GreyPalette.h"
#include "job/images/TestDocument.h"
#include "job/images/TestImage.h"
#include "job/lanes/PrintThreadArray.h"
#include "shell/ShellService.h"
#include "shell/DisabledReason.h"
#include "tools/CommandFields.h"
#include "tools/DmmStaticTable.h"
#include "ui_DmmDlg.h"

namespace {

constexpr uint32_t kBppParam = 38;                 // JixSetParam: CCP_BITS_PER_PIXEL
constexpr uint32_t kPrintEnableSignal = 0x0001010C;
constexpr uint32_t kHssEngineBpp = 4;              // what HSS-class heads are told: 3 bpp in 4-bit fields
constexpr uint32_t kMaxGreyscaleBpp = 3;           // the greyscale Spectra heads print at most 3 bpp
constexpr int kLaneIndex = 0;                      // mixed-mode jobs run on lane 1
// An engine that never stops being busy after an abort must not freeze the
// window for good (as the Job page's Abort).
constexpr auto kAbortWaitLimit = std::chrono::seconds(30);

bool Connected() { return Printer::Instance().connected.load(); }

bool HssClass(uint32_t headType) { return headType == HT_HSS || headType == HT_4CF1; }

// "%d": 0 when nothing converts.
int32_t DecimalValue(const QLineEdit* edit) { return ReadDecimalField(edit->text().toStdString()).value_or(0); }

// The write and send handlers take their image path from here and not from the text shown, so a
// path counts once ChooseFile has stored it.
std::string ProfilePath(const char* key)
{
    return AppSettings::ProfileString(DmmDlg::kSection, key).toStdString();
}

}  // namespace

DmmDlg::DmmDlg(CShellService& shell, QWidget* parent)
    : QDialog(parent), shell_(shell), ui_(std::make_unique<Ui::DmmDlg>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    setObjectName("DmmDlg");

    // An empty field and a number of any length both pass this pattern. DecimalValue turns either
    // into 0, while CheckedDocId and CheckedReference refuse the number that is too long.
    const QRegularExpression digits("[0-9]*");
    for (QLineEdit* edit : {ui_->docWidth, ui_->repeat, ui_->docId, ui_->variableX, ui_->staticX, ui_->reference})
        edit->setValidator(new QRegularExpressionValidator(digits, edit));

    connect(ui_->startJob, &QPushButton::clicked, this, &DmmDlg::OnStartJob);
    connect(ui_->endJob, &QPushButton::clicked, this, &DmmDlg::OnEndJob);
    connect(ui_->abort, &QPushButton::clicked, this, &DmmDlg::OnAbort);
    connect(ui_->staticFile, &QPushButton::clicked, this, &DmmDlg::OnStaticFile);
    connect(ui_->variableFile, &QPushButton::clicked, this, &DmmDlg::OnVariableFile);
    connect(ui_->writeStatic, &QPushButton::clicked, this, &DmmDlg::OnWriteStatic);
    connect(ui_->sendDoc, &QPushButton::clicked, this, &DmmDlg::OnSendDoc);

    // Window start.
    running_ = false;
    // knownBppMask_ starts at 0, so with a printer status at hand this first update fills the BPP
    // list from any non-zero mask.
    UpdateControls(false);
    ui_->docWidth->setText("3507");
    ui_->repeat->setText("1");
    ui_->docId->setText("1000");
    ui_->variableX->setText("200");
    ui_->staticX->setText("200");
    ui_->reference->setText("0");
    ui_->variablePath->setText(AppSettings::ProfileString(kSection, kVariableImgKey));
    ui_->staticPath->setText(AppSettings::ProfileString(kSection, kStaticImgKey));
    // The table belongs to the whole program, so a newly made dialog starts without the widths
    // left by an earlier one.
    DmmStaticTable::Shared().Reset();
}

// Defined here because unique_ptr needs the complete Ui::DmmDlg to delete it, and the header only
// declares that class.
DmmDlg::~DmmDlg() = default;

// Heads with a fixed depth ignore the BPP list and get a value even when it is empty. The others
// depend on it: with 4 selected, HT_SPT_1024GS gives min(4, 3) = 3, while a head type not named
// here gives 4.
std::optional<uint32_t> DmmDlg::ImageBitsPerPixel(uint32_t headType, std::optional<uint32_t> selected)
{
    switch (headType) {
    case HT_SPECTRA:
    case HT_XJ500:
        return 1;
    case HT_HSS:
    case HT_4CF1:
        return 3;
    case HT_SPT_508GS:
        return 2;
    case HT_SPT_RC1536:
    case HT_SPT_1024GS:
        if (!selected)
            return std::nullopt;
        return std::min(*selected, kMaxGreyscaleBpp);
    default:
        return selected;
    }
}

void DmmDlg::UpdateControls(bool jobEnded)
{
    if (jobEnded)
        running_ = false;
    const bool connected = Connected();
    const bool mayChooseBpp = connected && !running_;
    int bits = 0;
    if (connected) {
        if (const PrinterStatus* status = Printer::Instance().GetStatus()) {
            const uint32_t mask = status->bppMask;
            // Rebuilt only when the engine reports another mask: the user's
            // choice stays between updates.
            if (mask != knownBppMask_)
                RefillBppList(mask, status->currentBpp);
            knownBppMask_ = mask;
            for (uint32_t b = 1; b <= 31; ++b)
                bits += (mask >> b & 1) != 0 ? 1 : 0;
        }
    }
    const QString noJob = tr("No DMM job runs: press Start DMM Job first.");
    EnableWithReason(ui_->bpp, mayChooseBpp && bits > 1,
                     !connected  ? NotConnectedReason()
                     : running_ ? tr("A DMM job is running: End Job or Abort it first.")
                                : tr("The engine offers only one bits-per-pixel setting."));
    EnableWithReason(ui_->endJob, connected && running_,
                     connected ? noJob : NotConnectedReason());
    EnableWithReason(ui_->startJob, !running_, tr("A DMM job is running: End Job or Abort it first."));
    EnableWithReason(ui_->sendDoc, running_, noJob);
    EnableWithReason(ui_->writeStatic, running_, noJob);
}

// Each item carries its depth as data, which SelectedBpp reads back, so the text is for display
// only. With mask 0x0E and currentBpp 2 the list holds 1, 2, 3 and index 1 is selected; a
// currentBpp outside the mask falls back to index 0.
void DmmDlg::RefillBppList(uint32_t mask, uint32_t currentBpp)
{
    ui_->bpp->clear();
    int current = -1;
    for (uint32_t b = 1; b <= 31; ++b) {
        if ((mask >> b & 1) == 0)
            continue;
        ui_->bpp->addItem(QString::number(b), b);
        if (b == currentBpp)
            current = ui_->bpp->count() - 1;
    }
    if (ui_->bpp->count() > 0)
        ui_->bpp->setCurrentIndex(current >= 0 ? current : 0);
}

std::optional<uint32_t> DmmDlg::SelectedBpp() const
{
    if (ui_->bpp->count() == 0)
        return std::nullopt;
    const int index = ui_->bpp->currentIndex() >= 0 ? ui_->bpp->currentIndex() : 0;
    return ui_->bpp->itemData(index).toUInt();
}

// A depth comes back only when there is a status, the head type yields a value and GreyPalette has
// a palette for it, so callers hand it to DrawBitmap without further checks.
std::optional<uint32_t> DmmDlg::ImageBpp(const char* action) const
{
    const PrinterStatus* status = Printer::Instance().GetStatus();
    if (status == nullptr) {
        LOG("*** %s: no printer status, no image", action);
        return std::nullopt;
    }
    const std::optional<uint32_t> bpp = ImageBitsPerPixel(status->headType, SelectedBpp());
    if (!bpp) {
        LOG("*** %s: the BPP list is empty, no image", action);
        return std::nullopt;
    }
    // The list offers what the engine reports; images are packed at 1 to 4
    // (8 for some heads) bits per pixel only.
    if (GreyPalette(*bpp).empty()) {
        LOG("*** %s: images cannot be packed at %u bits per pixel, no image", action, *bpp);
        return std::nullopt;
    }
    return bpp;
}

std::optional<int32_t> DmmDlg::CheckedDocId()
{
    // "%d" as always (0 when nothing converts), but an id beyond the largest
    // the field can hold is refused rather than read as 0.
    const std::string text = ui_->docId->text().toStdString();
    // Typed text is digits only, so a missing value means either an empty field, taken as 0, or a
    // number too large; anyDigit tells the two apart.
    const std::optional<int32_t> value = ReadDecimalField(text);
    const bool anyDigit = text.find_first_of("0123456789") != std::string::npos;
    if (value || !anyDigit)
        return value.value_or(0);
    ActivePrompts().Message(CommandFields::kIncorrectValue, "Error", Prompts::Icon::Warning);
    ui_->docId->setFocus();
    ui_->docId->selectAll();
    return std::nullopt;
}

std::optional<int32_t> DmmDlg::CheckedReference()
{
    // "%d" as always, except that digits too many for a number are no
    // reference either.
    const std::string text = ui_->reference->text().toStdString();
    const std::optional<int32_t> value = ReadDecimalField(text);
    const bool anyDigit = text.find_first_of("0123456789") != std::string::npos;
    const int32_t reference = value.value_or(0);
    // An empty field gives reference 0, 31 is the last one accepted and 32 fails ValidReference. A
    // number too long also becomes 0 through value_or, so the digit test is needed to keep it from
    // passing as reference 0.
    if ((value || !anyDigit) && DmmStaticTable::ValidReference(reference))
        return reference;
    ActivePrompts().Message(CommandFields::kIncorrectValue, "Error", Prompts::Icon::Warning);
    ui_->reference->setFocus();
    ui_->reference->selectAll();
    return std::nullopt;
}

// Depth and head power are set by direct engine calls before the start job is queued to the lane.
// A failed call is logged and the sequence goes on.
void DmmDlg::OnStartJob()
{
    if (!Connected())
        return;
    const int32_t width = DecimalValue(ui_->docWidth);
    if (const PrinterStatus* status = Printer::Instance().GetStatus()) {
        if (HssClass(status->headType)) {
            // The engine is told 4 while the shell gets 3, the depth ImageBitsPerPixel gives for
            // images on these heads.
            const JixResult r = JixSetParam(kBppParam, kHssEngineBpp);
            if (r != RVAL_OK)
                LOG("*** JixSetParam() res:%d", static_cast<int>(r));
            shell_.SetCurrentBitsPerPixel(3);
        } else if (const std::optional<uint32_t> bpp = SelectedBpp()) {
            const JixResult r = JixSetParam(kBppParam, *bpp);
            if (r != RVAL_OK)
                LOG("*** JixSetParam() res:%d", static_cast<int>(r));
            shell_.SetCurrentBitsPerPixel(static_cast<int>(*bpp));
        } else {
            LOG("*** Start DMM Job: the BPP list is empty, bits per pixel not set");
        }
    }
    const JixResult r = JixSetHeadPower(1);
    if (r != RVAL_OK)
        LOG("*** JixSetHeadPower failed [0x%08x]", static_cast<unsigned>(r));
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(kLaneIndex);
    if (thread != nullptr && !thread->QueueStartJob(JT_MIXED, RES_HIGH, static_cast<uint32_t>(width)))
        LOG("*** Start DMM Job: lane 1 is busy, the start job was not sent");
    jobType_ = JT_MIXED;
    // Set before the refresh, because UpdateControls reads it to lock the BPP list and enable the
    // image buttons.
    running_ = true;
    shell_.UpdateControlStates(false);
}

void DmmDlg::OnEndJob()
{
    // Without a connection nothing is queued, but the flag is still cleared below so that Start
    // Job becomes available again.
    if (Connected()) {
        TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(kLaneIndex);
        if (thread != nullptr && !thread->QueueEndJob())
            LOG("*** End Job: lane 1 is busy, the end job was not sent");
    }
    running_ = false;
    shell_.UpdateControlStates(false);
}

// The order matters: print enable is dropped first, the lane threads end so that they cannot send
// anything behind the abort, and head power goes off after the wait. Past the connection check
// there is no early return, so the stopped main timer is restarted at the end.
void DmmDlg::OnAbort()
{
    if (!Connected())
        return;
    shell_.StopMainTimer();
    JixSetSignal(kPrintEnableSignal, 0);
    // Both lanes' print threads go; the auto-spit thread keeps running.
    TPrintThreadArray::Destroy();
    JixAbort();
    WaitUntilAbortSettled(kAbortWaitLimit);
    JixSetHeadPower(0);
    shell_.UpdateControlStates(true);
    // Also when the dialog is not among the pages' updates (its page gone).
    UpdateControls(true);
    shell_.RestartMainTimer();
}

// Changes the field and its profile entry together, since the field is what the user sees and the
// entry is what gets drawn. A cancelled prompt gives an empty path and changes neither.
void DmmDlg::ChooseFile(QLineEdit* edit, const char* key)
{
    const std::string path = ActivePrompts().OpenFile("Open", kImageFilter);
    if (path.empty())
        return;
    const QString chosen = QString::fromStdString(path);
    edit->setText(chosen);
    AppSettings::WriteProfileString(kSection, key, chosen);
}

void DmmDlg::OnStaticFile() { ChooseFile(ui_->staticPath, kStaticImgKey); }
void DmmDlg::OnVariableFile() { ChooseFile(ui_->variablePath, kVariableImgKey); }

void DmmDlg::OnWriteStatic()
{
    const std::string path = ProfilePath(kStaticImgKey);
    const std::optional<int32_t> reference = CheckedReference();
    if (!reference)
        return;
    DmmStaticTable& table = DmmStaticTable::Shared();
    table.SetReference(*reference);
    const std::optional<uint32_t> bpp = ImageBpp("Write Static Img");
    if (!bpp)
        return;
    // The first argument is the x position, 0 here, because a static image gets its place from
    // staticX of each document that uses it.
    std::unique_ptr<TTestImage> image =
        TTestImage::DrawBitmap(0, path, *bpp, 1, 0, PCMD_DMM_STATICIMAGE, static_cast<uint32_t>(*reference));
    if (!image)
        return;  // reported by the drawing
    // Read now because the image is moved into the document below, which leaves this pointer null.
    const int32_t width = image->width;  // word 5 of its buffer
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(kLaneIndex);
    if (thread == nullptr)
        return;
    // The width counts only for an image that goes to the engine: a width
    // the engine never got would misplace every document that uses it.
    if (thread->QueueStaticImage(std::make_unique<TTestDocument>(std::move(image))))
        table.SetWidth(*reference, width);
    else
        LOG("*** Write Static Img: lane 1 is busy, static image %d was not sent", *reference);
}

// Fields and depth are checked before anything is drawn, so a refused value queues nothing and
// leaves the Doc ID field as it was.
void DmmDlg::OnSendDoc()
{
    const std::string path = ProfilePath(kVariableImgKey);
    const std::optional<int32_t> checkedId = CheckedDocId();
    if (!checkedId)
        return;
    const int32_t docId = *checkedId;
    const int32_t repeat = DecimalValue(ui_->repeat);
    const int32_t variableX = DecimalValue(ui_->variableX);
    const int32_t staticX = DecimalValue(ui_->staticX);
    const std::optional<int32_t> reference = CheckedReference();
    if (!reference)
        return;
    const std::optional<uint32_t> bpp = ImageBpp("Send DMM Doc");
    if (!bpp)
        return;
    std::unique_ptr<TTestImage> image = TTestImage::DrawBitmap(variableX, path, *bpp, 1, 0, PCMD_IMAGE, 0);
    if (!image)
        return;  // reported by the drawing
    if (TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(kLaneIndex)) {
        // The static reference goes with the documents it belongs to, never
        // into a request still being sent.
        const uint32_t staticWidth = static_cast<uint32_t>(DmmStaticTable::Shared().Width(*reference));
        // staticWidth is 0 when no static image has been queued under this reference since the
        // table was last reset.
        if (!thread->QueueMixedDocument(std::make_unique<TTestDocument>(std::move(image)),
                                        static_cast<uint32_t>(repeat), static_cast<uint32_t>(docId),
                                        static_cast<uint32_t>(*reference), static_cast<uint32_t>(staticX),
                                        staticWidth))
            LOG("*** Send DMM Doc: lane 1 is busy, documents from %d on were not sent", docId);
    }
    // Moves on to the id after the last document: 1000 with a repeat of 5 becomes 1005. The sum is
    // made in 64 bits because 2147483647 + 1 overflows an int32_t; the resulting 2147483648 is
    // then refused by CheckedDocId at the next send.
    ui_->docId->setText(QString::number(static_cast<int64_t>(docId) + repeat));
}
