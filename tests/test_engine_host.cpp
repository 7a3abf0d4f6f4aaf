// The engine in a host process of its own, as the program's engine layer
// meets it: every kind of parameter crosses as it would in the program, the
// records are each calling thread's own, calls of several threads run at
// once, and a library that faults, aborts, exits or hangs ends its host,
// not the program, which says what happened and starts a new host on
// Connect.
//
// Each case runs on this machine (a socket per calling thread, long buffers
// in shared memory) and "remotely": through a stand-in for the SSH client
// (fake_ssh.sh) that runs the far side's command here, so that the one
// stream, files sent as content and private copies are what the case uses.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "engine/CommandBuffer.h"
#include "engine/Commands.h"
#include "engine/EngineCodes.h"
#include "engine/EngineFailure.h"
#include "engine/HostBackend.h"
#include "engine/SteadyBuffers.h"
#include "sim/SimConfig.h"
#include "sim/SimEngine.h"

namespace {

using namespace std::chrono_literals;

enum class Where { Local, Remote };

std::string WhereName(Where where) { return where == Where::Local ? "Local" : "Remote"; }

// A fast system: documents print in a few milliseconds.
constexpr const char* kFastSim = R"({"timing": {"time_scale": 0.01}})";

// The environment of a case: the simulated engine's files in a folder of
// its own, the SSH client's stand-in, the working folder the hosts inherit
// (their crash reports go there).
class HostEnvironment {
public:
    HostEnvironment()
    {
        saved_ = JixActiveBackendShared();
        previousFolder_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        setenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8().constData(), 1);
        setenv("PROBIX_SSH_COMMAND", ("sh " + std::string(PROBIX_SOURCE_DIR) + "/tests/fake_ssh.sh").c_str(), 1);
        setenv("PROBIX_REMOTE_PROGRAM", PROBIX_BINARY, 1);
        unsetenv("PROBIX_TEST_ENGINE");
        EngineFailure::Reset();
        CLogBase::Instance().Start();
        TakeLogTexts();
    }
    ~HostEnvironment()
    {
        JixInstallBackend(saved_);
        QDir::setCurrent(previousFolder_);
        unsetenv("PROBIX_TEST_ENGINE");
        EngineFailure::Reset();
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previousFolder_;
    std::shared_ptr<JixBackend> saved_;
};

HostBackend::Settings HostSettings(Where where, const std::string& engine, const std::string& simConfig = "")
{
    HostBackend::Settings settings;
    settings.link.target.engine = engine;
    settings.link.target.remote = where == Where::Remote;
    settings.link.target.host = "station";
    settings.link.simConfig = simConfig;
    settings.link.program = PROBIX_BINARY;
    return settings;
}

std::shared_ptr<HostBackend> StartHost(HostBackend::Settings settings)
{
    std::string error;
    auto backend = HostBackend::Start(std::move(settings), error);
    EXPECT_TRUE(backend) << error;
    return backend;
}

std::shared_ptr<JixBackend> InProcessSim()
{
    std::string error;
    std::optional<SimConfig> config = ParseSimConfigText(kFastSim, "fast", error);
    EXPECT_TRUE(config) << error;
    return std::make_shared<SimEngine>(config.value_or(SimConfig{}));
}

bool AnyHas(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// ---- Every kind of parameter -------------------------------------------------------

// A session: calls on an engine, and what they gave back, as text.
struct Session {
    const char* name;
    std::function<std::string(JixBackend&, const HostEnvironment&)> run;
};

// The library's messages, and the engine's (those of the call's own work:
// a lane's worker may post more at any time), without their time of day.
std::string Messages(JixBackend& engine, bool engineToo = true)
{
    auto text = [](const char* message) {
        const std::string line(message);
        return line.size() > 13 && line[2] == ':' && line[5] == ':' ? line.substr(13) : line;
    };
    std::string said;
    char message[JIX_MESSAGE_SIZE];
    while (engine.GetLogMessage(message, sizeof message) == RVAL_OK)
        said += "log: " + text(message) + "\n";
    while (engineToo && engine.GetEngineMessage(message, sizeof message) == RVAL_OK)
        said += "engine: " + text(message) + "\n";
    return said;
}

std::vector<Session> Sessions()
{
    return {
        {"values in and out",
         [](JixBackend& e, const HostEnvironment&) {
             std::ostringstream out;
             out << e.Connect() << ' ' << e.SetParamEx(0x01000000, 7, 0x1122334455667788ull);
             uint64_t value = 1;
             out << ' ' << e.GetParamEx(0x01000000, 7, &value) << ' ' << std::hex << value << std::dec;
             out << ' ' << e.GetParamEx(0x01000000, 7, nullptr) << ' ' << e.MakeAddress(1, 2, 3, 4);
             out << ' ' << e.SetParam(38, 2) << ' ' << e.SetSignal(0x1010C, 1) << ' ' << (e.IsBusy() & 0xFF);
             return out.str() + "\n" + Messages(e);
         }},
        {"texts in and out",
         [](JixBackend& e, const HostEnvironment&) {
             std::ostringstream out;
             e.Connect();
             out << e.SetStringEx(19, 0, "1,2,3", 0);
             char text[JIX_STRING_SIZE];
             std::fill(std::begin(text), std::end(text), 'x');
             out << ' ' << e.GetStringEx(19, 0, text, sizeof text, 0) << " '" << text << "'";
             char cut[4] = {'x', 'x', 'x', 'x'};
             out << ' ' << e.GetStringEx(19, 0, cut, sizeof cut, 0) << " '" << std::string(cut, 4) << "'";
             out << ' ' << e.UpdateWaveform(1, 1, "wrong access") << ' ' << e.SetStringEx(19, 0, nullptr, 0);
             return out.str() + "\n" + Messages(e);
         }},
        {"records in and out",
         [](JixBackend& e, const HostEnvironment&) {
             std::ostringstream out;
             e.Connect();
             EepromControlBlock block{};
             block.size = sizeof block;
             block.operation = EEPROM_OP_GET_STATE;
             out << e.EepromControl(0x01000100, &block) << ' ' << block.state << ' ' << block.itemCount;
             out << ' ' << e.EepromControl(0x01000100, nullptr);
             uint8_t status[STATUS_PCC_SIZE] = {};
             out << ' ' << e.QueryStatus(0x01000000, STATUS_PCC, status, sizeof status) << ' '
                 << e.QueryStatus(0x01000000, STATUS_PCC, nullptr, sizeof status);
             const PrinterStatus* printer = e.GetPrinterStatus();
             out << ' ' << (printer != nullptr ? printer->numPlanes : -1) << ' '
                 << (printer != nullptr ? printer->engineVersion : -1);
             const PrinterConfig* config = e.GetPrinterConfig();
             out << ' ' << (config != nullptr ? config->jobLaneCount : -1);
             out << ' ' << (e.GetHeadStatus(1, 1) != nullptr) << (e.GetHeadStatus(99, 99) != nullptr)
                 << (e.GetPccStatus(1) != nullptr) << (e.GetCardStatus() != nullptr);
             return out.str() + "\n";
         }},
        {"commands short and long",
         [](JixBackend& e, const HostEnvironment&) {
             std::ostringstream out;
             e.Connect();
             e.SetHeadPower(1);
             const LaneOptions lane = MakeLaneOptions(1);
             const CommandBuffer start = CommandBuffer::StartJob(0x5555, JT_FIFO, RES_HIGH, 3507);
             out << e.SendLaneCommand(start.data(), &lane) << ' ' << e.SendLaneCommand(start.data(), &lane);
             std::optional<CommandBuffer> page = CommandBuffer::BigImage(1, 0, 0, 3507, 200, 1);
             std::fill(page->data() + 12, page->data() + page->totalWords(), 0xC8C8C8C8u);
             const CommandBuffer fdoc = CommandBuffer::StartFdoc(7), end = CommandBuffer::EndDoc();
             {
                 // Sent again under one promise: the host keeps the page.
                 const SteadyBuffers promise;
                 for (int copy = 0; copy < 3; ++copy)
                     out << ' ' << e.SendLaneCommand(fdoc.data(), &lane) << e.SendLaneCommand(page->data(), &lane)
                         << e.SendLaneCommand(end.data(), &lane);
             }
             page->data()[20] = 0;  // without a promise it is read afresh
             out << ' ' << e.SendLaneCommand(fdoc.data(), &lane) << e.SendLaneCommand(page->data(), &lane)
                 << e.SendLaneCommand(end.data(), &lane);
             out << ' ' << e.SendLaneCommand(nullptr, &lane) << ' ' << e.SendLaneCommand(end.data(), nullptr);
             const uint32_t message[] = {0x00010002, 5, 6, 7};
             out << ' ' << e.SendMessage(message, 4) << ' ' << e.SendMessage(nullptr, 0);
             out << ' ' << e.SendCommand(CommandBuffer::EndJob().data()) << ' ' << e.SendCommand(nullptr);
             return out.str() + "\n" + Messages(e, false);
         }},
        {"files read by path",
         [](JixBackend& e, const HostEnvironment& env) {
             std::ostringstream out;
             e.Connect();
             const std::string waveform = PROBIX_FIXTURES "/waveform-kj4.txt";
             out << e.LoadWaveformFile(0, 0, 1, waveform.c_str(), 0) << ' '
                 << e.LoadWaveformFile(0, 0, 1, "/no/such/waveform.txt", 0) << ' '
                 << e.LoadWaveformFile(0, 0, 1, nullptr, 0);
             const LaneOptions lane = MakeLaneOptions(1);
             const CommandBuffer start = CommandBuffer::StartJob(0x5555, JT_FIFO, RES_HIGH, 3507);
             e.SetHeadPower(1);
             out << ' ' << e.SendLaneCommand(start.data(), &lane);
             const CommandBuffer doc = CommandBuffer::FileDoc(0, 0, false, 1);
             const std::u16string pdf = QString(PROBIX_FIXTURES "/sample-1page.pdf").toStdU16String();
             const std::u16string missing = env.Path("missing.pdf").toStdU16String();
             out << ' ' << e.SendLaneFile(doc.data(), pdf.c_str(), 0, &lane) << ' '
                 << e.SendLaneFile(doc.data(), missing.c_str(), 0, &lane) << ' '
                 << e.SendLaneFile(doc.data(), nullptr, 0, &lane);
             // A command that names its file by its address in the program.
             const std::u16string tif = QString(PROBIX_FIXTURES "/mono-g4-200x100.tif").toStdU16String();
             const CommandBuffer image = CommandBuffer::FileImage(0, 0, tif.c_str());
             const CommandBuffer noPath = CommandBuffer::FileImage(0, 0, nullptr);
             out << ' ' << e.SendLaneCommand(CommandBuffer::StartPdoc(1).data(), &lane) << ' '
                 << e.SendLaneCommand(image.data(), &lane) << ' ' << e.SendLaneCommand(noPath.data(), &lane);
             e.Abort();
             return out.str() + "\n";
         }},
    };
}

class EngineHostTest : public ::testing::TestWithParam<Where> {
protected:
    HostEnvironment env_;
};

// The same sessions on the simulated engine in the program and in a host
// give the same answers, out-parameters, records and messages.
TEST_P(EngineHostTest, EverythingCrossesAsInTheProgram)
{
    for (const Session& session : Sessions()) {
        SCOPED_TRACE(session.name);
        const std::shared_ptr<JixBackend> inProcess = InProcessSim();
        const std::string expected = session.run(*inProcess, env_);
        inProcess->Disconnect();
        const auto hosted = StartHost(HostSettings(GetParam(), "sim", kFastSim));
        ASSERT_TRUE(hosted);
        EXPECT_EQ(session.run(*hosted, env_), expected);
        hosted->Disconnect();
    }
    EXPECT_FALSE(EngineFailure::Happened()) << EngineFailure::What();
}

// Records by pointer are the calling thread's own, one per PCC or head,
// and stay where they are for that thread's next call.
TEST_P(EngineHostTest, RecordsAreTheCallingThreadsOwn)
{
    const auto hosted = StartHost(HostSettings(GetParam(), "sim", kFastSim));
    ASSERT_TRUE(hosted);
    ASSERT_EQ(hosted->Connect(), RVAL_OK);
    const PrinterStatus* mine = hosted->GetPrinterStatus();
    const HeadStatus* head1 = hosted->GetHeadStatus(1, 1);
    const HeadStatus* head2 = hosted->GetHeadStatus(1, 2);
    ASSERT_TRUE(mine && head1 && head2);
    EXPECT_NE(head1, head2);
    EXPECT_EQ(hosted->GetPrinterStatus(), mine);
    EXPECT_EQ(hosted->GetHeadStatus(1, 1), head1);
    std::thread([&] {
        const PrinterStatus* theirs = hosted->GetPrinterStatus();
        ASSERT_NE(theirs, nullptr);
        EXPECT_NE(theirs, mine);
        EXPECT_EQ(theirs->engineVersion, mine->engineVersion);
    }).join();
}

// A call that lasts (here one that never returns) holds up no other
// thread's calls.
TEST_P(EngineHostTest, CallsOfSeveralThreadsRunAtTheSameTime)
{
    setenv("PROBIX_TEST_ENGINE", "fault=JixMoveStepper:hang", 1);
    const auto hosted = StartHost(HostSettings(GetParam(), PROBIX_TEST_ENGINE));
    ASSERT_TRUE(hosted);
    ASSERT_EQ(hosted->Connect(), RVAL_OK);
    std::atomic<bool> moved{false};
    std::thread stepper([&] {
        hosted->MoveStepper(1, 1, 0x00011001);
        moved = true;
    });
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (hosted->CallsInFlight() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    ASSERT_EQ(hosted->CallsInFlight(), 1u);
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(hosted->GetPrinterStatus(), nullptr);
    EXPECT_FALSE(moved.load());
    // An end from outside (the host, or the SSH client and all it started):
    // the move is answered as by no engine, and the log says what ended.
    ASSERT_EQ(kill(-hosted->HostPid(), SIGKILL), 0);
    stepper.join();
    const std::vector<std::string> lines = TakeLogTexts();
    EXPECT_TRUE(AnyHas(lines, GetParam() == Where::Local
                                  ? "*** The engine host ended with signal 9 (SIGKILL) during JixMoveStepper"
                                  : "*** The link to the engine on station was lost during JixMoveStepper"))
        << Joined(lines);
    EXPECT_TRUE(EngineFailure::Happened());
}

// A slow link: the host makes the polling calls itself and pushes what they
// said; the program answers them from that, each message and completed
// document once, without a round trip each.
TEST_P(EngineHostTest, ASlowLinkAnswersThePollingCallsFromPushes)
{
    HostBackend::Settings settings = HostSettings(GetParam(), "sim", kFastSim);
    settings.link.pushFrom = std::chrono::microseconds(0);  // any link is slow enough
    settings.link.pushInterval = 5ms;
    const auto hosted = StartHost(std::move(settings));
    ASSERT_TRUE(hosted);
    ASSERT_EQ(hosted->Connect(), RVAL_OK);
    ASSERT_EQ(hosted->SetHeadPower(1), RVAL_OK);
    const LaneOptions lane = MakeLaneOptions(1);
    ASSERT_EQ(hosted->SendLaneCommand(CommandBuffer::StartJob(1, JT_FIFO, RES_HIGH, 64).data(), &lane), RVAL_OK);
    std::optional<CommandBuffer> image = CommandBuffer::Image(1, 0, 0, 64, 8, 1);
    constexpr uint32_t kDocuments = 20;
    for (uint32_t id = 1; id <= kDocuments; ++id) {
        ASSERT_EQ(hosted->SendLaneCommand(CommandBuffer::StartFdoc(id).data(), &lane), RVAL_OK);
        ASSERT_EQ(hosted->SendLaneCommand(image->data(), &lane), RVAL_OK);
        ASSERT_EQ(hosted->SendLaneCommand(CommandBuffer::EndDoc().data(), &lane), RVAL_OK);
    }
    std::vector<uint32_t> completed;
    int printedMessages = 0;
    uint64_t polls = 0;
    const uint64_t sentBefore = hosted->CallsSent();
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while ((completed.size() < kDocuments || printedMessages < int(kDocuments)) &&
           std::chrono::steady_clock::now() < giveUp) {
        const PrinterStatus* status = hosted->GetPrinterStatus();
        ASSERT_NE(status, nullptr);
        completed.insert(completed.end(), status->completedDocIds,
                         status->completedDocIds + std::min<uint32_t>(status->completedDocCount, 64));
        // As the window's tick does: a busy engine is not asked for messages.
        char message[JIX_MESSAGE_SIZE];
        if ((hosted->IsBusy() & 0xFF) == 0)
            while (hosted->GetEngineMessage(message, sizeof message) == RVAL_OK)
                printedMessages += std::string(message).find(" printed on lane 1") != std::string::npos;
        polls += 3;
        std::this_thread::yield();
    }
    std::sort(completed.begin(), completed.end());
    std::vector<uint32_t> expected(kDocuments);
    std::iota(expected.begin(), expected.end(), 1u);
    EXPECT_EQ(completed, expected) << "every completed document once";
    EXPECT_EQ(printedMessages, int(kDocuments));
    // One call for each kind of polling, which starts its pushes.
    EXPECT_LE(hosted->CallsSent() - sentBefore, 3u) << polls << " polling calls";
}

INSTANTIATE_TEST_SUITE_P(Both, EngineHostTest, ::testing::Values(Where::Local, Where::Remote),
                         [](const auto& info) { return WhereName(info.param); });

// ---- A library that fails ------------------------------------------------------------

struct Failure {
    const char* name;
    Where where;
    const char* behaviour;  // PROBIX_TEST_ENGINE
    // The call that fails, after a connect unless it is the connect.
    std::function<void(JixBackend&)> call;
    const char* says;       // the line that says what happened
    bool dump;              // a crash report was written
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class EngineHostFailureTest : public ::testing::TestWithParam<Failure> {
protected:
    HostEnvironment env_;
};

// The host ends, the program goes on and says what happened; every call
// then answers as an engine that is not there, and a connect starts a new
// host.
TEST_P(EngineHostFailureTest, EndsTheHostNotTheProgram)
{
    const Failure& f = GetParam();
    setenv("PROBIX_TEST_ENGINE", f.behaviour, 1);
    HostBackend::Settings settings = HostSettings(f.where, PROBIX_TEST_ENGINE);
    // A hang is seen at once; every other call has time, also under a sanitizer.
    settings.callLimit = std::string(f.behaviour).find(":hang") != std::string::npos ? 200ms : 60000ms;
    std::atomic<int> ended{0};
    settings.link.onEnded = [&] { ++ended; };
    const auto hosted = StartHost(std::move(settings));
    ASSERT_TRUE(hosted);
    f.call(*hosted);
    const std::vector<std::string> lines = TakeLogTexts();
    EXPECT_TRUE(AnyHas(lines, f.says)) << Joined(lines);
    EXPECT_TRUE(AnyHas(lines, "*** The engine is disconnected")) << Joined(lines);
    // Told once, right after the calls it ended were answered.
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (ended.load() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    EXPECT_EQ(ended.load(), 1);
    EXPECT_TRUE(EngineFailure::Happened());
    EXPECT_NE(EngineFailure::What().find(f.says), std::string::npos) << EngineFailure::What();
    const QStringList dumps = QDir(env_.Path("")).entryList({"corvane*.dmp"}, QDir::Files);
    if (f.dump && f.where == Where::Local) {
        ASSERT_EQ(dumps.size(), 1);
        EXPECT_TRUE(AnyHas(lines, "crash report \"" + env_.Path(dumps[0]).toStdString() + "\"")) << Joined(lines);
    } else if (!f.dump) {
        EXPECT_TRUE(dumps.isEmpty());
    }

    EXPECT_EQ(hosted->SetParam(38, 2), RVAL_NO_DRIVER);
    EXPECT_EQ(hosted->GetPrinterStatus(), nullptr);
    EXPECT_EQ(hosted->IsBusy(), 0u);
    EXPECT_EQ(hosted->MakeAddress(1, 2, 3, 4), 0x01020304u);
    EXPECT_EQ(hosted->HostPid(), -1);

    unsetenv("PROBIX_TEST_ENGINE");
    EXPECT_EQ(hosted->Connect(), RVAL_OK);
    EXPECT_NE(hosted->GetPrinterStatus(), nullptr);
    EXPECT_TRUE(AnyHas(TakeLogTexts(), "A new engine host has started"));
}

const Failure kFailures[] = {
    {"SegvLocal", Where::Local, "fault=JixGetPrinterStatus:segv:1",
     [](JixBackend& e) {
         ASSERT_EQ(e.Connect(), RVAL_OK);
         ASSERT_NE(e.GetPrinterStatus(), nullptr);
         EXPECT_EQ(e.GetPrinterStatus(), nullptr);
     },
     "*** The engine library faulted in JixGetPrinterStatus with signal 11 (SIGSEGV): crash report", true},
    {"AbortLocal", Where::Local, "fault=JixConnect:abort",
     [](JixBackend& e) { EXPECT_EQ(e.Connect(), RVAL_NO_DRIVER); },
     "*** The engine library faulted in JixConnect with signal 6 (SIGABRT): crash report", true},
    {"ExitLocal", Where::Local, "fault=JixSetParam:exit",
     [](JixBackend& e) {
         ASSERT_EQ(e.Connect(), RVAL_OK);
         EXPECT_EQ(e.SetParam(38, 2), RVAL_NO_DRIVER);
     },
     "*** The engine host ended with exit status 7 during JixSetParam", false},
    {"HangLocal", Where::Local, "fault=JixGetEngineMessage:hang",
     [](JixBackend& e) {
         ASSERT_EQ(e.Connect(), RVAL_OK);
         char text[JIX_MESSAGE_SIZE];
         EXPECT_EQ(e.GetEngineMessage(text, sizeof text), RVAL_NO_DRIVER);
     },
     "*** JixGetEngineMessage did not return within 0.2 s: the engine library hangs", false},
    {"SegvRemote", Where::Remote, "fault=JixGetPrinterStatus:segv",
     [](JixBackend& e) {
         ASSERT_EQ(e.Connect(), RVAL_OK);
         EXPECT_EQ(e.GetPrinterStatus(), nullptr);
     },
     "*** The engine library faulted in JixGetPrinterStatus with signal 11 (SIGSEGV): crash report", true},
    {"HangRemote", Where::Remote, "fault=JixConnect:hang",
     [](JixBackend& e) { EXPECT_EQ(e.Connect(), RVAL_NO_DRIVER); },
     "*** JixConnect did not return within 0.2 s: the engine library hangs", false},
};

INSTANTIATE_TEST_SUITE_P(Faults, EngineHostFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
