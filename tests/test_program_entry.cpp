// The program's command line as a user meets it: help, version, usage
// errors, the screenshot run, and the headless fallback without a display.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "ProgramTestSupport.h"

namespace {

// Runs the program with `args`; `display`: leave the display settings of
// the test's environment, or remove every one.
ProgramRun RunProbix(const QStringList& args, bool display = true)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    static const QTemporaryDir dataHome;  // the simulated engine's print test files
    env.insert("XDG_DATA_HOME", dataHome.path());
    if (!display) {
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
    } else if (!env.contains("DISPLAY")) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }
    process.setProcessEnvironment(env);
    process.start(PROBIX_BINARY, args);
    return ProgramTest::Finish(process);
}

TEST(ProgramEntry, HelpAndVersion)
{
    const ProgramRun help = RunProbix({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: probix")) << help.out.toStdString();

    const ProgramRun version = RunProbix({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Corvane Probix 4.5.32996.2\n");
}

TEST(ProgramEntry, UsageErrorsExitWithTwo)
{
    struct Case {
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--settings"}, "option --settings needs a value"},
        {{"--script", "job.txt", "--wait-limit", "0"}, "option --wait-limit: '0' is not a number from 1 to 86400"},
        {{"--screenshot-tab", "Planes"}, "--screenshot-tab needs --screenshot"},
        {{"--screenshot", "x.png", "--headless"}, "cannot be combined"},
        {{"--screenshot", "x.png", "--script", "job.txt"}, "cannot be combined"},
        {{"--settings", "/tmp"}, "settings file /tmp is a folder"},
        {{"--summary"}, "option --summary needs a value"},
        {{"--replay", "s.jsonl", "--replay-speed", "fast"}, "option --replay-speed: 'fast' is not 'max' or a factor"},
        {{"--replay", "s.jsonl", "--replay-speed", "-1"}, "option --replay-speed: '-1' is not 'max' or a factor"},
        {{"--monitor", "m.csv"}, "option --monitor needs --script or --headless"},
        {{"--replay", "s.jsonl", "--monitor", "m.csv"}, "option --monitor cannot be combined with --replay"},
        {{"--screenshot-folder-demo", "/tmp"}, "option --screenshot-folder-demo needs --screenshot"},
        {{"--engine-host", "--engine-in-process"}, "options --engine-host and --engine-in-process exclude each other"},
        {{"--engine", "ssh://station/sim", "--engine-in-process"}, "cannot load an engine on another machine"},
        {{"--headless", "--engine", "ssh://station:99999/sim"}, "the port is not a number from 1 to 65535"},
        {{"--headless", "--engine", "ssh://-oProxyCommand=touch/sim"}, "a host name that is not one"},
        {{"--junit", "j.xml"}, "option --junit needs --script, --replay or --headless"},
        // Outputs that would overwrite each other or the run's own inputs.
        {{"--script", "job.txt", "--summary", "s.json", "--junit", "./s.json"},
         "options --summary and --junit name the same file, ./s.json"},
        {{"--script", "job.txt", "--trace", "job.txt"}, "option --trace: job.txt is the --script file"},
        {{"--replay", "r.jsonl", "--record", "r.jsonl"}, "option --record: r.jsonl is the --replay file"},
        {{"--script", "job.txt", "--sim-config", "c.json", "--monitor", "c.json"},
         "option --monitor: c.json is the --sim-config file"},
        {{"--headless", "--settings", "p.ini", "--summary", "p.ini"}, "option --summary: p.ini is the --settings file"},
        {{"--script", "job.txt", "--summary", "-"}, "option --summary: '-' (standard output) is not taken"},
        {{"--script", "job.txt", "--trace", "-"}, "option --trace -: standard output carries the run's log"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = RunProbix(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

TEST(ProgramEntry, ScreenshotSavesTheWindow)
{
    QTemporaryDir dir;
    const QString png = dir.filePath("main.png");
    const ProgramRun run = RunProbix({"--settings", dir.filePath("Probix.ini"), "--screenshot", png, "--screenshot-tab",
                               "Planes"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 400);
    EXPECT_GT(image.height(), 300);

    const ProgramRun badTab = RunProbix({"--settings", dir.filePath("Probix.ini"), "--screenshot", dir.filePath("x.png"),
                                  "--screenshot-tab", "Nowhere"});
    EXPECT_EQ(badTab.exitCode, 2);
    EXPECT_TRUE(badTab.err.contains("no tab \"Nowhere\"")) << badTab.err.toStdString();

    // A picture that cannot be written whole fails the run.
    const ProgramRun full = RunProbix({"--settings", dir.filePath("Probix.ini"), "--screenshot", "/dev/full"});
    EXPECT_EQ(full.exitCode, 2);
    EXPECT_TRUE(full.err.contains("cannot write /dev/full: No space left on device")) << full.err.toStdString();
}

TEST(ProgramEntry, WithoutDisplayRunsHeadlessStart)
{
    QTemporaryDir dir;
    // An engine library that cannot be loaded ends the headless start at
    // once, with its own exit code.
    const ProgramRun run = RunProbix({"--settings", dir.filePath("Probix.ini"), "--engine", dir.filePath("missing.so")},
                              false);
    // The exit code alone would not show that the fallback was taken, so the notice is checked as
    // well. Code 3 keeps the engine failure apart from a usage error, which is 2, and from an
    // abnormal end, which is -1.
    EXPECT_TRUE(run.err.contains("no display available; running the headless start")) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 3);
}

}  // namespace
