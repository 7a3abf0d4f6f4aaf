// Station automation as a station's CI meets it: the run summary of a
// headless script run, and a session recorded with --record replayed with
// --replay against the same and against another engine.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "ProgramTestSupport.h"

namespace {

class StationAutomationTest : public ProgramTest {
protected:
    // A run on the test engine library: `behaviour` is its misbehaviour
    // (PROBIX_TEST_ENGINE); standard output and error go to `output`, so
    // that runs side by side never wait for the test to read them.
    std::unique_ptr<QProcess> StartOnTestEngine(const QStringList& args, const QString& behaviour,
                                                const QString& output)
    {
        const QProcessEnvironment before = env_;
        env_.insert("PROBIX_TEST_ENGINE", behaviour);
        // A fault abandons the faulting thread's body with what it holds
        // (CrashGuard.h): under AddressSanitizer that is no leak to report.
        if (behaviour.startsWith("fault="))
            env_.insert("ASAN_OPTIONS", env_.value("ASAN_OPTIONS") + ":detect_leaks=0");
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = env_;
        env_ = before;
        env.remove("DISPLAY");
        env.insert("XDG_DATA_HOME", dir_.filePath("data"));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(dir_.path());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardOutputFile(output);
        process->start(PROBIX_BINARY, args);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }
};

// Index of the first line containing the text, counted from 0, while the program's messages count
// from 1; callers add 1. Gives -1 when no line has it.
int LineWith(const QList<QByteArray>& lines, const char* needle)
{
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(needle))
            return i;
    return -1;
}

// Powers the heads before the image. The unprinted case of the summary test is this script without
// that line.
const QByteArray kPrintingScript = "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nIMAGE,1,0,0,halves.bmp\nENDDOC\nENDJOB\n";

// The summary of a run that printed, of one whose heads were never powered
// (the engine keeps the document and makes no progress), of one whose image
// the engine refused, and of one whose script aborts the document it sent
// while the heads still warm up; each in a time zone of its own, so that
// `started` shows its offset as documented.
TEST_F(StationAutomationTest, SummarySaysWhatTheRunDid)
{
    struct Case {
        const char* what;
        QByteArray script;
        const char* config;
        int exit;
        const char* reason;
        int printed, unprinted, refused;
        const char* zone;    // TZ
        const char* offset;  // how `started` ends
    };
    const char* const refuseImage = R"({"timing": {"time_scale": 0.01}, "faults": {"rules": [
                                        {"operation": "JixSendLaneCommand", "command": "PCMD_IMAGE", "call": 1}]}})";
    const Case cases[] = {
        {"printed", kPrintingScript, nullptr, 0, "printed everything", 1, 0, 0, "UTC0", "+00:00"},
        {"heads never powered", "STARTJOB,JT_FIFO,RES_HIGH,64\nIMAGE,1,0,0,halves.bmp\nENDDOC\nENDJOB\n", nullptr, 1,
         "work left unprinted", 0, 1, 0, "<+0530>-05:30", "+05:30"},
        {"image refused", kPrintingScript, refuseImage, 1, "engine refused a command", 1, 0, 1, "<-03>3", "-03:00"},
        {"the script's abort", "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nIMAGE,1,0,0,halves.bmp\nENDDOC\nABORT\n",
         R"({"timing": {"time_scale": 1}})", 0, "script aborted", 0, 1, 0, "UTC0", "+00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(Path("summary.json"));
        const QString script = Write("job.txt", c.script);
        const QString config = c.config != nullptr ? Write("config.json", c.config) : Path("fast.json");
        env_.insert("TZ", c.zone);
        const ProgramRun run = Run({"--sim-config", config, "--script", script, "--wait-limit", "1",
                                    "--summary", Path("summary.json")});
        EXPECT_EQ(run.exitCode, c.exit) << Shown(run);
        const QJsonObject summary = Summary();
        ASSERT_FALSE(summary.isEmpty()) << Read("summary.json").toStdString();
        EXPECT_EQ(summary["schema"].toInt(), 1);
        EXPECT_EQ(summary["exit"].toInt(), c.exit);
        EXPECT_EQ(summary["reason"].toString(), c.reason);
        const QJsonObject documents = summary["documents"].toObject();
        EXPECT_EQ(documents["sent"].toInt(), 1);
        EXPECT_EQ(documents["printed"].toInt(), c.printed);
        EXPECT_EQ(documents["unprinted"].toInt(), c.unprinted);
        const QJsonObject lane1 = summary["lanes"].toArray()[0].toObject();
        EXPECT_EQ(lane1["lane"].toInt(), 1);
        EXPECT_EQ(lane1["printed"].toInt(), c.printed);
        EXPECT_EQ(summary["lanes"].toArray()[1].toObject()["sent"].toInt(), 0);
        EXPECT_EQ(summary["refused"].toInt(), c.refused);
        EXPECT_EQ(summary["script_errors"].toInt(), 0);
        EXPECT_TRUE(summary["output_errors"].isArray() && summary["output_errors"].toArray().isEmpty());
        // The log's lines and the library's messages alike, without the
        // time they were stamped with.
        const QJsonArray errors = summary["errors"].toArray();
        // The simulated engine reports an abort with a "***" message.
        EXPECT_EQ(errors.isEmpty(), c.exit == 0 && c.unprinted == 0);
        EXPECT_EQ(summary["error_lines"].toInt(), errors.size());
        for (const QJsonValue& error : errors)
            EXPECT_TRUE(QRegularExpression("^((Jix|Engine): )?\\*\\*\\* ").match(error.toString()).hasMatch())
                << error.toString().toStdString();
        const QString started = summary["started"].toString();
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$")
                        .match(started)
                        .hasMatch())
            << started.toStdString();
        EXPECT_TRUE(started.endsWith(c.offset)) << started.toStdString();
        EXPECT_EQ(summary["engine"].toObject()["name"].toString(), "sim");
        EXPECT_FALSE(summary["engine"].toObject()["version"].isNull());
        EXPECT_EQ(summary["script"].toString(), script);
        EXPECT_EQ(summary["lane"].toInt(), 1);
        EXPECT_EQ(summary["bpp"].toInt(), 1);
        EXPECT_TRUE(summary["script_line"].isNull());
        // The wait ends with where the lane stands; what an abort dropped is
        // no longer to go.
        EXPECT_TRUE(run.lines.filter("Progress: lane 1: ").size() >= 1) << Shown(run);
        const QStringList progress = run.lines.filter("Progress: lane 1: ");
        EXPECT_TRUE(progress.last().endsWith(QString("%1 document%2 printed, %3 to go")
                                                 .arg(c.printed)
                                                 .arg(c.printed == 1 ? "" : "s")
                                                 .arg(QString(c.reason) == "script aborted" ? 0 : c.unprinted)))
            << Shown(run);
    }
}

// An engine library that misbehaves: the log, the summary and the exit code
// say the same, and none reads as success where the run cannot know that
// everything printed. The runs go side by side.
TEST_F(StationAutomationTest, EngineFaultsReadAsWhatTheyAre)
{
    struct Case {
        const char* what;
        const char* behaviour;  // PROBIX_TEST_ENGINE
        int exit;
        const char* reason;
        const char* line;       // a line of the run's end
        int printed;
    };
    const Case cases[] = {
        {"a well-behaved engine", "", 0, "printed everything", "Everything sent is printed and the engine is idle",
         1},
        {"no printer status", "status=none", 1, "work left unprinted",
         "*** The engine did not finish within 1 s: no printer status, no print reported for 1 document sent; "
         "left unprinted: document 1000 on lane 1",
         0},
        {"print counts that never move", "status=frozen", 1, "work left unprinted",
         "*** The engine did not finish within 1 s: 0 documents to go, printer Idle, no print reported for 1 "
         "document sent; left unprinted: document 1000 on lane 1",
         0},
        {"a fault inside an engine call of the print thread", "fault=JixSendLaneCommand:segv:3", 5, "engine failed",
         "*** The print thread of lane 1 ended with a fault inside JixSendLaneCommand(): the engine failed; the "
         "script did not finish",
         0},
        {"messages faster than they are shown", "flood", 0, "printed everything",
         "Everything sent is printed and the engine is idle", 1},
        {"a flood while nothing prints", "flood;status=frozen", 1, "work left unprinted",
         "*** The engine did not finish within 1 s", 0},
    };
    const QString script = Write("job.txt", kPrintingScript);
    std::vector<std::unique_ptr<QProcess>> runs;
    for (size_t i = 0; i < std::size(cases); ++i)
        // The library in the program itself: its print thread's crash guard
        // (a library in an engine host: test_engine_host_runs.cpp).
        runs.push_back(StartOnTestEngine({"--engine", PROBIX_TEST_ENGINE, "--engine-in-process", "--script", script,
                                          "--wait-limit", "1", "--summary", Path(QString("summary%1.json").arg(i))},
                             cases[i].behaviour, Path(QString("out%1.txt").arg(i))));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        ProgramRun run;
        if (runs[i]->waitForFinished(60000) && runs[i]->exitStatus() == QProcess::NormalExit)
            run.exitCode = runs[i]->exitCode();
        run.lines = QString::fromUtf8(Read(QString("out%1.txt").arg(i))).split('\n', Qt::SkipEmptyParts);
        const QStringList notFlood = run.lines.filter(QRegularExpression("^(?!.*Flood message)"));
        EXPECT_EQ(run.exitCode, c.exit) << notFlood.join('\n').toStdString();
        EXPECT_EQ(run.lines.filter(c.line).size(), 1) << notFlood.join('\n').toStdString();
        EXPECT_EQ(run.lines.filter("Disconnected").size(), 1);
        const QJsonObject summary = Summary(QString("summary%1.json").arg(i));
        EXPECT_EQ(summary["exit"].toInt(), c.exit);
        EXPECT_EQ(summary["reason"].toString(), c.reason);
        EXPECT_EQ(summary["documents"].toObject()["printed"].toInt(), c.printed);
        if (c.exit == 5) {
            EXPECT_EQ(run.lines.filter("*** Thread:CorvanePrintThread, exception code 0x0000000b").size(), 1);
            EXPECT_EQ(run.lines.filter("*** Aborting the engine before disconnecting").size(), 1);
            // The crash report first, then the fatal line, as they were written.
            const auto at = [&](const char* text, bool last = false) {
                int found = -1;
                for (int n = 0; n < run.lines.size() && (found < 0 || last); ++n)
                    if (run.lines[n].contains(text))
                        found = n;
                return found;
            };
            const int report = at("*** Thread:CorvanePrintThread, exception");
            const int lastFrame = at("*** Frame 0x", true);
            const int fatal = at("*** FATAL ERROR: PLEASE RESTART PRINT ENGINE");
            EXPECT_LT(report, lastFrame);
            EXPECT_EQ(fatal, lastFrame + 1) << notFlood.join('\n').toStdString();
        }
        // The test engine is version 405, build 77.
        const QJsonObject engine = summary["engine"].toObject();
        if (QString(c.behaviour) == "status=none") {
            EXPECT_TRUE(engine["version"].isNull() && engine["build"].isNull());
        } else {
            EXPECT_EQ(engine["version"].toString(), "4.05");
            EXPECT_EQ(engine["build"].toInt(), 77);
        }
        // Every message the engine gave is shown, in order.
        const QStringList flood = run.lines.filter("Flood message ");
        for (int n = 0; n < flood.size(); ++n)
            ASSERT_TRUE(flood[n].endsWith(QString("Flood message %1").arg(n + 1))) << flood[n].toStdString();
        EXPECT_EQ(flood.isEmpty(), QString(c.behaviour).indexOf("flood") < 0);
    }
}

// A script line that ends the run - one the engine refuses, a script error,
// a LOOP left open - is named in the run's last line and in its summary; the
// script's own messages stay as they are.
TEST_F(StationAutomationTest, TheScriptLineThatEndsTheRunIsNamed)
{
    struct Case {
        const char* what;
        QByteArray config;  // the simulated system
        QByteArray script;
        const char* reason;
        int number;
        const char* text;
    };
    const Case cases[] = {
        {"refused", R"({"timing": {"time_scale": 0.01}, "faults": {"rules": [{"operation": "JixSetHeadPower", "call": 1}]}})",
         "\xEF\xBB\xBF" "STARTJOB,JT_FIFO,RES_HIGH,64\n\n  SetHeadPwr , 1 ; warm up\nENDJOB\n", "engine refused a command", 3,
         "SetHeadPwr , 1"},
        {"script error", R"({"timing": {"time_scale": 0.01}})", "STARTJOB,JT_FIFO,RES_HIGH,64\nLOOP,2\nENDJOB\n",
         "script error", 2, "LOOP,2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(Path("summary.json"));
        Write("sim.json", c.config);
        const QString script = Write("job.txt", c.script);
        const ProgramRun run = Run({"--sim-config", Path("sim.json"), "--script", script, "--summary", Path("summary.json")});
        EXPECT_EQ(run.exitCode, 1) << run.lines.join('\n').toStdString();
        const QString named = QString("line %1 of the script: %2").arg(c.number).arg(c.text);
        ASSERT_FALSE(run.lines.isEmpty());
        EXPECT_TRUE(run.lines.last().endsWith("*** The run ended at " + named)) << run.lines.join('\n').toStdString();
        EXPECT_EQ(run.lines.filter(QString("*** Script stopped at line %1: %2").arg(c.number).arg(c.text)).size(), 1);
        const QJsonObject summary = Summary();
        EXPECT_EQ(summary["reason"].toString(), c.reason);
        EXPECT_EQ(summary["script_line"].toObject()["number"].toInt(), c.number);
        EXPECT_EQ(summary["script_line"].toObject()["text"].toString(), c.text);
    }
}

// The message of the <failure> of a JUnit report's one test case; empty for a test case that passed, "not a report" when the text
// is no such report.
QString JUnitFailure(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    QString message;
    int testCases = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("testcase"))
            ++testCases;
        else if (reader.name() == QLatin1String("failure"))
            message = reader.attributes().value("message").toString();
    }
    return reader.hasError() || testCases != 1 ? QString("not a report") : message;
}

// How a run is stopped: the signal, and whether it runs a script or the
// plain headless start.
struct StopCase {
    const char* name;
    int signal;
    bool headless;
};

class StoppedRunTest : public StationAutomationTest, public ::testing::WithParamInterface<StopCase> {};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name << (c.headless ? " headless" : " script"); }

// SIGINT, SIGTERM (a CI time-out) and SIGHUP stop the run in order, here
// while it waits for a document that takes ten minutes to print: it aborts
// and lets go of the engine, closes its recording, says so in its reports
// and exits 4. SIGKILL cannot be caught: the reports written at the start
// say the run has not finished, never an earlier run's success.
TEST_P(StoppedRunTest, LeavesReportsThatSaySo)
{
    const StopCase& c = GetParam();
    Write("summary.json", R"({"exit": 0, "reason": "printed everything"})");  // an earlier run's
    Write("slow.json", R"({"timing": {"time_scale": 1, "document_print_ms": 600000, "head_power_up_ms": 0}})");
    QStringList args = {"--sim-config", Path("slow.json"), "--summary", Path("summary.json"), "--junit",
                        Path("junit.xml"),   "--record",     Path("session.jsonl")};
    if (c.headless)
        args << "--headless";
    else
        args << "--script" << Write("job.txt", kPrintingScript);
    auto process = Start(args);
    QString out;
    ASSERT_TRUE(WaitFor(*process, out, [&](const QString& o) {
        return o.contains(c.headless ? "Connected" : "Waiting until the engine has printed everything sent");
    })) << out.toStdString();
    ::kill(static_cast<pid_t>(process->processId()), c.signal);
    const ProgramRun run = Finish(*process, out);
    const QJsonObject summary = Summary();
    if (c.signal == SIGKILL) {
        EXPECT_EQ(run.exitCode, -1);
        EXPECT_EQ(summary["reason"].toString(), "running") << Read("summary.json").toStdString();
        EXPECT_TRUE(summary["exit"].isNull());
        EXPECT_EQ(JUnitFailure(Read("junit.xml")), "running") << Read("junit.xml").toStdString();
        return;
    }
    const QString reason = QString("interrupted by ") + c.name;
    EXPECT_EQ(run.exitCode, 4) << Shown(run);
    EXPECT_EQ(summary["exit"].toInt(), 4);
    EXPECT_EQ(summary["reason"].toString(), reason);
    EXPECT_EQ(summary["documents"].toObject()["unprinted"].toInt(), c.headless ? 0 : 1);
    EXPECT_EQ(JUnitFailure(Read("junit.xml")), reason) << Read("junit.xml").toStdString();
    EXPECT_GE(run.lines.filter("Disconnected").size(), 1) << Shown(run);

    const ProgramRun replay =
        Run({"--sim-config", Path("slow.json"), "--replay", Path("session.jsonl"), "--replay-speed", "max"});
    EXPECT_EQ(replay.exitCode, 0) << Shown(replay);
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedRunTest,
                         ::testing::Values(StopCase{"SIGINT", SIGINT, false}, StopCase{"SIGTERM", SIGTERM, false},
                                           StopCase{"SIGHUP", SIGHUP, false}, StopCase{"SIGKILL", SIGKILL, false},
                                           StopCase{"SIGTERM", SIGTERM, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name) + (info.param.headless ? "Headless" : "Script");
                         });

// A recorded session replays with the same results on the same system,
// and shows the call that now goes otherwise on another.
TEST_F(StationAutomationTest, ARecordedSessionReplays)
{
    const QString script = Write("job.txt", kPrintingScript);
    const ProgramRun recorded =
        Run({"--sim-config", Path("fast.json"), "--script", script, "--record", Path("session.jsonl")});
    ASSERT_EQ(recorded.exitCode, 0) << recorded.lines.join('\n').toStdString();

    // As fast as the engine takes the calls: the disconnect waits for the
    // prints instead of being refused while they go on.
    const ProgramRun same = Run({"--sim-config", Path("fast.json"), "--replay", Path("session.jsonl"),
                                 "--replay-speed", "max", "--summary", Path("summary.json")});
    EXPECT_EQ(same.exitCode, 0) << same.lines.join('\n').toStdString();
    const QJsonObject summary = Summary();
    EXPECT_EQ(summary["reason"].toString(), "replay matched");
    EXPECT_EQ(summary["documents"].toObject()["sent"].toInt(), 1);
    EXPECT_EQ(summary["error_lines"].toInt(), 0) << Read("summary.json").toStdString();
    const QJsonObject replay = summary["replay"].toObject();
    EXPECT_EQ(replay["differences"].toInt(), 0);
    EXPECT_EQ(replay["replayed"].toInt(), replay["calls"].toInt());
    EXPECT_EQ(replay["version"].toString(), "1.1");
    EXPECT_TRUE(replay["ended"].toBool());
    EXPECT_EQ(replay["unchecked_calls"].toInt(), 0);
    // Strict: what moves with time fails the replay too.
    const ProgramRun strict = Run({"--sim-config", Path("fast.json"), "--replay", Path("session.jsonl"),
                                   "--replay-speed", "max", "--replay-strict", "--summary", Path("summary.json")});
    const QJsonObject strictReplay = Summary()["replay"].toObject();
    EXPECT_TRUE(strictReplay["strict"].toBool());
    EXPECT_EQ(strictReplay["moving"].toInt(), 0) << "each counts as a difference";
    EXPECT_EQ(strict.exitCode, strictReplay["differences"].toInt() > 0 ? 1 : 0) << Read("summary.json").toStdString();

    Write("refuse.json", R"({"timing": {"time_scale": 0.01}, "faults": {"rules": [
                             {"operation": "JixSendLaneCommand", "command": "PCMD_IMAGE", "result": 1, "call": 1}]}})");
    const ProgramRun other = Run({"--sim-config", Path("refuse.json"), "--replay", Path("session.jsonl"),
                                  "--replay-speed", "0", "--summary", Path("summary.json")});
    EXPECT_EQ(other.exitCode, 1) << other.lines.join('\n').toStdString();
    EXPECT_EQ(Summary()["reason"].toString(), "replay differed");
    EXPECT_EQ(Summary()["replay"].toObject()["differences"].toInt(), 1);
    const QStringList differences =
        other.lines.filter(QRegularExpression("\\*\\*\\* call \\d+ JixSendLaneCommand PCMD_IMAGE: recorded res:0 "
                                              "\\(RVAL_OK\\), now res:1 \\(RVAL_FAULT\\)$"));
    EXPECT_EQ(differences.size(), 1) << other.lines.join('\n').toStdString();
    EXPECT_EQ(other.lines.filter(QRegularExpression("\\*\\*\\* The replay differed from the recording in 1 of \\d+ "
                                                    "calls$"))
                  .size(),
              1)
        << other.lines.join('\n').toStdString();
}

// A run killed at any moment leaves a recording that replays: its lines
// reach the file as the run goes, not only when it ends. Replayed at the
// recorded pace and interrupted, the replay ends with its own exit code.
TEST_F(StationAutomationTest, AKilledRunLeavesARecordingThatReplays)
{
    Write("full.json", R"({"timing": {"time_scale": 1, "document_print_ms": 600000, "head_power_up_ms": 0},
                          "queue": {"commands": 3}})");
    const QString script = Write("full.txt", "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nLOOP,9\n"
                                             "IMAGE,1,0,0,halves.bmp\nENDDOC\nENDLOOP\nENDJOB\n");
    auto process = Start({"--sim-config", Path("full.json"), "--script", script, "--record", Path("session.jsonl")});
    // The first document is on the file, and a write after it: the lane
    // stays full and the run waits for ever.
    const auto written = [&] {
        const QByteArray text = Read("session.jsonl");
        const qsizetype document = text.indexOf("PCMD_ENDDOC");
        return document >= 0 && text.indexOf("\"kind\":\"check\"", document) >= 0;
    };
    for (int i = 0; i < 600 && !written() && process->state() != QProcess::NotRunning; ++i)
        process->waitForReadyRead(100);
    ASSERT_TRUE(written()) << Read("session.jsonl").toStdString();
    process->kill();
    process->waitForFinished();

    const ProgramRun replayed = Run({"--sim-config", Path("full.json"), "--replay", Path("session.jsonl"),
                                     "--replay-speed", "max", "--summary", Path("summary.json")});
    EXPECT_EQ(replayed.exitCode, 0) << replayed.lines.join('\n').toStdString();
    EXPECT_EQ(replayed.lines.filter("the session did not end normally").size() +
                  replayed.lines.filter("last line is cut off").size(),
              1)
        << replayed.lines.join('\n').toStdString();
    EXPECT_FALSE(Summary()["replay"].toObject()["ended"].toBool());

    // So slow that the replay still goes on when the signal comes, however
    // long the test takes to see it start.
    auto slow = Start({"--sim-config", Path("full.json"), "--replay", Path("session.jsonl"), "--replay-speed", "0.001",
                       "--summary", Path("summary.json")});
    QString out;
    while (!out.contains("Replaying") && slow->state() != QProcess::NotRunning) {
        slow->waitForReadyRead(1000);
        out += QString::fromUtf8(slow->readAll());
    }
    ::kill(static_cast<pid_t>(slow->processId()), SIGINT);
    const ProgramRun interrupted = Finish(*slow, out);
    EXPECT_EQ(interrupted.exitCode, 4) << interrupted.lines.join('\n').toStdString();
    EXPECT_EQ(Summary()["reason"].toString(), "interrupted by SIGINT");
    EXPECT_EQ(Summary()["exit"].toInt(), 4);
}

// A recording that cannot be read is refused before any call, naming the
// line, with exit 2.
TEST_F(StationAutomationTest, AnUnreadableRecordingIsRefusedNamingTheLine)
{
    const QString script = Write("job.txt", kPrintingScript);
    ASSERT_EQ(Run({"--sim-config", Path("fast.json"), "--script", script, "--record", Path("session.jsonl")}).exitCode, 0);
    const QByteArray good = Read("session.jsonl");
    const QList<QByteArray> lines = good.split('\n');
    ASSERT_GT(lines.size(), 10);
    QList<QByteArray> removed = lines;
    removed.removeAt(LineWith(removed, "\"n\":5,"));

    struct Case {
        const char* what;
        std::function<QByteArray()> bytes;
        int line;
        const char* says;
    };
    const Case cases[] = {
        {"a line removed", [&] { return removed.join('\n'); }, LineWith(removed, "\"n\":6,") + 1,
         "missing or edited"},
        {"every result removed", [&] {
             return QString::fromUtf8(good).remove(QRegularExpression(",\"ret\":\\d+")).toUtf8();
         }, LineWith(lines, "\"n\":1,") + 1, "has no result"},
        {"newer major version", [&] {
             QByteArray edited = good;
             return edited.replace("\"version\":\"1.1\"", "\"version\":\"2.0\"");
         }, 1, "newer Probix"},
        {"no calls", [&] {
             return QByteArray(lines[0]).replace("\"1.1\"", "\"1.0\"") + "\n{\"kind\":\"end\",\"calls\":0}\n";
         }, 2, "no engine calls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("bad.jsonl", c.bytes());
        const ProgramRun run = Run({"--sim-config", Path("fast.json"), "--replay", Path("bad.jsonl"), "--trace",
                                    Path("trace.jsonl"), "--summary", Path("summary.json")});
        EXPECT_EQ(run.exitCode, 2) << run.lines.join('\n').toStdString();
        EXPECT_EQ(Summary()["reason"].toString(), "recording cannot be read");
        const QStringList refused = run.lines.filter("*** Cannot replay " + Path("bad.jsonl") +
                                                     QString(": line %1: ").arg(c.line));
        ASSERT_EQ(refused.size(), 1) << run.lines.join('\n').toStdString();
        EXPECT_TRUE(refused[0].contains(c.says)) << refused[0].toStdString();
        EXPECT_TRUE(Read("trace.jsonl").isEmpty()) << "no engine call before the recording is read";
    }
}

}  // namespace

// The recordings examples/ ships for engine library authors replay on the
// simulated engine they were made on without a difference: a change of the
// engine or of the recording format that breaks them shows here. The same
// system a hundred times faster: the disconnects wait for the prints.
TEST_F(StationAutomationTest, TheShippedRecordingsReplay)
{
    const QDir examples(QStringLiteral(PROBIX_FIXTURES) + "/../../examples");
    const QStringList recordings = examples.entryList({"recording-*.jsonl"}, QDir::Files, QDir::Name);
    EXPECT_GE(recordings.size(), 5) << examples.absolutePath().toStdString();
    for (const QString& name : recordings) {
        SCOPED_TRACE(name.toStdString());
        const ProgramRun run = Run({"--sim-config", Path("fast.json"), "--replay", examples.filePath(name),
                                    "--replay-speed", "max", "--summary", Path("summary.json")});
        EXPECT_EQ(run.exitCode, 0) << run.lines.join('\n').toStdString();
        const QJsonObject replay = Summary()["replay"].toObject();
        EXPECT_EQ(replay["version"].toString(), "1.1") << "made by this recorder";
        EXPECT_EQ(replay["unchecked_calls"].toInt(), 0);
    }
}
