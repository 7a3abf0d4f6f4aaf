// The nozzle loop on the simulated engine: print a nozzle check, read its
// printed picture as a scan, send the compensation the reading proposes,
// and see the density ramp's white lines go.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "NozzleTestSupport.h"
#include "SimTestSupport.h"
#include "engine/CommandBuffer.h"
#include "engine/DisabledNozzles.h"
#include "job/nozzles/NozzleScanReader.h"
#include "job/nozzles/NozzleVerdict.h"
#include "job/patterns/TestPattern.h"
#include "sim/SimConfig.h"

using namespace simtest;

namespace {

SimConfig LoopConfig(const QString& folder)
{
    std::string error;
    std::optional<SimConfig> config =
        LoadSimConfig(std::string(PROBIX_FIXTURES) + "/nozzles/sim-small-bar.json", error);
    EXPECT_TRUE(config) << error;
    config->outputFolder = folder.toStdString();
    config->currentBpp = 2;
    return *config;
}

// Sends one FIFO document of the pattern of plane 1 and returns its picture.
QImage PrintPattern(SimEngine& engine, const PrintBarLayout& layout, PatternKind kind, uint32_t id,
                    const QString& folder)
{
    std::string error;
    auto images = DrawPatternImages(kind, layout, 1, [](uint32_t) { return 2u; }, 0, error);
    EXPECT_EQ(images.size(), 1u) << error;
    EXPECT_EQ(Lane(StartFdoc(id)), RVAL_OK);
    const LaneOptions options = MakeLaneOptions(1);
    EXPECT_EQ(JixSendLaneCommand(images[0]->data(), &options), RVAL_OK);
    EXPECT_EQ(Lane(EndDoc()), RVAL_OK);
    EXPECT_TRUE(engine.WaitUntilSettled());
    const QStringList files = QDir(folder).entryList({QString("lane1_job*_doc%1_plane1.png").arg(id)});
    EXPECT_EQ(files.size(), 1);
    return files.isEmpty() ? QImage()
                           : QImage(QDir(folder).filePath(files[0])).convertToFormat(QImage::Format_Grayscale8);
}

bool RowWhite(const QImage& image, int row)
{
    for (int x = 0; x < image.width(); ++x)
        if (image.constScanLine(row)[x] != 255)
            return false;
    return true;
}

}  // namespace

TEST(NozzleLoop, TheCheckFindsTheDeadNozzlesAndTheirCompensationClosesTheRampsWhiteLines)
{
    QTemporaryDir folder;
    auto engine = std::make_shared<SimEngine>(LoopConfig(folder.path()));
    JixInstallBackend(engine);
    const PrintBarLayout layout = engine->Nozzles().Layout();
    ASSERT_EQ(JixConnect(), RVAL_OK);
    ASSERT_EQ(JixSetHeadPower(1), RVAL_OK);
    ASSERT_EQ(Lane(StartJob(JT_FIFO, 0)), RVAL_OK);

    const QImage rampBefore = PrintPattern(*engine, layout, PatternKind::Ramp, 1000, folder.path());
    const QImage check = PrintPattern(*engine, layout, PatternKind::NozzleCheck, 1001, folder.path());
    ASSERT_FALSE(rampBefore.isNull());
    ASSERT_FALSE(check.isNull());

    // The printed picture, scanned finer, turned, blurred and noisy.
    const QImage scan = nozzletest::Distort(check, {"Scan", 1.6, -1.3, 0.9, 6, true});
    const NozzleScanResult result = ReadNozzleScan(scan, layout, {});
    ASSERT_TRUE(result.found) << result.problem;
    std::vector<DisabledNozzle> dead;
    for (const DisabledNozzle& d : engine->Nozzles().DeadNozzles())
        if (d.head <= 2)
            dead.push_back(d);
    ASSERT_EQ(dead.size(), 3u);
    EXPECT_EQ(ProposedDisabledNozzles(result), DisabledNozzlesText(dead));

    // The compensation, as the Nozzle Compensation dialog sends it.
    CommandBuffer::NozzleComp values;
    values.plane = 1;
    values.enable = 1;
    const CommandBuffer comp = CommandBuffer::NozzleCompensation(values);
    const LaneOptions options = MakeLaneOptions(1);
    ASSERT_EQ(JixSendLaneCommand(comp.data(), &options), RVAL_OK);
    ASSERT_EQ(JixSetStringEx(19, 0, ProposedDisabledNozzles(result).c_str(), 0), RVAL_OK);
    const QImage rampAfter = PrintPattern(*engine, layout, PatternKind::Ramp, 1002, folder.path());

    const PlaneRows rows(*layout.Plane(1));
    std::vector<int> deadRows;
    for (const DisabledNozzle& d : dead)
        deadRows.push_back(int(rows.RowOf(d.head - 1, d.nozzle)));
    for (int row = 0; row < rampBefore.height(); ++row) {
        const bool isDead = std::find(deadRows.begin(), deadRows.end(), row) != deadRows.end();
        EXPECT_EQ(RowWhite(rampBefore, row), isDead) << "row " << row << " before";
        EXPECT_FALSE(RowWhite(rampAfter, row)) << "row " << row << " after";
    }
    ASSERT_EQ(Lane(EndJob()), RVAL_OK);
    EXPECT_TRUE(engine->WaitUntilSettled());
    JixDisconnect();
    JixInstallBackend(nullptr);
}

TEST(NozzleLoop, ADisabledNozzlesTextTheEngineDoesNotUnderstandDisablesNoneAndSaysWhy)
{
    QTemporaryDir folder;
    auto engine = std::make_shared<SimEngine>(LoopConfig(folder.path()));
    JixInstallBackend(engine);
    ASSERT_EQ(JixConnect(), RVAL_OK);
    EXPECT_EQ(JixSetStringEx(19, 0, "1:1:17 head 2", 0), RVAL_OK);  // kept, as any string
    EXPECT_EQ(JixSetStringEx(19, 1, "1:1:17", 0), RVAL_OK);         // head 1 prints plane 1
    EXPECT_EQ(JixSetStringEx(19, 1, "1:3:17-18", 0), RVAL_OK);
    std::vector<std::string> lines;
    char line[512];
    while (JixGetEngineMessage(line, sizeof line) == RVAL_OK)
        if (std::string(line).find("disabled nozzles") != std::string::npos)
            lines.emplace_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("plane 1 not understood, none disabled: item 'head' is not PCC:HEAD:NOZZLE"),
              std::string::npos);
    EXPECT_NE(lines[1].find("item 1:1:17 names a head that does not print plane 2"), std::string::npos);
    char back[64] = {};
    EXPECT_EQ(JixGetStringEx(19, 0, back, sizeof back, 0), RVAL_OK);
    EXPECT_STREQ(back, "1:1:17 head 2");
    JixDisconnect();
    JixInstallBackend(nullptr);
}
