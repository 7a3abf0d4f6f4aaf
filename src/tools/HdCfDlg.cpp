#include "tools/HdCfDlg.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "base/Prompts.h"
#include "engine/EngineCodes.h"
#include "engine/Printer.h"
#include "job/images/GreyPalette.h"
#include "job/images/TestDocument.h"
#include "job/images/TestImage.h"
#include "job/lanes/PrintThreadArray.h"
#include "shell/DisabledReason.h"
#include "tools/CardDlgFields.h"
#include "ui_HdCfDlg.h"

namespace {

// Kept outside the dialog so that the open prompt of a later instance still starts from the last
// chosen file.
QString g_lastPath;  // user-interface thread only

// The card image format of a head type.
struct CfHeadFormat {
    uint32_t headType;
    uint32_t bpp;
    uint32_t nozzles;
};
constexpr CfHeadFormat kCfHeadFormats[] = {
    {HT_SPECTRA, 1, 256},
    {HT_HSS, 3, 1024},
    {HT_RG5, 2, 1280},
    {HT_STARFIRE, 2, 1024},
};

// A missing status and a head type not in the table both give nullptr, so OnWriteCf answers both
// with the same box.
const CfHeadFormat* FormatOf(const PrinterStatus* status)
{
    if (status == nullptr)
        return nullptr;
    for (const CfHeadFormat& format : kCfHeadFormats)
        if (format.headType == status->headType)
            return &format;
    return nullptr;
}

}  // namespace

HdCfDlg::HdCfDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::HdCfDlg>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    ui_->fillByte->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), ui_->fillByte));
    connect(ui_->writeCf, &QPushButton::clicked, this, &HdCfDlg::OnWriteCf);
    connect(ui_->printCf, &QPushButton::clicked, this, &HdCfDlg::OnPrintCf);
    connect(ui_->thruTest, &QPushButton::clicked, this, &HdCfDlg::OnThruTest);
    UpdateControls();
}

void HdCfDlg::UpdateControls()
{
    const QString blocked = CardOperationBlocked(true);
    for (QWidget* button : {ui_->writeCf, ui_->thruTest})
        EnableWithReason(button, blocked.isEmpty(), blocked);
    const QString noPrint = CardPrintBlocked();
    EnableWithReason(ui_->printCf, noPrint.isEmpty(), noPrint);
}

HdCfDlg::~HdCfDlg() = default;

QString HdCfDlg::LastPath() { return g_lastPath; }

void HdCfDlg::OnWriteCf()
{
    const std::string path = ActivePrompts().OpenFile("Open", kBmpFilter, g_lastPath.toStdString());
    if (path.empty())
        return;
    // Remembered before the fields are checked, so a refused number does not lose the chosen path.
    g_lastPath = QString::fromStdString(path);
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    if (thread == nullptr)
        return;
    const std::optional<uint32_t> pcc = ReadCardField(ui_->writePcc);
    if (!pcc)
        return;
    const std::optional<uint32_t> block = ReadCardField(ui_->cfBlock, kMaxBlockAddress);
    if (!block)
        return;
    const CfHeadFormat* format = FormatOf(Printer::Instance().GetStatus());
    if (format == nullptr) {
        ActivePrompts().Message(kUnsupportedHead, "Probix", Prompts::Icon::Warning);
        return;
    }
    // Nozzles and depth come from one table row and the palette is made for that same depth, so
    // they must stay together: HT_HSS gives 1024 nozzles at 3 bpp.
    std::unique_ptr<TTestImage> image = TTestImage::DrawCfHdBitmap(*pcc, *block, format->nozzles, format->bpp,
                                                                   GreyPalette(format->bpp), path);
    if (!image)
        return;
    // A busy thread takes nothing: the document is discarded.
    thread->QueueRawPlanes(std::make_unique<TTestDocument>(std::move(image)));
}

void HdCfDlg::OnPrintCf()
{
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    if (thread == nullptr)
        return;
    // The fields are matched to CardPrintFields by position alone; swapping two would still
    // compile and send wrong numbers.
    const std::optional<CardPrintArgs> a = ReadCardPrint(
        {ui_->pcc, ui_->hNum, ui_->xStart, ui_->xLen, ui_->cfAddress, ui_->copies, ui_->repeatImage});
    if (!a)
        return;
    thread->PrintCardImage(a->pcc, a->head, a->xStart, a->xLength, a->blockAddress, a->copies, a->repeat);
}

void HdCfDlg::OnThruTest()
{
    TPrintThread* thread = TPrintThreadArray::Instance().GetLaneThread(0);
    if (thread == nullptr)
        return;
    const auto fill = ReadCardField(ui_->fillByte);
    if (!fill)
        return;
    const auto start = ReadCardField(ui_->cfStart, kMaxBlockAddress);
    if (!start)
        return;
    const auto totalMb = ReadCardField(ui_->totalMb, kMaxTotalMb);
    if (!totalMb)
        return;
    const auto step = ReadCardField(ui_->cfStep);
    if (!step)
        return;
    const auto buffMb = ReadCardField(ui_->buffMb, kMaxBuffMb);
    if (!buffMb)
        return;
    // A buffer size of 0, which an empty field gives, stops here because the next step divides by
    // it.
    if (thread->Request() != PREQ_IDLE || *buffMb == 0)
        return;
    // Every block's address must stay below the marks.
    const uint64_t blocks = (uint64_t{*totalMb} + *buffMb - 1) / *buffMb;
    // blocks is rounded up: 10 MB in 4 MB buffers gives (10 + 4 - 1) / 4 = 3, with the last block
    // at start + 2 * step. The blocks > 0 test keeps blocks - 1 from wrapping when the total is 0,
    // and 64-bit arithmetic keeps a large step from wrapping back under the limit.
    if (blocks > 0 && uint64_t{*start} + (blocks - 1) * *step > kMaxBlockAddress) {
        RefuseCardField(ui_->cfStart);
        return;
    }
    TPrintThread::CardWriteRequest request;
    request.blockMb = *buffMb;
    request.step = *step;
    // Multiplied in 64 bits, since 4096 MB is already 4294967296 bytes, one more than 32 bits can
    // hold.
    request.totalBytes = uint64_t{*totalMb} * 1048576;
    request.address = *start;
    request.marks = ui_->xSepWrap->isChecked();
    // Only the low byte counts, so an entry of 300 fills with 44.
    request.fill = static_cast<uint8_t>(*fill & 0xFF);
    thread->QueueCardWrite(request);
}
