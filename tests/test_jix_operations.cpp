// The library's operations as the program calls them: each free function
// reaches its own backend method, and before an engine is installed every
// operation answers as "no driver".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "FakeJixBackend.h"
#include "engine/Commands.h"
#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/JixBackend.h"

namespace {

// What an operation gives back.
enum class Gives { Result, Record, BusyWord, Address, Nothing };

// One row of the operation table. The name does triple duty: it is the entry expected in the
// fake's call list, the suffix of the generated test's name and the entry compared with the
// library's own list, so it must match the operation's name exactly.
struct Operation {
    const char* name;
    Gives gives;
    std::function<uint64_t()> call;  // calls the free function; its answer widened
};

// googletest finds this by the argument's type and prints the name when a row fails, in place of
// the raw bytes of the struct.
void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

// The two overloads bring return codes and record pointers to one type, so a single std::function
// signature fits every row and an answer can be compared as a plain number.
uint64_t Widened(uint32_t value) { return value; }
uint64_t Widened(const void* record) { return reinterpret_cast<uintptr_t>(record); }

// Shared by the table's JixMakeAddress row and the address expected without an engine, so that
// both always use the same four parts.
constexpr uint32_t kAddressPcc = 3, kAddressHdc = 2, kAddressHead = 5, kAddressJa = 1;

// Every operation once, written out as a caller writes it.
std::vector<Operation> AllOperations()
{
    // The arguments are static because the lambdas run long after this function has returned.
    // Static locals also need no capture, and every call of this function hands out rows that use
    // the same objects.
    static char text[JIX_STRING_SIZE];
    // Two words long, which is the count the JixSendMessage row passes along with it.
    static uint32_t words[] = {PCMD_ENDDOC, 0};
    static uint64_t value = 0;
    static EepromControlBlock block{};
    static const LaneOptions lane = MakeLaneOptions(2);
    static uint8_t query[512];
    return {
        {"JixAbort", Gives::Nothing, [] { JixAbort(); return uint64_t{0}; }},
        {"JixDisconnect", Gives::Result, [] { return Widened(JixDisconnect()); }},
        {"JixGetCardStatus", Gives::Record, [] { return Widened(JixGetCardStatus()); }},
        {"JixGetHeadStatus", Gives::Record, [] { return Widened(JixGetHeadStatus(1, 2)); }},
        {"JixGetLogMessage", Gives::Result, [] { return Widened(JixGetLogMessage(text, JIX_MESSAGE_SIZE)); }},
        {"JixGetPccStatus", Gives::Record, [] { return Widened(JixGetPccStatus(1)); }},
        {"JixGetPrinterStatus", Gives::Record, [] { return Widened(JixGetPrinterStatus()); }},
        {"JixIsBusy", Gives::BusyWord, [] { return Widened(JixIsBusy()); }},
        {"JixConnect", Gives::Result, [] { return Widened(JixConnect()); }},
        {"JixSendCommand", Gives::Result, [] { return Widened(JixSendCommand(words)); }},
        {"JixSetHeadPower", Gives::Result, [] { return Widened(JixSetHeadPower(1)); }},
        {"JixGoHome", Gives::Result, [] { return Widened(JixGoHome()); }},
        {"JixSetParam", Gives::Result, [] { return Widened(JixSetParam(38, 2)); }},
        {"JixSetSignal", Gives::Result, [] { return Widened(JixSetSignal(0x1010C, 1)); }},
        {"JixLoadWaveformFile", Gives::Result, [] { return Widened(JixLoadWaveformFile(0, 0, 1, "w.txt", 0)); }},
        {"JixUpdateWaveform", Gives::Result, [] { return Widened(JixUpdateWaveform(1, 1, "access")); }},
        {"JixUpdateEncoderResolution", Gives::Result, [] { return Widened(JixUpdateEncoderResolution()); }},
        {"JixUpdateXOffsets", Gives::Result, [] { return Widened(JixUpdateXOffsets()); }},
        {"JixSendMonitorCommand", Gives::Result, [] { return Widened(JixSendMonitorCommand(3)); }},
        {"JixStartPrintEngine", Gives::Result, [] { return Widened(JixStartPrintEngine(0)); }},
        {"JixStopPrintEngine", Gives::Result, [] { return Widened(JixStopPrintEngine(1)); }},
        {"JixGetEngineMessage", Gives::Result, [] { return Widened(JixGetEngineMessage(text, JIX_MESSAGE_SIZE)); }},
        {"JixGetPrinterConfig", Gives::Record, [] { return Widened(JixGetPrinterConfig()); }},
        {"JixMoveStepper", Gives::Result, [] { return Widened(JixMoveStepper(1, 1, 0x100)); }},
        {"JixSetParamEx", Gives::Result, [] { return Widened(JixSetParamEx(0x01000000, 7, 42)); }},
        {"JixGetParamEx", Gives::Result, [] { return Widened(JixGetParamEx(0x01000000, 7, &value)); }},
        {"JixSendLaneCommand", Gives::Result, [] { return Widened(JixSendLaneCommand(words, &lane)); }},
        {"JixHaltPrintLane", Gives::Result, [] { return Widened(JixHaltPrintLane(2)); }},
        {"JixReloadParamEx", Gives::Result, [] { return Widened(JixReloadParamEx(7, 0)); }},
        {"JixQueryStatus", Gives::Result, [] { return Widened(JixQueryStatus(0x01000000, 1, query, sizeof query)); }},
        {"JixSetStringEx", Gives::Result, [] { return Widened(JixSetStringEx(19, 0, "1,2", 0)); }},
        {"JixGetStringEx", Gives::Result, [] { return Widened(JixGetStringEx(19, 0, text, JIX_STRING_SIZE, 0)); }},
        {"JixEepromControl", Gives::Result, [] { return Widened(JixEepromControl(0x01010100, &block)); }},
        {"JixMakeAddress", Gives::Address,
         [] { return Widened(JixMakeAddress(kAddressPcc, kAddressHdc, kAddressHead, kAddressJa)); }},
        {"JixSendLaneFile", Gives::Result, [] { return Widened(JixSendLaneFile(words, u"/tmp/a.pdf", 0, &lane)); }},
        {"JixSendMessage", Gives::Result, [] { return Widened(JixSendMessage(words, 2)); }},
    };
}

// Restores the engine the test found.
class JixOperationTest : public ::testing::TestWithParam<Operation> {
protected:
    // Holding a shared pointer keeps the engine found here alive while a test has another one, or
    // none, installed.
    void SetUp() override { saved_ = JixActiveBackendShared(); }
    // Runs after a failed assertion too, so a failing row does not leave its fake installed for
    // the next test.
    void TearDown() override { JixInstallBackend(saved_); }

    std::shared_ptr<JixBackend> saved_;
};

TEST_P(JixOperationTest, ReachesItsOwnBackendMethodAndGivesItsAnswerBack)
{
    const Operation& op = GetParam();
    auto fake = std::make_shared<FakeJixBackend>();
    // The fake is given only the addresses of these five records, so they must outlive the call
    // below. They are separate objects, so their addresses differ and can be told apart from null.
    const PrinterStatus printer{};
    const PccStatus pcc{};
    const HeadStatus head{};
    const CardStatus card{};
    const PrinterConfig config{};
    fake->printerStatus = &printer;
    fake->pccStatus = &pcc;
    fake->headStatus = &head;
    fake->cardStatus = &card;
    fake->printerConfig = &config;
    // Not the code expected without an engine, so this answer shows that the fake's result came
    // back through the free function.
    fake->result = RVAL_MISMATCH;
    // A bit is set above the lowest byte, so a busy word narrowed to a byte or turned into a bool
    // would arrive as 1 and fail.
    fake->busy = 0x101;
    JixInstallBackend(fake);

    const uint64_t answer = op.call();

    // Comparing the whole list checks the number of calls as well as the name: a free function
    // that reaches a neighbour's method, or calls two methods, fails here.
    EXPECT_EQ(fake->Calls(), std::vector<std::string>{op.name});
    switch (op.gives) {
    case Gives::Result:
        EXPECT_EQ(answer, uint64_t{RVAL_MISMATCH});
        break;
    // The row does not say which of the five records belongs to it, so any of their addresses
    // passes. The call list above has already settled which method was reached; this shows that
    // its pointer came back unchanged.
    case Gives::Record: {
        const std::set<uint64_t> records{Widened(&printer), Widened(&pcc), Widened(&head), Widened(&card),
                                         Widened(&config)};
        EXPECT_EQ(records.count(answer), 1u);
        break;
    }
    case Gives::BusyWord:
        EXPECT_EQ(answer, 0x101u);
        break;
    // Only the call itself is checked here; the address value is compared in the test without an
    // engine.
    case Gives::Address:
    case Gives::Nothing:
        break;
    }
}

TEST_P(JixOperationTest, AnswersNoDriverBeforeAnEngineIsInstalled)
{
    const Operation& op = GetParam();
    // A null backend takes out whatever is installed, which puts the library in the state it has
    // before an engine exists.
    JixInstallBackend(nullptr);
    const uint64_t answer = op.call();
    switch (op.gives) {
    case Gives::Result:
        EXPECT_EQ(answer, uint64_t{RVAL_NO_DRIVER});
        break;
    // Zero stands for a null record and for an idle busy word. For an operation without an answer
    // the lambda supplies the zero itself, so that row only shows that the call returns.
    case Gives::Record:
    case Gives::BusyWord:
    case Gives::Nothing:
        EXPECT_EQ(answer, 0u);
        break;
    // An address is computed from its four parts alone, so it must be right even with no engine to
    // ask.
    case Gives::Address:
        EXPECT_EQ(answer, uint64_t{EngineAddress(kAddressPcc, kAddressHdc, kAddressHead, kAddressJa)});
        break;
    }
}

// The names go into the test names unchanged, so each must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(All, JixOperationTest, ::testing::ValuesIn(AllOperations()),
                         [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

// The table above is the whole library: every operation of the program's
// own list, each once.
TEST(JixOperations, TheTestTableNamesEveryOperationOnce)
{
    std::vector<std::string> tested;
    for (const Operation& op : AllOperations())
        tested.emplace_back(op.name);
    std::vector<std::string> declared;
    // The cast relies on the operations being numbered from 0 to kJixOperationCount - 1 without
    // gaps.
    for (size_t i = 0; i < kJixOperationCount; ++i)
        declared.emplace_back(JixOperationName(static_cast<JixOp>(i)));
    // Sorting makes the comparison independent of the order of the rows and of the enumeration.
    std::sort(tested.begin(), tested.end());
    std::sort(declared.begin(), declared.end());
    EXPECT_EQ(tested, declared);
    // Two equal lists could still both hold the same name twice; once sorted, duplicates are
    // neighbours, and finding none returns end().
    EXPECT_EQ(std::adjacent_find(tested.begin(), tested.end()), tested.end());
}

// An engine whose end shows in the exit code.
class EndsTheProcessWhenDestroyed : public FakeJixBackend {
public:
    // _Exit ends the process at once with code 3, so a destructor that runs during exit replaces
    // the code 0 the test expects.
    ~EndsTheProcessWhenDestroyed() override { std::_Exit(3); }
};

// At the program's exit a worker that missed its stop may still be inside an
// engine call: the installed engine is not destroyed under it.
TEST(JixOperations, TheInstalledEngineOutlivesTheProgramsExit)
{
    // The threadsafe style starts the test program afresh for the child instead of only forking,
    // so threads left by other tests cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit destroys static objects, so a static owner that let go of the last reference would
    // run the destructor and give 3. The engine is installed only in the child process, so the
    // parent has nothing to restore.
    EXPECT_EXIT(
        {
            JixInstallBackend(std::make_shared<EndsTheProcessWhenDestroyed>());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
