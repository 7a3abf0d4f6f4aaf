// The simulated engine's configuration: defaults, JSON keys, and clear
// errors that name the key.
#include <gtest/gtest.h>

#include <ostream>

#include <json/json.h>

#include <QFile>
#include <QTemporaryDir>

#include <sstream>

#include "sim/SimConfig.h"

namespace {

// Turns JSON text into a SimConfig and checks three outcomes: defaults where a key is absent,
// values taken from the keys given, and an error that names the key when a value is refused.
// In-memory cases go through ParseJson to ParseSimConfig, so their text must be valid JSON even
// where its content is wrong; syntax errors and missing files are tested through LoadSimConfig
// with files on disk. A refused configuration comes back as the defaults from ParseSimConfig and
// as an empty result from LoadSimConfig, so the error or the result has to be checked before any
// value is used.
Json::Value ParseJson(const std::string& text)
{
    Json::Value root;
    std::istringstream in(text);
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << errors;
    return root;
}

TEST(SimConfig, DefaultsDescribeAPlausibleSingleLaneSystem)
{
    const SimConfig c;
    EXPECT_EQ(c.pccsAttached, 2u);
    EXPECT_EQ(c.pccsRequired, 2u);
    EXPECT_EQ(c.jobLanes, 1u);
    EXPECT_TRUE(c.HeadActive(1, 1));
    EXPECT_TRUE(c.HeadActive(2, 4));
    // The default is four heads on each of two PCCs, so head 5 and PCC 3 count as inactive instead
    // of being an error.
    EXPECT_FALSE(c.HeadActive(2, 5));
    EXPECT_FALSE(c.HeadActive(3, 1));
    // Bit n of the mask stands for n bits per pixel, and the default depth must be one that the
    // mask allows.
    EXPECT_NE(c.bppMask & (1u << c.currentBpp), 0u);
    EXPECT_EQ(c.dataPathMask, 3u);
    // A scan document of head data for eight heads (8 x 11 731 572 bytes) fits a lane's queue.
    EXPECT_GE(c.queueBytes, 8ull * 11731572 + 64);
    EXPECT_GT(c.Card(1).sdBlocks, 0u);
    // Asking for the card of a PCC that is not attached gives an empty card, not a failure.
    EXPECT_EQ(c.Card(3).sdBlocks, 0u);
    EXPECT_NE(c.SerialNumber(1, 1), c.SerialNumber(1, 2));
    std::string error;
    // An empty object is a complete configuration: every section may be left out.
    ParseSimConfig(Json::Value(Json::objectValue), error);
    EXPECT_EQ(error, "");
}

TEST(SimConfig, KeysOverrideTheDefaults)
{
    std::string error;
    // Covers each section at once. Numbers are given both as JSON numbers and as text, decimal or
    // hexadecimal, because both forms are accepted.
    const SimConfig c = ParseSimConfig(ParseJson(R"({
        "system": {"pccs_attached": 3, "pccs_required": 4, "heads_per_pcc": 8, "hdcs_per_pcc": 2,
                   "active_heads": [[1, 8], []], "head_type": 3, "planes": 2, "job_lanes": 2,
                   "control_bits": "0x200", "mode_bits": 32, "bpp_mask": "0x8", "current_bpp": 3,
                   "bpp_by_plane": [3, 1], "serial_numbers": [[111, 112]], "engine_version": 305,
                   "raw_voltages": [-15, "2147483647", 0, "-0x10"]},
        "timing": {"time_scale": 0.001, "document_print_ms": 250, "head_power_up_ms": 0, "startup_ms": 40,
                   "ready_grace_ms": 500},
        "queue": {"commands": 16, "bytes": 1048576, "card_operations": 4},
        "cards": [{"sd_blocks": 2048, "cf_blocks": 0}, {"cf_blocks": 4096}],
        "eeprom": {"items_per_head": 32, "heads": [{"pcc": 2, "head": 8, "json": {"a": [1, 2]}, "items": [7]},
                                                   {"pcc": 1, "head": 1, "json": ""}]},
        "faults": {"seed": 9, "rules": [{"operation": "document", "calls": [2, 4], "lane": 2}],
                   "heads_never_ready": [{"pcc": 1, "head": 8}], "absent_records": ["pcc_setup"]},
        "output": {"folder": "/tmp/printed", "feedback_file": "/tmp/feedback.sim", "pdf_dpi": 72},
        "power_supply": {"link": "/tmp/probix-ips603", "pcc_boot_ms": 1200}
    })"),
                                       error);
    // Fatal on purpose: after an error the defaults come back, and the checks below would fail one
    // by one without showing the cause.
    ASSERT_EQ(error, "");
    EXPECT_EQ(c.pccsAttached, 3u);
    // 8 heads per PCC shared by 2 HDCs.
    EXPECT_EQ(c.HeadsPerHdc(), 4u);
    // The first list belongs to PCC 1 and names heads 1 and 8, so head 2 is off.
    EXPECT_TRUE(c.HeadActive(1, 8));
    EXPECT_FALSE(c.HeadActive(1, 2));
    EXPECT_FALSE(c.HeadActive(2, 1));  // an empty list: no active head
    EXPECT_TRUE(c.HeadActive(3, 5));   // not listed: all active
    EXPECT_EQ(c.controlBits, 0x200u);
    EXPECT_EQ(c.PlaneBpp(1), 3u);
    EXPECT_EQ(c.PlaneBpp(2), 1u);
    EXPECT_EQ(c.PlaneBpp(3), 3u);  // not listed: the current bpp
    // The outer list is indexed by PCC and the inner one by head, both counted from 1 in the call.
    EXPECT_EQ(c.SerialNumber(1, 2), 112u);
    EXPECT_DOUBLE_EQ(c.timeScale, 0.001);
    // The value is optional; value_or turns an absent one into a plain mismatch, where
    // dereferencing it would be undefined.
    EXPECT_EQ(c.documentPrintMs.value_or(0), 250);
    EXPECT_DOUBLE_EQ(c.startupMs, 40);
    EXPECT_DOUBLE_EQ(c.readyGraceMs, 500);
    EXPECT_EQ(c.rawVoltages[0], -15);
    // Given as text and equal to the largest 32-bit signed value, so the upper limit itself is
    // accepted.
    EXPECT_EQ(c.rawVoltages[1], INT32_MAX);
    // The sign goes before the hex prefix: \"-0x10\" is -16.
    EXPECT_EQ(c.rawVoltages[3], -16);
    EXPECT_EQ(c.rawVoltages[4], 0);  // channels not listed give no reading
    EXPECT_EQ(c.queueBytes, 1048576u);
    EXPECT_EQ(c.Card(2).cfBlocks, 4096u);
    // The cards list has two entries for three PCCs. A PCC without an entry keeps the default
    // card, while an entry of zero blocks would mean no card.
    EXPECT_EQ(c.Card(3).sdBlocks, 15523840u);
    ASSERT_EQ(c.eeproms.size(), 2u);
    // A JSON value that is not text is stored as compact JSON, without the spaces of the source.
    EXPECT_EQ(c.eeproms[0].json, R"({"a":[1,2]})");
    EXPECT_EQ(c.eeproms[1].json, "");  // given, and empty: no data
    ASSERT_EQ(c.faults.size(), 1u);
    EXPECT_EQ(c.faults[0].lane, 2u);
    EXPECT_EQ(c.faults[0].op, SimOp::Document);
    // The pair in \"calls\" gives the first and the last call, counted from 1; a single \"call\"
    // is the other way to name one.
    EXPECT_EQ(c.faults[0].firstCall, 2u);
    EXPECT_EQ(c.faults[0].lastCall, 4u);
    // at() throws on an empty list, so a missing entry fails the test instead of reading out of
    // bounds.
    EXPECT_EQ(c.absentRecords.at(0).record, SimRecord::PccSetup);
    EXPECT_EQ(c.outputFolder, "/tmp/printed");
    EXPECT_DOUBLE_EQ(c.pdfDpi, 72);
    EXPECT_EQ(c.powerSupply.link, "/tmp/probix-ips603");
    EXPECT_DOUBLE_EQ(c.powerSupply.pccBootMs, 1200);
}

// One row of the error test: a configuration with a mistake, and the key that the message has to
// point to.
struct BadCase {
    const char* name;
    // Valid JSON, since ParseJson reports anything else as a failure of its own. Settings not
    // mentioned keep their defaults, and several rows depend on that: two PCCs, four heads each
    // and one lane.
    const char* json;
    // Sections are joined with dots and list entries carry an index counted from 0, as in
    // \"faults.rules[0].call\". A mistake that concerns an entry as a whole, such as a missing
    // trigger, names the entry itself.
    const char* key;  // the key the error must name
};

// Shows the row's name in failure output instead of its pointers.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class SimConfigErrorTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(SimConfigErrorTest, AMalformedValueNamesItsKey)
{
    std::string error;
    const SimConfig c = ParseSimConfig(ParseJson(GetParam().json), error);
    // The quotes are part of the search, so 'cards' cannot be satisfied by a message about a
    // longer key that merely contains it.
    EXPECT_NE(error.find(std::string("'") + GetParam().key + "'"), std::string::npos) << error;
    // Compared with a fresh default object, so that values read before the mistake was found do
    // not leak out; the row with 256 PCCs tests this field directly.
    EXPECT_EQ(c.pccsAttached, SimConfig().pccsAttached);  // the defaults come back
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SimConfigErrorTest,
    ::testing::Values(
        BadCase{"NotAnObject", "[1]", "(top level)"},
        BadCase{"UnknownSection", R"({"sytem": {}})", "sytem"},
        BadCase{"UnknownKey", R"({"timing": {"time_scael": 1}})", "timing.time_scael"},
        BadCase{"Negative", R"({"system": {"planes": -1}})", "system.planes"},
        BadCase{"Fraction", R"({"system": {"planes": 1.5}})", "system.planes"},
        BadCase{"TooMany", R"({"system": {"pccs_attached": 256}})", "system.pccs_attached"},
        BadCase{"ThreeLanes", R"({"system": {"job_lanes": 3}})", "system.job_lanes"},
        BadCase{"TextForNumber", R"({"system": {"planes": "four"}})", "system.planes"},
        BadCase{"BoolForNumber", R"({"queue": {"commands": true}})", "queue.commands"},
        BadCase{"NegativeScale", R"({"timing": {"time_scale": -1}})", "timing.time_scale"},
        BadCase{"BppMaskBits", R"({"system": {"bpp_mask": "0x40"}})", "system.bpp_mask"},
        BadCase{"CurrentBppOutsideMask", R"({"system": {"current_bpp": 8}})", "system.current_bpp"},
        BadCase{"UnevenHdcs", R"({"system": {"heads_per_pcc": 4, "hdcs_per_pcc": 3}})", "system.hdcs_per_pcc"},
        BadCase{"ActiveHeadTooHigh", R"({"system": {"active_heads": [[5]]}})", "system.active_heads[0]"},
        BadCase{"CardsNotAnArray", R"({"cards": {"sd_blocks": 1}})", "cards"},
        BadCase{"CardsForMissingPcc", R"({"cards": [{}, {}, {}]})", "cards"},
        BadCase{"EepromHeadMissing", R"({"eeprom": {"heads": [{"pcc": 1}]}})", "eeprom.heads[0]"},
        BadCase{"EepromItemTooLarge", R"({"eeprom": {"heads": [{"pcc": 1, "head": 1, "items": [70000]}]}})",
                "eeprom.heads[0].items[0]"},
        BadCase{"UnknownOperation", R"({"faults": {"rules": [{"operation": "JixFly", "call": 1}]}})",
                "faults.rules[0].operation"},
        BadCase{"NoTrigger", R"({"faults": {"rules": [{"operation": "JixConnect"}]}})", "faults.rules[0]"},
        BadCase{"TwoTriggers", R"({"faults": {"rules": [{"operation": "JixConnect", "call": 1, "probability": 0.5}]}})",
                "faults.rules[0]"},
        BadCase{"RangeBackwards", R"({"faults": {"rules": [{"operation": "JixConnect", "calls": [5, 2]}]}})",
                "faults.rules[0].calls"},
        BadCase{"CallZero", R"({"faults": {"rules": [{"operation": "JixConnect", "call": 0}]}})",
                "faults.rules[0].call"},
        BadCase{"CommandOnConnect", R"({"faults": {"rules": [{"operation": "JixConnect", "command": "PCMD_IMAGE", "call": 1}]}})",
                "faults.rules[0].command"},
        BadCase{"UnknownCommand", R"({"faults": {"rules": [{"operation": "JixSendCommand", "command": "PCMD_FLY", "call": 1}]}})",
                "faults.rules[0].command"},
        BadCase{"Probability", R"({"faults": {"rules": [{"operation": "JixConnect", "probability": 2}]}})",
                "faults.rules[0].probability"},
        BadCase{"UnknownRecord", R"({"faults": {"absent_records": ["nozzle_status"]}})", "faults.absent_records[0]"},
        BadCase{"NeverReadyHeadMissing", R"({"faults": {"heads_never_ready": [{"pcc": 3, "head": 1}]}})",
                "faults.heads_never_ready[0]"},
        BadCase{"FolderNotText", R"({"output": {"folder": 5}})", "output.folder"},
        BadCase{"PowerSupplyWithoutLink", R"({"power_supply": {"link": ""}})", "power_supply.link"},
        BadCase{"PowerSupplyBootNegative", R"({"power_supply": {"link": "/tmp/x", "pcc_boot_ms": -1}})",
                "power_supply.pcc_boot_ms"},
        BadCase{"LaneOnConnect", R"({"faults": {"rules": [{"operation": "JixConnect", "lane": 1, "call": 1}]}})",
                "faults.rules[0].lane"},
        BadCase{"LaneThree", R"({"faults": {"rules": [{"operation": "document", "lane": 3, "call": 1}]}})",
                "faults.rules[0].lane"},
        BadCase{"LaneTheSystemLacks", R"({"faults": {"rules": [{"operation": "document", "lane": 2, "call": 1}]}})",
                "faults.rules[0].lane"},
        BadCase{"TooManyVoltages", R"({"system": {"raw_voltages": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,
                                                                   21,22,23,24,25,26,27,28,29,30,31,32,33]}})",
                "system.raw_voltages"},
        BadCase{"VoltageTooLarge", R"({"system": {"raw_voltages": [2147483648]}})", "system.raw_voltages[0]"},
        BadCase{"VoltageNotANumber", R"({"system": {"raw_voltages": [1, "high"]}})", "system.raw_voltages[1]"},
        BadCase{"NegativeGrace", R"({"timing": {"ready_grace_ms": -1}})", "timing.ready_grace_ms"},
        BadCase{"OutOfMemoryOnAPrint",
                R"({"faults": {"rules": [{"operation": "document", "call": 1, "out_of_memory": true}]}})",
                "faults.rules[0].out_of_memory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimConfig, LoadingAFileReportsWhatWentWrong)
{
    QTemporaryDir dir;
    // Writes a file into the temporary folder and returns its full path. The QFile is closed when
    // the lambda returns, so the text is on disk before LoadSimConfig opens it.
    const auto write = [&](const char* name, const char* text) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return dir.filePath(name).toStdString();
    };
    std::string error;
    // The file was not created, so the failure comes from opening it and not from its contents.
    EXPECT_FALSE(LoadSimConfig(dir.filePath("missing.json").toStdString(), error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

    // Two syntax errors: a comma with nothing after it and a missing closing brace. The message
    // has to name the file, because no key can be named yet.
    const std::string broken = write("broken.json", "{\"system\": {\"planes\": 2,}");
    EXPECT_FALSE(LoadSimConfig(broken, error));
    EXPECT_NE(error.find("not valid JSON"), std::string::npos) << error;
    EXPECT_NE(error.find("broken.json"), std::string::npos) << error;

    // Valid JSON with a queue size that is refused. Here the message must carry both the key and
    // the file name.
    const std::string wrong = write("wrong.json", R"({"queue": {"bytes": 10}})");
    EXPECT_FALSE(LoadSimConfig(wrong, error));
    EXPECT_NE(error.find("'queue.bytes'"), std::string::npos) << error;
    EXPECT_NE(error.find("wrong.json"), std::string::npos) << error;

    const std::string good = write("good.json", R"({"system": {"job_lanes": 2}})");
    // `error` still holds the text of the previous failure on entry, so success is judged by the
    // returned value.
    const auto config = LoadSimConfig(good, error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->jobLanes, 2u);
}

TEST(SimConfig, TheShippedExamplesLoad)
{
    // Loads the example files themselves, so renaming a key or tightening a limit without updating
    // them fails here.
    for (const char* name : {"sim-two-lanes.json", "sim-faults.json", "sim-power-supply.json"}) {
        std::string error;
        // PROBIX_SOURCE_DIR is supplied by the build, which makes the test independent of the
        // working directory.
        const auto config = LoadSimConfig(std::string(PROBIX_SOURCE_DIR) + "/examples/" + name, error);
        ASSERT_TRUE(config) << name << ": " << error;
    }
    std::string error;
    // Loaded again because the loop's result ends with each pass. The lane count shows that the
    // file's values arrive, not just that it parses: the default would be 1.
    const auto twoLanes = LoadSimConfig(std::string(PROBIX_SOURCE_DIR) + "/examples/sim-two-lanes.json", error);
    ASSERT_TRUE(twoLanes);
    EXPECT_EQ(twoLanes->jobLanes, 2u);
}

}  // namespace
