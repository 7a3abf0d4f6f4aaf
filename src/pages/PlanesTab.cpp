#include "pages/PlanesTab.h"

#include <climits>

#include <QIntValidator>
#include <QPixmap>

#include "base/AppSettings.h"
#include "base/Prompts.h"
#include "base/WorkerThread.h"
#include "shell/CountText.h"
#include "shell/DisabledReason.h"
#include "job/images/ImageLoadCancel.h"
#include "job/images/PlanePreview.h"
#include "ui_PlanesTab.h"

namespace {

const QString kSection = "Planes";

QString PlaneValue(int row) { return QString("Plane%1").arg(row); }
QString PlaneIndexValue(int row) { return QString("PlaneIndex%1").arg(row); }

QString BitsPerPixelText(qint64 bpp)
{
    return CountText(bpp, QStringLiteral("bit per pixel"), QStringLiteral("bits per pixel"));
}

}  // namespace

PlanesTab::PlanesTab(CShellService& shell, QWidget* parent)
    : CProbixPage(shell, parent), ui_(std::make_unique<Ui::PlanesTab>())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    rows_ = {{
        {ui_->planeIndex1, ui_->planeFile1, ui_->planePath1},
        {ui_->planeIndex2, ui_->planeFile2, ui_->planePath2},
        {ui_->planeIndex3, ui_->planeFile3, ui_->planePath3},
        {ui_->planeIndex4, ui_->planeFile4, ui_->planePath4},
        {ui_->planeIndex5, ui_->planeFile5, ui_->planePath5},
        {ui_->planeIndex6, ui_->planeFile6, ui_->planePath6},
        {ui_->planeIndex7, ui_->planeFile7, ui_->planePath7},
        {ui_->planeIndex8, ui_->planeFile8, ui_->planePath8},
    }};
    for (int n = 1; n <= kRowCount; ++n)
        ui_->planeCount->addItem(QString::number(n));

    for (int n = 1; n <= kRowCount; ++n) {
        Row& row = rows_[n - 1];
        row.path->setText(AppSettings::ProfileString(kSection, PlaneValue(n)));
        planeIndex_[n - 1] = AppSettings::ProfileInt(kSection, PlaneIndexValue(n), n);
        row.index->setValidator(new QIntValidator(INT_MIN, INT_MAX, row.index));
        connect(row.file, &QPushButton::clicked, this, [this, n] { ChooseFile(n); });
        connect(row.index, &QLineEdit::textChanged, this, [this, n] { TakeIndex(n); });
        connect(row.path, &QLineEdit::editingFinished, this, [this, n] { FollowTypedPath(n); });
    }

    int position = AppSettings::ProfileInt(kSection, "Count", 0);
    if (position >= kRowCount)
        position = 0;
    ui_->planeCount->setCurrentIndex(position < 0 ? -1 : position);
    connect(ui_->planeCount, &QComboBox::currentIndexChanged, this, &PlanesTab::OnCountChanged);

    EnableRows();
    ShowIndexes();
    Shell().SetPlaneRowSource([this] { return Rows(); });

    for (int n = 1; n <= kRowCount; ++n)
        ui_->previewRow->addItem(QString::number(n));
    connect(ui_->previewRow, &QComboBox::currentIndexChanged, this, &PlanesTab::RemakePreview);
    RemakePreview();
}

PlanesTab::~PlanesTab()
{
    // The thread must be joined before its member is destroyed, as destroying a joinable
    // std::thread ends the program.
    StopPreviewWorker();
    Shell().SetPlaneRowSource(nullptr);
}

int PlanesTab::PreviewRow() const { return ui_->previewRow->currentIndex() + 1; }

void PlanesTab::PollTick()
{
    // RemakePreview stores the new depth before doing anything slow, so one change leads to one
    // remake and not one per tick.
    if (Shell().CurrentBitsPerPixel() != previewBpp_)
        RemakePreview();
}

// Asks the running worker to give up at its next row and waits for it: a
// packing stops within a row.
void PlanesTab::StopPreviewWorker()
{
    // There is no flag before the first preview. It has to be set before the join, or the window
    // would wait for the whole packing.
    if (previewCancel_)
        previewCancel_->store(true);
    if (previewWorker_.joinable())
        previewWorker_.join();
}

void PlanesTab::RemakePreview()
{
    StopPreviewWorker();
    const uint64_t generation = ++previewGeneration_;
    previewBpp_ = Shell().CurrentBitsPerPixel();
    const QString path = PlaneFile(PreviewRow()).trimmed();
    if (path.isEmpty()) {
        ui_->preview->clear();
        ui_->previewInfo->setText(tr("Row %1 has no file.").arg(PreviewRow()));
        return;
    }
    ui_->previewInfo->setText(tr("Packing at %1...").arg(BitsPerPixelText(previewBpp_)));
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    previewCancel_ = cancel;
    const std::string file = path.toStdString();
    const auto bpp = static_cast<uint32_t>(previewBpp_);
    previewWorker_ = std::thread([this, cancel, file, bpp, generation] {
        SetThreadName("ProbixPreviewThread");
        PlanePreview preview;
        {
            const ScopedImageLoadCancel scope([cancel] { return cancel->load(); });
            preview = MakePlanePreview(file, bpp);
        }
        if (cancel->load())
            return;
        // The page outlives the worker (its destructor joins), and a call
        // queued to it is dropped with it.
        QMetaObject::invokeMethod(
            this, [this, generation, preview = std::move(preview)] { ShowPreview(generation, preview); },
            Qt::QueuedConnection);
    });
}

// A path typed or pasted is what prints: the preview shows it once it is
// entered (Enter, or the field losing the focus), as it does a chosen file.
void PlanesTab::FollowTypedPath(int row)
{
    QLineEdit* path = rows_[row - 1].path;
    if (!path->isModified())
        return;
    path->setModified(false);
    if (ui_->previewRow->currentIndex() != row - 1)
        ui_->previewRow->setCurrentIndex(row - 1);  // remakes it
    else
        RemakePreview();
}

void PlanesTab::ShowPreview(uint64_t generation, const PlanePreview& preview)
{
    if (generation != previewGeneration_)
        return;  // a later preview is on its way
    if (preview.packed) {
        const QSize area = ui_->preview->size();
        ui_->preview->setPixmap(QPixmap::fromImage(preview.grey.scaled(area, Qt::KeepAspectRatio,
                                                                       Qt::SmoothTransformation)));
        ui_->previewInfo->setText(tr("%1 x %2 pixels at %3, %4")
                                      .arg(preview.width)
                                      .arg(preview.height)
                                      .arg(BitsPerPixelText(preview.bpp))
                                      .arg(CountText(static_cast<qint64>(preview.bytes), tr("byte"), tr("bytes"))));
    } else {
        ui_->preview->clear();
        ui_->previewInfo->setText(tr("Cannot be packed at %1: %2")
                                      .arg(BitsPerPixelText(preview.bpp))
                                      .arg(QString::fromStdString(preview.why)));
    }
    ++previewsShown_;
    emit PreviewShown();
}

// Built afresh from the page at each call. A row in use with an empty path is still included, and
// no selected count gives an empty list.
std::vector<PlaneRow> PlanesTab::Rows() const
{
    std::vector<PlaneRow> rows;
    for (int row = 1; row <= PlaneCount(); ++row)
        rows.push_back({PlaneIndex(row), PlaneFile(row)});
    return rows;
}

// Paths typed by hand are not stored as they change, unlike those picked in ChooseFile, so they
// are saved here.
void PlanesTab::MainWindowClosing() { StorePlaneFiles(); }

int PlanesTab::PlaneCount() const { return ui_->planeCount->currentIndex() + 1; }

QString PlanesTab::PlaneFile(int row) const
{
    return row >= 1 && row <= kRowCount ? rows_[row - 1].path->text() : QString();
}

// A row out of range gives 0, which a caller cannot tell from a plane index of 0.
int PlanesTab::PlaneIndex(int row) const { return row >= 1 && row <= kRowCount ? planeIndex_[row - 1] : 0; }

void PlanesTab::StorePlaneFiles() const
{
    for (int n = 1; n <= kRowCount; ++n)
        AppSettings::WriteProfileString(kSection, PlaneValue(n), rows_[n - 1].path->text());
}

void PlanesTab::ChooseFile(int row)
{
    if (row < 1 || row > kRowCount)
        return;
    QLineEdit* path = rows_[row - 1].path;
    const std::string chosen =
        ActivePrompts().OpenFile("Open", "Bitmaps (*.bmp);;TIFF files (*.tif)", path->text().toStdString());
    if (chosen.empty())
        return;
    path->setText(QString::fromStdString(chosen));
    AppSettings::WriteProfileString(kSection, PlaneValue(row), path->text());
    // Puts the kept numbers back into the index edits, replacing unfinished text that TakeIndex
    // did not accept.
    ShowIndexes();
    // setCurrentIndex emits its signal only when the position changes, so a new file for the row
    // already shown needs the direct call.
    if (ui_->previewRow->currentIndex() != row - 1)
        ui_->previewRow->setCurrentIndex(row - 1);  // remakes it
    else
        RemakePreview();
}

// Rows 1 to position + 1 are in use; with no selection none is.
void PlanesTab::EnableRows()
{
    // With no selection this is -1, so the test below is n <= 0 and no row is enabled.
    const int position = ui_->planeCount->currentIndex();
    for (int n = 1; n <= kRowCount; ++n) {
        const bool enable = n <= position + 1;
        const Row& row = rows_[n - 1];
        const QString why = tr("Row %1 is not in use: choose a plane count of %1 or more.").arg(n);
        EnableWithReason(row.index, enable, why);
        EnableWithReason(row.file, enable, why);
        EnableWithReason(row.path, enable, why);
    }
}

void PlanesTab::ShowIndexes()
{
    // setText fires textChanged, which runs TakeIndex; the flag keeps it from writing the same
    // eight values back to the settings.
    showingIndexes_ = true;
    for (int n = 1; n <= kRowCount; ++n)
        rows_[n - 1].index->setText(QString::number(planeIndex_[n - 1]));
    showingIndexes_ = false;
}

// An index edit changed: keep an integer and store it. Text that is not
// (yet) an integer, such as an empty edit while typing, keeps the last value.
void PlanesTab::TakeIndex(int row)
{
    if (showingIndexes_)
        return;
    bool ok = false;
    // The validator lets unfinished input such as a lone minus sign stand, so the conversion is
    // checked as well. After 12, clearing the edit leaves 12 in force.
    const int value = rows_[row - 1].index->text().trimmed().toInt(&ok);
    if (!ok)
        return;
    planeIndex_[row - 1] = value;
    AppSettings::WriteProfileInt(kSection, PlaneIndexValue(row), value);
}

void PlanesTab::OnCountChanged(int position)
{
    EnableRows();
    // Losing the selection reports -1, which is not stored; the last real position stays in the
    // settings.
    if (position >= 0)
        AppSettings::WriteProfileInt(kSection, "Count", position);
}
