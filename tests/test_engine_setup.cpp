// Start-up's choice of engine: simulated, library or traced, and the exit
// codes of what cannot be had.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include <QFile>

#include "base/CardTestFiles.h"
#include "run/EngineSetup.h"
#include "sim/SimCardTestFiles.h"
#include "engine/EngineCodes.h"
#include "engine/JixBackend.h"

namespace {

// Each test replaces the active backend and the data folder, both of which belong to the whole
// process, so the fixture saves them first and puts them back afterwards.
class EngineSetupTest : public ::testing::Test {
protected:
    // The simulated engine puts the print test's files in the user's data
    // folder: a temporary one here.
    void SetUp() override
    {
        // Holding the shared pointer keeps the earlier backend alive while another one is
        // installed.
        saved_ = JixActiveBackendShared();
        // A null array means that the variable was not set; TearDown relies on this to tell
        // "unset" from "empty".
        savedDataHome_ = qgetenv("XDG_DATA_HOME");
        // Must come before InstallEngine(), which puts the reference file under this folder.
        qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
    }
    void TearDown() override
    {
        // Disconnects before the backend is exchanged, so that the call reaches the engine the
        // test connected to. The trace test has already put saved_ back by then.
        JixDisconnect();
        JixInstallBackend(saved_);
        if (savedDataHome_.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedDataHome_);
    }

    std::string Write(const char* name, const std::string& text)
    {
        const std::string path = dir_.filePath(name).toStdString();
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete when the path is returned.
        std::ofstream(path) << text;
        return path;
    }

    // GoogleTest builds a new fixture for every test, so each has its own folder, which is removed
    // along with the fixture.
    QTemporaryDir dir_;
    std::shared_ptr<JixBackend> saved_;
    QByteArray savedDataHome_;
};

TEST_F(EngineSetupTest, SimulatedEngineKeepsThePrintTestFilesInTheDataFolder)
{
    AppOptions options;
    std::string error;
    int exitCode = -1;
    ASSERT_TRUE(InstallEngine(options, error, exitCode)) << error;
    ASSERT_TRUE(QFile::exists(DefaultReferenceFile()));
    EXPECT_TRUE(DefaultReferenceFile().startsWith(dir_.path()));
    QFile reference(DefaultReferenceFile());
    // Opened without the Text flag, so the comparison is byte for byte, line ends included.
    ASSERT_TRUE(reference.open(QIODevice::ReadOnly));
    EXPECT_EQ(reference.readAll(), QByteArray(kKnownGoodFeedback));

    // Feedback off writes the record where the print test reads it.
    ASSERT_EQ(JixConnect(), RVAL_OK);
    // In SignalId()'s layout this is signal 0x12 with hdc 1, pcc 1 and ext 0.
    ASSERT_EQ(JixSetSignal(0x00010112, 0), RVAL_OK);
    EXPECT_TRUE(QFile::exists(DefaultFeedbackFile()));
}

TEST_F(EngineSetupTest, SimulatedEngineIsTheDefault)
{
    AppOptions options;
    std::string error;
    int exitCode = -1;
    ASSERT_TRUE(InstallEngine(options, error, exitCode)) << error;
    EXPECT_EQ(exitCode, EXIT_OK);
    EXPECT_EQ(JixConnect(), RVAL_OK);
    ASSERT_NE(JixGetPrinterStatus(), nullptr);
}

TEST_F(EngineSetupTest, WhatCannotBeHadGivesItsExitCode)
{
    struct Case {
        const char* what;
        AppOptions options;
        int exitCode;
        const char* errorHas;
    };
    AppOptions badConfig;
    badConfig.simConfig = Write("bad.json", R"({"lanes": "two"})");
    AppOptions brokenJson;
    brokenJson.simConfig = Write("broken.json", "{ not json");
    AppOptions missingConfig;
    missingConfig.simConfig = dir_.filePath("absent.json").toStdString();
    AppOptions badLibrary;
    badLibrary.engine = dir_.filePath("no-such-engine.so").toStdString();
    badLibrary.hostProgram = PROBIX_BINARY;  // the engine host says why
    AppOptions badLibraryInProcess = badLibrary;
    badLibraryInProcess.engineInProcess = true;
    AppOptions badAddress;
    badAddress.engine = "ssh://-oProxyCommand=x/sim";
    AppOptions badTrace;
    badTrace.traceFile = dir_.filePath("no/such/folder/t.jsonl").toStdString();
    AppOptions configForLibrary = badLibrary;
    configForLibrary.simConfig = Write("ok.json", "{}");

    const Case cases[] = {
        {"sim config naming a bad value", badConfig, EXIT_USAGE, "lanes"},
        {"sim config that is no JSON", brokenJson, EXIT_USAGE, ""},
        {"sim config that does not open", missingConfig, EXIT_USAGE, "absent.json"},
        {"library that does not load", badLibrary, EXIT_ENGINE, "no-such-engine.so"},
        {"library that does not load into the program", badLibraryInProcess, EXIT_ENGINE, "no-such-engine.so"},
        {"engine address that is not one", badAddress, EXIT_USAGE, "ssh://-oProxyCommand=x/sim"},
        {"trace file that cannot be made", badTrace, EXIT_USAGE, "t.jsonl"},
        {"sim config with a library", configForLibrary, EXIT_USAGE, "--sim-config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        int exitCode = -1;
        EXPECT_FALSE(InstallEngine(c.options, error, exitCode));
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
    }
}

TEST_F(EngineSetupTest, TraceRecordsTheSimulatedEngineCalls)
{
    AppOptions options;
    options.traceFile = dir_.filePath("t.jsonl").toStdString();
    std::string error;
    int exitCode = -1;
    ASSERT_TRUE(InstallEngine(options, error, exitCode)) << error;
    ASSERT_EQ(JixConnect(), RVAL_OK);
    JixInstallBackend(saved_);  // closes the trace

    // Read only after the backend has been exchanged, when the trace is closed.
    std::ifstream in(options.traceFile);
    std::string first;
    std::getline(in, first);
    // Compared as text, so the order of the keys counts too. Only the first line is checked; later
    // calls may add more.
    EXPECT_EQ(first, R"({"seq":1,"op":"JixConnect","args":[],"ret":0})");
}

}  // namespace
