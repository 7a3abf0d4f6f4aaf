// The Monitor page (tab "Monitor"): live plots of what the press does over
// the last 1, 10 or 60 minutes - documents printed per second per lane,
// documents sent and not yet printed, the chosen head's temperatures, and
// its supplies and head voltage - with pause and resume and "Export CSV".
//
// One sample per tick, and only while the page is shown: the tick's printer
// status record and one head status query. Each series gets its window
// whole (QXYSeries::replace) once per tick. Hidden unless the settings
// section "MonitorTab" has "Show" nonzero (default 1).
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <vector>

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

    explicit MonitorTab(CShellService& shell, QWidget* parent = nullptr);
    ~MonitorTab() override;

    void ConnectedTick(const PrinterStatus* status) override;
    // The plots grow with the window.
    bool TakesRoom() const override { return true; }

    // "Export CSV": asks for a file and writes the samples kept.
    bool ExportCsv();
    // The window the plots show, in seconds.
    double WindowSeconds() const;
    bool Paused() const;
    const MonitorHistory& History() const { return history_; }
    const MonitorSampler& Sampler() const { return sampler_; }

    // The plots, in the order rate, waiting, temperatures, supplies; their
    // series as the legend names them.
    std::vector<QChart*> Charts() const;
    QLineSeries* Series(int chart, int index) const;

private:
    struct Plot {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QValueAxis* x = nullptr;
        QValueAxis* y = nullptr;
        std::vector<QLineSeries*> series;
    };

    Plot MakePlot(QWidget* area, int id, const QString& title, const QString& yUnit, const QStringList& names);
    void OnHeadChanged();
    void OnPauseToggled(bool paused);
    void Redraw();

    std::unique_ptr<Ui::MonitorTab> ui_;
    std::array<Plot, 4> plots_;
    MonitorSampler sampler_;
    MonitorHistory history_;
    std::chrono::steady_clock::time_point start_;
};
