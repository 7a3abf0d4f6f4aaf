#include "pages/PlanesTab.h"

#include <climits>

#include <QIntValidator>

#include "base/AppSettings.h"
#include "base/Prompts.h"
#include "ui_PlanesTab.h"

namespace {

const QString kSection = "Planes";

QString PlaneValue(int row) { return QString("Plane%1").arg(row); }
QString PlaneIndexValue(int row) { return QString("PlaneIndex%1").arg(row); }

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
    }

    int position = AppSettings::ProfileInt(kSection, "Count", 0);
    if (position >= kRowCount)
        position = 0;
    ui_->planeCount->setCurrentIndex(position < 0 ? -1 : position);
    connect(ui_->planeCount, &QComboBox::currentIndexChanged, this, &PlanesTab::OnCountChanged);

    EnableRows();
    ShowIndexes();
    Shell().SetPlaneRowSource([this] { return Rows(); });
}

PlanesTab::~PlanesTab() { Shell().SetPlaneRowSource(nullptr); }

std::vector<PlaneRow> PlanesTab::Rows() const
{
    std::vector<PlaneRow> rows;
    for (int row = 1; row <= PlaneCount(); ++row)
        rows.push_back({PlaneIndex(row), PlaneFile(row)});
    return rows;
}

void PlanesTab::MainWindowClosing() { StorePlaneFiles(); }

int PlanesTab::PlaneCount() const { return ui_->planeCount->currentIndex() + 1; }

QString PlanesTab::PlaneFile(int row) const
{
    return row >= 1 && row <= kRowCount ? rows_[row - 1].path->text() : QString();
}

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
    ShowIndexes();
}

// Rows 1 to position + 1 are in use; with no selection none is.
void PlanesTab::EnableRows()
{
    const int position = ui_->planeCount->currentIndex();
    for (int n = 1; n <= kRowCount; ++n) {
        const bool enable = n <= position + 1;
        const Row& row = rows_[n - 1];
        row.index->setEnabled(enable);
        row.file->setEnabled(enable);
        row.path->setEnabled(enable);
    }
}

void PlanesTab::ShowIndexes()
{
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
    const int value = rows_[row - 1].index->text().trimmed().toInt(&ok);
    if (!ok)
        return;
    planeIndex_[row - 1] = value;
    AppSettings::WriteProfileInt(kSection, PlaneIndexValue(row), value);
}

void PlanesTab::OnCountChanged(int position)
{
    EnableRows();
    if (position >= 0)
        AppSettings::WriteProfileInt(kSection, "Count", position);
}
