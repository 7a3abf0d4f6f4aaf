// probix --analyse-nozzles: the exit code says accepted (0), not accepted
// (1) or no whole nozzle check read (2), and the JSON file carries the
// result under the keys stations read.
#include <gtest/gtest.h>

#include <json/json.h>

#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <csignal>

#include "ProgramTestSupport.h"
#include "base/AppSettings.h"
#include "run/AppOptions.h"
#include "run/NozzleAnalysisRun.h"

namespace {

constexpr const char* kScan = PROBIX_FIXTURES "/nozzles/check-plane1-dead-17-64-100.png";

class NozzleAnalysisRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("SANE_CONFIG_DIR", PROBIX_FIXTURES "/sane", 1); }

    void SetUp() override
    {
        previousSettings_ = AppSettings::FilePath();
        Write("bar.json", R"({"x_dpi": 600, "y_dpi": 600, "nozzles": 128, "rows": 2, "overlap": 8,
            "planes": [{"plane": 1, "heads": [{"pcc": 1, "head": 1}, {"pcc": 1, "head": 2}]},
                       {"plane": 2, "heads": [{"pcc": 1, "head": 3}, {"pcc": 1, "head": 4}]}]})");
        Write("station.ini", "");
        options_.layoutFile = Path("bar.json");
        options_.settingsFile = Path("station.ini");
        options_.analyseJson = Path("result.json");
    }
    void TearDown() override { AppSettings::UseFile(previousSettings_); }

    std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }
    void Write(const char* name, const std::string& text) const { std::ofstream(Path(name)) << text; }

    int Run(const std::string& scan)
    {
        options_.analyseNozzles = scan;
        return RunNozzleAnalysis(options_);
    }
    Json::Value Result() const
    {
        std::ifstream in(Path("result.json"));
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
        return root;
    }

    QTemporaryDir dir_;
    QString previousSettings_;
    AppOptions options_;
};

}  // namespace

TEST_F(NozzleAnalysisRunTest, AnAcceptedCheckExitsZeroAndItsJsonNamesEveryHead)
{
    ASSERT_EQ(Run(kScan), EXIT_OK);
    const Json::Value result = Result();
    EXPECT_EQ(result["plane"].asUInt(), 1u);
    ASSERT_EQ(result["heads"].size(), 2u);
    const Json::Value& first = result["heads"][0];
    EXPECT_EQ(first["pcc"].asUInt(), 1u);
    EXPECT_EQ(first["head"].asUInt(), 1u);
    EXPECT_EQ(first["nozzles"].asUInt(), 128u);
    ASSERT_EQ(first["missing"].size(), 2u);
    EXPECT_EQ(first["missing"][0].asUInt(), 17u);
    EXPECT_EQ(first["missing"][1].asUInt(), 64u);
    EXPECT_TRUE(first["deviated"].isArray());
    EXPECT_EQ(first["deviated"].size(), 0u);
    EXPECT_EQ(result["heads"][1]["head"].asUInt(), 2u);
    EXPECT_TRUE(result["accepted"].asBool());
    EXPECT_EQ(result["disabled_nozzles"].asString(), "1:1:17 1:1:64 1:2:100");
}

TEST_F(NozzleAnalysisRunTest, RulesThatRefuseTheCheckExitOne)
{
    Write("station.ini", "[NozzleTab]\nMaxOutPerHead=1\n");
    ASSERT_EQ(Run(kScan), EXIT_RUN_FAILED);
    const Json::Value result = Result();
    EXPECT_FALSE(result["accepted"].asBool());
    ASSERT_EQ(result["reasons"].size(), 1u);
    EXPECT_NE(result["reasons"][0].asString().find("PCC 1 head 1: 2 nozzles out (at most 1)"), std::string::npos);
    EXPECT_EQ(result["disabled_nozzles"].asString(), "1:1:17 1:1:64 1:2:100");
}

TEST_F(NozzleAnalysisRunTest, NoWholeCheckExitsTwoAndSaysWhy)
{
    Write("station.ini", "[NozzleTab]\nScannerDpi=50\n");  // a small page from the test scanner
    QImage blank(400, 300, QImage::Format_Grayscale8);
    blank.fill(255);
    ASSERT_TRUE(blank.save(dir_.filePath("blank.png")));
    const struct {
        std::string scan;
        const char* problem;
    } cases[] = {
        {Path("blank.png"), "holds no nozzle check"},
        {Path("missing.png"), "cannot read the scan"},
        {"sane:test:0", "nozzle check"},  // the test scanner's grid of squares
        {"sane:test:9", "cannot open the scanner 'test:9'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.scan), EXIT_USAGE) << c.scan;
        const Json::Value result = Result();
        EXPECT_FALSE(result["found"].asBool()) << c.scan;
        EXPECT_FALSE(result["accepted"].asBool()) << c.scan;
        EXPECT_NE(result["problem"].asString().find(c.problem), std::string::npos) << result["problem"].asString();
    }
    // A result that cannot be written is no result either.
    options_.analyseJson = Path("no-such-folder/result.json");
    EXPECT_EQ(Run(kScan), EXIT_USAGE);
}

// The program itself, scanning from a scanner that keeps it waiting: a
// SIGTERM cancels the scan at once and the run ends without a result.
class NozzleAnalysisProgramTest : public ProgramTest {};

TEST_F(NozzleAnalysisProgramTest, AStopSignalCancelsAScanAndLeavesNoResult)
{
    Write("bar.json", R"({"nozzles": 128, "planes": [{"plane": 1, "heads": [{"pcc": 1, "head": 1}]}]})");
    Write("station.ini", "[NozzleTab]\nScannerDpi=1200\n");  // minutes of data at the device's pace
    env_.insert("SANE_CONFIG_DIR", PROBIX_FIXTURES "/sane-slow");
    const auto process = Start({"--settings", Path("station.ini"), "--analyse-nozzles", "sane:test:0", "--layout",
                                Path("bar.json"), "--json", Path("result.json")});
    QString out;
    // While the data comes: the backend's reader thread runs by then.
    ASSERT_TRUE(WaitFor(*process, out, [](const QString& text) { return text.contains("kB received"); }))
        << out.toStdString();
    EXPECT_TRUE(out.startsWith("Scanning from test:0 at 1200 dpi\n")) << out.toStdString();
    ::kill(pid_t(process->processId()), SIGTERM);
    const ProgramRun run = Finish(*process, out);
    EXPECT_EQ(run.exitCode, EXIT_INTERRUPTED) << Shown(run);
    EXPECT_TRUE(run.err.contains("interrupted: no result")) << Shown(run);
    EXPECT_FALSE(QFile::exists(Path("result.json")));
}
