// The serial link to the IPS603 laboratory power supply that switches the
// PCCs' mains: 2400 baud, 8 data bits, no parity, 1 stop bit, no flow
// control.
//
// Each byte opens the port, writes, waits until the byte has left the
// program and closes the port again, so no handle is held between two main
// timer ticks and another tool may use the port in between. Every wait is
// bounded: a port that takes the byte but never sends it (a line held by
// flow control, a broken adapter) costs the window at most a second, and
// a "***" line says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include <QString>

class PowerSupplyPort {
public:
    static constexpr int kBaudRate = 2400;
    static constexpr int kWriteTimeoutMs = 1000;
    // One byte takes about 4 ms at 2400 baud.
    static constexpr std::chrono::milliseconds kDrainTimeout{1000};

    // Opens `device` exclusively (only when it exists), sets the line and
    // writes one byte. False when any step fails or the byte is still
    // queued when the port would close; the port is closed in every case.
    static bool WriteByte(const QString& device, uint8_t byte);

    // The bytes in order, each with WriteByte; stops at the first failure.
    static bool WriteBytes(const QString& device, std::span<const uint8_t> bytes);

    // Bytes still in the output queue of the line `fd`; negative when that
    // cannot be read.
    using QueuedBytes = int (*)(int fd);
    static int OutputQueued(int fd);

    // Waits until the output queue of `fd` is empty, at most `limit`. When it
    // is not, the queued output is thrown away (so that closing the port
    // does not wait for it in turn), a "***" line says so, and the result is
    // false.
    static bool DrainLine(int fd, std::chrono::milliseconds limit = kDrainTimeout, QueuedBytes queued = OutputQueued);
};
