#include "pages/MonitorTab.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QGraphicsLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "base/AppSettings.h"
#include "base/OutputFile.h"
#include "base/Prompts.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/StatusRecords.h"
#include "shell/ButtonNames.h"
#include "shell/ControlIds.h"
#include "ui_MonitorTab.h"

namespace {

constexpr int kDefaultWindow = 1;  // 10 minutes
constexpr double kKeepSeconds = 60 * 60;
constexpr int kMaxPccs = 255;

// The values of one line of one sample.
double Value(const MonitorSample& s, int plot, int line)
{
    switch (plot) {
    case MonitorTab::kRate:
        return s.printedPerS[line];
    case MonitorTab::kWaiting:
        return static_cast<double>(s.docsToGo);
    case MonitorTab::kTemperatures:
        return s.tempC[line];
    default:
        return line == 0 ? s.headVoltageV : s.suppliesV[line - 1];
    }
}

// A step of 1, 2 or 5 times a power of ten, at least `raw`.
double RoundStep(double raw)
{
    if (!(raw > 0))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
}

// Ticks of the time axis: whole seconds and minutes.
double TimeStep(double span)
{
    static constexpr double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    for (double step : kSteps) {
        if (step >= span / 6)
            return step;
    }
    return 3600;
}

// A value axis over `low` to `high` with its ends and ticks on round
// values; counts and rates from 0.
void SetRoundRange(QValueAxis* axis, double low, double high, bool fromZero)
{
    if (low > high) {
        low = 0;
        high = 1;
    }
    if (fromZero) {
        low = std::min(0.0, low);
        high = std::max(high, low + 1);
    }
    if (high - low < 1e-9) {
        low -= 1;
        high += 1;
    }
    const double step = RoundStep((high - low) / 4);
    const double bottom = std::floor(low / step) * step;
    double top = std::ceil(high / step) * step;
    if (top - bottom < step)
        top = bottom + step;
    axis->setRange(bottom, top);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(bottom);
    axis->setTickInterval(step);
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    axis->setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
}

}  // namespace

MonitorTab::MonitorTab(CShellService& shell, QWidget* parent)
    : CProbixPage(shell, parent), ui_(std::make_unique<Ui::MonitorTab>()), history_(kKeepSeconds)
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    for (int minutes : kWindowMinutes)
        ui_->window->addItem(minutes == 1 ? tr("1 minute") : tr("%1 minutes").arg(minutes));
    // The window last chosen, as the user left it.
    const int window = AppSettings::ProfileInt(kSettingsSection, kWindowValue, kDefaultWindow);
    ui_->window->setCurrentIndex(window >= 0 && window < int(std::size(kWindowMinutes)) ? window : kDefaultWindow);
    // Until the engine says what it has: PCC 1, head 1.
    ui_->pcc->addItem("1");
    ui_->hdc->addItem("1");

    connect(ui_->window, &QComboBox::currentIndexChanged, this, [this](int position) {
        AppSettings::WriteProfileInt(kSettingsSection, kWindowValue, position);
        Redraw();
    });
    connect(ui_->pcc, &QComboBox::currentIndexChanged, this, &MonitorTab::OnHeadChanged);
    connect(ui_->hdc, &QComboBox::currentIndexChanged, this, &MonitorTab::OnHeadChanged);
    connect(ui_->pause, &QPushButton::toggled, this, &MonitorTab::OnPauseToggled);
    connect(ui_->exportCsv, &QPushButton::clicked, this, [this] { ExportCsv(); });
}

// Defined here because unique_ptr needs the complete Ui::MonitorTab to delete it.
MonitorTab::~MonitorTab() = default;

// The plots are made when the page is first shown: making and laying out
// four charts is a good part of the window's start, and most runs never
// show this page. The samples are kept from the first tick all the same.
void MonitorTab::MakePlots()
{
    plots_[kRate] = MakePlot(ui_->ratePlot, kFirstPlotId, tr("Printed"));
    AddValueAxis(plots_[kRate], tr("docs/s"), Qt::AlignLeft);
    AddLine(plots_[kRate], plots_[kRate].ys[0], tr("Lane 1"), QColor(0, 90, 200));
    AddLine(plots_[kRate], plots_[kRate].ys[0], tr("Lane 2"), QColor(220, 110, 0));

    plots_[kWaiting] = MakePlot(ui_->waitingPlot, kFirstPlotId + 1, tr("Sent, not printed"));
    AddValueAxis(plots_[kWaiting], tr("docs"), Qt::AlignLeft);
    AddLine(plots_[kWaiting], plots_[kWaiting].ys[0], tr("To go"), QColor(0, 90, 200));

    plots_[kTemperatures] = MakePlot(ui_->temperaturePlot, kFirstPlotId + 2, tr("Head temperatures"));
    AddValueAxis(plots_[kTemperatures], tr("°C"), Qt::AlignLeft);
    const QColor temperatureColors[] = {QColor(200, 30, 30), QColor(220, 110, 0), QColor(140, 60, 160),
                                        QColor(0, 130, 130)};
    for (int t = 0; t < MonitorSample::kTemperatures; ++t)
        AddLine(plots_[kTemperatures], plots_[kTemperatures].ys[0], tr("T%1").arg(t + 1), temperatureColors[t]);

    // The head voltage (some 200 V) and the supplies (some 10 V) on axes of
    // their own: on one they would be flat lines.
    plots_[kSupplies] = MakePlot(ui_->supplyPlot, kFirstPlotId + 3, tr("Head voltage and supplies"));
    QValueAxis* headAxis = AddValueAxis(plots_[kSupplies], tr("head V"), Qt::AlignLeft);
    QValueAxis* supplyAxis = AddValueAxis(plots_[kSupplies], tr("supplies V"), Qt::AlignRight);
    AddLine(plots_[kSupplies], headAxis, tr("Head"), QColor(30, 30, 30));
    const QColor supplyColors[] = {QColor(0, 90, 200), QColor(0, 150, 60), QColor(200, 30, 30), QColor(140, 60, 160)};
    for (int c = 0; c < MonitorSample::kSupplies; ++c)
        AddLine(plots_[kSupplies], supplyAxis, tr("S%1").arg(c + 1), supplyColors[c]);

    for (int p : {kTemperatures, kSupplies}) {
        Plot& plot = plots_[p];
        plot.marker = new QLineSeries(plot.chart);
        plot.marker->setName(tr("head chosen"));
        QPen pen(QColor(120, 120, 120));
        pen.setStyle(Qt::DashLine);
        plot.marker->setPen(pen);
        plot.chart->addSeries(plot.marker);
        plot.marker->attachAxis(plot.x);
        plot.marker->attachAxis(plot.ys[0]);
        for (QLegendMarker* marker : plot.chart->legend()->markers(plot.marker))
            marker->setVisible(false);
    }
}

MonitorTab::Plot MonitorTab::MakePlot(QWidget* area, int id, const QString& title)
{
    Plot plot;
    plot.title = title;
    plot.chart = new QChart();
    plot.chart->setTitle(title);
    QFont small = font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 2));
    plot.chart->setTitleFont(small);
    plot.chart->legend()->setFont(small);
    plot.chart->legend()->setAlignment(Qt::AlignRight);
    plot.chart->setMargins(QMargins(0, 0, 0, 0));
    plot.chart->layout()->setContentsMargins(0, 0, 0, 0);
    plot.chart->setBackgroundRoundness(0);
    plot.x = new QValueAxis(plot.chart);
    plot.x->setTitleText(tr("time (s)"));
    plot.x->setLabelFormat("%.0f");
    plot.x->setLabelsFont(small);
    plot.x->setTitleFont(small);
    plot.chart->addAxis(plot.x, Qt::AlignBottom);
    plot.view = new QChartView(plot.chart, area);
    plot.view->setRenderHint(QPainter::Antialiasing);
    SetControlId(plot.view, id, title);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot.view);
    plot.view->show();  // the page is being shown: a child made now is not shown with it
    return plot;
}

QValueAxis* MonitorTab::AddValueAxis(Plot& plot, const QString& title, Qt::Alignment side)
{
    auto* axis = new QValueAxis(plot.chart);
    axis->setTitleText(title);
    QFont small = font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 2));
    axis->setLabelsFont(small);
    axis->setTitleFont(small);
    plot.chart->addAxis(axis, side);
    plot.ys.push_back(axis);
    return axis;
}

void MonitorTab::AddLine(Plot& plot, QValueAxis* y, const QString& name, const QColor& color)
{
    Line line;
    line.name = name;
    line.color = color;
    line.y = y;
    plot.lines.push_back(line);
    plot.lines.back().pieces.push_back(NewPiece(plot, plot.lines.back(), true));
}

// A line is drawn in pieces, one for each run of samples taken one after
// another; the legend names the line once.
QLineSeries* MonitorTab::NewPiece(Plot& plot, const Line& line, bool inLegend)
{
    auto* piece = new QLineSeries(plot.chart);
    piece->setName(line.name);
    piece->setColor(line.color);
    plot.chart->addSeries(piece);
    piece->attachAxis(plot.x);
    piece->attachAxis(line.y);
    if (!inLegend) {
        for (QLegendMarker* marker : plot.chart->legend()->markers(piece))
            marker->setVisible(false);
    }
    return piece;
}

double MonitorTab::WindowSeconds() const
{
    // The clamp turns the -1 of an empty selection into the first window. Row 1, the default,
    // gives 10 * 60 = 600 seconds.
    const int position = std::clamp(ui_->window->currentIndex(), 0, int(std::size(kWindowMinutes)) - 1);
    return kWindowMinutes[position] * 60.0;
}

bool MonitorTab::Paused() const { return ui_->pause->isChecked(); }

bool MonitorTab::PlotsMade() const { return plots_[0].chart != nullptr; }

std::vector<QChart*> MonitorTab::Charts() const
{
    std::vector<QChart*> charts;
    for (const Plot& plot : plots_) {
        if (plot.chart != nullptr)
            charts.push_back(plot.chart);
    }
    return charts;
}

QList<QPointF> MonitorTab::Points(int chart, int line) const
{
    QList<QPointF> points;
    if (chart < 0 || chart >= int(plots_.size()) || line < 0 || line >= int(plots_[chart].lines.size()))
        return points;
    for (const QLineSeries* piece : plots_[chart].lines[line].pieces)
        points += piece->points();
    return points;
}

int MonitorTab::Pieces(int chart, int line) const
{
    if (chart < 0 || chart >= int(plots_.size()) || line < 0 || line >= int(plots_[chart].lines.size()))
        return 0;
    const auto& pieces = plots_[chart].lines[line].pieces;
    return static_cast<int>(
        std::count_if(pieces.begin(), pieces.end(), [](const QLineSeries* piece) { return piece->count() > 0; }));
}

QList<QPointF> MonitorTab::Marker(int chart) const
{
    if (chart < 0 || chart >= int(plots_.size()) || plots_[chart].marker == nullptr)
        return {};
    return plots_[chart].marker->points();
}

QValueAxis* MonitorTab::XAxis(int chart) const
{
    return chart >= 0 && chart < int(plots_.size()) ? plots_[chart].x : nullptr;
}

std::vector<QValueAxis*> MonitorTab::YAxes(int chart) const
{
    return chart >= 0 && chart < int(plots_.size()) ? plots_[chart].ys : std::vector<QValueAxis*>{};
}

// Another head: the samples taken stay, the lanes' lines go on, and the head
// plots show the new head's series from here, where a marker says so.
void MonitorTab::OnHeadChanged()
{
    // The head list is the chosen PCC's, once the engine has said what it has.
    if (ui_->pcc->currentText().toUInt() != sampler_.Pcc() && knownPccs_ >= 0)
        FillHdcList();
    TakeChoice();
}

void MonitorTab::TakeChoice()
{
    const uint32_t pcc = ui_->pcc->currentText().toUInt();
    const uint32_t hdc = ui_->hdc->currentText().toUInt();
    if (pcc == sampler_.Pcc() && hdc == sampler_.Hdc())
        return;
    sampler_.SetHead(pcc, hdc);
    const auto& samples = history_.Samples();
    if (!samples.empty())
        choiceAt_ = samples.back().timeS;
    ShowTitles();
    Redraw();
}

void MonitorTab::FollowSystem(const PrinterStatus& status)
{
    const int pccs = std::clamp<int>(status.pccsAttached, 0, kMaxPccs);
    if (pccs == knownPccs_)
        return;
    knownPccs_ = pccs;
    {
        const QSignalBlocker blocker(ui_->pcc);
        const int chosen = ui_->pcc->currentText().toInt();
        ui_->pcc->clear();
        for (int n = 1; n <= pccs; ++n)
            ui_->pcc->addItem(QString::number(n));
        ui_->pcc->setCurrentIndex(chosen >= 1 && chosen <= pccs ? chosen - 1 : (pccs > 0 ? 0 : -1));
    }
    FillHdcList();
    TakeChoice();
}

// The HDCs of the chosen PCC that answer a head status query; asked once for
// each PCC chosen, not every tick.
void MonitorTab::FillHdcList()
{
    const uint32_t pcc = ui_->pcc->currentText().toUInt();
    const QSignalBlocker blocker(ui_->hdc);
    const int chosen = ui_->hdc->currentText().toInt();
    ui_->hdc->clear();
    if (pcc == 0)
        return;
    for (uint32_t hdc = 1; hdc <= kMaxHdcs; ++hdc) {
        HeadStatus record{};
        if (JixQueryStatus(EngineAddress(pcc, hdc), STATUS_HEAD, &record, STATUS_HEAD_SIZE) == RVAL_OK)
            ui_->hdc->addItem(QString::number(hdc));
    }
    const int at = ui_->hdc->findText(QString::number(chosen));
    ui_->hdc->setCurrentIndex(at >= 0 ? at : (ui_->hdc->count() > 0 ? 0 : -1));
}

void MonitorTab::ShowTitles()
{
    if (!PlotsMade())
        return;
    const uint32_t pcc = sampler_.Pcc();
    const uint32_t hdc = sampler_.Hdc();
    for (int p : {kTemperatures, kSupplies}) {
        Plot& plot = plots_[p];
        const QString where = knownPccs_ == 0 ? tr("the engine reports no PCC")
                              : pcc == 0 || hdc == 0 ? tr("no head of PCC %1 answers").arg(ui_->pcc->currentText())
                                                     : tr("PCC %1 head %2").arg(pcc).arg(hdc);
        plot.chart->setTitle(plot.title + ", " + where);
    }
}

void MonitorTab::OnPauseToggled(bool paused)
{
    ui_->pause->setText(paused ? tr("Resume") : tr("Pause"));
    SyncButtonName(ui_->pause);
    if (paused) {
        const auto& samples = history_.Samples();
        pausedAt_ = samples.empty() ? 0.0 : samples.back().timeS;
    } else {
        pausedAt_.reset();
    }
    Redraw();
}

void MonitorTab::UseClock(std::function<std::chrono::steady_clock::time_point()> now) { now_ = std::move(now); }

// Every connected tick: a sample of the lanes from the tick's record; while
// the page is in view the chosen head's readings too (the one query of the
// tick a hidden page does not cost).
void MonitorTab::ConnectedTick(const PrinterStatus* status)
{
    if (status == nullptr)
        return;  // no sample: the lines break here
    FollowSystem(*status);
    const auto now = now_ ? now_() : std::chrono::steady_clock::now();
    if (!started_) {
        start_ = now;
        started_ = true;
    }
    const double timeS = std::chrono::duration<double>(now - start_).count();
    const bool queryHead = isVisible() && sampler_.Pcc() != 0 && sampler_.Hdc() != 0;
    MonitorSample sample;
    if (!sampler_.Take(status, timeS, queryHead, sample))
        return;
    history_.Add(sample);
    if (!Paused() && isVisible())
        Redraw();
}

void MonitorTab::showEvent(QShowEvent* event)
{
    CProbixPage::showEvent(event);
    if (!PlotsMade()) {
        MakePlots();
        ShowTitles();
    }
    Redraw();
}

void MonitorTab::DrawLine(Plot& plot, Line& line, int plotIndex, int lineIndex, size_t first, size_t last,
                          double& low, double& high)
{
    const auto& samples = history_.Samples();
    const bool headPlot = plotIndex >= kTemperatures;
    size_t used = 0;
    QList<QPointF> points;
    const auto flush = [&] {
        if (points.isEmpty())
            return;
        if (used == line.pieces.size())
            line.pieces.push_back(NewPiece(plot, line, false));
        line.pieces[used++]->replace(points);
        points.clear();
    };
    double previous = 0;
    for (size_t i = first; i < last; ++i) {
        const MonitorSample& s = samples[i];
        // A supply channel that reads 0 has no reading: nothing to draw.
        const bool present = (!headPlot || (s.hasHead && s.pcc == sampler_.Pcc() && s.hdc == sampler_.Hdc())) &&
                             !(plotIndex == kSupplies && lineIndex > 0 && s.suppliesV[lineIndex - 1] == 0);
        if (!present) {
            flush();
            continue;
        }
        if (!points.isEmpty() && s.timeS - previous > kGapS)
            flush();
        const double value = Value(s, plotIndex, lineIndex);
        points.append(QPointF(s.timeS, value));
        previous = s.timeS;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    flush();
    for (size_t i = used; i < line.pieces.size(); ++i) {
        if (line.pieces[i]->count() > 0)
            line.pieces[i]->clear();
    }
}

// Every line gets its window's points, piece by piece, in one replace each;
// the axes follow the window and the values shown. A paused view keeps the
// moment it was paused at.
void MonitorTab::Redraw()
{
    if (!PlotsMade())
        return;
    const auto& samples = history_.Samples();
    const double end = pausedAt_ ? *pausedAt_ : samples.empty() ? 0.0 : samples.back().timeS;
    const double window = WindowSeconds();
    const double begin = end - window;
    const auto byTime = [](const MonitorSample& s, double t) { return s.timeS < t; };
    const size_t first =
        static_cast<size_t>(std::lower_bound(samples.begin(), samples.end(), begin, byTime) - samples.begin());
    const size_t last = static_cast<size_t>(
        std::upper_bound(samples.begin(), samples.end(), end,
                         [](double t, const MonitorSample& s) { return t < s.timeS; }) -
        samples.begin());
    const double from = std::max(0.0, begin);
    const double to = std::max(end, window);
    for (int p = 0; p < int(plots_.size()); ++p) {
        Plot& plot = plots_[p];
        plot.x->setRange(from, to);
        plot.x->setTickType(QValueAxis::TicksDynamic);
        plot.x->setTickAnchor(0);
        plot.x->setTickInterval(TimeStep(to - from));
        std::map<QValueAxis*, std::pair<double, double>> ranges;
        for (QValueAxis* y : plot.ys)
            ranges[y] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()};
        for (int l = 0; l < int(plot.lines.size()); ++l) {
            Line& line = plot.lines[l];
            auto& range = ranges[line.y];
            DrawLine(plot, line, p, l, first, last, range.first, range.second);
        }
        for (QValueAxis* y : plot.ys)
            SetRoundRange(y, ranges[y].first, ranges[y].second, p < kTemperatures);
        if (plot.marker != nullptr) {
            QList<QPointF> marker;
            if (choiceAt_ && *choiceAt_ >= from && *choiceAt_ <= to)
                marker = {QPointF(*choiceAt_, plot.ys[0]->min()), QPointF(*choiceAt_, plot.ys[0]->max())};
            plot.marker->replace(marker);
        }
    }
}

bool MonitorTab::ExportCsv()
{
    const auto& samples = history_.Samples();
    if (samples.empty()) {
        ActivePrompts().Message("There are no samples to export yet: the Monitor page takes one every tick while "
                                "the engine is connected.",
                                "Export CSV", Prompts::Icon::Information);
        return false;
    }
    const std::string path =
        ActivePrompts().SaveFile("Export CSV", "CSV files (*.csv);;All files (*)", "probix-monitor.csv");
    if (path.empty())
        return false;
    // A column group for every head the samples read; written whole, so a
    // full disk is an error and the file that was there stays.
    const auto heads = MonitorSampler::HeadsOf(samples, {sampler_.Pcc(), sampler_.Hdc()});
    std::string text = MonitorSampler::CsvHeader(heads) + "\n";
    for (const MonitorSample& sample : samples)
        text += MonitorSampler::CsvRow(sample, heads) + "\n";
    std::string error;
    if (!WriteWholeFile(path, text, error)) {
        ActivePrompts().Message("The samples could not be saved to\n" + path + "\n" + error, "Error",
                                Prompts::Icon::Error);
        return false;
    }
    return true;
}
