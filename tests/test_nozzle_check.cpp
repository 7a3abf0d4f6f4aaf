// The print bar's layout, the disabled-nozzles text, the generated test
// patterns and the reading of scanned nozzle checks.
#include <gtest/gtest.h>

#include <json/json.h>

#include <set>
#include <sstream>

#include "NozzleTestSupport.h"
#include "engine/DisabledNozzles.h"
#include "engine/PrintBarLayout.h"
#include "job/nozzles/NozzleScanReader.h"
#include "job/nozzles/NozzleVerdict.h"
#include "job/patterns/NozzleCheckGeometry.h"
#include "job/patterns/TestPattern.h"
#include "sim/SimConfig.h"
#include "sim/SimMessages.h"
#include "sim/SimNozzles.h"
#include "sim/SimOutput.h"

using nozzletest::ScanDistortion;

namespace {

// Two planes of two heads of 128 nozzles in two rows, sharing 8 at the stitch.
constexpr const char* kSmallBar = R"({"x_dpi": 600, "y_dpi": 600, "nozzles": 128, "rows": 2, "overlap": 8,
    "planes": [{"plane": 1, "heads": [{"pcc": 1, "head": 1}, {"pcc": 1, "head": 2}]},
               {"plane": 2, "heads": [{"pcc": 1, "head": 3}, {"pcc": 1, "head": 4}]}]})";

PrintBarLayout SmallBar()
{
    std::string error;
    std::optional<PrintBarLayout> layout = PrintBarLayoutFromText(kSmallBar, error);
    EXPECT_TRUE(layout) << error;
    return *layout;
}

SimConfig BarConfig(const std::string& nozzles)
{
    std::istringstream in(std::string(R"({"system": {"pccs_attached": 1, "pccs_required": 1, "heads_per_pcc": 4,
        "hdcs_per_pcc": 4, "planes": 2}, "layout": )") + kSmallBar + ", \"nozzles\": " + nozzles + "}");
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    std::string error;
    SimConfig config = ParseSimConfig(root, error);
    EXPECT_EQ(error, "");
    return config;
}

// The nozzle check of a plane as the simulated bar with these faults prints it.
QImage PrintedCheck(const SimConfig& config, uint32_t plane)
{
    std::string error;
    const auto pattern = TTestPattern::Create(PatternKind::NozzleCheck, config.BarLayout(), plane, 1, error);
    EXPECT_TRUE(pattern) << error;
    QImage page = pattern->Grey();
    SimMessageQueue messages("Engine", 16);
    SimNozzles(config, messages).Print(plane, page);
    return page;
}

}  // namespace

// --- Layout ----------------------------------------------------------------

TEST(PrintBarLayout, TheStitchSharesTheOverlapAndEveryRowHasOneNozzle)
{
    const PrintBarLayout layout = SmallBar();
    const PlaneRows rows(*layout.Plane(1));
    EXPECT_EQ(rows.Height(), 248u);
    EXPECT_EQ(rows.HeadStart(1), 120u);
    EXPECT_EQ(rows.LastPrinting(0), 124u);   // the earlier head keeps 4 of the 8 shared rows
    EXPECT_EQ(rows.FirstPrinting(1), 5u);
    const auto at = [&](uint32_t row) {
        const auto ref = rows.NozzleAt(row);
        return ref ? std::make_pair(ref->headIndex, ref->nozzle) : std::make_pair(99u, 0u);
    };
    EXPECT_EQ(at(0), std::make_pair(0u, 1u));
    EXPECT_EQ(at(123), std::make_pair(0u, 124u));
    EXPECT_EQ(at(124), std::make_pair(1u, 5u));
    EXPECT_EQ(at(247), std::make_pair(1u, 128u));
    EXPECT_FALSE(rows.NozzleAt(248));
    // Every row of the plane printed by exactly one nozzle, every printing nozzle once.
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (uint32_t row = 0; row < rows.Height(); ++row) {
        const auto ref = rows.NozzleAt(row);
        ASSERT_TRUE(ref);
        EXPECT_TRUE(rows.Prints(ref->headIndex, ref->nozzle));
        EXPECT_EQ(rows.RowOf(ref->headIndex, ref->nozzle), row);
        EXPECT_TRUE(seen.insert({ref->headIndex, ref->nozzle}).second);
    }
}

TEST(PrintBarLayout, TheFileRoundTripsAndTheDefaultFollowsTheEngine)
{
    const PrintBarLayout layout = SmallBar();
    std::string error;
    const auto again = PrintBarLayoutFromText(PrintBarLayoutText(layout), error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(PrintBarLayoutText(*again), PrintBarLayoutText(layout));

    EngineBarFacts facts;
    facts.headType = 2;  // HT_SPECTRA: 256 nozzles
    facts.planes = 2;
    facts.activeHeads = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}};
    facts.xResolution = 400;
    const PrintBarLayout made = DefaultPrintBarLayout(facts);
    ASSERT_EQ(made.planes.size(), 2u);
    EXPECT_EQ(made.planes[1].heads.size(), 2u);
    EXPECT_EQ(made.planes[1].heads[0].pcc, 2u);
    EXPECT_EQ(made.planes[0].heads[0].nozzles, 256u);
    EXPECT_EQ(made.yResolution, 400u);
    facts.nozzlesReported = 2656;
    EXPECT_EQ(DefaultPrintBarLayout(facts).planes[0].heads[0].nozzles, 2656u);
}

struct LayoutError {
    const char* name;
    const char* json;
    const char* message;
};
class PrintBarLayoutErrors : public ::testing::TestWithParam<LayoutError> {};

TEST_P(PrintBarLayoutErrors, NameTheKey)
{
    std::string error;
    EXPECT_FALSE(PrintBarLayoutFromText(GetParam().json, error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PrintBarLayoutErrors,
    ::testing::Values(
        LayoutError{"NotJson", "{", "not valid JSON"},
        LayoutError{"NoPlanes", R"({"nozzles": 10})", "key 'planes' is missing"},
        LayoutError{"UnknownKey", R"({"nozzle": 10, "planes": []})", "key 'nozzle' is not a known key"},
        LayoutError{"NoNozzles", R"({"planes": [{"plane": 1, "heads": [{"pcc": 1, "head": 1}]}]})",
                    "key 'planes[0].heads[0].nozzles' is missing"},
        LayoutError{"HeadTwice", R"({"nozzles": 9, "planes": [{"plane": 1, "heads": [{"pcc": 1, "head": 1}]},
                    {"plane": 2, "heads": [{"pcc": 1, "head": 1}]}]})", "key 'planes[1].heads[0]' names PCC 1 head 1"},
        LayoutError{"OverlapTooLarge", R"({"nozzles": 9, "overlap": 9, "planes": [{"plane": 1,
                    "heads": [{"pcc": 1, "head": 1}, {"pcc": 1, "head": 2}]}]})", "key 'planes[0].overlap' must be below"},
        LayoutError{"PlaneOutOfRange", R"({"nozzles": 9, "planes": [{"plane": 33, "heads": [{"pcc": 1, "head": 1}]}]})",
                    "key 'planes[0].plane' must be between 1 and 32"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Disabled-nozzles text --------------------------------------------------

TEST(DisabledNozzles, TextsReadAndWriteInTheEnginesSyntax)
{
    std::string error;
    const auto nozzles = ParseDisabledNozzles(" 1:2:17,1:2:230-232;\n2:1:5 1:2:17", error);
    ASSERT_TRUE(nozzles) << error;
    EXPECT_EQ(nozzles->size(), 5u);
    EXPECT_EQ(DisabledNozzlesText(*nozzles), "1:2:17 1:2:230-232 2:1:5");
    EXPECT_TRUE(ParseDisabledNozzles("", error)->empty());
    for (const char* bad : {"1:2", "1:2:0", "0:1:5", "1:2:9-3", "1:2:x", "1:2:3:4", "1:2:70000", "1:2:1-65536 1:3:1-65536 "
                            "1:4:1-65536 1:5:1-65536 1:6:1-65536 1:7:1-65536 1:8:1-65536 1:9:1-65536 1:10:1-65536 "
                            "1:11:1-65536 1:12:1-65536 1:13:1-65536 1:14:1-65536 1:15:1-65536 1:16:1-65536 "
                            "1:17:1-65536 1:18:1-65536"})
        EXPECT_FALSE(ParseDisabledNozzles(bad, error)) << bad;
}

// --- Patterns ---------------------------------------------------------------

class PatternAtEveryBpp : public ::testing::TestWithParam<std::tuple<PatternKind, uint32_t>> {};

TEST_P(PatternAtEveryBpp, PacksIntoTheImageCommandAndDecodesToItsLevels)
{
    const auto [kind, bpp] = GetParam();
    const PrintBarLayout layout = SmallBar();
    std::string error;
    const auto pattern = TTestPattern::Create(kind, layout, 2, bpp, error);
    ASSERT_TRUE(pattern) << error;
    const auto image = pattern->Draw(bpp, 40, 0);
    ASSERT_TRUE(image);
    const CommandBuffer& buffer = image->Buffer();
    EXPECT_EQ(buffer.id(), PCMD_IMAGE);
    EXPECT_EQ(buffer.param(0), 2u);
    EXPECT_EQ(buffer.param(1), 40u);
    EXPECT_EQ(buffer.param(3), pattern->Width());
    EXPECT_EQ(uint32_t(image->height), PlaneRows(*layout.Plane(2)).Height());
    const QImage decoded = SimOutput::DecodePixels(buffer.payload(), pattern->Width(), pattern->Height(), bpp);
    const QImage grey = pattern->Grey();
    ASSERT_EQ(decoded.size(), grey.size());
    for (int y = 0; y < grey.height(); ++y)
        ASSERT_EQ(0, std::memcmp(decoded.constScanLine(y), grey.constScanLine(y), size_t(grey.width()))) << "row " << y;
    if (kind == PatternKind::Ramp) {
        std::set<int> greys(grey.constScanLine(0), grey.constScanLine(0) + grey.width());
        EXPECT_EQ(greys.size(), size_t(FullInkLevel(bpp)));  // every level from 1 to full ink
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PatternAtEveryBpp,
                         ::testing::Combine(::testing::ValuesIn(kPatternKinds), ::testing::Values(1u, 2u, 3u, 4u, 8u)),
                         [](const auto& info) {
                             return std::string(PatternKindName(std::get<0>(info.param))) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "bpp";
                         });

TEST(NozzleCheckPattern, EveryPrintingNozzleDrawsADashOfItsOwn)
{
    const PrintBarLayout layout = SmallBar();
    std::string error;
    const auto geometry = NozzleCheckGeometry::For(layout, 1, error);
    ASSERT_TRUE(geometry) << error;
    const QImage grey = TTestPattern::Create(PatternKind::NozzleCheck, layout, 1, 1, error)->Grey();
    std::set<std::pair<uint32_t, uint32_t>> places;
    uint32_t dashes = 0;
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t n = 1; n <= 128; ++n) {
            const auto dash = geometry->Dash(i, n);
            ASSERT_EQ(bool(dash), geometry->Rows().Prints(i, n)) << "head " << i << " nozzle " << n;
            if (!dash)
                continue;
            ++dashes;
            EXPECT_TRUE(places.insert({dash->row, dash->x}).second) << "nozzle " << n << " shares a dash";
            // Inked along its row, and alone in its step within half the steps.
            for (uint32_t x = dash->x; x < dash->x + dash->length; ++x)
                ASSERT_EQ(grey.constScanLine(int(dash->row))[x], 0) << "nozzle " << n;
            for (int dy = -int(geometry->Steps()) + 1; dy < int(geometry->Steps()); ++dy) {
                const int row = int(dash->row) + dy;
                if (dy == 0 || row < 0 || row >= grey.height())
                    continue;
                for (uint32_t x = dash->x; x < dash->x + dash->length; ++x)
                    ASSERT_EQ(grey.constScanLine(row)[x], 255) << "nozzle " << n << " row " << row;
            }
        }
    EXPECT_EQ(dashes, 248u);  // one per row of the plane
    EXPECT_TRUE(geometry->HasCode());
}

TEST(NozzleCheckPattern, PlanesTooShortOrMissingAreRefused)
{
    std::string error;
    const PrintBarLayout layout = SmallBar();
    EXPECT_FALSE(TTestPattern::Create(PatternKind::NozzleCheck, layout, 3, 1, error));
    EXPECT_NE(error.find("no plane 3"), std::string::npos);
    const auto tiny = PrintBarLayoutFromText(R"({"nozzles": 40, "planes": [{"plane": 1, "heads": [{"pcc": 1, "head": 1}]}]})",
                                             error);
    EXPECT_FALSE(TTestPattern::Create(PatternKind::NozzleCheck, *tiny, 1, 1, error));
    EXPECT_NE(error.find("too few nozzle rows"), std::string::npos);
    EXPECT_FALSE(TTestPattern::Create(PatternKind::Stitch, *tiny, 1, 1, error));
    EXPECT_FALSE(TTestPattern::Create(PatternKind::Ramp, layout, 1, 5, error));
}

// --- Reading scans ----------------------------------------------------------
namespace {
class NozzleScans : public ::testing::TestWithParam<ScanDistortion> {};
}  // namespace
namespace nozzletest {
void PrintTo(const ScanDistortion& d, std::ostream* os) { *os << d.name; }
}  // namespace nozzletest

TEST_P(NozzleScans, FindExactlyTheFaultsWithoutBeingToldTheResolution)
{
    const SimConfig config = BarConfig(R"({"dead": [{"pcc": 1, "head": 3, "nozzles": [1, 17, 64, 65]},
        {"pcc": 1, "head": 4, "nozzles": [128]}], "deviated": [{"pcc": 1, "head": 4, "nozzles": [40], "rows": -1}],
        "weak": [{"pcc": 1, "head": 3, "nozzles": [90], "ink": 0.5}]})");
    const QImage scan = nozzletest::Distort(PrintedCheck(config, 2), GetParam());
    const NozzleScanResult result = ReadNozzleScan(scan, config.BarLayout(), {});
    ASSERT_TRUE(result.found) << result.problem;
    EXPECT_EQ(result.plane, 2u);
    EXPECT_TRUE(result.planeFromCode);
    EXPECT_NEAR(result.scanDpiX, 600 * GetParam().scale, 600 * GetParam().scale * 0.02);
    EXPECT_NEAR(result.angleDegrees, GetParam().degrees, 0.2);
    ASSERT_EQ(result.heads.size(), 2u);
    EXPECT_EQ(result.heads[0].missing, (std::vector<uint32_t>{1, 17, 64, 65}));
    EXPECT_EQ(result.heads[1].missing, (std::vector<uint32_t>{128}));
    EXPECT_EQ(result.heads[0].deviated, std::vector<uint32_t>{});
    ASSERT_EQ(result.heads[1].deviated, std::vector<uint32_t>{40});
    EXPECT_NEAR(result.heads[1].readings[39].offset, -1.0, 0.3);
    EXPECT_EQ(result.heads[0].weak, std::vector<uint32_t>{90});
    const NozzleVerdict verdict = JudgeNozzles(result, NozzleRules{});
    EXPECT_FALSE(verdict.accepted);  // four out in one head, two of them side by side, six in the plane
    EXPECT_EQ(verdict.reasons.size(), 3u);
    EXPECT_EQ(ProposedDisabledNozzles(result), "1:3:1 1:3:17 1:3:64-65 1:4:40 1:4:128");
}

INSTANTIATE_TEST_SUITE_P(
    Distortions, NozzleScans,
    ::testing::Values(ScanDistortion{"AsPrinted", 1, 0, 0, 0, false},
                      ScanDistortion{"PrintResolutionTurnedBlurred", 1, 1.2, 0.6, 6, true},
                      ScanDistortion{"TwiceFinerTurnedNoisyUnevenlyLit", 2, -2, 1.2, 12, true},
                      ScanDistortion{"OddScaleTurned", 1.37, 1.7, 0.8, 8, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NozzleScans, AScanOfNoOrPartOfANozzleCheckSaysSo)
{
    const SimConfig config = BarConfig("{}");
    const QImage check = nozzletest::Distort(PrintedCheck(config, 1), {"Scan", 2, 0.5, 0.8, 4, false});
    const auto problem = [&](const QImage& scan, std::optional<uint32_t> plane = std::nullopt) {
        NozzleScanOptions options;
        options.plane = plane;
        const NozzleScanResult result = ReadNozzleScan(scan, config.BarLayout(), options);
        EXPECT_FALSE(result.found);
        return result.problem;
    };
    QImage blank(300, 200, QImage::Format_Grayscale8);
    blank.fill(255);
    EXPECT_NE(problem(blank).find("holds no nozzle check"), std::string::npos);
    EXPECT_NE(problem(check.copy(0, 0, check.width(), check.height() / 2), 1).find("part of a nozzle check"),
              std::string::npos);
    EXPECT_NE(problem(check.copy(0, check.height() / 3, check.width(), check.height())).find("part of"),
              std::string::npos);
    QImage upsideDown = check.mirrored(true, true);
    EXPECT_FALSE(ReadNozzleScan(upsideDown, config.BarLayout(), {}).found);
    // A page of thousands of small squares, each cut in two as a dead
    // nozzle cuts a mark: sorted through at once, not piece by piece.
    QImage squares(960, 960, QImage::Format_Grayscale8);
    squares.fill(255);
    for (int y = 0; y < 960; y += 24)
        for (int x = 0; x < 960; x += 24)
            for (int row = 0; row < 12; ++row)
                if (row != 6)
                    std::memset(squares.scanLine(y + row) + x, 0, 12);
    EXPECT_NE(problem(squares).find("marks side by side where a level has 2"), std::string::npos);
}

// --- The simulated bar ------------------------------------------------------

TEST(SimNozzles, DeadRowsStayWhiteUntilCompensationCoversThem)
{
    const SimConfig config = BarConfig(R"({"dead": [{"pcc": 1, "head": 1, "nozzles": [10, 30, 31]}],
                                          "dropout": {"probability": 0.02, "seed": 5}})");
    SimMessageQueue messages("Engine", 16);
    SimNozzles nozzles(config, messages);
    const std::vector<DisabledNozzle> dead = nozzles.DeadNozzles();
    EXPECT_GT(dead.size(), 3u);  // the dropout adds some
    EXPECT_EQ(SimNozzles(config, messages).DeadNozzles(), dead);  // the same seed, the same nozzles
    const auto print = [&] {
        QImage page(16, 248, QImage::Format_Grayscale8);
        page.fill(0);
        nozzles.Print(1, page);
        return page;
    };
    const PlaneRows rows(*config.BarLayout().Plane(1));
    const auto rowWhite = [](const QImage& page, int row) { return page.constScanLine(row)[0] == 255; };
    QImage before = print();
    for (const DisabledNozzle& d : dead)
        if (d.pcc == 1 && d.head <= 2 && rows.Prints(d.head - 1, d.nozzle)) {
            EXPECT_TRUE(rowWhite(before, int(rows.RowOf(d.head - 1, d.nozzle)))) << d.nozzle;
        }
    std::vector<DisabledNozzle> plane1;
    for (const DisabledNozzle& d : dead)
        if (d.head <= 2)
            plane1.push_back(d);
    std::string why;
    ASSERT_TRUE(nozzles.SetDisabledText(0, DisabledNozzlesText(plane1), why)) << why;
    EXPECT_EQ(print().pixel(0, 9), before.pixel(0, 9));  // the text alone changes nothing
    nozzles.SetCompensation(1, true);
    const QImage after = print();
    for (int row = 0; row < after.height(); ++row)
        EXPECT_FALSE(rowWhite(after, row)) << row;  // 30 and 31 cover each other from their other sides
    EXPECT_FALSE(nozzles.SetDisabledText(0, "1:3:5", why));
    EXPECT_NE(why.find("does not print plane 1"), std::string::npos);
    EXPECT_FALSE(nozzles.SetDisabledText(0, "1:1:129", why));
    EXPECT_FALSE(nozzles.SetDisabledText(0, "nozzle 5", why));
}
