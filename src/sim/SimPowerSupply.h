// The laboratory power supply (an IPS603) that switches the PCCs' mains, as
// the simulated system has it: a pseudo-terminal that a program opens like a
// serial port.
//
// The supply listens at 2400 baud, 8 data bits, no parity, 1 stop bit; a
// byte that arrives while the line is set to another speed or to 2 stop
// bits is refused (a real supply would read garbage). A pseudo-terminal
// always carries 8 data bits without parity, so those cannot be got wrong. Commands end with a carriage return: "KOD"
// switches the mains off, "KOE" on. With the mains off the system has no
// PCCs attached and no head power; after switching on, the PCCs boot for
// `pcc_boot_ms` and then come back idle.
//
// Its device path is reached through a fixed link named in the
// configuration, so the program's settings can name the link. Every byte
// that arrives is recorded, for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/StatusRecords.h"
#include "sim/SimClock.h"
#include "sim/SimConfig.h"

class SimMessageQueue;

class SimPowerSupply {
public:
    static constexpr uint32_t kBaudRate = 2400;

    // One byte as the supply saw it.
    struct Byte {
        uint8_t value = 0;
        bool lineOk = false;  // the line was at 2400 8N1
    };

    // Opens the pseudo-terminal and makes the link; on failure Error() says
    // why (also posted as a library message) and the mains stay on.
    // `mainsOff` runs on the supply's own thread when the mains go off.
    SimPowerSupply(const SimPowerSupplyConfig& config, const SimClock& clock, SimMessageQueue& engineMessages,
                   SimMessageQueue& logMessages, std::function<void()> mainsOff);
    ~SimPowerSupply();

    SimPowerSupply(const SimPowerSupply&) = delete;
    SimPowerSupply& operator=(const SimPowerSupply&) = delete;

    bool IsOpen() const { return master_ >= 0; }
    const std::string& Error() const { return error_; }
    const std::string& LinkPath() const { return config_.link; }
    const std::string& DevicePath() const { return device_; }

    bool MainsOn() const;
    // The PCCs have mains and have finished booting.
    bool PccsUp(SimClock::Micros now) const;

    // What the records show while the PCCs are down: no PCCs attached or
    // connected, the printer starting up, no head power; a PCC's state code
    // (bits 28-31) 0.
    void Apply(PrinterStatus& record, SimClock::Micros now) const;
    void Apply(PccStatus& record, SimClock::Micros now) const;

    // Every byte received so far, in order.
    std::vector<Byte> Bytes() const;
    // Waits until at least `count` bytes have been received; false on
    // time-out.
    bool WaitForBytes(size_t count, std::chrono::milliseconds timeout) const;

private:
    void Open();
    void Run();
    // Reads what the master side has: a packet-mode status byte or data.
    void ReadMaster();
    bool LineOk();
    void Receive(uint8_t value, bool lineOk);
    void Execute(const std::string& command);

    const SimPowerSupplyConfig config_;
    const SimClock& clock_;
    SimMessageQueue& engineMessages_;
    SimMessageQueue& logMessages_;
    const std::function<void()> mainsOff_;

    int master_ = -1;
    int slave_ = -1;   // held open so the line keeps its settings between two users
    int wakeFd_ = -1;  // ends the thread's wait
    std::string device_;
    std::string error_;

    mutable std::mutex lock_;  // guards everything below
    mutable std::condition_variable received_;
    std::vector<Byte> bytes_;
    std::string command_;
    bool wrongLineSeen_ = false;  // the line was set otherwise since the last byte
    bool mainsOn_ = true;
    SimClock::Micros mainsOnAt_ = 0;
    SimClock::Micros bootTime_ = 0;

    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: started when everything else is ready
};
