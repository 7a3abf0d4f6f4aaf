// Running the program itself as a station's CI runs it: a child process in a
// folder of its own, on a fast simulated system, its standard output read as
// it comes.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <memory>

struct ProgramRun {
    int exitCode = -1;  // -1: ended by a signal; -2: did not end
    QString out;        // standard output as it came (with standard error when merged)
    QStringList lines;  // its lines, blank ones left out
    QString err;        // standard error
};

class ProgramTest : public ::testing::Test {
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

    QString Path(const QString& name) const { return dir_.filePath(name); }

    // `inChild` runs in the child between fork and exec (limits, standard
    // output): async-signal-safe calls only.
    std::unique_ptr<QProcess> Start(const QStringList& args, const std::function<void()>& inChild = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = env_;
        env.remove("DISPLAY");
        env.insert("XDG_DATA_HOME", dir_.filePath("data"));  // the simulated engine's print test files
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(dir_.path());
        process->setProcessChannelMode(channels_);
        if (inChild)
            process->setChildProcessModifier(inChild);
        process->start(PROBIX_BINARY, args);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // Reads standard output until `condition` holds for what came so far;
    // false when the program ended first.
    static bool WaitFor(QProcess& process, QString& out, const std::function<bool(const QString&)>& condition)
    {
        while (!condition(out)) {
            if (process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(1000);
            out += QString::fromUtf8(process.readAllStandardOutput());
        }
        return true;
    }

public:
    // Waits for the end of a program started in or out of a fixture; `out`:
    // what of its standard output was read before.
    static ProgramRun Finish(QProcess& process, QString out = {})
    {
        ProgramRun run;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            run.exitCode = -2;
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = out + QString::fromUtf8(process.readAllStandardOutput());
        run.lines = run.out.split('\n', Qt::SkipEmptyParts);
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

protected:

    ProgramRun Run(const QStringList& args, const std::function<void()>& inChild = {})
    {
        return Finish(*Start(args, inChild));
    }

    QJsonObject Summary(const QString& name = "summary.json")
    {
        return QJsonDocument::fromJson(Read(name)).object();
    }

    static std::string Shown(const ProgramRun& run)
    {
        return (run.lines.join('\n') + "\n--- standard error:\n" + run.err).toStdString();
    }

    QTemporaryDir dir_;
    QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();  // the child's, before Start
    // MergedChannels: standard error in the run's lines, in the order written.
    QProcess::ProcessChannelMode channels_ = QProcess::SeparateChannels;
};
