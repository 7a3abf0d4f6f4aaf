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
#include <QTemporaryDir>

#include <memory>

#include "SshServerSupport.h"

namespace {

struct ProgramRun {
    int exitCode = -1;
    QString output;  // standard output and standard error
};

class EngineSshTest : public ::testing::Test {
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
        ASSERT_TRUE(dir_.isValid());
        Write("fast.json", R"({"timing": {"time_scale": 0.01}})");
        Write("job.txt", "STARTJOB,JT_FIFO,RES_HIGH,64\nSETHEADPWR,1\nIMAGE,1,0,0,halves.bmp\nENDDOC\nENDJOB\n");
        ASSERT_TRUE(QFile::copy(QStringLiteral(PROBIX_FIXTURES) + "/halves-64x8-grey8.bmp", Path("halves.bmp")));
    }

    QString Write(const QString& name, const QByteArray& text)
    {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    QString Path(const QString& name) const { return dir_.filePath(name); }

    std::unique_ptr<QProcess> Start(const QStringList& args, const QString& ssh, const QString& remote = PROBIX_BINARY)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.insert("XDG_DATA_HOME", Path("data"));
        env.insert("PROBIX_SSH_COMMAND", ssh);
        env.insert("PROBIX_REMOTE_PROGRAM", remote);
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
        run.output = out + QString::fromUtf8(process.readAll());
        return run;
    }

    ProgramRun Run(const QStringList& args, const QString& ssh = server_->SshCommand(),
                   const QString& remote = PROBIX_BINARY)
    {
        return Finish(*Start(args, ssh, remote));
    }

    static TestSshServer* server_;
    static std::string unavailable_;
    QTemporaryDir dir_;
};

TestSshServer* EngineSshTest::server_ = nullptr;
std::string EngineSshTest::unavailable_;

TEST_F(EngineSshTest, ARunDrivesTheSimulatedEngineOnTheFarSide)
{
    const ProgramRun run = Run({"--engine", server_->Address("/sim"), "--sim-config", Path("fast.json"), "--script",
                                Path("job.txt"), "--summary", Path("summary.json")});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("Everything sent is printed")) << run.output.toStdString();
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
        EXPECT_EQ(run.exitCode, 3) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(c.says)) << run.output.toStdString();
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
    while (out.count("Opened image file") < 2 && process->state() != QProcess::NotRunning) {
        process->waitForReadyRead(1000);
        out += QString::fromUtf8(process->readAll());
    }
    ASSERT_GT(server_->CutConnections(), 0) << out.toStdString();
    const ProgramRun run = Finish(*process, out);
    EXPECT_EQ(run.exitCode, 5) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("*** The link to the engine on 127.0.0.1 was lost")) << run.output.toStdString();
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
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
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
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    }
}

}  // namespace
