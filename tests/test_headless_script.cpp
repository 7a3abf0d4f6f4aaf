// Command scripts run headless: `probix --script FILE` as a station test
// runs it, checked by its exit code, its standard output and its trace.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

struct ScriptRun {
    int exitCode = -1;
    QStringList lines;      // standard output
    QStringList trace;      // the --trace file
};

class HeadlessScriptTest : public ::testing::Test {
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

    // Runs the program on the fast simulated system (or on `extra`'s engine).
    ScriptRun Run(const QStringList& extra)
    {
        const QStringList engine =
            extra.contains("--engine") ? QStringList{} : QStringList{"--sim-config", dir_.filePath("fast.json")};
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.insert("XDG_DATA_HOME", dir_.filePath("data"));  // the simulated engine's print test files
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir_.path());
        const QString trace = dir_.filePath("t.jsonl");
        QFile::remove(trace);
        process.start(PROBIX_BINARY, engine + QStringList{"--trace", trace} + extra);
        ScriptRun run;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QFile file(trace);
        if (file.open(QIODevice::ReadOnly))
            run.trace = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        return run;
    }

    static QStringList Matching(const QStringList& lines, const QString& needle)
    {
        return lines.filter(needle);
    }

    QTemporaryDir dir_;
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

    EXPECT_EQ(Run({"--script", dir_.filePath("absent.txt")}).exitCode, 2);
    EXPECT_EQ(Run({"--script", failing, "--lane", "3"}).exitCode, 2);
    EXPECT_EQ(Run({"--script", failing, "--engine", dir_.filePath("no-engine.so")}).exitCode, 3);
}

}  // namespace
