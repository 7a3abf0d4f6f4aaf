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
    if (!port.open(QIODevice::WriteOnly))
        return false;
    bool ok = port.setBaudRate(kBaudRate) && port.setDataBits(QSerialPort::Data8) &&
              port.setParity(QSerialPort::NoParity) && port.setStopBits(QSerialPort::OneStop) &&
              port.setFlowControl(QSerialPort::NoFlowControl);
    if (ok) {
        const char c = static_cast<char>(byte);
        ok = port.write(&c, 1) == 1 && port.waitForBytesWritten(kWriteTimeoutMs);
        // The byte must be on the line, not in a buffer that closing the
        // port may throw away.
        ok = ok && port.bytesToWrite() == 0 && ::tcdrain(port.handle()) == 0;
    }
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
