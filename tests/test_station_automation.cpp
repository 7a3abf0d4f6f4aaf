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
#include <memory>

#include "ProgramTestSupport.h"

namespace {

class StationAutomationTest : public ProgramTest {};

int LineWith(const QList<QByteArray>& lines, const char* needle)
{
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(needle))
            return i;
    return -1;
}

const QByteArray kPrintingScript = "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nIMAGE,1,0,0,halves.bmp\nENDDOC\nENDJOB\n";

// The summary of a run that printed, of one whose heads were never powered
// (the engine keeps the document and makes no progress) and of one whose
// image the engine refused; each in a time zone of its own, so that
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
        EXPECT_EQ(errors.isEmpty(), c.exit == 0);
        EXPECT_EQ(summary["error_lines"].toInt(), errors.size());
        for (const QJsonValue& error : errors)
            EXPECT_TRUE(QRegularExpression("^(Jix: )?\\*\\*\\* ").match(error.toString()).hasMatch())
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
        // The wait ends with where the lane stands.
        EXPECT_TRUE(run.lines.filter("Progress: lane 1: ").size() >= 1) << Shown(run);
        const QStringList progress = run.lines.filter("Progress: lane 1: ");
        EXPECT_TRUE(progress.last().endsWith(QString("%1 document%2 printed, %3 to go")
                                                 .arg(c.printed)
                                                 .arg(c.printed == 1 ? "" : "s")
                                                 .arg(c.unprinted)))
            << Shown(run);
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

    const ProgramRun same = Run({"--sim-config", Path("fast.json"), "--replay", Path("session.jsonl"),
                                 "--replay-speed", "max", "--summary", Path("summary.json")});
    EXPECT_EQ(same.exitCode, 0) << same.lines.join('\n').toStdString();
    const QJsonObject summary = Summary();
    EXPECT_EQ(summary["reason"].toString(), "replay matched");
    EXPECT_EQ(summary["documents"].toObject()["sent"].toInt(), 1);
    EXPECT_EQ(summary["replay"].toObject()["differences"].toInt(), 0);
    EXPECT_EQ(summary["replay"].toObject()["replayed"].toInt(), summary["replay"].toObject()["calls"].toInt());

    Write("refuse.json", R"({"timing": {"time_scale": 0.01}, "faults": {"rules": [
                             {"operation": "JixSendLaneCommand", "command": "PCMD_IMAGE", "result": 1, "call": 1}]}})");
    const ProgramRun other =
        Run({"--sim-config", Path("refuse.json"), "--replay", Path("session.jsonl"), "--replay-speed", "0"});
    EXPECT_EQ(other.exitCode, 1) << other.lines.join('\n').toStdString();
    const QStringList differences =
        other.lines.filter(QRegularExpression("\\*\\*\\* call \\d+ JixSendLaneCommand PCMD_IMAGE: recorded res:0 "
                                              "\\(RVAL_OK\\), now res:1 \\(RVAL_FAULT\\)$"));
    EXPECT_EQ(differences.size(), 1) << other.lines.join('\n').toStdString();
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
        {"truncated", [&] { return good.left(good.indexOf('\n', good.size() / 2) - 5); },
         int(good.left(good.indexOf('\n', good.size() / 2)).count('\n')) + 1, "truncated"},
        {"a line removed", [&] { return removed.join('\n'); }, LineWith(removed, "\"n\":6,") + 1,
         "missing or edited"},
        {"newer major version", [&] {
             QByteArray edited = good;
             return edited.replace("\"version\":\"1.0\"", "\"version\":\"2.0\"");
         }, 1, "newer Probix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("bad.jsonl", c.bytes());
        const ProgramRun run = Run({"--sim-config", Path("fast.json"), "--replay", Path("bad.jsonl"), "--trace",
                                    Path("trace.jsonl")});
        EXPECT_EQ(run.exitCode, 2) << run.lines.join('\n').toStdString();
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
// engine or of the recording format that breaks them shows here.
TEST_F(StationAutomationTest, TheShippedRecordingsReplay)
{
    const QDir examples(QStringLiteral(PROBIX_FIXTURES) + "/../../examples");
    const QStringList recordings = examples.entryList({"recording-*.jsonl"}, QDir::Files, QDir::Name);
    EXPECT_GE(recordings.size(), 5) << examples.absolutePath().toStdString();
    for (const QString& name : recordings) {
        SCOPED_TRACE(name.toStdString());
        const ProgramRun run = Run({"--replay", examples.filePath(name), "--replay-speed", "max"});
        EXPECT_EQ(run.exitCode, 0) << run.lines.join('\n').toStdString();
    }
}
