/*
 * Plays a serial power supply on a pseudo-terminal. The constructor sets up terminal and link and
 * starts a thread; Run waits for input, ReadMaster separates line changes from data, Receive
 * collects bytes into a command, and Execute switches the mains. Other threads ask for the state
 * through MainsOn, PccsUp and Apply, or for the recorded bytes. The shared state is guarded by
 * lock_, which is not recursive, so LineOk, Receive and Execute must be called without it.
 */
#include "sim/SimPowerSupply.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "sim/SimMessages.h"

namespace {

constexpr size_t kMaxCommand = 16;  // longer lines are noise

// Baud rates by their termios code, for the messages.
uint32_t BaudOf(speed_t code)
{
    static constexpr std::pair<speed_t, uint32_t> kRates[] = {
        {B300, 300},     {B600, 600},     {B1200, 1200},   {B2400, 2400},     {B4800, 4800},
        {B9600, 9600},   {B19200, 19200}, {B38400, 38400}, {B57600, 57600},   {B115200, 115200},
    };
    for (const auto& [c, baud] : kRates)
        if (c == code)
            return baud;
    // Rates outside the table show as 0 in the message.
    return 0;
}

// "9600 baud 7E1".
std::string Describe(const termios& t)
{
    const tcflag_t size = t.c_cflag & CSIZE;
    const int bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    const char parity = (t.c_cflag & PARENB) == 0 ? 'N' : (t.c_cflag & PARODD) != 0 ? 'O' : 'E';
    return std::to_string(BaudOf(cfgetospeed(&t))) + " baud " + std::to_string(bits) + parity +
           ((t.c_cflag & CSTOPB) != 0 ? "2" : "1");
}

bool Is2400_8N1(const termios& t)
{
    // PARODD needs no test, since it has no effect while PARENB is off.
    return cfgetospeed(&t) == B2400 && (t.c_cflag & CSIZE) == CS8 && (t.c_cflag & (PARENB | CSTOPB)) == 0;
}

}  // namespace

// mainsOnAt_ starts far in the past, so the PCCs count as booted from the beginning. If Open
// fails, no thread runs and this state never changes.
SimPowerSupply::SimPowerSupply(const SimPowerSupplyConfig& config, const SimClock& clock,
                               SimMessageQueue& engineMessages, SimMessageQueue& logMessages,
                               std::function<void()> mainsOff)
    : config_(config),
      clock_(clock),
      engineMessages_(engineMessages),
      logMessages_(logMessages),
      mainsOff_(std::move(mainsOff)),
      mainsOnAt_(INT64_MIN / 2),
      bootTime_(clock.Duration(config.pccBootMs))
{
    Open();
    if (!IsOpen()) {
        logMessages_.Postf("*** power supply: %s", error_.c_str());
        return;
    }
    logMessages_.Postf("power supply IPS603 at %s (%s), 2400 8N1", config_.link.c_str(), device_.c_str());
    thread_ = std::thread([this] { Run(); });
}

SimPowerSupply::~SimPowerSupply()
{
    stop_ = true;
    if (wakeFd_ >= 0) {
        // The thread waits in poll without a time limit, so setting stop_ alone would not wake it;
        // the write to the event does.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
    // The thread must have ended before the descriptors it polls and reads are closed below.
    if (thread_.joinable())
        thread_.join();
    if (IsOpen()) {
        // Only our own link goes: another engine may have taken the name.
        char target[PATH_MAX];
        // readlink adds no terminator, so the target is built from the returned length.
        const ssize_t n = ::readlink(config_.link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == device_)
            ::unlink(config_.link.c_str());
    }
    for (int fd : {slave_, master_, wakeFd_})
        if (fd >= 0)
            ::close(fd);
}

void SimPowerSupply::Open()
{
    // Records the reason, closes what was opened so far and sets the descriptors back to -1. That
    // makes IsOpen false and keeps the destructor from closing them a second time.
    const auto fail = [this](const std::string& what) {
        error_ = what + ": " + std::strerror(errno);
        for (int* fd : {&slave_, &master_, &wakeFd_}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    };
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the process.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return fail("cannot open a pseudo-terminal");
    char name[128];
    // The other side cannot be opened until it has been granted and unlocked.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0)
        return fail("cannot unlock the pseudo-terminal");
    device_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        return fail("cannot open " + device_);

    // The line rests at the supply's own settings. EXTPROC with packet mode
    // tells us of every change a user makes to the line.
    termios line{};
    ::tcgetattr(slave_, &line);
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, B2400);
    ::cfsetospeed(&line, B2400);
    // Clears size, parity, second stop bit and hardware flow control before setting 8 data bits.
    // CLOCAL ignores modem lines, which a pseudo-terminal lacks, and CREAD enables receiving.
    line.c_cflag = (line.c_cflag & ~(CSIZE | PARENB | CSTOPB | CRTSCTS)) | CS8 | CLOCAL | CREAD;
    line.c_lflag |= EXTPROC;
    // In packet mode each read from the master starts with a control byte, which ReadMaster takes
    // off.
    int packet = 1;
    if (::tcsetattr(slave_, TCSANOW, &line) != 0 || ::ioctl(master_, TIOCPKT, &packet) != 0)
        return fail("cannot set up " + device_);

    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0)
        return fail("cannot make an event");

    struct stat existing {};
    // lstat looks at the link itself, so a link left behind whose target is gone is still found
    // and replaced. Anything other than a link is left alone.
    if (::lstat(config_.link.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            // lstat succeeded, so errno is set by hand for the reason that fail reports.
            errno = EEXIST;
            return fail("'" + config_.link + "' exists and is not a link");
        }
        ::unlink(config_.link.c_str());
    }
    // The link comes last, so a program that follows it finds a terminal that is already set up.
    if (::symlink(device_.c_str(), config_.link.c_str()) != 0)
        return fail("cannot make the link '" + config_.link + "'");
}

void SimPowerSupply::Run()
{
    pollfd fds[2] = {{master_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (!stop_) {
        if (::poll(fds, 2, -1) < 0) {
            // A signal interrupted the wait; this is no failure of the terminal.
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0)
            break;
        // Input is tested before hang-up, so data still waiting is read first.
        if ((fds[0].revents & POLLIN) != 0)
            ReadMaster();
        else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            break;  // we hold the other side open: only a broken terminal gets here
    }
}

void SimPowerSupply::ReadMaster()
{
    uint8_t buffer[256];
    // One read brings the control byte and up to 255 bytes of data.
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0)
        return;
    if (buffer[0] != TIOCPKT_DATA) {
        // A status byte: the user changed the line (or flushed it).
        if ((buffer[0] & TIOCPKT_IOCTL) != 0)
            LineOk();
        return;
    }
    // The line is judged once for the whole batch. A wrong setting noticed earlier spoils this
    // batch too: if the line was seen at 9600 and is back at 2400 now, these bytes are still
    // refused. Clearing the flag lets the next batch be judged afresh.
    const bool ok = LineOk();
    bool wrongBefore = false;
    {
        std::lock_guard guard(lock_);
        wrongBefore = wrongLineSeen_;
        wrongLineSeen_ = false;
    }
    for (ssize_t i = 1; i < n; ++i)
        Receive(buffer[i], ok && !wrongBefore);
}

// The line as it is now; a line set otherwise is remembered for the next
// byte, since the user may have closed the port again before we look.
bool SimPowerSupply::LineOk()
{
    termios line{};
    // On Linux the master side reports the settings that the user made on the other side.
    if (::tcgetattr(master_, &line) != 0)
        return false;
    if (Is2400_8N1(line))
        return true;
    // The flag also limits the message to one until ReadMaster clears it with the next data.
    std::lock_guard guard(lock_);
    if (!wrongLineSeen_)
        engineMessages_.Postf("*** power supply: line set to %s, the IPS603 listens at 2400 8N1",
                              Describe(line).c_str());
    wrongLineSeen_ = true;
    return false;
}

void SimPowerSupply::Receive(uint8_t value, bool lineOk)
{
    std::string command;
    {
        std::lock_guard guard(lock_);
        // Refused bytes are recorded as well, marked by lineOk, so WaitForBytes counts them.
        bytes_.push_back(Byte{value, lineOk});
        received_.notify_all();
        if (!lineOk) {
            // A refused byte discards the command begun so far. After "KO", a refused byte, then
            // "D" and a carriage return, the command executed is "D", which is unknown.
            command_.clear();
            engineMessages_.Postf("*** power supply: byte 0x%02X refused (line not at 2400 8N1)", value);
            return;
        }
        if (value != '\r') {
            // Further characters are dropped, so an overlong line keeps its first 16 and cannot
            // match a three-letter command.
            if (command_.size() < kMaxCommand)
                command_ += static_cast<char>(value);
            return;
        }
        // Leaves command_ empty for the next line and lets Execute run after the lock is released.
        // Only the carriage return ends a command, so a line feed sent after it becomes the first
        // character of the next one.
        command.swap(command_);
    }
    Execute(command);
}

// The switch is told and takes effect before the state changes, so whoever
// sees the new state sees its effects too.
void SimPowerSupply::Execute(const std::string& command)
{
    if (command == "KOD") {
        // The callback runs without lock_, so it may query this object without a deadlock. A
        // repeated "KOD" does not call it again.
        if (MainsOn() && mainsOff_)
            mainsOff_();
        engineMessages_.Post("power supply: PCC mains off");
        std::lock_guard guard(lock_);
        mainsOn_ = false;
    } else if (command == "KOE") {
        engineMessages_.Postf("power supply: PCC mains on, PCCs booting for %.0f ms", config_.pccBootMs);
        std::lock_guard guard(lock_);
        // Only a real switch-on starts the boot time. With 5000 ms of booting, a second "KOE"
        // after 3000 ms changes nothing and the PCCs are up at 5000 ms.
        if (!mainsOn_)
            mainsOnAt_ = clock_.Now();
        mainsOn_ = true;
    } else {
        engineMessages_.Postf("*** power supply: unknown command '%s'", command.c_str());
    }
}

bool SimPowerSupply::MainsOn() const
{
    std::lock_guard guard(lock_);
    return mainsOn_;
}

bool SimPowerSupply::PccsUp(SimClock::Micros now) const
{
    std::lock_guard guard(lock_);
    return mainsOn_ && now >= mainsOnAt_ + bootTime_;
}

void SimPowerSupply::Apply(PrinterStatus& record, SimClock::Micros now) const
{
    // While the PCCs are up, the record keeps what the caller filled in.
    if (PccsUp(now))
        return;
    record.pccsAttached = 0;
    std::memset(record.pccConnected, 0, sizeof record.pccConnected);
    record.printerState = PS_STARTUP;
    record.headPower = 0;
}

void SimPowerSupply::Apply(PccStatus& record, SimClock::Micros now) const
{
    // Clears bits 28-31 and keeps the rest: 0x50000003 becomes 0x00000003.
    if (!PccsUp(now))
        record.statusBits &= 0x0FFFFFFFu;
}

std::vector<SimPowerSupply::Byte> SimPowerSupply::Bytes() const
{
    std::lock_guard guard(lock_);
    return bytes_;
}

bool SimPowerSupply::WaitForBytes(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(lock_);
    // count is the total since the start, not the number of new bytes, so bytes that arrived
    // earlier satisfy the wait at once. The condition is checked again after each wake-up.
    return received_.wait_for(lock, timeout, [&] { return bytes_.size() >= count; });
}
