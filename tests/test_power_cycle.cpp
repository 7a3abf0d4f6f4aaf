// The power cycle tests step by step against the simulated engine and its
// serial power supply: the exact bytes on the pseudo-terminal at the exact
// steps, the log lines, and what the engine shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include "LogTestSupport.h"
#include "SimTestSupport.h"
#include "base/AppSettings.h"
#include "engine/Printer.h"
#include "tools/AdvancedSettings.h"
#include "tools/power/PowerCycleTests.h"
#include "tools/power/PowerSupplyPort.h"

namespace {

using namespace simtest;

constexpr auto kPatience = std::chrono::seconds(20);
const std::string kOff = "KOD\r";
const std::string kOn = "KOE\r";

class PowerCycleTest : public SimFixture {
protected:
    void SetUp() override
    {
        CLogBase::Instance().Start();
        TakeLogTexts();
        AppSettings::UseFile(dir_.filePath("Probix.ini"));
    }
    void TearDown() override
    {
        Printer::Instance().Disconnect();
        Printer::Instance().connected = false;
        SimFixture::TearDown();
        AppSettings::UseFile(dir_.filePath("gone.ini"));
    }

    std::string Link() const { return dir_.filePath("ips603").toStdString(); }

    // A connected system whose PCC mains hang on the power supply at Link(),
    // which the program's settings name.
    void InstallWithSupply(SimConfig config = TestConfig())
    {
        config.powerSupply.link = Link();
        config.powerSupply.pccBootMs = 1000;
        InstallConnected(config);
        ASSERT_TRUE(Supply().IsOpen()) << Supply().Error();
        SetPort(Link());
        ASSERT_EQ(Printer::Instance().Connect(), RVAL_OK);
    }
    static void SetPort(const std::string& port)
    {
        AppSettings::WriteProfileString(AdvancedSettings::kSection, AdvancedSettings::kPowerSupplyPort,
                                        QString::fromStdString(port));
    }
    SimPowerSupply& Supply() const { return *engine_->PowerSupply(); }

    // The bytes the supply has seen, once `count` have come; every one at
    // the supply's line settings.
    std::string Received(size_t count) const
    {
        EXPECT_TRUE(Supply().WaitForBytes(count, kPatience));
        std::string text;
        for (const SimPowerSupply::Byte& b : Supply().Bytes()) {
            EXPECT_TRUE(b.lineOk);
            text += static_cast<char>(b.value);
        }
        return text;
    }

    // Runs `steps` steps, each of which must log nothing (check with
    // ASSERT_NO_FATAL_FAILURE where later steps depend on it).
    template <class Test>
    void QuietSteps(Test& test, int steps, bool checked = true)
    {
        for (int i = 0; i < steps; ++i) {
            test.Step(checked);
            const auto log = TakeLogTexts();
            ASSERT_TRUE(log.empty()) << "step " << i + 1 << ": " << log.front();
        }
    }

    QTemporaryDir dir_;
};

// ---- PCC power ---------------------------------------------------------------

TEST_F(PowerCycleTest, PccTestSwitchesOffWaitsSwitchesOnAndWaitsForThePccs)
{
    InstallWithSupply();
    PccPowerCycleTest test;

    test.Step(true);
    EXPECT_EQ(TakeLogTexts(),
              (std::vector<std::string>{
                  "PCC Power Test Running, NOTE: Power Supply IPS603 RS232 must be connected to " + Link(),
                  "PCC power off"}));
    EXPECT_EQ(Received(4), kOff);
    ASSERT_TRUE(WaitUntil([&] { return !Supply().MainsOn(); }));
    EXPECT_EQ(JixGetPrinterStatus()->pccsAttached, 0);

    ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 24));  // steps 2 to 25
    test.Step(true);       // step 26: 25 steps (5 s) after the off
    EXPECT_EQ(TakeLogTexts(), std::vector<std::string>{"PCC power on"});
    EXPECT_EQ(Received(8), kOff + kOn);
    ASSERT_TRUE(WaitUntil([&] { return Supply().MainsOn(); }));

    // At least 25 steps, then as long as the PCCs boot.
    ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 25 + 40));
    EXPECT_EQ(Supply().Bytes().size(), 8u);
    Advance(1000);  // booted: both PCCs back and idle
    test.Step(true);
    EXPECT_EQ(TakeLogTexts(), std::vector<std::string>{"PCC power off"});
    EXPECT_EQ(Received(12), kOff + kOn + kOff);
}

TEST_F(PowerCycleTest, PccTestWaitsForEveryRequiredPcc)
{
    SimConfig config = TestConfig();
    config.pccsAttached = 1;  // two required
    InstallWithSupply(config);
    PccPowerCycleTest test;
    test.Step(true);
    TakeLogTexts();
    ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 24));
    test.Step(true);
    EXPECT_EQ(Received(8), kOff + kOn);
    ASSERT_TRUE(WaitUntil([&] { return Supply().MainsOn(); }));
    Advance(1000);
    TakeLogTexts();
    ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 200));
    EXPECT_EQ(test.CurrentPhase(), PccPowerCycleTest::Phase::On);
}

TEST_F(PowerCycleTest, PccTestWithoutThePortLogsEachCommandAndKeepsItsSchedule)
{
    InstallConnected();
    ASSERT_EQ(Printer::Instance().Connect(), RVAL_OK);
    SetPort(dir_.filePath("no-such-port").toStdString());
    PccPowerCycleTest test;
    const std::string error = "*** Error COM port could not be accessed";
    test.Step(true);
    const auto first = TakeLogTexts();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1], error);
    ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 24));
    test.Step(true);  // 26: on
    EXPECT_EQ(TakeLogTexts(), std::vector<std::string>{error});
    ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 25));
    test.Step(true);  // 52: every PCC is there, off again
    EXPECT_EQ(TakeLogTexts(), std::vector<std::string>{error});
    EXPECT_EQ(test.CurrentPhase(), PccPowerCycleTest::Phase::Off);
}

TEST_F(PowerCycleTest, ClearingThePccTestWhileOffSwitchesTheMainsOnOnce)
{
    InstallWithSupply();
    PccPowerCycleTest test;
    test.Step(true);
    TakeLogTexts();
    ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 10));
    test.Step(false);
    EXPECT_EQ(TakeLogTexts(), std::vector<std::string>{"PCC power on"});
    EXPECT_FALSE(test.Running());
    ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 30, false));
    EXPECT_EQ(Received(8), kOff + kOn);
    ASSERT_TRUE(WaitUntil([&] { return Supply().MainsOn(); }));

    // Checked again: a fresh start with the note and off.
    test.Step(true);
    EXPECT_EQ(TakeLogTexts().size(), 2u);
    EXPECT_EQ(Received(12), kOff + kOn + kOff);
}

TEST_F(PowerCycleTest, ClearingThePccTestWhileOnSendsNothing)
{
    InstallWithSupply();
    PccPowerCycleTest test;
    test.Step(true);
    TakeLogTexts();
    ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 24));
    test.Step(true);
    EXPECT_EQ(Received(8), kOff + kOn);
    TakeLogTexts();
    ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 5, false));
    EXPECT_FALSE(test.Running());
    test.Stop();  // the program closes: nothing to switch on
    EXPECT_TRUE(TakeLogTexts().empty());
}

// ---- head power -----------------------------------------------------------------

uint32_t HeadPower()
{
    PrinterStatus s{};
    return JixQueryStatus(0, STATUS_PRINTER, &s, sizeof s) == RVAL_OK ? s.headPower : 99;
}

TEST_F(PowerCycleTest, HeadTestTogglesHeadPowerEverySeventyFiveSteps)
{
    InstallConnected();
    ASSERT_EQ(Printer::Instance().Connect(), RVAL_OK);
    HeadPowerCycleTest test;
    ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 74));
    EXPECT_EQ(HeadPower(), 0u);
    test.Step(true);  // the first cycle point: on
    EXPECT_TRUE(test.HeadsOn());
    EXPECT_NE(HeadPower(), 0u);
    Advance(100);  // the heads are ready
    ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 74));
    EXPECT_NE(HeadPower(), 0u);
    test.Step(true);  // every head started: off
    EXPECT_TRUE(TakeLogTexts().empty());
    EXPECT_FALSE(test.HeadsOn());
    EXPECT_EQ(HeadPower(), 0u);
}

TEST_F(PowerCycleTest, AHeadThatDoesNotStartStopsTheTogglingWithPowerOn)
{
    SimConfig config = TestConfig();
    config.headsNeverReady = {{2, 3}};
    InstallConnected(config);
    ASSERT_EQ(Printer::Instance().Connect(), RVAL_OK);
    HeadPowerCycleTest test;
    ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 74));
    test.Step(true);
    Advance(100);
    for (int point = 0; point < 2; ++point) {
        ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 74));
        test.Step(true);
        EXPECT_EQ(TakeLogTexts(), std::vector<std::string>{"PCC 2, Head 3, didn't start"});
        EXPECT_TRUE(test.Failed());
        EXPECT_NE(HeadPower(), 0u);
    }
    // Cleared: the state is reset at the next cycle point; power stays on.
    ASSERT_NO_FATAL_FAILURE(QuietSteps(test, 75, false));
    EXPECT_FALSE(test.Failed());
    EXPECT_FALSE(test.HeadsOn());
    EXPECT_NE(HeadPower(), 0u);
}

// ---- the serial port --------------------------------------------------------------

TEST_F(PowerCycleTest, ABytePassesTheLineAt2400_8N1)
{
    InstallWithSupply();
    EXPECT_TRUE(PowerSupplyPort::WriteByte(QString::fromStdString(Link()), 'K'));
    EXPECT_EQ(Received(1), "K");
}

TEST_F(PowerCycleTest, AMissingDeviceIsAFailure)
{
    EXPECT_FALSE(PowerSupplyPort::WriteByte(dir_.filePath("no-such-port"), 'K'));
    EXPECT_FALSE(PowerSupplyPort::WriteByte({}, 'K'));
}

// A pseudo-terminal of the test's own whose output it can hold back.
class HeldLine {
public:
    HeldLine()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        char name[128] = {};
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            return;
        path_ = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY);
        termios line{};
        ::tcgetattr(slave_, &line);
        ::cfmakeraw(&line);
        ::cfsetospeed(&line, B9600);
        ::cfsetispeed(&line, B9600);
        ::tcsetattr(slave_, TCSANOW, &line);
    }
    ~HeldLine()
    {
        for (int fd : {slave_, master_})
            if (fd >= 0)
                ::close(fd);
    }
    bool Ok() const { return slave_ >= 0; }
    QString Path() const { return QString::fromStdString(path_); }
    void Hold(bool hold) { ::tcflow(slave_, hold ? TCOOFF : TCOON); }
    bool At2400_8N1() const
    {
        termios line{};
        return ::tcgetattr(master_, &line) == 0 && cfgetospeed(&line) == B2400 &&
               (line.c_cflag & CSIZE) == CS8 && (line.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

TEST_F(PowerCycleTest, AByteStillQueuedWhenThePortWouldCloseIsAFailure)
{
    HeldLine line;
    ASSERT_TRUE(line.Ok());
    line.Hold(true);
    std::atomic<bool> done{false};
    bool written = true;
    std::thread writer([&] {
        written = PowerSupplyPort::WriteByte(line.Path(), 'K');
        done = true;
    });
    // While the byte waits, the port is open and set up for the supply.
    bool seen = false;
    EXPECT_TRUE(WaitUntil([&] { return (seen = seen || line.At2400_8N1()) || done; }));
    writer.join();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(written);
    line.Hold(false);
}

// A port that took the byte but never sends it holds the window for at most
// the drain bound; the output is dropped and a "***" line says so.
TEST_F(PowerCycleTest, ALineThatNeverSendsIsGivenUpWithinTheBound)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PowerSupplyPort::DrainLine(fds[1], std::chrono::milliseconds(30), [](int) { return 1; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience);
    const auto log = TakeLogTexts();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "*** Power supply port: the line did not send its output within 30 ms; the output is dropped");
    // A line whose queue is empty, or empties, is drained.
    EXPECT_TRUE(PowerSupplyPort::DrainLine(fds[1], std::chrono::milliseconds(30), [](int) { return 0; }));
    static std::atomic<int> left{3};
    EXPECT_TRUE(PowerSupplyPort::DrainLine(fds[1], std::chrono::seconds(20), [](int) { return left > 0 ? left-- : 0; }));
    EXPECT_TRUE(TakeLogTexts().empty());
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
