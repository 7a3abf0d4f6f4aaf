// The Monitor page: its controls and plots, one sample per tick only while
// it is shown, pause and resume, and "Export CSV".
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include "StatusTestEngine.h"
#include "UiTestSupport.h"
#include "pages/MonitorTab.h"
#include "shell/ControlIds.h"

namespace {

// The values the engine reports; the page must plot exactly these.
void SetFigures(StatusTestEngine& engine, int printed1, int toGo, int temperature)
{
    engine.printer.printCount1 = printed1;
    engine.printer.printCount2 = 0;
    engine.printer.documentsToGo = toGo;
    // The four temperatures fall in steps of one, so 40 gives 40, 39, 38 and 37, and a series
    // plotted from the wrong sensor shows.
    engine.head.temperature1 = temperature;
    engine.head.temperature2 = temperature - 1;
    engine.head.temperature3 = temperature - 2;
    engine.head.temperature4 = temperature - 3;
    engine.head.headVoltage = 235;
    // Raw voltages are in tenths of a volt: 120 is plotted as 12.
    engine.head.rawVoltages[0] = 120;
}

// Leaves out the x values, which depend on when the samples were taken.
QList<double> Ys(const QLineSeries* series)
{
    QList<double> ys;
    for (const QPointF& p : series->points())
        ys << p.y();
    return ys;
}

}  // namespace

// Each test gets its own settings and engine from init() and builds the page as a local, so the
// page is gone before cleanup() removes them. The tests set figures in the engine, pass them on
// with Tick() and compare the page's history and series with them.
class MonitorTabTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void controlsAndPlots();
    void samplesOnlyWhileShownAndPlotsThem();
    void pauseHoldsThePlotsNotTheSampling();
    void exportCsvWritesHeaderAndRows();

private:
    // The first star opens the unique_ptr, the second the scoped engine, so this works just
    // between init() and cleanup().
    StatusTestEngine& engine() { return **engine_; }
    // One connected tick with the engine's printer record, as the tab
    // control hands it.
    void Tick(MonitorTab& page)
    {
        PrinterStatus status{};
        // A failed QCOMPARE returns from this helper alone: the page gets no tick, but the calling
        // test runs on.
        QCOMPARE(JixQueryStatus(0, STATUS_PRINTER, &status, sizeof status), RVAL_OK);
        page.ConnectedTick(&status);
    }

    std::unique_ptr<TempSettings> settings_;
    std::unique_ptr<ScopedStatusEngine> engine_;
};

void MonitorTabTest::init()
{
    StartLogFacility();
    settings_ = std::make_unique<TempSettings>();
    engine_ = std::make_unique<ScopedStatusEngine>(true);
}

void MonitorTabTest::cleanup()
{
    // Reverse order of init(), so the settings outlive the engine.
    engine_.reset();
    settings_.reset();
}

void MonitorTabTest::controlsAndPlots()
{
    MonitorTab page(TestShell());
    const std::pair<int, const char*> controls[] = {{MonitorTab::kWindowId, "Window:"}, {MonitorTab::kPccId, "PCC:"},
                                                    {MonitorTab::kHdcId, "Head:"},      {MonitorTab::kPauseId, "Pause"},
                                                    {MonitorTab::kExportCsvId, "Export CSV"}};
    for (const auto& [id, name] : controls) {
        QWidget* control = ControlById(&page, id);
        QVERIFY2(control != nullptr, qPrintable(QString::number(id)));
        QCOMPARE(control->accessibleName(), QString(name));
    }
    auto* window = ControlById<QComboBox>(&page, MonitorTab::kWindowId);
    QCOMPARE(window->count(), 3);
    QCOMPARE(window->currentText(), QString("10 minutes"));
    QCOMPARE(page.WindowSeconds(), 600.0);
    window->setCurrentIndex(2);
    QCOMPARE(page.WindowSeconds(), 3600.0);

    const QStringList units{"docs/s", "docs", "°C", "V"};
    // Goes with the units entry by entry: two lanes, documents to go, four temperatures, and
    // voltages that begin with the head voltage and supply 1.
    const QList<int> seriesCounts{2, 1, 4, 5};
    const auto charts = page.Charts();
    // Has to come before the loop, which indexes up to 3.
    QCOMPARE(int(charts.size()), 4);
    for (int c = 0; c < 4; ++c) {
        QVERIFY(ControlById(&page, MonitorTab::kFirstPlotId + c) != nullptr);
        QCOMPARE(int(charts[c]->series().size()), seriesCounts[c]);
        const auto y = qobject_cast<QValueAxis*>(charts[c]->axes(Qt::Vertical).value(0));
        const auto x = qobject_cast<QValueAxis*>(charts[c]->axes(Qt::Horizontal).value(0));
        // value(0) gives null for a chart without such an axis, so this guards the title checks.
        QVERIFY(y != nullptr && x != nullptr);
        QCOMPARE(y->titleText(), units[c]);
        QCOMPARE(x->titleText(), QString("s"));
    }
}

// A hidden page costs no query; a shown one makes one head query per tick,
// for the chosen PCC and head, and plots the engine's figures.
void MonitorTabTest::samplesOnlyWhileShownAndPlotsThem()
{
    MonitorTab page(TestShell());
    SetFigures(engine(), 5, 3, 40);
    Tick(page);
    // The page has not been shown yet, so the tick leaves no sample and the head is not queried.
    QVERIFY(page.History().Samples().empty());
    QVERIFY(engine().QueriesOf(STATUS_HEAD).empty());

    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    ControlById<QComboBox>(&page, MonitorTab::kPccId)->setCurrentIndex(2);
    ControlById<QComboBox>(&page, MonitorTab::kHdcId)->setCurrentIndex(1);
    Tick(page);
    SetFigures(engine(), 9, 1, 42);
    Tick(page);
    const auto heads = engine().QueriesOf(STATUS_HEAD);
    // One query for each of the two ticks; choosing another PCC or head does not query by itself.
    QCOMPARE(heads.size(), size_t(2));
    // The lists count from 0 and the address from 1: entry 2 of the PCC list gives 03 in the top
    // byte, entry 1 of the head list gives 02 in the next.
    QCOMPARE(heads[0].address, 0x03020000u);
    QCOMPARE(heads[0].size, STATUS_HEAD_SIZE);
    QCOMPARE(page.History().Samples().size(), size_t(2));

    QCOMPARE(Ys(page.Series(1, 0)), (QList<double>{3, 1}));           // documents to go
    QCOMPARE(Ys(page.Series(2, 0)), (QList<double>{40, 42}));          // temperature 1
    QCOMPARE(Ys(page.Series(2, 3)), (QList<double>{37, 39}));          // temperature 4
    QCOMPARE(Ys(page.Series(3, 0)), (QList<double>{235, 235}));        // head voltage
    QCOMPARE(Ys(page.Series(3, 1)), (QList<double>{12, 12}));          // supply 1 in volts
    const auto& samples = page.History().Samples();
    // The count rose from 5 to 9, so 4 documents are divided by the real time between the samples.
    // The first sample has none before it to compare with, and its rate is 0.
    const double rate = 4 / (samples[1].timeS - samples[0].timeS);
    QCOMPARE(Ys(page.Series(0, 0)), (QList<double>{0, rate}));         // printed per second, lane 1

    // A failed printer status query gives no sample.
    page.ConnectedTick(nullptr);
    QCOMPARE(page.History().Samples().size(), size_t(2));
}

void MonitorTabTest::pauseHoldsThePlotsNotTheSampling()
{
    MonitorTab page(TestShell());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    SetFigures(engine(), 0, 2, 30);
    Tick(page);
    auto* pause = ControlById<QPushButton>(&page, MonitorTab::kPauseId);
    pause->click();
    QVERIFY(page.Paused());
    QCOMPARE(pause->text(), QString("Resume"));
    SetFigures(engine(), 0, 4, 31);
    Tick(page);
    Tick(page);
    // One sample from before the pause and two from during it, while the plot still holds the
    // single point 2.
    QCOMPARE(page.History().Samples().size(), size_t(3));
    QCOMPARE(Ys(page.Series(1, 0)), QList<double>{2});

    pause->click();
    QCOMPARE(pause->text(), QString("Pause"));
    // Resuming redraws from the history at once, without another tick, so the values sampled
    // during the pause appear.
    QCOMPARE(Ys(page.Series(1, 0)), (QList<double>{2, 4, 4}));
}

void MonitorTabTest::exportCsvWritesHeaderAndRows()
{
    MonitorTab page(TestShell());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    for (int i = 0; i < 3; ++i) {
        // Count and temperature both rise with i, so rows that are swapped or repeated do not
        // match.
        SetFigures(engine(), i, 0, 30 + i);
        Tick(page);
    }
    ScopedPrompts prompts;
    QTemporaryDir dir;
    const QString path = dir.filePath("monitor.csv");
    // The prompt takes its answer from this queue, so the path must be there before the click.
    prompts->files.push_back(path.toStdString());
    ControlById<QPushButton>(&page, MonitorTab::kExportCsvId)->click();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // The header and three rows; the empty part after a final line break is skipped.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QString::fromStdString(page.Sampler().CsvHeader()));
    QVERIFY(lines[0].startsWith("time_s,lane1_printed,"));
    QVERIFY(lines[0].contains("pcc1_head1_temp1_c"));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(lines[i + 1], QString::fromStdString(MonitorSampler::CsvRow(page.History().Samples()[i])));
    // The last sample has temperature 30 + 2, written with one decimal.
    QVERIFY(lines[3].contains(",32.0,"));

    prompts->files.push_back("");  // cancelled
    QVERIFY(!page.ExportCsv());
    // The folder does not exist, so the file cannot be created; the user has to be told, whereas a
    // cancelled prompt simply returns false.
    prompts->files.push_back(dir.filePath("no such folder/m.csv").toStdString());
    QVERIFY(!page.ExportCsv());
    QCOMPARE(prompts->asked.back().kind, std::string("message"));
    QCOMPARE(prompts->asked.back().extra, std::string("Error"));
}

QTEST_MAIN(MonitorTabTest)
#include "tst_monitortab.moc"
