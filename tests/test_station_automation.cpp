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

#include <functional>
#include <memory>

namespace {

struct ProgramRun {
    int exitCode = -1;
    QStringList lines;  // standard output and standard error
};

class StationAutomationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // A fast system: documents print in a few milliseconds.
        Write("fast.json", R"({"timing": {"time_scale": 0.01}})");
        ASSERT_TRUE(QFile::copy(QStringLiteral(PROBIX_FIXTURES) + "/halves-64x8-grey8.bmp", dir_.filePath("halves.bmp")));
    }

    QString Write(const QString& name, const QByteArray& text)
    {
        QFile file(dir_.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    QByteArray Read(const QString& name)
    {
        QFile file(dir_.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<QProcess> Start(const QStringList& args)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.insert("XDG_DATA_HOME", dir_.filePath("data"));  // the simulated engine's print test files
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(dir_.path());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(PROBIX_BINARY, args);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    static ProgramRun Finish(QProcess& process, QString out = {})
    {
        ProgramRun run;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        out += QString::fromUtf8(process.readAll());
        run.lines = out.split('\n', Qt::SkipEmptyParts);
        return run;
    }

    ProgramRun Run(const QStringList& args) { return Finish(*Start(args)); }

    QJsonObject Summary(const QString& name = "summary.json")
    {
        return QJsonDocument::fromJson(Read(name)).object();
    }

    QString Path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

int LineWith(const QList<QByteArray>& lines, const char* needle)
{
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(needle))
            return i;
    return -1;
}

const QByteArray kPrintingScript = "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nIMAGE,1,0,0,halves.bmp\nENDDOC\nENDJOB\n";

// The summary of a run that printed and of one whose heads were never
// powered (the engine keeps the document and makes no progress).
TEST_F(StationAutomationTest, SummarySaysWhatTheRunDid)
{
    struct Case {
        const char* what;
        QByteArray script;
        int exit;
        const char* reason;
        int printed, unprinted;
    };
    const Case cases[] = {
        {"printed", kPrintingScript, 0, "printed everything", 1, 0},
        {"heads never powered", "STARTJOB,JT_FIFO,RES_HIGH,64\nIMAGE,1,0,0,halves.bmp\nENDDOC\nENDJOB\n", 1,
         "work left unprinted", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(Path("summary.json"));
        const QString script = Write("job.txt", c.script);
        const ProgramRun run = Run({"--sim-config", Path("fast.json"), "--script", script, "--wait-limit", "1",
                                    "--summary", Path("summary.json")});
        EXPECT_EQ(run.exitCode, c.exit) << run.lines.join('\n').toStdString();
        const QJsonObject summary = Summary();
        ASSERT_FALSE(summary.isEmpty()) << Read("summary.json").toStdString();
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
        EXPECT_EQ(summary["refused"].toInt(), 0);
        EXPECT_EQ(summary["script_errors"].toInt(), 0);
        EXPECT_EQ(summary["errors"].toArray().isEmpty(), c.exit == 0);
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)$")
                        .match(summary["started"].toString())
                        .hasMatch())
            << summary["started"].toString().toStdString();
        EXPECT_EQ(summary["engine"].toObject()["name"].toString(), "sim");
        EXPECT_FALSE(summary["engine"].toObject()["version"].isNull());
        EXPECT_EQ(summary["script"].toString(), script);
        EXPECT_EQ(summary["lane"].toInt(), 1);
        EXPECT_EQ(summary["bpp"].toInt(), 1);
    }
}

// Ctrl-C: the run stops its work, lets go of the engine and still writes
// its summary.
TEST_F(StationAutomationTest, AnInterruptedRunStillWritesItsSummary)
{
    Write("full.json", R"({"timing": {"time_scale": 1, "document_print_ms": 600000, "head_power_up_ms": 0},
                          "queue": {"commands": 3}})");
    const QString script = Write("full.txt", "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nLOOP,9\n"
                                             "IMAGE,1,0,0,halves.bmp\nENDDOC\nENDLOOP\nENDJOB\n");
    auto process = Start({"--sim-config", Path("full.json"), "--script", script, "--summary", Path("summary.json")});
    QString out;
    while (out.count("Opened image file") < 3 && process->state() != QProcess::NotRunning) {
        process->waitForReadyRead(1000);
        out += QString::fromUtf8(process->readAll());
    }
    ::kill(static_cast<pid_t>(process->processId()), SIGINT);
    const ProgramRun run = Finish(*process, out);
    EXPECT_EQ(run.exitCode, 1) << run.lines.join('\n').toStdString();
    const QJsonObject summary = Summary();
    EXPECT_EQ(summary["exit"].toInt(), 1);
    EXPECT_EQ(summary["reason"].toString(), "interrupted");
    EXPECT_GT(summary["documents"].toObject()["unprinted"].toInt(), 0);
}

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

    Write("refuse.json", R"({"timing": {"time_scale": 0.01}, "faults": {"rules": [
                             {"operation": "JixSendLaneCommand", "command": "PCMD_IMAGE", "result": 1, "call": 1}]}})");
    const ProgramRun other =
        Run({"--sim-config", Path("refuse.json"), "--replay", Path("session.jsonl"), "--replay-speed", "0"});
    EXPECT_EQ(other.exitCode, 1) << other.lines.join('\n').toStdString();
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

    auto slow = Start({"--sim-config", Path("full.json"), "--replay", Path("session.jsonl"), "--replay-speed", "0.05",
                       "--summary", Path("summary.json")});
    QString out;
    while (!out.contains("Replaying") && slow->state() != QProcess::NotRunning) {
        slow->waitForReadyRead(1000);
        out += QString::fromUtf8(slow->readAll());
    }
    ::kill(static_cast<pid_t>(slow->processId()), SIGINT);
    const ProgramRun interrupted = Finish(*slow, out);
    EXPECT_EQ(interrupted.exitCode, 4) << interrupted.lines.join('\n').toStdString();
    EXPECT_EQ(Summary()["reason"].toString(), "interrupted");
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
