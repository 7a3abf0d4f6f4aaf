// The simulated engine's serial power supply: what its commands do to the
// system, which line settings it takes, and its link.
#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <string_view>

#include "SimTestSupport.h"

namespace {

using namespace simtest;

// Upper limit in real time for bytes to reach the supply. A passing test goes on as soon as they
// are there.
constexpr auto kPatience = std::chrono::seconds(20);

// A user of the serial line that sets it as told and puts it back when
// done, as a serial port class does.
class LineUser {
public:
    // A constructor cannot report failure by a result, so a failed open leaves fd_ at -1 and
    // callers must ask Ok() before writing.
    LineUser(const std::string& path, speed_t speed, tcflag_t frame)
    {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0)
            return;
        ::tcgetattr(fd_, &saved_);
        // Starts from the saved settings so that whatever is not changed below stays as it was.
        termios line = saved_;
        ::cfmakeraw(&line);
        ::cfsetospeed(&line, speed);
        ::cfsetispeed(&line, speed);
        // Size, parity and stop bits are cleared before the frame is put in, so bits left over
        // from an earlier user cannot mix with it. CS8 alone means one stop bit, CS8 | CSTOPB two.
        line.c_cflag = (line.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | frame;
        ::tcsetattr(fd_, TCSANOW, &line);
    }
    // The settings go back before the close, while the descriptor is still valid. After a failed
    // open there is nothing saved to restore.
    ~LineUser()
    {
        if (fd_ < 0)
            return;
        ::tcsetattr(fd_, TCSANOW, &saved_);
        ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    // A partial write counts as a failure too.
    bool Write(std::string_view bytes) const
    {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_ = -1;
    termios saved_{};
};

bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

class SimPowerSupplyTest : public SimFixture {
protected:
    std::string Link() const { return dir_.filePath("ips603").toStdString(); }

    // The assertions end only this helper, not the test that calls it. The pointer is checked
    // before Supply() dereferences it.
    void InstallWithSupply()
    {
        SimConfig config = TestConfig();
        config.powerSupply.link = Link();
        config.powerSupply.pccBootMs = 500;
        InstallConnected(config);
        ASSERT_NE(engine_->PowerSupply(), nullptr);
        ASSERT_TRUE(Supply().IsOpen()) << Supply().Error();
    }
    // Looks the supply up on each call, so after a second install it refers to the new engine's
    // supply. It may only be used while an engine with a supply is installed.
    SimPowerSupply& Supply() { return *engine_->PowerSupply(); }

    // Sends `bytes` at the supply's own settings and waits until it has
    // them all.
    void Send(std::string_view bytes)
    {
        // Bytes() keeps what earlier sends brought, so the count before writing is the base: a
        // second four-byte command waits for 4 + 4 = 8.
        const size_t before = Supply().Bytes().size();
        // Lives until the wait below is over. Its destructor puts the old line settings back,
        // which must not happen before the supply has read the bytes.
        LineUser user(Link(), B2400, CS8);
        ASSERT_TRUE(user.Ok());
        ASSERT_TRUE(user.Write(bytes));
        ASSERT_TRUE(Supply().WaitForBytes(before + bytes.size(), kPatience));
    }

    QTemporaryDir dir_;
};

TEST_F(SimPowerSupplyTest, MainsOffTakesThePccsAndHeadPowerAwayUntilTheyHaveBooted)
{
    InstallWithSupply();
    ASSERT_EQ(JixSetHeadPower(1), RVAL_OK);
    Advance(100);
    EngineMessages();

    Send("KOD\r");
    // Having received the bytes does not yet mean the supply has acted on them, so the effect is
    // waited for separately.
    ASSERT_TRUE(WaitUntil([&] { return !Supply().MainsOn(); }));
    const PrinterStatus* printer = JixGetPrinterStatus();
    EXPECT_EQ(printer->pccsAttached, 0);
    EXPECT_EQ(printer->printerState, PS_STARTUP);
    EXPECT_EQ(printer->headPower, 0u);
    // The top four bits are 0 while the PCC is away; after the boot they read 2 for PCC 2.
    EXPECT_EQ(JixGetPccStatus(1)->statusBits >> 28, 0u);
    EXPECT_EQ(JixGetHeadStatus(1, 1)->statusBits & HEAD_READY, 0u);
    EXPECT_EQ(JixSetHeadPower(1), RVAL_NO_PRINTER);
    EXPECT_TRUE(Contains(EngineMessages(), "power supply: PCC mains off"));

    Send("KOE\r");
    ASSERT_TRUE(WaitUntil([&] { return Supply().MainsOn(); }));
    EXPECT_TRUE(Contains(EngineMessages(), "power supply: PCC mains on, PCCs booting for 500 ms"));
    // 499 ms and then 1 ms pin the end of the 500 ms boot to the exact millisecond.
    Advance(499);
    EXPECT_EQ(JixGetPrinterStatus()->pccsAttached, 0);
    Advance(1);
    printer = JixGetPrinterStatus();
    EXPECT_EQ(printer->pccsAttached, 2);
    EXPECT_EQ(printer->printerState, PS_IDLE);
    EXPECT_EQ(JixGetPccStatus(2)->statusBits >> 28, 2u);
    EXPECT_EQ(JixSetHeadPower(1), RVAL_OK);

    const auto bytes = Supply().Bytes();
    // Two commands of three letters and a carriage return each.
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](const auto& b) { return b.lineOk; }));
}

struct LineCase {
    const char* name;
    speed_t speed;
    tcflag_t frame;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Takes only the parameter interface: TestWithParam would bring in a second ::testing::Test base
// beside the one from SimFixture.
class SimPowerSupplyLineTest : public SimPowerSupplyTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SimPowerSupplyLineTest, BytesAtOtherLineSettingsAreRefused)
{
    InstallWithSupply();
    {
        // The inner block ends this user, and so restores the line, before Send() opens it again
        // below.
        LineUser user(Link(), GetParam().speed, GetParam().frame);
        ASSERT_TRUE(user.Ok());
        ASSERT_TRUE(user.Write("KOD\r"));
        ASSERT_TRUE(Supply().WaitForBytes(4, kPatience));
    }
    const auto bytes = Supply().Bytes();
    // Refused bytes are still recorded, with lineOk false. The wait for four bytes above matters,
    // as none_of is also true for an empty list and front() needs an element.
    EXPECT_TRUE(std::none_of(bytes.begin(), bytes.end(), [](const auto& b) { return b.lineOk; }));
    EXPECT_EQ(bytes.front().value, 'K');
    EXPECT_TRUE(Supply().MainsOn());
    EXPECT_TRUE(Contains(EngineMessages(), "*** power supply: byte 0x4B refused (line not at 2400 8N1)"));

    // The supply's own settings work again afterwards.
    Send("KOD\r");
    EXPECT_TRUE(WaitUntil([&] { return !Supply().MainsOn(); }));
}

// Each row departs from 2400 8N1 in a single setting, either the speed or the stop bits.
INSTANTIATE_TEST_SUITE_P(Rows, SimPowerSupplyLineTest,
                         // A pseudo-terminal always carries 8 bits without parity.
                         ::testing::Values(LineCase{"Baud9600", B9600, CS8}, LineCase{"Baud4800", B4800, CS8},
                                           LineCase{"TwoStopBits", B2400, CS8 | CSTOPB}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimPowerSupplyTest, AnUnknownCommandIsReportedAndChangesNothing)
{
    InstallWithSupply();
    EngineMessages();
    Send("KOX\r");
    // The report names the command without its carriage return.
    ASSERT_TRUE(WaitUntil([&] { return Contains(EngineMessages(), "*** power supply: unknown command 'KOX'"); }));
    EXPECT_TRUE(Supply().MainsOn());
}

TEST_F(SimPowerSupplyTest, TheLinkGoesWithTheEngineAndAFileInItsPlaceIsLeftAlone)
{
    InstallWithSupply();
    EXPECT_EQ(QFile::symLinkTarget(QString::fromStdString(Link())).toStdString(), Supply().DevicePath());
    // Called by hand to end the first engine; the framework calls it again after the test for the
    // second one.
    TearDown();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Link())));

    QFile file(QString::fromStdString(Link()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("mine");
    file.close();
    SimConfig config = TestConfig();
    config.powerSupply.link = Link();
    // Not InstallWithSupply(), which asserts that the supply is open, while here it must fail to
    // open.
    Install(config);
    EXPECT_FALSE(Supply().IsOpen());
    EXPECT_NE(Supply().Error().find("exists and is not a link"), std::string::npos) << Supply().Error();
    EXPECT_TRUE(Contains(LogMessages(), "*** power supply:"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file must still hold its own bytes, so the engine neither replaced it nor wrote to it.
    EXPECT_EQ(file.readAll(), "mine");
    // Without its supply the mains stay on.
    EXPECT_EQ(JixGetPrinterStatus()->pccsAttached, 2);
}

}  // namespace
