// The Monitor page's and the monitor file's samples: taken from the
// simulated engine's own records, and written as CSV.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <QTemporaryDir>

#include "SimTestSupport.h"
#include "job/monitor/MonitorSampler.h"

namespace {

using namespace simtest;

class MonitorSamplerTest : public SimFixture {
protected:
    PrinterStatus Status()
    {
        PrinterStatus s{};
        EXPECT_EQ(JixQueryStatus(0, STATUS_PRINTER, &s, sizeof s), RVAL_OK);
        return s;
    }
    HeadStatus Head(uint32_t pcc, uint32_t hdc)
    {
        HeadStatus h{};
        EXPECT_EQ(JixQueryStatus(pcc << 24 | hdc << 16, STATUS_HEAD, &h, sizeof h), RVAL_OK);
        return h;
    }
};

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

// Printed counts per lane, their rate and the documents to go are the
// printer status record's; temperatures, head voltage and supplies the
// chosen head's status record, read at the same moment of the manual clock.
TEST_F(MonitorSamplerTest, SamplesAreTheEnginesOwnFigures)
{
    SimConfig config = TestConfig();
    config.jobLanes = 2;
    InstallPowered(config);
    ASSERT_EQ(Lane(StartJob(), 1), RVAL_OK);
    ASSERT_EQ(Lane(StartJob(), 2), RVAL_OK);
    for (uint32_t id = 1; id <= 4; ++id)
        SendFdoc(id, 1);
    SendFdoc(10, 2);
    AdvanceSettled(1);

    MonitorSampler sampler;
    sampler.SetHead(1, 2);
    MonitorSample first;
    PrinterStatus status = Status();
    ASSERT_TRUE(sampler.Take(&status, 10.0, true, first));
    EXPECT_EQ(first.printedPerS, (std::array<double, 2>{0, 0}));  // no previous sample, no rate
    EXPECT_EQ(first.docsToGo, status.documentsToGo);
    EXPECT_GT(first.docsToGo, 0);

    AdvanceSettled(250);  // two documents of lane 1 and the one of lane 2 print
    status = Status();
    const HeadStatus head = Head(1, 2);
    MonitorSample second;
    ASSERT_TRUE(sampler.Take(&status, 10.5, true, second));
    EXPECT_EQ(second.printed[0], status.printCount1);
    EXPECT_EQ(second.printed[1], status.printCount2);
    EXPECT_GT(second.printed[0], first.printed[0]);
    EXPECT_DOUBLE_EQ(second.printedPerS[0], (second.printed[0] - first.printed[0]) / 0.5);
    EXPECT_DOUBLE_EQ(second.printedPerS[1], (second.printed[1] - first.printed[1]) / 0.5);
    EXPECT_EQ(second.docsToGo, status.documentsToGo);
    ASSERT_TRUE(second.hasHead);
    EXPECT_EQ(second.tempC, (std::array<double, 4>{double(head.temperature1), double(head.temperature2),
                                                   double(head.temperature3), double(head.temperature4)}));
    EXPECT_EQ(second.headVoltageV, head.headVoltage);
    EXPECT_DOUBLE_EQ(second.suppliesV[0], head.rawVoltages[0] / 10.0);
    EXPECT_DOUBLE_EQ(second.suppliesV[3], head.rawVoltages[3] / 10.0);

    // The rate is taken over the last two seconds, not from tick to tick;
    // without the head query there is no head, without a record no sample.
    MonitorSample third;
    ASSERT_TRUE(sampler.Take(&status, 11.0, false, third));
    EXPECT_FALSE(third.hasHead);
    EXPECT_DOUBLE_EQ(third.printedPerS[0], (third.printed[0] - first.printed[0]) / 1.0);
    MonitorSample fourth;
    ASSERT_TRUE(sampler.Take(&status, 12.75, false, fourth));
    EXPECT_DOUBLE_EQ(fourth.printedPerS[0], (fourth.printed[0] - second.printed[0]) / 2.25);
    EXPECT_FALSE(sampler.Take(nullptr, 13.0, true, third));
}

// A head that does not exist gives no temperatures; the CSV leaves those
// columns empty instead of writing a cold head.
TEST_F(MonitorSamplerTest, CsvHeaderNamesWhatAndWhereAndRowsFollowIt)
{
    InstallConnected();
    MonitorSampler sampler;
    sampler.SetHead(200, 3);
    EXPECT_EQ(sampler.CsvHeader(),
              "time_s,lane1_printed,lane2_printed,lane1_printed_per_s,lane2_printed_per_s,docs_to_go,"
              "pcc200_head3_temp1_c,pcc200_head3_temp2_c,pcc200_head3_temp3_c,pcc200_head3_temp4_c,"
              "pcc200_head3_voltage_v,pcc200_head3_supply1_v,pcc200_head3_supply2_v,pcc200_head3_supply3_v,"
              "pcc200_head3_supply4_v");
    const PrinterStatus status = Status();
    MonitorSample sample;
    ASSERT_TRUE(sampler.Take(&status, 0.2, true, sample));
    EXPECT_FALSE(sample.hasHead);
    EXPECT_EQ(MonitorSampler::CsvRow(sample), "0.200,0,0,0.000,0.000,0,,,,,,,,,");

    MonitorSample full;
    full.timeS = 1.25;
    full.printed = {7, 3};
    full.printedPerS = {2.5, 0};
    full.docsToGo = 4;
    full.hasHead = true;
    full.tempC = {40, 39, 32, 33};
    full.headVoltageV = 235;
    full.suppliesV = {12, 5, 3.3, 23.5};
    EXPECT_EQ(MonitorSampler::CsvRow(full), "1.250,7,3,2.500,0.000,4,40.0,39.0,32.0,33.0,235.0,12.0,5.0,3.3,23.5");

    QTemporaryDir dir;
    const std::string path = dir.filePath("monitor.csv").toStdString();
    MonitorCsvFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, sampler.CsvHeader(), error)) << error;
    ASSERT_TRUE(file.Write(sample));
    // Flushed row by row: readable while the file is still open.
    EXPECT_EQ(Lines(path), (std::vector<std::string>{sampler.CsvHeader(), MonitorSampler::CsvRow(sample)}));
    ASSERT_TRUE(file.Write(full));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(Lines(path).size(), 3u);

    EXPECT_FALSE(file.Open(dir.filePath("no such folder/m.csv").toStdString(), "h", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(file.Write(full));
}

TEST(MonitorHistory, KeepsTheLongestWindowOnly)
{
    MonitorHistory history(60.0);
    for (int i = 0; i <= 100; ++i) {
        MonitorSample s;
        s.timeS = i;
        history.Add(s);
    }
    ASSERT_EQ(history.Samples().size(), 61u);
    EXPECT_EQ(history.Samples().front().timeS, 40.0);
    EXPECT_EQ(history.Samples().back().timeS, 100.0);
}

// A print count that goes down (a new connection starts it again) starts
// the rate again: no dive below zero; a clock that goes back does too.
TEST(MonitorSamplerRate, StartsAgainWhenTheCountGoesDown)
{
    struct Look {
        double timeS;
        int32_t lane1, lane2;
        double perS1, perS2;
    };
    const Look looks[] = {
        {0.0, 100, 7, 0, 0},
        {1.0, 104, 7, 4, 0},
        {1.5, 2, 9, 0, 0},  // lane 1 counts from 0 again: no rate for either lane
        {2.0, 5, 10, 6, 2},
        {1.0, 6, 10, 0, 0},  // the clock went back
    };
    MonitorSampler sampler;
    for (const Look& look : looks) {
        PrinterStatus status{};
        status.printCount1 = look.lane1;
        status.printCount2 = look.lane2;
        MonitorSample sample;
        ASSERT_TRUE(sampler.Take(&status, look.timeS, false, sample));
        EXPECT_DOUBLE_EQ(sample.printedPerS[0], look.perS1) << "at " << look.timeS << " s";
        EXPECT_DOUBLE_EQ(sample.printedPerS[1], look.perS2) << "at " << look.timeS << " s";
    }
}
