// The serial link to the IPS603 laboratory power supply that switches the
// PCCs' mains: 2400 baud, 8 data bits, no parity, 1 stop bit, no flow
// control.
//
// Each byte opens the port, writes, waits until the byte has left the
// program and closes the port again, so no handle is held between two main
// timer ticks and another tool may use the port in between.
#pragma once

#include <cstdint>
#include <span>

#include <QString>

class PowerSupplyPort {
public:
    static constexpr int kBaudRate = 2400;
    static constexpr int kWriteTimeoutMs = 1000;

    // Opens `device` exclusively (only when it exists), sets the line and
    // writes one byte. False when any step fails or the byte is still
    // queued when the port would close; the port is closed in every case.
    static bool WriteByte(const QString& device, uint8_t byte);

    // The bytes in order, each with WriteByte; stops at the first failure.
    static bool WriteBytes(const QString& device, std::span<const uint8_t> bytes);
};
