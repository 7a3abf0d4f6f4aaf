// Faults injected into the simulated engine from its configuration.
#include <gtest/gtest.h>

#include <json/json.h>

#include <sstream>

#include "SimTestSupport.h"

using namespace simtest;

namespace {

// The test configuration with the given "faults" and "system" objects (JSON text).
SimConfig WithFaults(const std::string& faults, const std::string& system = "{}")
{
    // Both arguments are pasted into the JSON as text, so each must be a complete JSON object on
    // its own.
    Json::Value root;
    // The Advance calls below are written against these times: 30 ms covers abort_busy_ms, 40 ms
    // eeprom_ms and each 100 ms one document_print_ms. Changing a value here means changing those
    // steps too.
    std::istringstream in("{\"timing\":{\"document_print_ms\":100,\"connect_ms\":10,\"head_power_up_ms\":50,"
                          "\"abort_busy_ms\":30,\"eeprom_ms\":40,\"startup_ms\":10,\"ready_grace_ms\":0},"
                          "\"system\":" + system + ",\"faults\":" + faults + "}");
    std::string errors;
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. A parse error therefore marks the test failed, but the test still
    // runs on.
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << errors;
    std::string error;
    SimConfig config = ParseSimConfig(root, error);
    EXPECT_EQ(error, "");
    return config;
}

class SimFaultTest : public SimFixture {};

TEST_F(SimFaultTest, AResultOnTheNthCall)
{
    // Calls are counted from 1, so only the second of the three identical calls gets result 14.
    InstallConnected(WithFaults(R"({"rules":[{"operation":"JixSetParam","result":14,"call":2}]})"));
    EXPECT_EQ(JixSetParam(1, 5), RVAL_OK);
    EXPECT_EQ(JixSetParam(1, 5), RVAL_BUSY);
    EXPECT_EQ(JixSetParam(1, 5), RVAL_OK);
    const auto log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "*** JixSetParam: injected fault, result 14 (RVAL_BUSY)"), log.end());
}

TEST_F(SimFaultTest, ARangeOfCallsCarryingOneCommand)
{
    // The range includes both ends. Only image commands count: if every lane command did, StartJob
    // would be call 1 and StartFdoc call 2, and the document would never start.
    InstallConnected(WithFaults(
        R"({"rules":[{"operation":"JixSendLaneCommand","command":"PCMD_IMAGE","result":1,"calls":[2,3]}]})"));
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    ASSERT_EQ(Lane(StartFdoc(1)), RVAL_OK);
    std::vector<JixResult> results;
    for (int i = 0; i < 4; ++i)
        results.push_back(Lane(Image(1, 32, 1)));
    EXPECT_EQ(results, (std::vector<JixResult>{RVAL_OK, RVAL_FAULT, RVAL_FAULT, RVAL_OK}));
    EXPECT_EQ(Lane(EndDoc()), RVAL_OK);  // other commands are not counted
}

TEST_F(SimFaultTest, ProbabilityFromAFixedSeedRepeatsExactly)
{
    // Each run installs the engine afresh, so the random sequence starts again from the seed. The
    // result holds one character per connect, '.' for success and 'x' for an injected failure.
    const auto pattern = [this](const char* seed) {
        Install(WithFaults(std::string(R"({"seed":)") + seed +
                           R"(,"rules":[{"operation":"JixConnect","result":18,"probability":0.25}]})"));
        std::string calls;
        for (int i = 0; i < 200; ++i)
            calls += JixConnect() == RVAL_OK ? '.' : 'x';
        return calls;
    };
    const std::string first = pattern("7");
    const std::string again = pattern("7");
    const std::string other = pattern("8");
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    // 200 calls at 0.25 give about 50 failures. The wide bounds only check that the probability is
    // applied, since the seed fixes the exact count.
    const auto failures = std::count(first.begin(), first.end(), 'x');
    EXPECT_GT(failures, 20);
    EXPECT_LT(failures, 80);
}

TEST_F(SimFaultTest, APrinterFaultHoldsUntilAbort)
{
    // With printer_fault the rule does more than return a result: the printer state goes to
    // PS_FAULT and stays there after the failing call has returned.
    InstallConnected(WithFaults(
        R"({"rules":[{"operation":"JixSetSignal","result":1,"call":1,"printer_fault":true}]})"));
    EXPECT_EQ(JixSetSignal(0x0B, 1), RVAL_FAULT);
    EXPECT_EQ(State(), PS_FAULT);
    JixAbort();
    Advance(30);
    EXPECT_EQ(State(), PS_IDLE);
}

TEST_F(SimFaultTest, AFailedDocumentStopsThePrinterUntilAbort)
{
    // This rule counts documents as they print, not API calls. All the start and end commands
    // below still succeed, and the failure only shows once time advances.
    InstallPowered(WithFaults(R"({"rules":[{"operation":"document","call":2}]})"));
    ASSERT_EQ(Lane(StartJob()), RVAL_OK);
    for (uint32_t id = 1; id <= 3; ++id) {
        ASSERT_EQ(Lane(StartFdoc(id)), RVAL_OK);
        ASSERT_EQ(Lane(EndDoc()), RVAL_OK);
    }
    AdvanceSettled(10 + 100);
    EXPECT_EQ(engine_->LaneStatus(1).printCount, 1);
    AdvanceSettled(100);
    EXPECT_EQ(State(), PS_FAULT);
    // Document 3 is already queued and needs only 100 ms, so this wait would reveal it if the lane
    // were still printing.
    AdvanceSettled(1000);  // nothing more prints
    const PrinterStatus* s = JixGetPrinterStatus();
    EXPECT_EQ(s->completedDocCount, 1u);
    EXPECT_EQ(s->completedDocIds[0], 1u);
    EXPECT_EQ(s->printCount1, 1);
    const auto messages = EngineMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "*** document 2 failed to print on lane 1: printer fault"),
              messages.end());

    JixAbort();
    Advance(30);
    ASSERT_TRUE(engine_->WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(State(), PS_IDLE);
}

// A rule that names a lane counts that lane's calls alone: which document
// fails does not depend on how the two lanes' workers were scheduled.
TEST_F(SimFaultTest, ARuleForOneLaneCountsThatLanesCallsOnly)
{
    // Each rule keeps to its own lane. If lanes shared a count, the third PCMD_STARTFDOC would be
    // lane 2's start of document 2, and lane 1 would not be refused at its own third start.
    SimConfig config = WithFaults(R"({"rules":[{"operation":"document","lane":2,"call":4},
                                               {"operation":"JixSendLaneCommand","lane":1,"command":"PCMD_STARTFDOC",
                                                "result":14,"call":3}]})",
                                  R"({"job_lanes":2})");
    InstallPowered(config);
    for (uint32_t lane : {1u, 2u})
        ASSERT_EQ(Lane(StartJob(), lane), RVAL_OK);
    std::vector<JixResult> lane1;
    for (uint32_t id = 1; id <= 4; ++id) {
        // Lane 2 first: its calls must not count for lane 1's rule.
        ASSERT_EQ(Lane(StartFdoc(id), 2), RVAL_OK);
        ASSERT_EQ(Lane(EndDoc(), 2), RVAL_OK);
        lane1.push_back(Lane(StartFdoc(id), 1));
        // A refused start leaves no document to end. Lane 1 therefore prints documents 1, 2 and 4,
        // which gives the count of 3 below.
        if (lane1.back() == RVAL_OK) {
            ASSERT_EQ(Lane(EndDoc(), 1), RVAL_OK);
        }
    }
    EXPECT_EQ(lane1, (std::vector<JixResult>{RVAL_OK, RVAL_OK, RVAL_BUSY, RVAL_OK}));
    // Four print times of 100 ms bring lane 2 to the end of its fourth document, the one that
    // fails.
    AdvanceSettled(10 + 400);
    // Lane 1's three documents have printed by the time lane 2's fourth fails.
    EXPECT_EQ(engine_->LaneStatus(1).printCount, 3);
    EXPECT_EQ(engine_->LaneStatus(2).printCount, 3);
    EXPECT_EQ(State(), PS_FAULT);
    const auto messages = EngineMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "*** document 4 failed to print on lane 2: printer fault"),
              messages.end());
}

TEST_F(SimFaultTest, CardAndEepromOperationsFail)
{
    InstallConnected(WithFaults(R"({"rules":[{"operation":"card","call":1},{"operation":"eeprom","call":1}]})"));
    ASSERT_EQ(JixSendCommand(Cmd(PCMD_CARD_WRITE, {1, 0}, 16).data()), RVAL_OK);
    // The send itself returned RVAL_OK; the card failure appears only in the status word, after
    // time has moved.
    Advance(1);
    EXPECT_EQ(JixGetCardStatus()->cardWords[0], CARD_PRESENT | CARD_FAULT | 100);

    // One block serves both to start an operation and to poll it. The calls return RVAL_OK even
    // when the EEPROM operation fails, so the outcome must be read from the state field.
    EepromControlBlock b{};
    b.size = sizeof b;
    b.operation = EEPROM_OP_FORCE_READ;
    ASSERT_EQ(JixEepromControl(EngineAddress(1, 1, 1, 1), &b), RVAL_OK);
    EXPECT_EQ(b.state, EEPROM_STATE_BUSY);
    Advance(40);
    b.operation = EEPROM_OP_GET_STATE;
    ASSERT_EQ(JixEepromControl(EngineAddress(1, 1, 1, 1), &b), RVAL_OK);
    EXPECT_EQ(b.state, EEPROM_STATE_FAILED);
    // The next operation succeeds again.
    b.operation = EEPROM_OP_FORCE_READ;
    // The rule names call 1 only, so this second read, given the same 40 ms, ends in
    // EEPROM_STATE_IDLE.
    ASSERT_EQ(JixEepromControl(EngineAddress(1, 1, 1, 1), &b), RVAL_OK);
    Advance(40);
    b.operation = EEPROM_OP_GET_STATE;
    ASSERT_EQ(JixEepromControl(EngineAddress(1, 1, 1, 1), &b), RVAL_OK);
    EXPECT_EQ(b.state, EEPROM_STATE_IDLE);
}

TEST_F(SimFaultTest, AHeadThatNeverBecomesReady)
{
    InstallConnected(WithFaults(R"({"heads_never_ready":[{"pcc":2,"head":3}]})"));
    ASSERT_EQ(JixSetHeadPower(1), RVAL_OK);
    // Far longer than the 50 ms head_power_up_ms, so a head still not ready is stuck, not slow.
    // Head 2 on the same pcc shows that the others power up normally.
    Advance(10000);
    EXPECT_EQ(JixGetHeadStatus(2, 2)->statusBits, HEAD_ACTIVE | HEAD_READY);
    const HeadStatus* stuck = JixGetHeadStatus(2, 3);
    EXPECT_EQ(stuck->statusBits, HEAD_ACTIVE);
    EXPECT_EQ(stuck->headState, 4u);  // ST_HDPWRWAIT
}

TEST_F(SimFaultTest, AbsentRecordsAreNull)
{
    // An entry is either a bare record name or an object that picks out one head by pcc and
    // number.
    InstallConnected(WithFaults(
        R"({"absent_records":["printer_status",{"record":"head_status","pcc":1,"head":2},"card_status"]})"));
    EXPECT_EQ(JixGetPrinterStatus(), nullptr);
    PrinterStatus printer{};
    // The query copies into a caller's buffer and has no pointer to return, so it reports absence
    // through its result code.
    EXPECT_EQ(JixQueryStatus(0, STATUS_PRINTER, &printer, sizeof printer), RVAL_NOT_AVAILABLE);
    // Both pcc and head must match: head 1 on the same pcc and head 2 on another are still there.
    EXPECT_EQ(JixGetHeadStatus(1, 2), nullptr);
    EXPECT_NE(JixGetHeadStatus(1, 1), nullptr);
    EXPECT_NE(JixGetHeadStatus(2, 2), nullptr);
    EXPECT_EQ(JixGetCardStatus(), nullptr);
    EXPECT_NE(JixGetPccStatus(1), nullptr);
    EXPECT_NE(JixGetPrinterConfig(), nullptr);
}

}  // namespace
