// The files a run writes, as a station's CI depends on them: a full disk, a
// FIFO, a device, standard output that fails, a file another run writes, a
// file that fails while the run goes on, memory that runs out, and the JUnit
// report a CI server reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <functional>
#include <map>
#include <string>

#include "ProgramTestSupport.h"
#include "job/monitor/MonitorSampler.h"
#include "run/JUnitReport.h"

namespace {

const QByteArray kPrintingScript = "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nIMAGE,1,0,0,halves.bmp\nENDDOC\nENDJOB\n";

// A FIFO the test reads: open before the program starts, so that the
// program's open for writing finds a reader.
class Fifo {
public:
    explicit Fifo(const QString& path) : path_(path.toStdString())
    {
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        fd_ = made_ ? ::open(path_.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    }
    ~Fifo()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Ready() const { return fd_ >= 0; }
    // Everything written to it so far (it holds 64 KiB unread).
    QByteArray Take()
    {
        QByteArray bytes;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        return bytes;
    }
    bool StillAFifo() const
    {
        struct stat info {};
        return ::stat(path_.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    }

private:
    std::string path_;
    bool made_ = false;
    int fd_ = -1;
};

// In the child: files grow to `bytes` at most, and a write past it fails
// (EFBIG) instead of ending the program, as on a full disk.
std::function<void()> FileSizeLimit(rlim_t bytes)
{
    return [bytes] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
}

class RunOutputsTest : public ProgramTest {
protected:
    QStringList ScriptRun(const QString& config = {})
    {
        return {"--sim-config", config.isEmpty() ? Path("fast.json") : config, "--script",
                Write("job.txt", kPrintingScript)};
    }
};

// A full disk at the start leaves the earlier summary as it was and stops
// the run before it touches the engine; a report that cannot be written at
// the end fails a run that did its work. Each says so on standard error.
TEST_F(RunOutputsTest, AFullDiskKeepsTheEarlierSummaryAndFailsTheRun)
{
    struct Case {
        const char* what;
        QStringList options;
        std::function<void()> inChild;
        const char* says;
        bool started;  // the run did its work
    };
    const Case cases[] = {
        {"summary at the start", {"--summary", Path("summary.json")}, FileSizeLimit(64),
         "probix: cannot write %1: File too large", false},
        {"summary at the end", {"--summary", "/dev/full"}, {}, "probix: cannot write /dev/full: No space left on device",
         true},
        {"JUnit report at the end", {"--junit", "/dev/full", "--summary", Path("summary.json")}, {},
         "probix: cannot write /dev/full: No space left on device", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("summary.json", "earlier");
        const ProgramRun run = Run(ScriptRun() + c.options, c.inChild);
        EXPECT_EQ(run.exitCode, 2) << Shown(run);
        EXPECT_TRUE(run.err.contains(QString(c.says).arg(Path("summary.json")))) << Shown(run);
        EXPECT_EQ(run.lines.filter("Opened image file").size(), c.started ? 1 : 0) << Shown(run);
        if (!c.started) {
            EXPECT_EQ(Read("summary.json"), "earlier");
        } else if (c.options.contains(Path("summary.json"))) {
            // The summary names the report that failed.
            const QJsonObject summary = Summary();
            EXPECT_EQ(summary["exit"].toInt(), 2);
            EXPECT_EQ(summary["reason"].toString(), "output failed");
            const QJsonArray failed = summary["output_errors"].toArray();
            ASSERT_EQ(failed.size(), 1) << Read("summary.json").toStdString();
            EXPECT_EQ(failed[0].toObject()["file"].toString(), "/dev/full");
            EXPECT_EQ(failed[0].toObject()["error"].toString(), "cannot write /dev/full: No space left on device");
        }
    }
}

// A FIFO and /dev/stdout are written as streams: never renamed over or
// replaced by a plain file. Here the summary goes to a FIFO and the JUnit
// report to /dev/stdout, which a shell redirected to the log file: the
// report follows the log there.
TEST_F(RunOutputsTest, StreamsAreWrittenNotReplaced)
{
    Fifo fifo(Path("summary.fifo"));
    ASSERT_TRUE(fifo.Ready());
    const QString log = Path("log.txt");
    const ProgramRun run = Run(ScriptRun() + QStringList{"--summary", Path("summary.fifo"), "--junit", "/dev/stdout"},
                               [log = log.toStdString()] {
                                   const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                                   ::dup2(fd, STDOUT_FILENO);
                                   ::close(fd);
                               });
    EXPECT_EQ(run.exitCode, 0) << Shown(run);
    EXPECT_TRUE(fifo.StillAFifo());
    const QJsonObject summary = QJsonDocument::fromJson(fifo.Take()).object();
    EXPECT_EQ(summary["reason"].toString(), "printed everything");
    EXPECT_EQ(summary["exit"].toInt(), 0);

    const QByteArray text = Read("log.txt");
    EXPECT_TRUE(text.contains("----- Logging started -----")) << text.toStdString();
    EXPECT_TRUE(text.contains("Everything sent is printed and the engine is idle"));
    const qsizetype report = text.indexOf("<?xml");
    ASSERT_GT(report, 0) << text.toStdString();
    EXPECT_GT(report, text.indexOf("Disconnected"));
    EXPECT_TRUE(text.trimmed().endsWith("</testsuites>"));
}

// Each regular output is locked for the run: a second run writing one of
// them at once is refused at its start and leaves the first run's file
// alone; the first run's locks go when it ends.
TEST_F(RunOutputsTest, ASecondRunOnAnOutputIsRefused)
{
    Write("slow.json", R"({"timing": {"time_scale": 1, "document_print_ms": 600000, "head_power_up_ms": 0}})");
    const std::map<QString, QString> outputs = {{"--summary", Path("a.json")},
                                                {"--junit", Path("a.xml")},
                                                {"--trace", Path("a.jsonl")},
                                                {"--monitor", Path("a.csv")}};
    QStringList args = ScriptRun(Path("slow.json"));
    for (const auto& [option, path] : outputs)
        args << option << path;
    auto first = Start(args);
    QString out;
    ASSERT_TRUE(WaitFor(*first, out, [](const QString& o) { return o.contains("Waiting until the engine has printed"); }))
        << out.toStdString();

    for (const auto& [option, path] : outputs) {
        SCOPED_TRACE(option.toStdString());
        const QByteArray before = Read(QFileInfo(path).fileName());
        const ProgramRun second = Run(ScriptRun() + QStringList{option, path});
        EXPECT_EQ(second.exitCode, 2) << Shown(second);
        EXPECT_TRUE((second.err + second.lines.join('\n')).contains(path + " is being written by another run"))
            << Shown(second);
        EXPECT_EQ(second.lines.filter("Opened image file").size(), 0) << Shown(second);
        EXPECT_TRUE(Read(QFileInfo(path).fileName()).startsWith(before));
    }

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    const ProgramRun run = Finish(*first, out);
    EXPECT_EQ(run.exitCode, 4) << Shown(run);
    EXPECT_EQ(Summary("a.json")["exit"].toInt(), 4);
    for (const auto& [option, path] : outputs)
        EXPECT_FALSE(QFile::exists(path + ".lock")) << path.toStdString();
}

// A trace, a recording and a monitor file that cannot be written while the
// run goes on (files that may not grow past the monitor's header, which the
// recording's first line stays within): the run does its
// work, but fails, and its summary names each file and its error. The
// monitor's first row comes as soon as the engine is connected, so a run
// far shorter than the monitor's period fails too.
TEST_F(RunOutputsTest, AFileThatFailsDuringTheRunFailsIt)
{
    Fifo fifo(Path("summary.fifo"));  // a stream: no limit on its size
    ASSERT_TRUE(fifo.Ready());
    const rlim_t limit = MonitorSampler().CsvHeader().size() + 1;
    const QString script = Write("wait.txt", "WAIT,1\n");
    const ProgramRun run = Run({"--sim-config", Path("fast.json"), "--script", script, "--trace", Path("t.jsonl"),
                                "--trace-all", "--record", Path("r.jsonl"), "--monitor", Path("m.csv"), "--summary",
                                Path("summary.fifo")},
                               FileSizeLimit(limit));
    EXPECT_EQ(run.exitCode, 2) << Shown(run);
    EXPECT_GE(run.lines.filter("Script complete").size(), 1) << Shown(run);
    const QJsonObject summary = QJsonDocument::fromJson(fifo.Take()).object();
    EXPECT_EQ(summary["exit"].toInt(), 2);
    EXPECT_EQ(summary["reason"].toString(), "output failed");
    std::map<QString, QString> failed;
    for (const QJsonValue& entry : summary["output_errors"].toArray())
        failed[entry.toObject()["file"].toString()] = entry.toObject()["error"].toString();
    EXPECT_EQ(failed.size(), 3u);
    for (const QString& file : {Path("t.jsonl"), Path("r.jsonl"), Path("m.csv")}) {
        EXPECT_EQ(failed[file], "cannot write " + file + ": File too large");
        EXPECT_EQ(run.lines.filter("*** cannot write " + file + ": File too large").size(), 1) << Shown(run);
    }
}

// Standard output closed, on a full device or a pipe nobody reads: the run
// says so on standard error, goes on with its work and fails.
TEST_F(RunOutputsTest, StandardOutputThatFailsFailsTheRun)
{
    struct Case {
        const char* what;
        std::function<void()> inChild;
        const char* error;
    };
    static int noReader[2] = {-1, -1};
    ASSERT_EQ(::pipe(noReader), 0);
    ::close(noReader[0]);
    const Case cases[] = {
        {"closed", [] { ::close(STDOUT_FILENO); }, "Bad file descriptor"},
        {"full", [] {
             const int fd = ::open("/dev/full", O_WRONLY);
             ::dup2(fd, STDOUT_FILENO);
         }, "No space left on device"},
        {"no reader", [] { ::dup2(noReader[1], STDOUT_FILENO); }, "Broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = Run(ScriptRun() + QStringList{"--summary", Path("summary.json")}, c.inChild);
        EXPECT_EQ(run.exitCode, 2) << Shown(run);
        const QString error = QString("cannot write standard output: ") + c.error;
        EXPECT_TRUE(run.err.contains("probix: " + error)) << Shown(run);
        const QJsonObject summary = Summary();
        EXPECT_EQ(summary["reason"].toString(), "output failed");
        EXPECT_EQ(summary["documents"].toObject()["printed"].toInt(), 1) << "the work went on";
        const QJsonArray failed = summary["output_errors"].toArray();
        ASSERT_EQ(failed.size(), 1) << Read("summary.json").toStdString();
        EXPECT_EQ(failed[0].toObject()["file"].toString(), "-");
        EXPECT_EQ(failed[0].toObject()["error"].toString(), error);
    }
    ::close(noReader[1]);
}

// Memory that runs out (the simulated engine's copy of a command throws
// std::bad_alloc) on the lane's print thread, on the run's own thread, or
// while a recording replays: a "***" line, the engine let go of, the
// summary written, exit 2.
TEST_F(RunOutputsTest, MemoryThatRunsOutEndsTheRunWithItsSummary)
{
    struct Case {
        const char* what;
        const char* rule;
        bool replay;
        const char* says;
    };
    const Case cases[] = {
        {"print thread", R"("operation": "JixSendLaneCommand", "command": "PCMD_IMAGE")", false,
         "*** Thread:CorvanePrintThread ran out of memory"},
        {"run's thread", R"("operation": "JixSetParam")", false, "*** Out of memory: the run stops"},
        {"replay", R"("operation": "JixSendLaneCommand")", true, "*** Out of memory: the run stops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString config =
            Write("oom.json", QByteArray(R"({"timing": {"time_scale": 0.01}, "faults": {"rules": [{)") + c.rule +
                                  R"(, "call": 1, "out_of_memory": true}]}})");
        const QString recording = QStringLiteral(PROBIX_SOURCE_DIR) + "/examples/recording-fifo-job.jsonl";
        const QStringList run =
            c.replay ? QStringList{"--sim-config", config, "--replay", recording, "--replay-speed", "max"}
                     : ScriptRun(config);
        // A lane whose worker ended mid-document leaves the engine printing
        // for ever: the wait gives up after its limit.
        const ProgramRun ended = Run(run + QStringList{"--summary", Path("summary.json"), "--wait-limit", "1"});
        EXPECT_EQ(ended.exitCode, 2) << Shown(ended);
        EXPECT_EQ(ended.lines.filter(c.says).size(), 1) << Shown(ended);
        EXPECT_GE(ended.lines.filter("Jix: disconnected from the simulated engine").size(), 1) << Shown(ended);
        const QJsonObject summary = Summary();
        EXPECT_EQ(summary["exit"].toInt(), 2) << Read("summary.json").toStdString();
        EXPECT_EQ(summary["reason"].toString(), "out of memory");
    }
}

// The JUnit report as GitLab and Jenkins read it: testsuites, one
// testsuite and one testcase with their counts and times, and a failure with
// the run's reason and its "***" lines when the run failed.
TEST_F(RunOutputsTest, TheJUnitReportIsOneTestCasePerRun)
{
    struct Case {
        const char* what;
        QByteArray script;
        int exit;
        const char* reason;
    };
    const Case cases[] = {
        {"passed", kPrintingScript, 0, nullptr},
        {"failed", "STARTJOB,JT_FIFO,RES_HIGH,64\nIMAGE,1,0,0,missing.bmp\nENDDOC\nENDJOB\n", 1, "script error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString script = Write("job.txt", c.script);
        const ProgramRun run =
            Run({"--sim-config", Path("fast.json"), "--script", script, "--junit", Path("junit.xml")});
        EXPECT_EQ(run.exitCode, c.exit) << Shown(run);

        QXmlStreamReader xml(Read("junit.xml"));
        std::map<QString, int> elements;
        QString suiteFailures, caseName, className, message, type, failureText, timestamp, time;
        QStringList path;
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::EndElement) {
                path.removeLast();
                continue;
            }
            if (token != QXmlStreamReader::StartElement)
                continue;
            path << xml.name().toString();
            ++elements[path.join('/')];
            const QXmlStreamAttributes a = xml.attributes();
            if (path.join('/') == "testsuites/testsuite") {
                suiteFailures = a.value("failures").toString();
                timestamp = a.value("timestamp").toString();
                EXPECT_EQ(a.value("tests").toString(), "1");
                EXPECT_EQ(a.value("errors").toString(), "0");
            } else if (path.join('/') == "testsuites/testsuite/testcase") {
                caseName = a.value("name").toString();
                className = a.value("classname").toString();
                time = a.value("time").toString();
            } else if (path.join('/') == "testsuites/testsuite/testcase/failure") {
                message = a.value("message").toString();
                type = a.value("type").toString();
                failureText = xml.readElementText();
                path.removeLast();
            }
        }
        ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        EXPECT_EQ(elements["testsuites"], 1);
        EXPECT_EQ(elements["testsuites/testsuite"], 1);
        EXPECT_EQ(elements["testsuites/testsuite/testcase"], 1);
        EXPECT_EQ(elements["testsuites/testsuite/testcase/failure"], c.exit == 0 ? 0 : 1);
        EXPECT_EQ(caseName, script);
        EXPECT_EQ(className, "probix.script");
        EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d{3}$").match(time).hasMatch()) << time.toStdString();
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$").match(timestamp).hasMatch())
            << timestamp.toStdString();
        EXPECT_EQ(suiteFailures, c.exit == 0 ? "0" : "1");
        if (c.exit != 0) {
            EXPECT_EQ(message, c.reason);
            EXPECT_EQ(type, QString("exit %1").arg(c.exit));
            EXPECT_TRUE(failureText.contains("*** SCRIPT ERROR")) << failureText.toStdString();
            EXPECT_TRUE(failureText.contains("*** The script logged 1 error")) << failureText.toStdString();
        }
    }
}

// Texts from outside (a file name, an engine's message) reach the report
// as XML can carry them.
TEST(JUnitReport, CarriesAnyTextAsValidXml)
{
    JUnitCase c;
    c.className = "probix.script";
    c.name = "job <1> & \"2\".txt";
    c.failed = true;
    c.message = "script error";
    c.type = "exit 1";
    c.lines = {"*** engine said \x01\x1b[0m \xff done"};
    const QString xml = QString::fromStdString(JUnitXml(c));
    QXmlStreamReader reader(xml);
    QString name, text;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("testcase"))
            name = reader.attributes().value("name").toString();
        if (reader.name() == QLatin1String("failure"))
            text = reader.readElementText();
    }
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString() << "\n" << xml.toStdString();
    EXPECT_EQ(name, "job <1> & \"2\".txt");
    EXPECT_EQ(text, QString::fromUtf8("*** engine said \uFFFD\uFFFD[0m \uFFFD done\n"));
}

}  // namespace
