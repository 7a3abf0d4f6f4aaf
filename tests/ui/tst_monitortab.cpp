// The Monitor page: its controls and plots, the lanes sampled every tick and
// the chosen head while the page is shown, lines that break where no sample
// was taken, the history kept across another head's choice, round axes, the
// PCC and head lists of the system, pause, and "Export CSV".
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include "JobTestEngine.h"
#include "StatusTestEngine.h"
#include "UiTestSupport.h"
#include "pages/MonitorTab.h"
#include "shell/ControlIds.h"

namespace {

using Clock = std::chrono::steady_clock;

// The values the engine reports; the page must plot exactly these.
void SetFigures(StatusTestEngine& engine, int printed1, int toGo, int temperature)
{
    engine.printer.printCount1 = printed1;
    engine.printer.printCount2 = 0;
    engine.printer.documentsToGo = toGo;
    engine.printer.pccsAttached = 2;
    engine.head.temperature1 = temperature;
    engine.head.temperature2 = temperature - 1;
    engine.head.temperature3 = temperature - 2;
    engine.head.temperature4 = temperature - 3;
    engine.head.headVoltage = 235;
    engine.head.rawVoltages[0] = 120;
}

QList<double> Ys(const QList<QPointF>& points)
{
    QList<double> ys;
    for (const QPointF& p : points)
        ys << p.y();
    return ys;
}

QList<double> Xs(const QList<QPointF>& points)
{
    QList<double> xs;
    for (const QPointF& p : points)
        xs << p.x();
    return xs;
}

QStringList Items(QComboBox* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

QStringList ReadLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

class MonitorTabTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void controlsPlotsAndAxes();
    void listsOfferTheSystemsPccsAndHeads();
    void lanesEveryTickHeadWhileShownLinesBreak();
    void anotherHeadKeepsTheHistoryAndMarksItsStart();
    void pauseHoldsTheViewAcrossWindowChanges();
    void exportCsv();

private:
    StatusTestEngine& engine() { return **engine_; }
    // The page under a clock the test moves, started at `offsetS` of the
    // page's life: the time axis counts from its first sample.
    void UseTestClock(MonitorTab& page, double offsetS = 0)
    {
        base_ = Clock::now();
        nowS_ = offsetS;
        page.UseClock([this] {
            return base_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(nowS_));
        });
    }
    // One connected tick at `timeS` with the engine's printer record, as the
    // tab control hands it.
    void TickAt(MonitorTab& page, double timeS)
    {
        nowS_ = timeS;
        PrinterStatus status{};
        QCOMPARE(JixQueryStatus(0, STATUS_PRINTER, &status, sizeof status), RVAL_OK);
        page.ConnectedTick(&status);
    }
    void Show(MonitorTab& page)
    {
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
    }

    std::unique_ptr<TempSettings> settings_;
    std::unique_ptr<ScopedStatusEngine> engine_;
    Clock::time_point base_;
    double nowS_ = 0;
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

// Every axis says what it shows and its unit; the supplies have an axis of
// their own beside the head voltage; ticks stand on round values, the time
// axis counting from the first sample however late it came.
void MonitorTabTest::controlsPlotsAndAxes()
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
    // The choice is kept for the next run.
    window->setCurrentIndex(2);
    QCOMPARE(MonitorTab(TestShell()).WindowSeconds(), 3600.0);
    window->setCurrentIndex(1);

    // The plots come with the page's first showing.
    QVERIFY(page.Charts().empty());
    Show(page);
    const QList<QStringList> axes{{"docs/s"}, {"docs"}, {"°C"}, {"head V", "supplies V"}};
    const QList<QStringList> lines{{"Lane 1", "Lane 2"}, {"To go"}, {"T1", "T2", "T3", "T4"},
                                   {"Head", "S1", "S2", "S3", "S4"}};
    for (int c = 0; c < 4; ++c) {
        QVERIFY(ControlById(&page, MonitorTab::kFirstPlotId + c) != nullptr);
        QCOMPARE(page.XAxis(c)->titleText(), QString("time (s)"));
        QStringList titles;
        for (QValueAxis* y : page.YAxes(c))
            titles << y->titleText();
        QCOMPARE(titles, axes[c]);
        QStringList names;
        for (QAbstractSeries* series : page.Charts()[c]->series()) {
            if (!names.contains(series->name()) && series->name() != "head chosen")
                names << series->name();
        }
        QCOMPARE(names, lines[c]);
    }
    // The supplies on the right axis, the head voltage on the left.
    const auto supplies = page.Charts()[3]->series();
    for (QAbstractSeries* series : supplies) {
        if (series->name() == "S1")
            QCOMPARE(series->attachedAxes().value(1), static_cast<QAbstractAxis*>(page.YAxes(3)[1]));
    }

    // The first sample comes ten minutes into the page's life: the axis
    // starts at it, not at the page's start.
    UseTestClock(page, 600);
    SetFigures(engine(), 0, 2, 37);
    TickAt(page, 600);
    engine().head.temperature1 = 42;
    TickAt(page, 600.2);
    QCOMPARE(page.History().Samples().front().timeS, 0.0);
    QCOMPARE(Xs(page.Points(1, 0)), (QList<double>{0, 0.2}));
    QValueAxis* x = page.XAxis(0);
    QCOMPARE(x->min(), 0.0);
    QCOMPARE(x->max(), 600.0);
    QCOMPARE(x->tickType(), QValueAxis::TicksDynamic);
    QCOMPARE(x->tickAnchor(), 0.0);
    QCOMPARE(x->tickInterval(), 120.0);
    // Temperatures 34 to 42 (T4 is 3 below T1): 34 to 42 in steps of 2.
    QValueAxis* temperatures = page.YAxes(2)[0];
    QCOMPARE(temperatures->min(), 34.0);
    QCOMPARE(temperatures->max(), 42.0);
    QCOMPARE(temperatures->tickInterval(), 2.0);
    // A count from 0, to the next round step above it.
    QCOMPARE(page.YAxes(1)[0]->min(), 0.0);
    QCOMPARE(page.YAxes(1)[0]->max(), 2.0);
    // 235 V and 12 V, each on its own round axis.
    const auto volts = page.YAxes(3);
    QVERIFY(volts[0]->min() <= 235 && volts[0]->max() >= 235 && volts[0]->max() - volts[0]->min() <= 5);
    QVERIFY(volts[1]->min() <= 12 && volts[1]->max() >= 12 && volts[1]->max() - volts[1]->min() <= 5);
    for (QValueAxis* axis : {volts[0], volts[1], temperatures}) {
        const double steps = (axis->max() - axis->min()) / axis->tickInterval();
        QCOMPARE(steps, std::round(steps));
        QCOMPARE(axis->min() / axis->tickInterval(), std::round(axis->min() / axis->tickInterval()));
    }
}

// The lists hold the PCCs the engine reports and the heads of the chosen
// PCC that answer; a choice gone from the list falls back to the first.
void MonitorTabTest::listsOfferTheSystemsPccsAndHeads()
{
    engine_.reset();
    SimConfig config;
    config.pccsRequired = config.pccsAttached = 3;
    config.hdcsPerPcc = 2;
    TracedSimEngine sim(config);
    QCOMPARE(Printer::Instance().Connect(), JixResult(RVAL_OK));
    MonitorTab page(TestShell());
    auto* pcc = ControlById<QComboBox>(&page, MonitorTab::kPccId);
    auto* hdc = ControlById<QComboBox>(&page, MonitorTab::kHdcId);
    QCOMPARE(Items(pcc), QStringList{"1"});  // until the engine says
    PrinterStatus status{};
    QCOMPARE(JixQueryStatus(0, STATUS_PRINTER, &status, sizeof status), RVAL_OK);
    page.ConnectedTick(&status);
    QCOMPARE(Items(pcc), (QStringList{"1", "2", "3"}));
    QCOMPARE(Items(hdc), (QStringList{"1", "2"}));
    pcc->setCurrentIndex(2);
    hdc->setCurrentIndex(1);
    QCOMPARE(page.Sampler().Pcc(), 3u);
    QCOMPARE(page.Sampler().Hdc(), 2u);
    Show(page);  // the plots made now name the head chosen before
    QCOMPARE(page.Charts()[2]->title(), QString("Head temperatures, PCC 3 head 2"));

    status.pccsAttached = 2;  // PCC 3 went
    page.ConnectedTick(&status);
    QCOMPARE(Items(pcc), (QStringList{"1", "2"}));
    QCOMPARE(page.Sampler().Pcc(), 1u);
    QCOMPARE(page.Sampler().Hdc(), 2u);
    status.pccsAttached = 0;
    page.ConnectedTick(&status);
    QVERIFY(Items(pcc).isEmpty() && Items(hdc).isEmpty());
    QCOMPARE(page.Charts()[2]->title(), QString("Head temperatures, the engine reports no PCC"));
    Printer::Instance().Disconnect();
}

// The lanes are sampled from every connected tick's record whether the page
// is shown or not; the head, with one query per tick, only while it is
// shown. A line breaks where no sample was taken.
void MonitorTabTest::lanesEveryTickHeadWhileShownLinesBreak()
{
    MonitorTab page(TestShell());
    UseTestClock(page);
    SetFigures(engine(), 5, 3, 40);
    TickAt(page, 0);
    SetFigures(engine(), 7, 2, 40);
    TickAt(page, 0.2);
    QCOMPARE(page.History().Samples().size(), size_t(2));
    QVERIFY(engine().QueriesOf(STATUS_HEAD).size() <= MonitorTab::kMaxHdcs);  // the head list, once

    Show(page);
    const size_t listQueries = engine().QueriesOf(STATUS_HEAD).size();
    ControlById<QComboBox>(&page, MonitorTab::kHdcId)->setCurrentIndex(1);
    SetFigures(engine(), 9, 1, 42);
    TickAt(page, 0.4);
    SetFigures(engine(), 10, 1, 43);
    TickAt(page, 0.6);
    const auto heads = engine().QueriesOf(STATUS_HEAD);
    QCOMPARE(heads.size(), listQueries + 2);
    QCOMPARE(heads.back().address, 0x01020000u);
    QCOMPARE(heads.back().size, STATUS_HEAD_SIZE);

    // The lanes from the first tick, the head from the first shown one.
    QCOMPARE(Ys(page.Points(MonitorTab::kWaiting, 0)), (QList<double>{3, 2, 1, 1}));
    QCOMPARE(Ys(page.Points(MonitorTab::kTemperatures, 0)), (QList<double>{42, 43}));
    QCOMPARE(Ys(page.Points(MonitorTab::kTemperatures, 3)), (QList<double>{39, 40}));
    QCOMPARE(Ys(page.Points(MonitorTab::kSupplies, 0)), (QList<double>{235, 235}));  // head voltage
    QCOMPARE(Ys(page.Points(MonitorTab::kSupplies, 1)), (QList<double>{12, 12}));    // supply 1 in volts
    QCOMPARE(Ys(page.Points(MonitorTab::kRate, 0)), (QList<double>{0, 10, 10, 5 / 0.6}));  // per second over 2 s

    // No samples for 5 s (not connected, the engine busy): the lines break
    // there; a hidden tick breaks the head's.
    page.ConnectedTick(nullptr);  // a failed printer status query gives none
    TickAt(page, 5.6);
    page.hide();
    TickAt(page, 5.8);
    Show(page);
    TickAt(page, 6.0);
    QCOMPARE(page.History().Samples().size(), size_t(7));
    QCOMPARE(page.Pieces(MonitorTab::kWaiting, 0), 2);
    QCOMPARE(Xs(page.Points(MonitorTab::kWaiting, 0)), (QList<double>{0, 0.2, 0.4, 0.6, 5.6, 5.8, 6.0}));
    QCOMPARE(page.Pieces(MonitorTab::kTemperatures, 0), 3);
    QCOMPARE(Xs(page.Points(MonitorTab::kTemperatures, 0)), (QList<double>{0.4, 0.6, 5.6, 6.0}));
}

// Another PCC or head keeps every sample and the lanes' lines; the head
// plots show the new head's series from the choice on, marked, and the
// file holds both heads' readings, each in its own columns.
void MonitorTabTest::anotherHeadKeepsTheHistoryAndMarksItsStart()
{
    MonitorTab page(TestShell());
    Show(page);
    UseTestClock(page);
    SetFigures(engine(), 1, 4, 30);
    TickAt(page, 0);
    TickAt(page, 0.2);
    QVERIFY(page.Marker(MonitorTab::kTemperatures).isEmpty());
    ControlById<QComboBox>(&page, MonitorTab::kPccId)->setCurrentIndex(1);
    QCOMPARE(page.History().Samples().size(), size_t(2));
    QCOMPARE(Ys(page.Points(MonitorTab::kWaiting, 0)), (QList<double>{4, 4}));
    QVERIFY(page.Points(MonitorTab::kTemperatures, 0).isEmpty());
    QCOMPARE(page.Charts()[MonitorTab::kTemperatures]->title(), QString("Head temperatures, PCC 2 head 1"));
    for (int plot : {MonitorTab::kTemperatures, MonitorTab::kSupplies}) {
        const QList<QPointF> marker = page.Marker(plot);
        QCOMPARE(marker.size(), 2);
        QCOMPARE(Xs(marker), (QList<double>{0.2, 0.2}));
    }
    SetFigures(engine(), 2, 3, 50);
    TickAt(page, 0.4);
    QCOMPARE(Ys(page.Points(MonitorTab::kTemperatures, 0)), QList<double>{50});
    QCOMPARE(Ys(page.Points(MonitorTab::kWaiting, 0)), (QList<double>{4, 4, 3}));

    ScopedPrompts prompts;
    QTemporaryDir dir;
    prompts->files.push_back(dir.filePath("monitor.csv").toStdString());
    QVERIFY(page.ExportCsv());
    const QStringList lines = ReadLines(dir.filePath("monitor.csv"));
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].startsWith("time_s,lane1_printed,"));
    QVERIFY(lines[0].contains(",pcc1_head1_temp1_c,") && lines[0].contains(",pcc2_head1_temp1_c,"));
    QVERIFY(lines[0].indexOf("pcc1_head1") < lines[0].indexOf("pcc2_head1"));
    QVERIFY2(lines[1].endsWith(",30.0,29.0,28.0,27.0,235.0,12.0,0.0,0.0,0.0,,,,,,,,,"), qPrintable(lines[1]));
    QVERIFY2(lines[3].endsWith(",,,,,,,,,,50.0,49.0,48.0,47.0,235.0,12.0,0.0,0.0,0.0"), qPrintable(lines[3]));
}

// A paused view stays at the moment it was paused, also when another window
// is chosen; sampling goes on, and Resume shows everything.
void MonitorTabTest::pauseHoldsTheViewAcrossWindowChanges()
{
    MonitorTab page(TestShell());
    Show(page);
    UseTestClock(page);
    SetFigures(engine(), 0, 2, 30);
    TickAt(page, 0);
    auto* pause = ControlById<QPushButton>(&page, MonitorTab::kPauseId);
    pause->click();
    QVERIFY(page.Paused());
    QCOMPARE(pause->text(), QString("Resume"));
    QCOMPARE(pause->accessibleName(), QString("Resume"));
    SetFigures(engine(), 0, 4, 31);
    TickAt(page, 0.2);
    TickAt(page, 0.4);
    QCOMPARE(page.History().Samples().size(), size_t(3));
    QCOMPARE(Ys(page.Points(MonitorTab::kWaiting, 0)), QList<double>{2});
    ControlById<QComboBox>(&page, MonitorTab::kWindowId)->setCurrentIndex(0);
    QCOMPARE(Ys(page.Points(MonitorTab::kWaiting, 0)), QList<double>{2});
    QCOMPARE(page.XAxis(0)->max(), 60.0);

    pause->click();
    QCOMPARE(pause->text(), QString("Pause"));
    QCOMPARE(Ys(page.Points(MonitorTab::kWaiting, 0)), (QList<double>{2, 4, 4}));
}

// Every sample kept, written whole; with none it says so and asks for no
// file; a full disk is reported and the file that was there stays.
void MonitorTabTest::exportCsv()
{
    MonitorTab page(TestShell());
    ScopedPrompts prompts;
    QVERIFY(!page.ExportCsv());
    QCOMPARE(prompts->asked.size(), size_t(1));
    QCOMPARE(prompts->asked[0].kind, std::string("message"));
    QCOMPARE(prompts->asked[0].text, std::string("There are no samples to export yet: the Monitor page takes one "
                                                 "every tick while the engine is connected."));

    Show(page);
    UseTestClock(page);
    for (int i = 0; i < 3; ++i) {
        SetFigures(engine(), i, 0, 30 + i);
        TickAt(page, 0.2 * i);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("monitor.csv");
    prompts->files.push_back(path.toStdString());
    ControlById<QPushButton>(&page, MonitorTab::kExportCsvId)->click();
    const QStringList lines = ReadLines(path);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QString::fromStdString(page.Sampler().CsvHeader()));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(lines[i + 1], QString::fromStdString(MonitorSampler::CsvRow(page.History().Samples()[i])));
    QVERIFY(lines[3].contains(",32.0,"));

    prompts->files.push_back("");  // cancelled
    QVERIFY(!page.ExportCsv());
    prompts->files.push_back(dir.filePath("no such folder/m.csv").toStdString());
    QVERIFY(!page.ExportCsv());
    QCOMPARE(prompts->asked.back().kind, std::string("message"));
    QCOMPARE(prompts->asked.back().extra, std::string("Error"));
    {
        const ScopedFileSizeLimit full(64);
        prompts->files.push_back(path.toStdString());
        QVERIFY(!page.ExportCsv());
    }
    QCOMPARE(prompts->asked.back().extra, std::string("Error"));
    QCOMPARE(ReadLines(path), lines);
}

QTEST_MAIN(MonitorTabTest)
#include "tst_monitortab.moc"
