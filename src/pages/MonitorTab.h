// The Monitor page (tab "Monitor"): live plots of what the press does over
// the last 1, 10 or 60 minutes - documents printed per second per lane,
// documents sent and not yet printed, the chosen head's temperatures, and
// its head voltage and supplies - with pause and resume and "Export CSV".
//
// Every connected tick gives a sample of the lanes from the tick's printer
// status record, whether the page is shown or not; while it is shown, one
// head status query adds the chosen head's readings. Samples of every head
// chosen stay (up to an hour): the head plots show the chosen head's, whose
// series start at the choice, marked; a line breaks where no sample was
// taken. The PCC and head lists offer the PCCs the engine reports and the
// heads that answer. Each series gets its points whole (QXYSeries::replace)
// once per tick; the plots themselves are made when the page is first
// shown. Hidden unless the settings section "MonitorTab" has "Show"
// nonzero (default 1).
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QList>
#include <QPointF>

#include "job/monitor/MonitorSampler.h"
#include "shell/ProbixPage.h"

class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
namespace Ui {
class MonitorTab;
}

class MonitorTab : public CProbixPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 170;
    static constexpr int kWindowId = 1401;
    static constexpr int kPccId = 1402;
    static constexpr int kHdcId = 1403;
    static constexpr int kPauseId = 1404;
    static constexpr int kExportCsvId = 1405;
    static constexpr int kFirstPlotId = 1406;  // the four plots: 1406 to 1409
    static constexpr int kWindowMinutes[] = {1, 10, 60};
    // The window chosen last (its position in the list), kept in the
    // settings section of the page.
    static constexpr char kSettingsSection[] = "MonitorTab";
    static constexpr char kWindowValue[] = "Window";
    // Samples further apart than this were not taken in between (not
    // connected, the page hidden for the head, a failed query): the line
    // breaks there.
    static constexpr double kGapS = 1.0;
    // The HDCs a PCC may have, asked in turn for the head list.
    static constexpr uint32_t kMaxHdcs = 8;

    enum PlotIndex { kRate, kWaiting, kTemperatures, kSupplies };

    explicit MonitorTab(CShellService& shell, QWidget* parent = nullptr);
    ~MonitorTab() override;

    void ConnectedTick(const PrinterStatus* status) override;
    // The plots grow with the window.
    bool TakesRoom() const override { return true; }

    // "Export CSV": asks for a file and writes every sample kept, whole;
    // with no samples it says so and asks nothing.
    bool ExportCsv();
    // The window the plots show, in seconds.
    double WindowSeconds() const;
    bool Paused() const;
    const MonitorHistory& History() const { return history_; }
    const MonitorSampler& Sampler() const { return sampler_; }

    // The plots, in the order rate, waiting, temperatures, supplies; none
    // until the page is first shown (the samples are kept before that).
    std::vector<QChart*> Charts() const;
    // Line `line` of plot `chart` as the legend names them: every point
    // drawn, in time order, and the pieces it is drawn in (a piece ends
    // where no sample was taken).
    QList<QPointF> Points(int chart, int line) const;
    int Pieces(int chart, int line) const;
    // Where the chosen head's series start in a head plot: the two ends of
    // the marker line, none while the choice is older than the view.
    QList<QPointF> Marker(int chart) const;
    QValueAxis* XAxis(int chart) const;
    // The plot's value axes: the left one, then (supplies) the right one.
    std::vector<QValueAxis*> YAxes(int chart) const;

    // The clock samples are timed by; the steady clock unless a test sets
    // its own.
    void UseClock(std::function<std::chrono::steady_clock::time_point()> now);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Line {
        QString name;
        QColor color;
        QValueAxis* y = nullptr;
        std::vector<QLineSeries*> pieces;  // the first carries the legend
    };
    struct Plot {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QValueAxis* x = nullptr;
        std::vector<QValueAxis*> ys;
        std::vector<Line> lines;
        QLineSeries* marker = nullptr;
        QString title;
    };

    void MakePlots();
    bool PlotsMade() const;
    Plot MakePlot(QWidget* area, int id, const QString& title);
    QValueAxis* AddValueAxis(Plot& plot, const QString& title, Qt::Alignment side);
    void AddLine(Plot& plot, QValueAxis* y, const QString& name, const QColor& color);
    QLineSeries* NewPiece(Plot& plot, const Line& line, bool inLegend);
    void OnHeadChanged();
    // The sampler takes the lists' choice; a new one is marked.
    void TakeChoice();
    void OnPauseToggled(bool paused);
    // The lists follow the engine: the PCCs it reports, the HDCs of the
    // chosen PCC that answer a head status query.
    void FollowSystem(const PrinterStatus& status);
    void FillHdcList();
    void Redraw();
    void DrawLine(Plot& plot, Line& line, int plotIndex, int lineIndex, size_t first, size_t last, double& low,
                  double& high);
    void ShowTitles();

    std::unique_ptr<Ui::MonitorTab> ui_;
    std::array<Plot, 4> plots_;
    MonitorSampler sampler_;
    MonitorHistory history_;
    bool started_ = false;  // the first sample was taken: the time axis counts from it
    std::chrono::steady_clock::time_point start_;
    std::optional<double> pausedAt_;        // the time of the view held by Pause
    std::optional<double> choiceAt_;        // when the head was last chosen, if samples were taken before
    int knownPccs_ = -1;                    // the PCC count the list was made for; -1 before any
    std::function<std::chrono::steady_clock::time_point()> now_;
};
