// Command scripts run headless: `probix --script FILE` as a station test
// runs it, checked by its exit code, its standard output and its trace.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <memory>

#include "ProgramTestSupport.h"

namespace {

QString Fixture(const QString& name) { return QStringLiteral(PROBIX_FIXTURES) + "/" + name; }

struct ScriptRun : ProgramRun {
    QStringList trace;  // the --trace file
};

class HeadlessScriptTest : public ProgramTest {
protected:
    // Starts the program on the fast simulated system (or on `extra`'s
    // engine, or the configuration `extra` names).
    std::unique_ptr<QProcess> Start(const QStringList& extra)
    {
        const bool ownEngine = extra.contains("--engine") || extra.contains("--sim-config");
        const QStringList engine = ownEngine ? QStringList{} : QStringList{"--sim-config", dir_.filePath("fast.json")};
        QFile::remove(TracePath());
        return ProgramTest::Start(engine + QStringList{"--trace", TracePath()} + extra);
    }

    ScriptRun Finish(QProcess& process, QString out = {})
    {
        const ProgramRun run = ProgramTest::Finish(process, std::move(out));
        QFile file(TracePath());
        if (run.exitCode == -2 || !file.open(QIODevice::ReadOnly))
            return {run, {}};
        return {run, QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)};
    }

    // Runs the program to its end.
    ScriptRun Run(const QStringList& extra)
    {
        auto process = Start(extra);
        return Finish(*process);
    }

    QString TracePath() const { return dir_.filePath("t.jsonl"); }

    static QStringList Matching(const QStringList& lines, const QString& needle)
    {
        return lines.filter(needle);
    }
};

TEST_F(HeadlessScriptTest, SuccessfulRunPrintsItsLinesAndSendsItsDocuments)
{
    const QString script = Write("job.txt",
                                 "STARTJOB,JT_FIFO,RES_HIGH,3507\n"
                                 "SETHEADPWR,1\n"
                                 "LOOP,1\n"
                                 "IMAGE,1,0,0,\"halves.bmp\"\n"
                                 "ENDDOC\n"
                                 "ENDLOOP\n"
                                 "ENDJOB\n");
    const ScriptRun run = Run({"--script", script});
    ASSERT_EQ(run.exitCode, 0) << run.lines.join('\n').toStdString();

    // Log lines keep their time stamp and come in order.
    const int opened = run.lines.indexOf(QRegularExpression("^\\d\\d-\\d\\d-\\d{4} .*Opened image file.*"));
    const int complete = run.lines.indexOf(QRegularExpression("^\\d\\d-\\d\\d-\\d{4} .*Script complete$"));
    ASSERT_GE(opened, 0);
    EXPECT_GT(complete, opened);
    EXPECT_EQ(Matching(run.lines, "Logging started").size(), 1);
    EXPECT_EQ(Matching(run.lines, "printed on lane 1").size(), 2);  // the engine's messages

    const QStringList fdocs = Matching(run.trace, "\"name\":\"PCMD_STARTFDOC\"");
    ASSERT_EQ(fdocs.size(), 2);
    EXPECT_TRUE(fdocs[0].contains("\"words\":[2052404642,1,1000]")) << fdocs[0].toStdString();
    EXPECT_TRUE(fdocs[1].contains("\"words\":[2052404642,1,1001]")) << fdocs[1].toStdString();
    EXPECT_EQ(Matching(run.trace, "\"lane\":1,").size(), run.trace.filter("JixSendLaneCommand").size());
}

TEST_F(HeadlessScriptTest, LaneTwoAndBitsPerPixelReachTheScript)
{
    Write("two.json", R"({"timing": {"time_scale": 0.01}, "system": {"job_lanes": 2}})");
    const QString script = Write("job.txt", "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nIMAGE,2,0,0,halves.bmp\nENDDOC\nENDJOB\n");
    const ScriptRun run = Run({"--sim-config", dir_.filePath("two.json"), "--script", script, "--lane", "2", "--bpp", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.lines.join('\n').toStdString();
    const QStringList images = Matching(run.trace, "\"name\":\"PCMD_IMAGE\"");
    ASSERT_EQ(images.size(), 1);
    EXPECT_TRUE(images[0].contains("\"lane\":2")) << images[0].toStdString();
    // 64 pixels at 2 bpp are 4 words per row, 8 rows: word 1 is 4 + 32.
    EXPECT_TRUE(images[0].contains("\"words\":[2052404644,36,2,0,0,64,")) << images[0].toStdString();
}

TEST_F(HeadlessScriptTest, ExitCodesTellHowTheRunEnded)
{
    const QString failing = Write("bad.txt", "STARTJOB,JT_FIFO,RES_HIGH,64\nNOSUCHCOMMAND\nENDJOB\n");
    const ScriptRun failed = Run({"--script", failing});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(Matching(failed.lines, "*** SCRIPT ERROR").size(), 1);
    EXPECT_EQ(Matching(failed.trace, "PCMD_ENDJOB").size(), 0);

    // The summary's reason for each exit code (docs/run-summary.md).
    const QString summary = dir_.filePath("summary.json");
    const auto reason = [&] {
        QFile file(summary);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()["reason"].toString()
                                              : QString("no summary");
    };
    EXPECT_EQ(Run({"--script", failing, "--summary", summary}).exitCode, 1);
    EXPECT_EQ(reason(), "script error");
    EXPECT_EQ(Run({"--script", dir_.filePath("absent.txt"), "--summary", summary}).exitCode, 2);
    EXPECT_EQ(reason(), "wrong usage or a file that does not open");
    // A script that is no file is refused at once, a FIFO without waiting
    // for a writer.
    ASSERT_EQ(mkfifo(dir_.filePath("fifo.txt").toLocal8Bit().constData(), 0600), 0);
    for (const auto& [path, what] : {std::pair{dir_.path(), "it is a folder"},
                                     std::pair{dir_.filePath("fifo.txt"), "it is a FIFO"}}) {
        const ScriptRun refused = Run({"--script", path});
        EXPECT_EQ(refused.exitCode, 2) << what;
        EXPECT_EQ(Matching(refused.lines, QString("*** Cannot open script file '%1': %2").arg(path, what)).size(), 1)
            << refused.lines.join('\n').toStdString();
        EXPECT_EQ(Matching(refused.trace, "JixConnect").size(), 0);
    }
    EXPECT_EQ(Run({"--script", failing, "--lane", "3"}).exitCode, 2);
    EXPECT_EQ(Run({"--script", failing, "--engine", dir_.filePath("no-engine.so"), "--summary", summary}).exitCode, 3);
    EXPECT_EQ(reason(), "engine cannot be loaded or connected");
}

// --monitor: a CSV row per tick while the run lasts, flushed as it goes;
// the documents printed and the head's temperatures are there by the end.
// A file that cannot be written stops the run before it starts.
TEST_F(HeadlessScriptTest, MonitorFileHasARowPerTick)
{
    const QString script = Write("job.txt",
                                 "STARTJOB,JT_FIFO,RES_HIGH,64\n"
                                 "SETHEADPWR,1\n"
                                 "LOOP,3\n"
                                 "IMAGE,1,0,0,halves.bmp\n"
                                 "ENDDOC\n"
                                 "ENDLOOP\n"
                                 "WAIT,1000\n"
                                 "ENDJOB\n");
    const QString csv = dir_.filePath("monitor.csv");
    const ScriptRun run = Run({"--script", script, "--monitor", csv});
    ASSERT_EQ(run.exitCode, 0) << run.lines.join('\n').toStdString();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(rows.size(), 1 + 4) << rows.join('\n').toStdString();  // the WAIT alone lasts five ticks
    const QStringList header = rows[0].split(',');
    EXPECT_EQ(header.value(0), "time_s");
    const int printed = header.indexOf("lane1_printed");
    const int temp = header.indexOf("pcc1_head1_temp1_c");
    ASSERT_GE(printed, 0);
    ASSERT_GE(temp, 0);
    double lastTime = -1;
    for (const QString& row : rows.mid(1)) {
        const QStringList cells = row.split(',');
        ASSERT_EQ(cells.size(), header.size()) << row.toStdString();
        EXPECT_GT(cells[0].toDouble(), lastTime);
        lastTime = cells[0].toDouble();
    }
    const QStringList last = rows.last().split(',');
    EXPECT_EQ(last[printed].toStdString(), "4") << rows.last().toStdString();  // LOOP,3 runs four times
    bool warm = false;
    EXPECT_GT(last[temp].toDouble(&warm), 30.0) << rows.last().toStdString();
    EXPECT_TRUE(warm);

    const ScriptRun refused = Run({"--script", script, "--monitor", dir_.filePath("no such folder/m.csv")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(Matching(refused.lines, "*** cannot write " + dir_.filePath("no such folder/m.csv")).size(), 1);
    EXPECT_EQ(Matching(refused.trace, "PCMD_STARTJOB").size(), 0);
}

// ---- Runs that finish their work -----------------------------------------------

int IndexOf(const QStringList& lines, const QString& needle, int from = 0)
{
    for (int i = from; i < lines.size(); ++i)
        if (lines[i].contains(needle))
            return i;
    return -1;
}

// The short FIFO script of the fixtures at real speed: the heads warm up for
// 1.5 s while the engine is still "Connected" and then "Ready", and the run
// waits for the document to print before it lets go.
class ShortScriptTest : public HeadlessScriptTest, public ::testing::WithParamInterface<int> {};

TEST_P(ShortScriptTest, PrintsItsDocumentWithTheEnginesBitsPerPixel)
{
    const int bpp = GetParam();
    const QString out = dir_.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    Write("real.json", QString(R"({"timing": {"time_scale": 1}, "output": {"folder": "%1"}})").arg(out).toUtf8());
    const ScriptRun run = Run({"--sim-config", dir_.filePath("real.json"), "--script",
                               Fixture("short-script/s.txt"), "--bpp", QString::number(bpp)});
    ASSERT_EQ(run.exitCode, 0) << run.lines.join('\n').toStdString();

    EXPECT_EQ(QDir(out).entryList(QDir::Files),
              (QStringList{"lane1_job0-1_doc1000_plane1.png", "lane1_job0-1_doc1000_plane2.png"}));
    const int setParam = IndexOf(run.trace, QString(R"("op":"JixSetParam","args":[38,%1],"ret":0)").arg(bpp));
    const int firstImage = IndexOf(run.trace, "\"name\":\"PCMD_IMAGE\"");
    ASSERT_GE(setParam, 0) << run.trace.join('\n').toStdString();
    EXPECT_LT(setParam, firstImage);
    const QStringList laneCommands = Matching(run.trace, "JixSendLaneCommand");
    EXPECT_EQ(laneCommands.size(), 6);  // start job, start document, two images, end document, end job
    EXPECT_EQ(laneCommands.filter("\"ret\":0}").size(), laneCommands.size()) << "no command is refused";
    EXPECT_EQ(Matching(run.trace, "JixAbort").size(), 0);
    const int waiting = IndexOf(run.lines, "Waiting until the engine has printed everything sent and is idle");
    const int printed = IndexOf(run.lines, "document 1000 printed on lane 1");
    ASSERT_GE(waiting, 0);
    EXPECT_GT(printed, waiting);
    EXPECT_GT(IndexOf(run.lines, "Everything sent is printed and the engine is idle"), printed);
}

INSTANTIATE_TEST_SUITE_P(Bpp, ShortScriptTest, ::testing::Values(1, 2, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "bpp"; });

// A job left open: what was sent still prints, then an abort ends the job so
// that the run can disconnect. Nothing was lost: the run succeeds.
TEST_F(HeadlessScriptTest, AJobLeftOpenStillPrintsBeforeTheRunLetsGo)
{
    const QString out = dir_.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    Write("fast-out.json", QString(R"({"timing": {"time_scale": 0.01}, "output": {"folder": "%1"}})").arg(out).toUtf8());
    const QString script = Write("open.txt", "STARTJOB,JT_FIFO,RES_HIGH,3507\nSETHEADPWR,1\n"
                                             "IMAGE,1,0,0,halves.bmp\nENDDOC\n");
    const ScriptRun run = Run({"--sim-config", dir_.filePath("fast-out.json"), "--script", script});
    ASSERT_EQ(run.exitCode, 0) << run.lines.join('\n').toStdString();
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 1);
    const int printed = IndexOf(run.lines, "document 1000 printed on lane 1");
    const int ending = IndexOf(run.lines, "A job is still open; ending it with an abort before disconnecting");
    ASSERT_GE(printed, 0);
    EXPECT_GT(ending, printed);
    EXPECT_GT(IndexOf(run.lines, "Disconnected"), ending);
    EXPECT_EQ(Matching(run.lines, "***").filter("Aborting the engine with work unprinted").size(), 0);
}

// A page the simulated engine cannot write is lost output: the run says so
// and fails as for any file it cannot write, though the engine printed it.
TEST_F(HeadlessScriptTest, APageThatCannotBeWrittenFailsTheRun)
{
    const QString out = dir_.filePath("out");
    Write("fast-out.json",
          QString(R"({"timing": {"time_scale": 0.01}, "output": {"folder": "%1"}})").arg(out).toUtf8());
    const QString script = Write("large.txt", "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\n"
                                              "IMAGE,1,30000,30000,halves.bmp\nENDDOC\n"
                                              "IMAGE,1,0,0,halves.bmp\nENDDOC\nENDJOB\n");
    const ScriptRun run = Run({"--sim-config", dir_.filePath("fast-out.json"), "--script", script});
    EXPECT_EQ(run.exitCode, 2) << run.lines.join('\n').toStdString();
    EXPECT_EQ(Matching(run.lines, "*** cannot write " + out + "/lane1_job0-1_doc1000_plane1.png: the page of 30064 x "
                                  "30008 pixels is larger than")
                  .size(),
              1)
        << run.lines.join('\n').toStdString();
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{"lane1_job0-1_doc1001_plane1.png"});
}

// The script's own ABORT drops what it sent: its intent, not a failure, but
// the run says that it was dropped, not printed.
TEST_F(HeadlessScriptTest, TheScriptsOwnAbortIsNoFailure)
{
    Write("real.json", R"({"timing": {"time_scale": 1}})");
    const QString script = Write("abort.txt", "STARTJOB,JT_FIFO,RES_HIGH,3507\nSETHEADPWR,1\n"
                                              "IMAGE,1,0,0,halves.bmp\nENDDOC\nABORT\n");
    const ScriptRun run = Run({"--sim-config", dir_.filePath("real.json"), "--script", script});
    EXPECT_EQ(run.exitCode, 0) << run.lines.join('\n').toStdString();
    EXPECT_EQ(Matching(run.lines, "printed on lane 1").size(), 0) << "the heads were still warming up";
    EXPECT_EQ(Matching(run.lines, "Aborting the engine with work unprinted").size(), 0);
    EXPECT_EQ(Matching(run.lines, "Everything sent after the abort is printed and the engine is idle; the abort "
                                  "dropped 1 document unprinted")
                  .size(),
              1)
        << run.lines.join('\n').toStdString();
    EXPECT_EQ(Matching(run.lines, "Everything sent is printed").size(), 0);
}

// Everything the script sent must be taken: a refused command fails the run.
TEST_F(HeadlessScriptTest, ACommandTheEngineRefusesFailsTheRun)
{
    const QString script = Write("plane9.txt", "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\n"
                                               "IMAGE,9,0,0,halves.bmp\nENDDOC\nENDJOB\n");
    const ScriptRun run = Run({"--script", script});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Matching(run.lines, "*** The engine refused 1 of the commands the script sent, the last PCMD_IMAGE "
                                  "with res:4 (RVAL_BADPARAM)")
                  .size(),
              1)
        << run.lines.join('\n').toStdString();
}

// An image that does not load is reported and the script goes on, but the
// run fails; without a window, the memory message is a log line. A script
// that ends with a document it built but never sent fails the same way.
TEST_F(HeadlessScriptTest, AScriptErrorFailsTheRunThatWentOn)
{
    struct Case {
        const char* fixture;  // copied as "bad"
        const char* script;   // null: an image of "bad", then one that loads
        const char* line;     // a line the run shows
    };
    const Case cases[] = {
        {"huge-100000x100000-header-only.bmp", nullptr, "Cannot open image file 'bad'"},
        {"truncated-page.tif", nullptr, "Cannot open image file 'bad'"},
        {"overflow-2147483647x2147483647-header-only.bmp", nullptr,
         "*** TestImage::DrawBitmap: Can't alloc memory for image"},
        {nullptr, "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nIMAGE,1,0,0,halves.bmp\nENDDOC\n"
                  "IMAGE,1,0,0,halves.bmp\n",
         "*** The script ends without sending the document of line 5: no ENDDOC follows it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QFile::remove(dir_.filePath("bad"));
        if (c.fixture != nullptr) {
            ASSERT_TRUE(QFile::copy(Fixture(c.fixture), dir_.filePath("bad")));
        }
        const QString script =
            Write("bad.txt", c.script != nullptr ? c.script
                                                 : "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nIMAGE,1,0,0,bad\n"
                                                   "IMAGE,1,0,0,halves.bmp\nENDDOC\nENDJOB\n");
        const ScriptRun run = Run({"--script", script});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(Matching(run.lines, c.line).size(), 1) << run.lines.join('\n').toStdString();
        EXPECT_EQ(Matching(run.lines, "*** The script logged 1 error").size(), 1);
        EXPECT_EQ(Matching(run.lines, "printed on lane 1").size(), 1) << "the script went on";
    }
}

TEST_F(HeadlessScriptTest, BitsPerPixelTheEngineDoesNotTakeStopTheRun)
{
    const QString script = Write("job.txt", "STARTJOB,JT_FIFO,RES_HIGH,64\nENDJOB\n");
    const ScriptRun run = Run({"--script", script, "--bpp", "8"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Matching(run.lines, "*** JixSetParam(38, 8) res:22 (RVAL_BADBITSPERPIXEL)").size(), 1)
        << run.lines.join('\n').toStdString();
    EXPECT_EQ(Matching(run.trace, "JixSendLaneCommand").size(), 0);
}

// An engine that cannot finish is aborted with the work it has left, and the
// run fails: a printer in fault at once, a slow engine after the limit.
TEST_F(HeadlessScriptTest, WorkLeftUnprintedIsAbortedAndFailsTheRun)
{
    struct Case {
        const char* what;
        const char* config;
        QStringList extra;
        const char* line;
    };
    const Case cases[] = {
        {"printer fault", R"({"timing": {"time_scale": 0.01}, "faults": {"rules": [{"operation": "document", "call": 1}]}})",
         {}, "*** The printer is in fault: 1 document to go, printer Fault"},
        {"past the limit", R"({"timing": {"time_scale": 1, "document_print_ms": 600000}})", {"--wait-limit", "1"},
         "*** The engine did not finish within 1 s: 1 document to go"},
    };
    const QString script = Write("job.txt", "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\n"
                                            "IMAGE,1,0,0,halves.bmp\nENDDOC\nENDJOB\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("slow.json", c.config);
        const ScriptRun run = Run(QStringList{"--sim-config", dir_.filePath("slow.json"), "--script", script} + c.extra);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(Matching(run.lines, c.line).size(), 1) << run.lines.join('\n').toStdString();
        const int aborting = IndexOf(run.lines, "*** Aborting the engine with work unprinted before disconnecting");
        EXPECT_GE(aborting, 0);
        EXPECT_GT(IndexOf(run.lines, "Disconnected"), aborting);
        EXPECT_EQ(Matching(run.trace, "\"op\":\"JixAbort\"").size(), 1);
    }
}

// A lane that stays full (a tiny queue, documents that take ten minutes).
const char* const kFullLaneConfig =
    R"({"timing": {"time_scale": 1, "document_print_ms": 600000, "head_power_up_ms": 0%1},
        "queue": {"commands": 3}})";

QByteArray FullLaneScript()
{
    return "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nLOOP,9\nIMAGE,1,0,0,halves.bmp\nENDDOC\nENDLOOP\nENDJOB\n";
}

int OpenedImages(const QString& out) { return int(out.count("Opened image file")); }

// Ctrl-C, SIGTERM (a CI time-out) or SIGHUP while the script offers a
// command to a lane that stays full: the offer is given up, the script ends,
// the engine is aborted and let go of, and the run says it was interrupted.
class StopSignalTest : public HeadlessScriptTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, EndsARunWhoseLaneStaysFull)
{
    Write("full.json", QString(kFullLaneConfig).arg("").toUtf8());
    const QString script = Write("full.txt", FullLaneScript());
    auto process = Start({"--sim-config", dir_.filePath("full.json"), "--script", script});
    QString out;
    ASSERT_TRUE(WaitFor(*process, out, [](const QString& o) { return OpenedImages(o) >= 3; })) << out.toStdString();
    ::kill(static_cast<pid_t>(process->processId()), GetParam());
    const ScriptRun run = Finish(*process, out);
    EXPECT_EQ(run.exitCode, 4) << run.lines.join('\n').toStdString();
    const QString name = GetParam() == SIGINT ? "SIGINT" : GetParam() == SIGTERM ? "SIGTERM" : "SIGHUP";
    EXPECT_EQ(Matching(run.lines, "Interrupted by " + name + ": asking the script to abort").size(), 1);
    EXPECT_LT(Matching(run.lines, "Opened image file").size(), 10);
    EXPECT_GE(IndexOf(run.lines, "*** Aborting the engine with work unprinted before disconnecting"), 0);
    EXPECT_GE(IndexOf(run.lines, "Disconnected"), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? "SIGINT" : info.param == SIGTERM ? "SIGTERM" : "SIGHUP";
                         });

// A second signal does not wait for anything: here the aborted engine stays
// busy for minutes. SIGTERM after Ctrl-C, as a CI time-out follows a user.
TEST_F(HeadlessScriptTest, ASecondSignalEndsTheRunAtOnce)
{
    Write("full.json", QString(kFullLaneConfig).arg(R"(, "abort_busy_ms": 600000)").toUtf8());
    const QString script = Write("full.txt", FullLaneScript());
    auto process = Start({"--sim-config", dir_.filePath("full.json"), "--script", script});
    QString out;
    ASSERT_TRUE(WaitFor(*process, out, [](const QString& o) { return OpenedImages(o) >= 3; })) << out.toStdString();
    ::kill(static_cast<pid_t>(process->processId()), SIGINT);
    ASSERT_TRUE(WaitFor(*process, out, [](const QString& o) {
        return o.contains("*** Aborting the engine with work unprinted before disconnecting");
    })) << out.toStdString();
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(process->waitForFinished(60000));
    EXPECT_EQ(process->exitStatus(), QProcess::CrashExit) << "ended by the signal, not by the run";
    EXPECT_FALSE((out + process->readAllStandardOutput()).contains("Disconnected"));
}

}  // namespace
