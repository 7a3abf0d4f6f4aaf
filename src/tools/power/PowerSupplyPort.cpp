#include "tools/power/PowerSupplyPort.h"

#include <termios.h>

#include <QFileInfo>
#include <QSerialPort>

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
    ok = ok && port.bytesToWrite() == 0 && ::tcdrain(port.handle()) == 0;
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
