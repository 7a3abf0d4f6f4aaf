/*
 * Samples one print head on each connected tick and plots the readings as four live charts, with
 * an export to CSV. A tick passes the printer status to sampler_, adds the resulting sample to
 * history_, and Redraw rebuilds the charts from that history. The window list and the pause button
 * change only what is drawn, while choosing another head empties the history. Sample times count
 * seconds from the page's construction, and Redraw relies on them being in ascending order.
 */
#include "pages/MonitorTab.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QGraphicsLayout>
#include <QVBoxLayout>

#include "base/Prompts.h"
#include "shell/ControlIds.h"
#include "ui_MonitorTab.h"

namespace {

constexpr int kDefaultWindow = 1;  // 10 minutes
constexpr double kKeepSeconds = 60 * 60;

// The order matters: these values index plots_, and comparisons with kTemperatures separate the
// rate and count plots from the head readings.
enum PlotIndex { kRate, kWaiting, kTemperatures, kSupplies };

// The values of one series of one sample.
double Value(const MonitorSample& s, int plot, int series)
{
    // The waiting plot has a single line, so series is ignored there. On the supplies plot series
    // 0 is the head voltage and the rest shift down by one: series 3 reads suppliesV[2].
    switch (plot) {
    case kRate:
        return s.printedPerS[series];
    case kWaiting:
        return static_cast<double>(s.docsToGo);
    case kTemperatures:
        return s.tempC[series];
    default:
        return series == 0 ? s.headVoltageV : s.suppliesV[series - 1];
    }
}

// Rates and counts exist in every sample; temperatures and voltages count only when the sample has
// head data.
bool HasValue(const MonitorSample& s, int plot) { return plot < kTemperatures || s.hasHead; }

}  // namespace

MonitorTab::MonitorTab(CShellService& shell, QWidget* parent)
    : CProbixPage(shell, parent),
      ui_(std::make_unique<Ui::MonitorTab>()),
      history_(kKeepSeconds),
      start_(std::chrono::steady_clock::now())
{
    ui_->setupUi(this);
    setProperty("templateId", kTemplateId);
    for (int minutes : kWindowMinutes)
        ui_->window->addItem(minutes == 1 ? tr("1 minute") : tr("%1 minutes").arg(minutes));
    ui_->window->setCurrentIndex(kDefaultWindow);
    // Both lists start at 1 without gaps, so OnHeadChanged can turn a row into its number by
    // adding 1.
    for (int n = 1; n <= 255; ++n)
        ui_->pcc->addItem(QString::number(n));
    for (int n = 1; n <= 8; ++n)
        ui_->hdc->addItem(QString::number(n));

    plots_[kRate] = MakePlot(ui_->ratePlot, kFirstPlotId, tr("Printed"), tr("docs/s"), {tr("Lane 1"), tr("Lane 2")});
    plots_[kWaiting] = MakePlot(ui_->waitingPlot, kFirstPlotId + 1, tr("Sent, not printed"), tr("docs"), {tr("To go")});
    plots_[kTemperatures] = MakePlot(ui_->temperaturePlot, kFirstPlotId + 2, tr("Head temperatures"), tr("°C"),
                                     {tr("T1"), tr("T2"), tr("T3"), tr("T4")});
    plots_[kSupplies] = MakePlot(ui_->supplyPlot, kFirstPlotId + 3, tr("Head voltage and supplies"), tr("V"),
                                 {tr("Head"), tr("S1"), tr("S2"), tr("S3"), tr("S4")});

    // Connected only after the lists are filled and the plots made: adding the first item to an
    // empty combo box already emits currentIndexChanged, and Redraw would then run without charts.
    connect(ui_->window, &QComboBox::currentIndexChanged, this, [this] { Redraw(); });
    connect(ui_->pcc, &QComboBox::currentIndexChanged, this, &MonitorTab::OnHeadChanged);
    connect(ui_->hdc, &QComboBox::currentIndexChanged, this, &MonitorTab::OnHeadChanged);
    connect(ui_->pause, &QPushButton::toggled, this, &MonitorTab::OnPauseToggled);
    connect(ui_->exportCsv, &QPushButton::clicked, this, [this] { ExportCsv(); });
    Redraw();
}

// Defined here because unique_ptr needs the complete Ui::MonitorTab to delete it.
MonitorTab::~MonitorTab() = default;

// The returned Plot holds plain pointers only. The chart owns its axes and series, the view owns
// the chart, and area owns the view, so the pointers last no longer than area does.
MonitorTab::Plot MonitorTab::MakePlot(QWidget* area, int id, const QString& title, const QString& yUnit,
                                      const QStringList& names)
{
    Plot plot;
    plot.chart = new QChart();
    plot.chart->setTitle(title);
    QFont small = font();
    // Two points smaller, but at least 6: 9 becomes 7, and 7 becomes 6. A font sized in pixels
    // reports -1 and also ends up at 6.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 2));
    plot.chart->setTitleFont(small);
    plot.chart->legend()->setFont(small);
    plot.chart->legend()->setAlignment(Qt::AlignRight);
    plot.chart->setMargins(QMargins(0, 0, 0, 0));
    plot.chart->layout()->setContentsMargins(0, 0, 0, 0);
    plot.chart->setBackgroundRoundness(0);
    plot.x = new QValueAxis(plot.chart);
    plot.x->setTitleText(tr("s"));
    plot.x->setLabelFormat("%.0f");
    plot.y = new QValueAxis(plot.chart);
    plot.y->setTitleText(yUnit);
    plot.y->setLabelFormat("%.1f");
    for (QValueAxis* axis : {plot.x, plot.y}) {
        axis->setLabelsFont(small);
        axis->setTitleFont(small);
        axis->setTickCount(3);
    }
    // The axes must belong to the chart before a series can attach to them, and so must the series
    // itself.
    plot.chart->addAxis(plot.x, Qt::AlignBottom);
    plot.chart->addAxis(plot.y, Qt::AlignLeft);
    for (const QString& name : names) {
        auto* series = new QLineSeries(plot.chart);
        series->setName(name);
        plot.chart->addSeries(series);
        series->attachAxis(plot.x);
        series->attachAxis(plot.y);
        plot.series.push_back(series);
    }
    plot.view = new QChartView(plot.chart, area);
    plot.view->setRenderHint(QPainter::Antialiasing);
    SetControlId(plot.view, id, title);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot.view);
    return plot;
}

double MonitorTab::WindowSeconds() const
{
    // The clamp turns the -1 of an empty selection into the first window. Row 1, the default,
    // gives 10 * 60 = 600 seconds.
    const int position = std::clamp(ui_->window->currentIndex(), 0, int(std::size(kWindowMinutes)) - 1);
    return kWindowMinutes[position] * 60.0;
}

bool MonitorTab::Paused() const { return ui_->pause->isChecked(); }

std::vector<QChart*> MonitorTab::Charts() const
{
    std::vector<QChart*> charts;
    for (const Plot& plot : plots_)
        charts.push_back(plot.chart);
    return charts;
}

QLineSeries* MonitorTab::Series(int chart, int index) const
{
    if (chart < 0 || chart >= int(plots_.size()) || index < 0 || index >= int(plots_[chart].series.size()))
        return nullptr;
    return plots_[chart].series[index];
}

// Samples of another head would not belong in the same plot or file.
void MonitorTab::OnHeadChanged()
{
    sampler_.SetHead(static_cast<uint32_t>(ui_->pcc->currentIndex() + 1),
                     static_cast<uint32_t>(ui_->hdc->currentIndex() + 1));
    // The redraw below runs even while paused, so the old head's lines disappear at once.
    history_.Clear();
    sampler_.Restart();
    Redraw();
}

// Pausing freezes only the drawing; ConnectedTick keeps adding samples, and the redraw on resuming
// shows those taken meanwhile.
void MonitorTab::OnPauseToggled(bool paused)
{
    ui_->pause->setText(paused ? tr("Resume") : tr("Pause"));
    ui_->pause->setAccessibleName(ui_->pause->text());
    if (!paused)
        Redraw();
}

// The tick's one sample, taken only while the page is in view: a hidden page
// costs the engine nothing.
void MonitorTab::ConnectedTick(const PrinterStatus* status)
{
    if (!isVisible())
        return;
    // The steady clock never runs backwards, so a change of the system time cannot put samples out
    // of order.
    const double timeS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    MonitorSample sample;
    if (!sampler_.Take(status, timeS, true, sample))
        return;
    history_.Add(sample);
    if (!Paused())
        Redraw();
}

// Every series gets its window's points in one replace; the axes follow
// the window and the values shown.
void MonitorTab::Redraw()
{
    const auto& samples = history_.Samples();
    // The window ends at the newest sample, not at the current time. With that sample at 700 s and
    // a 600 s window, drawing starts at the first sample from 100 s on.
    const double end = samples.empty() ? 0.0 : samples.back().timeS;
    const double begin = end - WindowSeconds();
    const auto first = std::lower_bound(samples.begin(), samples.end(), begin,
                                        [](const MonitorSample& s, double t) { return s.timeS < t; });
    for (int p = 0; p < int(plots_.size()); ++p) {
        Plot& plot = plots_[p];
        double low = std::numeric_limits<double>::max();
        double high = std::numeric_limits<double>::lowest();
        for (int s = 0; s < int(plot.series.size()); ++s) {
            QList<QPointF> points;
            points.reserve(static_cast<qsizetype>(samples.end() - first));
            for (auto it = first; it != samples.end(); ++it) {
                // A skipped sample leaves no break: the line joins the points on either side of
                // it.
                if (!HasValue(*it, p))
                    continue;
                const double value = Value(*it, p, s);
                points.append(QPointF(it->timeS, value));
                low = std::min(low, value);
                high = std::max(high, value);
            }
            plot.series[s]->replace(points);
        }
        // The left edge stops at 0, where sample times begin: with the newest sample at 120 s and
        // a 600 s window, the axis runs from 0 to 120.
        plot.x->setRange(std::max(0.0, begin), std::max(end, begin + WindowSeconds()));
        // True only when no point was drawn, since both still hold their starting extremes.
        if (low > high) {
            low = 0;
            high = 1;
        }
        // Counts and rates from 0; readings around what they read, never
        // below 0 when none is.
        const double margin = std::max(0.5, (high - low) * 0.1);
        // Temperatures from 40 to 42 get the minimum margin of 0.5 and an axis from 39.5 to 42.5.
        // Readings from -2 to 8 get a margin of 1 and an axis from -3 to 9.
        const double reading = low >= 0 ? std::max(0.0, low - margin) : low - margin;
        const double bottom = p < kTemperatures ? std::min(0.0, low) : reading;
        plot.y->setRange(bottom, high + margin);
    }
}

// Saves the whole history, whatever window is shown and whether or not drawing is paused.
// Cancelling the file dialog returns false without a message.
bool MonitorTab::ExportCsv()
{
    const std::string path =
        ActivePrompts().SaveFile("Export CSV", "CSV files (*.csv);;All files (*)", "probix-monitor.csv");
    if (path.empty())
        return false;
    MonitorCsvFile file;
    std::string error;
    bool written = file.Open(path, sampler_.CsvHeader(), error);
    for (const MonitorSample& sample : history_.Samples()) {
        if (!written)
            break;
        written = file.Write(sample);
    }
    // Closing can fail after every write succeeded, so its result counts too. Only Open receives
    // error, so a failed write or close is reported without further detail.
    if (!file.Close())
        written = false;
    if (!written) {
        ActivePrompts().Message("The samples could not be saved to\n" + path + (error.empty() ? "" : "\n" + error),
                                "Error", Prompts::Icon::Error);
    }
    return written;
}
