// The script command PATTERN: a generated head test pattern goes into the
// current document as IMAGE puts an image there, packed at the run's bits
// per pixel; a wrong form stops the script, a pattern that cannot be made
// is reported and the script goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "FakeJixBackend.h"
#include "LogTestSupport.h"
#include "engine/CommandBuffer.h"
#include "engine/Commands.h"
#include "engine/EngineCodes.h"
#include "engine/Printer.h"
#include "job/patterns/StationLayout.h"
#include "job/patterns/TestPattern.h"
#include "job/scripts/CommandScript.h"
#include "job/scripts/IScriptCtrl.h"
#include "job/scripts/ScriptPattern.h"
#include "sim/SimOutput.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<uint32_t>;

// Keeps what the script sends.
class SentCommands : public IScriptCtrl {
public:
    std::vector<Words> sent;
    JixResult SendCommand(const uint32_t* buffer) override
    {
        sent.emplace_back(buffer, buffer + 2 + buffer[1]);
        return RVAL_OK;
    }
    bool IsBusy() override { return false; }
    bool IsAbortRequested() override { return false; }
    bool IsStopRequested() override { return false; }
    bool Pause(uint32_t) override { return true; }
};

constexpr const char* kSmallBar = R"({"x_dpi": 600, "y_dpi": 600, "nozzles": 128, "rows": 2, "overlap": 8,
    "planes": [{"plane": 1, "heads": [{"pcc": 1, "head": 1}, {"pcc": 1, "head": 2}]},
               {"plane": 2, "heads": [{"pcc": 1, "head": 3}]}]})";

class ScriptPatternTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        layout_ = *PrintBarLayoutFromText(kSmallBar, error);
        SetEngineLayout(layout_);
        status_.headType = HT_K600;  // bounds a plane's own bits per pixel to 3, not the run's
        engine_->printerStatus = &status_;
        previous_ = JixInstallBackend(engine_);
        CLogBase::Instance().Start();
        TakeLogTexts();
        fs::copy_file(fs::path(PROBIX_FIXTURES) / "mono-40x10.bmp", dir_ / "mono.bmp");
    }
    void TearDown() override
    {
        Printer::Destroy();
        JixInstallBackend(previous_);
        SetEngineLayout(std::nullopt);
        fs::remove_all(dir_);
    }

    bool Run(const std::string& text, uint32_t bpp)
    {
        const fs::path path = dir_ / "script.txt";
        std::ofstream(path, std::ios::binary) << text;
        ctrl_.sent.clear();
        CommandScript script(path.string(), bpp, ctrl_);
        const bool ok = script.Run();
        log_ = TakeLogTexts();
        return ok;
    }
    std::vector<uint32_t> SentIds() const
    {
        std::vector<uint32_t> ids;
        for (const Words& w : ctrl_.sent)
            ids.push_back(w[0]);
        return ids;
    }
    bool Logged(const std::string& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }

    fs::path dir_ = [] {
        char pattern[] = "/tmp/probix-pattern-XXXXXX";
        return fs::path(mkdtemp(pattern));
    }();
    PrintBarLayout layout_;
    PrinterStatus status_{};
    std::shared_ptr<FakeJixBackend> engine_ = std::make_shared<FakeJixBackend>();
    std::shared_ptr<JixBackend> previous_;
    SentCommands ctrl_;
    std::vector<std::string> log_;
};

}  // namespace

TEST_F(ScriptPatternTest, APatternJoinsTheDocumentAsAnImagePackedAtTheRunsBitsPerPixel)
{
    for (const uint32_t bpp : {1u, 4u, 8u}) {
        ASSERT_TRUE(Run("PATTERN,RAMP,1\nIMAGE,2,0,0,mono.bmp\nENDDOC\n", bpp)) << bpp;
        // One FIFO document: the pattern where IMAGE would have put it, then the image.
        ASSERT_EQ(SentIds(), (std::vector<uint32_t>{PCMD_STARTFDOC, PCMD_IMAGE, PCMD_IMAGE, PCMD_ENDDOC})) << bpp;
        const Words& pattern = ctrl_.sent[1];
        EXPECT_EQ(pattern[2], 1u);  // plane
        EXPECT_EQ(ctrl_.sent[2][2], 2u);
        std::string error;
        const auto ramp = TTestPattern::Create(PatternKind::Ramp, layout_, 1, bpp, error);
        ASSERT_TRUE(ramp) << error;
        const std::unique_ptr<TTestImage> expected = ramp->Draw(bpp, 0, 0);
        ASSERT_TRUE(expected);
        // Word for word what the pattern packs to at the run's bits per pixel,
        // which the engine reads it at.
        EXPECT_EQ(pattern, Words(expected->data(), expected->data() + 2 + expected->data()[1])) << bpp;
        EXPECT_TRUE(Logged("Pattern RAMP of plane 1: " + std::to_string(ramp->Width()) + "x248")) << bpp;
    }
}

TEST_F(ScriptPatternTest, AllPlanesAtAnXAndAPatternThatCannotBeMadeIsReportedAndTheScriptGoesOn)
{
    ASSERT_TRUE(Run("PATTERN,STITCH,2\nPATTERN,NOZZLECHECK,3\nPATTERN,purge,all,16\nENDDOC\n", 2));
    EXPECT_EQ(std::count(log_.begin(), log_.end(), "*** SCRIPT ERROR"), 2);
    EXPECT_TRUE(Logged("Cannot make pattern STITCH: plane 2 has a single head: there is no stitch to check"));
    EXPECT_TRUE(Logged("Cannot make pattern NOZZLECHECK: the layout has no plane 3"));
    ASSERT_EQ(SentIds(), (std::vector<uint32_t>{PCMD_STARTFDOC, PCMD_IMAGE, PCMD_IMAGE, PCMD_ENDDOC}));
    for (uint32_t plane = 1; plane <= 2; ++plane) {
        EXPECT_EQ(ctrl_.sent[plane][2], plane);
        EXPECT_EQ(ctrl_.sent[plane][3], 16u);  // x
    }
    EXPECT_TRUE(Logged("Script complete"));
}

TEST_F(ScriptPatternTest, AWrongFormStopsTheScript)
{
    for (const char* line : {"PATTERN", "PATTERN,RAMP", "PATTERN,WAVES,1", "PATTERN,RAMP,33", "PATTERN,RAMP,x",
                             "PATTERN,RAMP,1,-5", "PATTERN,RAMP,1,0,9"}) {
        EXPECT_FALSE(Run(std::string(line) + "\nENDDOC\n", 1)) << line;
        const std::vector<std::string> stop = {"*** SCRIPT ERROR", kPatternFormat,
                                               "*** Script stopped at line 1: " + std::string(line)};
        EXPECT_NE(std::search(log_.begin(), log_.end(), stop.begin(), stop.end()), log_.end()) << line;
        EXPECT_TRUE(ctrl_.sent.empty()) << line;
    }
}

TEST(PatternBitsPerPixel, TheRunsOwnElseWithMixedThePlanesBoundedByTheHeadType)
{
    auto engine = std::make_shared<FakeJixBackend>();
    PrinterStatus status{};
    status.headType = HT_K600;
    PrinterConfig config{};
    config.bppByPlane[0] = 2;
    config.bppByPlane[1] = 8;
    engine->printerStatus = &status;
    engine->printerConfig = &config;
    const auto previous = JixInstallBackend(engine);
    EXPECT_EQ(PatternBitsPerPixel(4)(1), 4u);
    EXPECT_EQ(PatternBitsPerPixel(8)(2), 8u);
    const auto mixed = PatternBitsPerPixel(0);
    EXPECT_EQ(mixed(1), 2u);
    EXPECT_EQ(mixed(2), 3u);  // the head type takes at most 3
    Printer::Destroy();
    JixInstallBackend(previous);
}
