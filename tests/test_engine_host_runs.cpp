// Runs of the program whose engine library fails, as a station's CI meets
// them: in the program itself the library takes the program down as it
// always did; in an engine host the run survives, says what happened, fails
// with its own reason and exit code, and its recording holds the call that
// failed and its end. Ctrl-C and SIGTERM act while a call hangs, and the shipped
// recordings replay through a host as they do in the program.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <memory>

#include "ProgramTestSupport.h"

namespace {

class HostedRunTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        Write("job.txt", "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nIMAGE,1,0,0,halves.bmp\nENDDOC\nENDJOB\n");
        // A hang is seen at once (hang.ini); a call that returns has time,
        // also under a sanitizer.
        Write("probix.ini", "[Engine]\nCallTimeLimit=60\n");
        Write("hang.ini", "[Engine]\nCallTimeLimit=0.3\n");
        channels_ = QProcess::MergedChannels;
    }

    // `behaviour`: the test engine's misbehaviour (PROBIX_TEST_ENGINE).
    // `faults`: the program itself is to fault (the library in it): a
    // sanitizer leaves the fault to the system and writes no report of it.
    std::unique_ptr<QProcess> Start(const QStringList& args, const QString& behaviour = {}, bool faults = false)
    {
        const QProcessEnvironment before = env_;
        if (!behaviour.isEmpty())
            env_.insert("PROBIX_TEST_ENGINE", behaviour);
        if (faults) {
            for (const char* sanitizer : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
                const QString options = env_.value(sanitizer);
                env_.insert(sanitizer, options + (options.isEmpty() ? "" : ":") + "handle_segv=0:handle_abort=0");
            }
        }
        auto process = ProgramTest::Start(args);
        env_ = before;
        return process;
    }

    ProgramRun Run(const QStringList& args, const QString& behaviour = {}, bool faults = false)
    {
        return Finish(*Start(args, behaviour, faults));
    }
};

struct LibraryFailure {
    const char* name;
    const char* behaviour;  // PROBIX_TEST_ENGINE
    const char* op;         // the call that fails
    const char* says;       // the line that says so (it names the call too)
    int inProcessExit;      // the run with the library in the program: -1 crashed, or its exit code; 0: not run
};

void PrintTo(const LibraryFailure& f, std::ostream* os) { *os << f.name; }

class FailingLibraryRunTest : public HostedRunTest, public ::testing::WithParamInterface<LibraryFailure> {};

TEST_P(FailingLibraryRunTest, FailsTheRunWithItsReason)
{
    const LibraryFailure& f = GetParam();
    const bool hangs = QString(f.behaviour).contains(":hang");
    const QStringList common = {"--engine", PROBIX_TEST_ENGINE, "--script", Path("job.txt"), "--settings",
                                Path(hangs ? "hang.ini" : "probix.ini")};
    const ProgramRun hosted =
        Run(common + QStringList{"--summary", Path("summary.json"), "--record", Path("session.jsonl")}, f.behaviour);
    const QString output = hosted.lines.join('\n');
    EXPECT_EQ(hosted.exitCode, 5) << output.toStdString();
    // The line names the call (among those in flight then).
    const QStringList said = hosted.lines.filter(f.says);
    ASSERT_EQ(said.size(), 1) << output.toStdString();
    EXPECT_TRUE(said[0].contains(f.op)) << said[0].toStdString();
    const QJsonObject summary = QJsonDocument::fromJson(Read("summary.json")).object();
    EXPECT_EQ(summary["exit"].toInt(), 5);
    EXPECT_EQ(summary["reason"].toString(), "engine failed");
    bool listed = false;
    for (const QJsonValue& error : summary["errors"].toArray())
        listed = listed || error.toString().contains(f.says);
    EXPECT_TRUE(listed) << QJsonDocument(summary).toJson().toStdString();

    // The recording ends whole, the failed call in it as the program saw it.
    const QList<QByteArray> recorded = Read("session.jsonl").trimmed().split('\n');
    ASSERT_GE(recorded.size(), 3);
    EXPECT_TRUE(recorded.last().startsWith("{\"kind\":\"end\"")) << recorded.last().toStdString();
    bool failedCall = false;
    for (const QByteArray& line : recorded)
        failedCall = failedCall || (line.contains(QByteArray("\"op\":\"") + f.op + "\"") &&
                                    (line.contains("\"ret\":17") || line.contains("\"out\":null")));
    EXPECT_TRUE(failedCall) << Read("session.jsonl").toStdString();

    // In the program itself the library takes the program with it.
    if (f.inProcessExit != 0) {
        const ProgramRun inProcess = Run(common + QStringList{"--engine-in-process"}, f.behaviour, true);
        const std::string output = inProcess.lines.join('\n').toStdString();
        EXPECT_EQ(inProcess.exitCode, f.inProcessExit) << output;
        EXPECT_EQ(output.find("*** The engine library faulted"), std::string::npos) << output;
    }
}

// The main thread's calls (connect, the printer status before the script)
// and the print thread's (the script's commands).
const LibraryFailure kLibraryFailures[] = {
    {"SegvOnTheMainThread", "fault=JixGetPrinterStatus:segv", "JixGetPrinterStatus",
     "*** The engine library faulted in JixGetPrinterStatus with signal 11 (SIGSEGV): crash report", -1},
    {"AbortOnThePrintThread", "fault=JixSendLaneCommand:abort:2", "JixSendLaneCommand",
     "*** The engine library faulted in JixSendLaneCommand with signal 6 (SIGABRT): crash report", -1},
    {"ExitOnThePrintThread", "fault=JixSendLaneCommand:exit:1", "JixSendLaneCommand",
     "*** The engine host ended with exit status 7 during ", 7},
    {"HangOnTheMainThread", "fault=JixConnect:hang", "JixConnect",
     "*** JixConnect did not return within 0.3 s: the engine library hangs", 0},
};

INSTANTIATE_TEST_SUITE_P(Library, FailingLibraryRunTest, ::testing::ValuesIn(kLibraryFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C or SIGTERM while a call of the print thread hangs: the call is
// given its grace, the host is ended, and the run ends as interrupted.
TEST_F(HostedRunTest, CtrlCAndSigtermActWhileACallHangs)
{
    Write("patient.ini", "[Engine]\nCallTimeLimit=600\nInterruptGrace=0.2\n");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        auto process = Start({"--engine", PROBIX_TEST_ENGINE, "--script", Path("job.txt"), "--settings",
                              Path("patient.ini"), "--summary", Path("summary.json")},
                             "fault=JixSendLaneCommand:hang:1");
        QString out;
        ASSERT_TRUE(WaitFor(*process, out, [](const QString& o) {
            return o.contains("test engine: JixSendLaneCommand hangs");
        })) << out.toStdString();
        ::kill(static_cast<pid_t>(process->processId()), signal);
        const ProgramRun run = Finish(*process, out);
        const QString output = run.lines.join('\n');
        EXPECT_EQ(run.exitCode, 4) << output.toStdString();
        EXPECT_TRUE(output.contains(
            "*** JixSendLaneCommand did not return within 0.2 s of the interrupt: the engine library hangs"))
            << output.toStdString();
        EXPECT_TRUE(QJsonDocument::fromJson(Read("summary.json")).object()["reason"].toString().startsWith(
            "interrupted"));
    }
}

// The recordings examples/ ships replay through an engine host as they do
// with the simulated engine in the program.
TEST_F(HostedRunTest, TheShippedRecordingsReplayThroughAHost)
{
    const QDir examples(QStringLiteral(PROBIX_FIXTURES) + "/../../examples");
    const QStringList recordings = examples.entryList({"recording-*.jsonl"}, QDir::Files, QDir::Name);
    EXPECT_GE(recordings.size(), 5) << examples.absolutePath().toStdString();
    for (const QString& name : recordings) {
        SCOPED_TRACE(name.toStdString());
        const ProgramRun run = Run({"--engine-host", "--sim-config", Path("fast.json"), "--replay",
                                    examples.filePath(name), "--replay-speed", "max"});
        EXPECT_EQ(run.exitCode, 0) << run.lines.join('\n').toStdString();
    }
}

}  // namespace
