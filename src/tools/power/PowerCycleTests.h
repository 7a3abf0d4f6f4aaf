// The two endurance tests of the Advanced page: switch power off and on
// again and again and see whether the system comes back.
//
// The head power test switches head power through the engine every 15 s
// and, before each switch-off, checks that every active head became ready.
// The PCC power test switches the PCCs' mains through the IPS603 power
// supply on the serial port the settings name, waits 5 s, switches them on
// and, once every PCC is back and idle, off again.
//
// Both take one step per main timer tick while the program is connected;
// they run on the user-interface thread.
#pragma once

#include <cstdint>

class HeadPowerCycleTest {
public:
    static constexpr int kStepsPerCycle = 75;  // 15 s of 200 ms ticks
    static constexpr uint32_t kMinPccsChecked = 8;

    // checked: "HdcPwrTest" is checked.
    void Step(bool checked);

    int Countdown() const { return countdown_; }
    bool HeadsOn() const { return headsOn_; }
    bool Failed() const { return failure_; }
    // Cycles (heads switched on) since the box was checked; the test runs
    // while it is checked.
    int Cycles() const { return cycles_; }
    bool Running() const { return running_; }

private:
    // Logs every active head that is not ready; true when there was one.
    static bool HeadFailed();

    int countdown_ = kStepsPerCycle;
    bool headsOn_ = false;
    bool failure_ = false;
    bool running_ = false;
    int cycles_ = 0;
};

class PccPowerCycleTest {
public:
    static constexpr int kWaitSteps = 25;  // 5 s of 200 ms ticks
    enum class Phase { Off, On };
    enum class Command { Off, On };

    // checked: "PccPwrTest" is checked.
    void Step(bool checked);
    // The program is closing: PCCs switched off are switched on again.
    void Stop();

    bool Running() const { return running_; }
    Phase CurrentPhase() const { return phase_; }
    int Countdown() const { return countdown_; }
    // Cycles (PCCs back after an off) since the test started.
    int Cycles() const { return cycles_; }

    // Sends the four bytes of a command to the power supply and logs the
    // outcome; false when the port could not be used.
    static bool Send(Command command);

private:
    // Every PCC is attached, reports itself ready and the printer is idle.
    static bool AllPccsBack();

    bool running_ = false;
    Phase phase_ = Phase::Off;
    int countdown_ = 0;
    int cycles_ = 0;
};
