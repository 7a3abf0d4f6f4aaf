// Remote engines over SSH, against an OpenSSH server the tests start on
// 127.0.0.1 (SshServerSupport.h): a run and the shipped recordings through
// it, what SSH refuses (a key it does not know, a host key the client does
// not know, no Probix on the far side), a link cut in the middle of a job,
// and a library path that a shell would take apart.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <memory>

#include "ProgramTestSupport.h"
#include "SshServerSupport.h"

namespace {

class EngineSshTest : public ProgramTest {
protected:
    // One server for the suite.
    static void SetUpTestSuite()
    {
        server_ = new TestSshServer();
        if (!server_->Start(unavailable_)) {
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        if (server_ == nullptr)
            GTEST_SKIP() << unavailable_;
        ProgramTest::SetUp();
        Write("job.txt", "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nIMAGE,1,0,0,halves.bmp\nENDDOC\nENDJOB\n");
        channels_ = QProcess::MergedChannels;
    }

    // `ssh`: the command that reaches the server; `remote`: the program
    // the far side starts.
    std::unique_ptr<QProcess> Start(const QStringList& args, const QString& ssh, const QString& remote = PROBIX_BINARY)
    {
        const QProcessEnvironment before = env_;
        env_.insert("PROBIX_SSH_COMMAND", ssh);
        env_.insert("PROBIX_REMOTE_PROGRAM", remote);
        auto process = ProgramTest::Start(args);
        env_ = before;
        return process;
    }

    ProgramRun Run(const QStringList& args, const QString& ssh = server_->SshCommand(),
                   const QString& remote = PROBIX_BINARY)
    {
        return Finish(*Start(args, ssh, remote));
    }

    static TestSshServer* server_;
    static std::string unavailable_;
};

TestSshServer* EngineSshTest::server_ = nullptr;
std::string EngineSshTest::unavailable_;

TEST_F(EngineSshTest, ARunDrivesTheSimulatedEngineOnTheFarSide)
{
    const ProgramRun run = Run({"--engine", server_->Address("/sim"), "--sim-config", Path("fast.json"), "--script",
                                Path("job.txt"), "--summary", Path("summary.json")});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Everything sent is printed")) << run.out.toStdString();
    QFile summary(Path("summary.json"));
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(summary.readAll()).object()["reason"].toString(), "printed everything");
}

// What SSH or the far side refuses: a clear message and exit 3, before any
// engine call.
TEST_F(EngineSshTest, WhatTheFarSideRefusesIsSaidWithExitThree)
{
    struct Case {
        const char* what;
        QString ssh;
        QString remote;
        const char* says;
    };
    const Case cases[] = {
        {"a key the server does not know", server_->SshCommand("other_key"), PROBIX_BINARY,
         "Cannot start the engine host on 127.0.0.1: it refused the key"},
        {"a host key the client does not know", server_->SshCommand("user_key", "no_known_hosts"), PROBIX_BINARY,
         "Cannot start the engine host on 127.0.0.1: its host key is unknown or has changed"},
        {"no Probix there", server_->SshCommand(), "/nowhere/probix",
         "Cannot start the engine host on 127.0.0.1: no Probix there to serve the engine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = Run({"--engine", server_->Address("/sim"), "--script", Path("job.txt")}, c.ssh, c.remote);
        EXPECT_EQ(run.exitCode, 3) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(c.says)) << run.out.toStdString();
    }
}

// The link lost while a job prints: the run fails with the engine's
// failure, and nothing hangs.
TEST_F(EngineSshTest, ALinkCutMidJobFailsTheRun)
{
    Write("slow.json", R"({"timing": {"time_scale": 1, "document_print_ms": 600000}})");
    Write("long.txt", "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nLOOP,50\nIMAGE,1,0,0,halves.bmp\nENDDOC\n"
                      "WAIT,20\nENDLOOP\nENDJOB\n");
    auto process = Start({"--engine", server_->Address("/sim"), "--sim-config", Path("slow.json"), "--script",
                          Path("long.txt"), "--summary", Path("summary.json")},
                         server_->SshCommand());
    QString out;
    ASSERT_TRUE(WaitFor(*process, out, [](const QString& o) { return o.count("Opened image file") >= 2; }))
        << out.toStdString();
    ASSERT_GT(server_->CutConnections(), 0) << out.toStdString();
    const ProgramRun run = Finish(*process, out);
    EXPECT_EQ(run.exitCode, 5) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("*** The link to the engine on 127.0.0.1 was lost")) << run.out.toStdString();
    QFile summary(Path("summary.json"));
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(summary.readAll()).object()["reason"].toString(), "engine failed");
}

// The library's path travels in the stream, never in a command line: a
// path with blanks, quotes and a command substitution is just a path.
TEST_F(EngineSshTest, ALibraryPathIsNeverGivenToAShell)
{
    QDir().mkpath(Path("a b"));
    const QString library = Path("a b/it's $(touch pwned) `touch pwned`.so");
    ASSERT_TRUE(QFile::copy(PROBIX_TEST_ENGINE, library));
    const ProgramRun run = Run({"--engine", server_->Address(library), "--script", Path("job.txt")});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_FALSE(QFile::exists(Path("pwned")));
    EXPECT_FALSE(QFile::exists(QDir::homePath() + "/pwned"));
}

// The recordings examples/ ships replay through SSH as in the program.
TEST_F(EngineSshTest, TheShippedRecordingsReplayThroughSsh)
{
    const QDir examples(QStringLiteral(PROBIX_FIXTURES) + "/../../examples");
    const QStringList recordings = examples.entryList({"recording-*.jsonl"}, QDir::Files, QDir::Name);
    EXPECT_GE(recordings.size(), 5) << examples.absolutePath().toStdString();
    for (const QString& name : recordings) {
        SCOPED_TRACE(name.toStdString());
        const ProgramRun run = Run({"--engine", server_->Address("/sim"), "--sim-config", Path("fast.json"),
                                    "--replay", examples.filePath(name), "--replay-speed", "max"});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    }
}

}  // namespace
