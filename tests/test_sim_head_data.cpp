// Scan documents with head data on the simulated engine: the engine reports
// each one when it is streamed and when it is printed, naming the heads, and
// the data loading soak test's documents show up there head by head.
#include <gtest/gtest.h>

#include <ostream>

#include "SimTestSupport.h"
#include "job/soak/DataLoadingSoak.h"
#include "sim/SimHeadData.h"

using namespace simtest;

namespace {

struct HeadsCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> added;
    std::string text;
};

void PrintTo(const HeadsCase& c, std::ostream* os) { *os << c.name; }

class SimHeadDataTest : public ::testing::TestWithParam<HeadsCase> {};

TEST_P(SimHeadDataTest, NamesHeadsByPccWithRuns)
{
    SimHeadData data;
    for (const auto& [pcc, head] : GetParam().added)
        data.Add(pcc, head, 100);
    EXPECT_EQ(data.Heads(), GetParam().text);
    EXPECT_EQ(data.Commands(), GetParam().added.size());
    EXPECT_EQ(data.Bytes(), 100 * GetParam().added.size());
    EXPECT_EQ(data.Empty(), GetParam().added.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Heads, SimHeadDataTest,
    ::testing::Values(HeadsCase{"None", {}, ""}, HeadsCase{"One", {{1, 1}}, "PCC 1 head 1"},
                      HeadsCase{"Run", {{1, 1}, {1, 2}, {1, 3}}, "PCC 1 heads 1-3"},
                      HeadsCase{"Gaps", {{1, 1}, {1, 3}, {1, 4}, {1, 6}}, "PCC 1 heads 1,3-4,6"},
                      HeadsCase{"TwoPccsOutOfOrder", {{2, 1}, {1, 2}, {1, 1}}, "PCC 1 heads 1-2, PCC 2 head 1"},
                      HeadsCase{"SameHeadTwice", {{1, 2}, {1, 2}}, "PCC 1 head 2"}),
    [](const auto& info) { return std::string(info.param.name); });

class SimScanDocumentTest : public SimFixture {
protected:
    static Words HeadData(uint32_t pcc, uint32_t head, size_t dataWords)
    {
        return Cmd(PCMD_HEADIMAGE, {pcc, head, 0}, dataWords);
    }
    // The engine's lines that name scan documents, in order.
    static std::vector<std::string> ScanMessages()
    {
        std::vector<std::string> lines;
        for (const std::string& line : EngineMessages())
            if (line.rfind("scan document", 0) == 0)
                lines.push_back(line);
        return lines;
    }
};

TEST_F(SimScanDocumentTest, StreamedAndPrintedDocumentsNameTheirHeads)
{
    InstallPowered();
    constexpr size_t kWords = 250000;  // one megabyte with its five header words
    for (const Words& w : {StartJob(JT_SCAN, 0), Cmd(PCMD_STARTSCAN, {0}), HeadData(1, 1, kWords),
                           HeadData(1, 2, kWords), EndDoc(), Cmd(PCMD_STARTSCAN, {1}), HeadData(2, 1, kWords),
                           EndDoc()})
        ASSERT_EQ(JixSendCommand(w.data()), RVAL_OK);
    AdvanceSettled(1000);
    EXPECT_EQ(ScanMessages(), (std::vector<std::string>{
                                  "scan document 1 (forward) streamed on lane 1: 2.0 MB head data for PCC 1 heads 1-2",
                                  "scan document 1 (forward) printed on lane 1 by PCC 1 heads 1-2",
                                  "scan document 2 (reverse) streamed on lane 1: 1.0 MB head data for PCC 2 head 1",
                                  "scan document 2 (reverse) printed on lane 1 by PCC 2 head 1"}));
}

// The soak test's documents on a system of one PCC with heads 1 and 2
// active. The printer state is the test's own (Printing): what the engine
// reports between steps is not this test's subject.
TEST_F(SimScanDocumentTest, SoakDocumentsAreStreamedAndPrintedHeadByHead)
{
    SimConfig config = TestConfig();
    config.pccsRequired = config.pccsAttached = 1;
    config.activeHeads = {0x3};
    InstallPowered(config);
    TDataLoadingSoak::Limits limits;
    limits.idleWait = std::chrono::milliseconds(1);  // the manual clock ends the abort and the start-up
    TDataLoadingSoak soak(limits);
    PrinterStatus status{};
    ASSERT_EQ(JixQueryStatus(0, STATUS_PRINTER, &status, sizeof status), RVAL_OK);
    status.printerState = PS_PRINTING;

    soak.Step(true, true, &status);  // abort
    Advance(engine_->Config().abortBusyMs);
    ASSERT_EQ(JixIsBusy() & 0xFF, 0u);
    soak.Step(true, true, &status);  // start job
    ASSERT_EQ(soak.CurrentState(), TDataLoadingSoak::State::Running);
    Advance(engine_->Config().startupMs);
    // A step keeps the lane fed: at least a forward and a reverse document,
    // over as many steps as their time slices take.
    int steps = 0;
    do {
        soak.Step(true, true, &status);
    } while (soak.NextKind() != TDataLoadingSoak::Kind::ScanForward && ++steps < 100);
    AdvanceSettled(1000);
    const std::vector<std::string> messages = ScanMessages();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4),
              (std::vector<std::string>{
                  "scan document 1 (forward) streamed on lane 1: 23.5 MB head data for PCC 1 heads 1-2",
                  "scan document 1 (forward) printed on lane 1 by PCC 1 heads 1-2",
                  "scan document 2 (reverse) streamed on lane 1: 23.5 MB head data for PCC 1 heads 1-2",
                  "scan document 2 (reverse) printed on lane 1 by PCC 1 heads 1-2"}));
    // Every further document the same way, forward and reverse in turn.
    for (size_t i = 4; i + 1 < messages.size(); i += 2) {
        const int n = static_cast<int>(i / 2) + 1;
        const std::string way = n % 2 == 1 ? "forward" : "reverse";
        EXPECT_EQ(messages[i], "scan document " + std::to_string(n) + " (" + way +
                                   ") streamed on lane 1: 23.5 MB head data for PCC 1 heads 1-2");
        EXPECT_EQ(messages[i + 1], "scan document " + std::to_string(n) + " (" + way +
                                       ") printed on lane 1 by PCC 1 heads 1-2");
    }
    for (const std::string& line : LogMessages())
        EXPECT_EQ(line.find("***"), std::string::npos) << line;  // nothing refused
}

}  // namespace
