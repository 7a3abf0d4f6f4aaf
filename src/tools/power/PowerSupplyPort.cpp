#include "tools/power/PowerSupplyPort.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <thread>

#include <QFileInfo>
#include <QSerialPort>

#include "base/LogBase.h"

namespace {

// A byte at 2400 baud takes about 4 ms on the line.
constexpr std::chrono::milliseconds kDrainPoll{2};

}  // namespace

int PowerSupplyPort::OutputQueued(int fd)
{
    int queued = 0;
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
}

// tcdrain would wait as long as the line takes, and a line that never sends
// would hold the window for good: poll the queue against a deadline instead.
bool PowerSupplyPort::DrainLine(int fd, std::chrono::milliseconds limit, QueuedBytes queued)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const int left = queued(fd);
        if (left == 0)
            return true;
        if (left < 0 || std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(kDrainPoll);
    }
    ::tcflush(fd, TCOFLUSH);
    LOG("*** Power supply port: the line did not send its output within %lld ms; the output is dropped",
        static_cast<long long>(limit.count()));
    return false;
}

bool PowerSupplyPort::WriteByte(const QString& device, uint8_t byte)
{
    if (device.isEmpty() || !QFileInfo::exists(device))
        return false;
    QSerialPort port;
    port.setPortName(device);
    // Set before opening, so the line goes straight from what it was to the
    // supply's settings.
    if (!port.setBaudRate(kBaudRate) || !port.setDataBits(QSerialPort::Data8) ||
        !port.setParity(QSerialPort::NoParity) || !port.setStopBits(QSerialPort::OneStop) ||
        !port.setFlowControl(QSerialPort::NoFlowControl))
        return false;
    // Opening sets the line up, or fails.
    if (!port.open(QIODevice::WriteOnly))
        return false;
    const char c = static_cast<char>(byte);
    bool ok = port.write(&c, 1) == 1 && port.waitForBytesWritten(kWriteTimeoutMs);
    // The byte must be on the line, not in a buffer that closing the port
    // throws away.
    ok = ok && port.bytesToWrite() == 0 && DrainLine(static_cast<int>(port.handle()));
    // Closing a line with output still queued waits until it is sent.
    if (!ok)
        ::tcflush(static_cast<int>(port.handle()), TCOFLUSH);
    port.close();
    return ok;
}

bool PowerSupplyPort::WriteBytes(const QString& device, std::span<const uint8_t> bytes)
{
    for (const uint8_t byte : bytes) {
        if (!WriteByte(device, byte))
            return false;
    }
    return true;
}
