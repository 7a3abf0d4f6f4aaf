/*
 * Two tick-driven state machines that count calls instead of reading a clock, so their timing
 * holds only if Step is called once per tick, unchecked ticks included. The head test toggles
 * headsOn_ each time its countdown runs out and stops switching, with power left on, once
 * HeadFailed finds a head that did not start. The PCC test alternates between Off and On: the way
 * to On is purely timed, while the way back to Off also needs AllPccsBack. The two share no state.
 */
#include "tools/power/PowerCycleTests.h"

#include <algorithm>
#include <array>

#include "base/LogBase.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "tools/AdvancedSettings.h"
#include "tools/power/PowerSupplyPort.h"

namespace {

constexpr int32_t kMaxPcc = 255;  // the PCC byte of an address
constexpr uint32_t kHeadsPerPcc = 8;
constexpr uint32_t kPccReady = 2;  // PCC status bits 28-31

// The IPS603's remote commands: output off ("KOD") and on ("KOE").
constexpr std::array<uint8_t, 4> kOffBytes = {'K', 'O', 'D', '\r'};
constexpr std::array<uint8_t, 4> kOnBytes = {'K', 'O', 'E', '\r'};

}  // namespace

// ---- head power ------------------------------------------------------------

void HeadPowerCycleTest::Step(bool checked)
{
    // running_ still holds the previous tick's state here, so only a fresh check of the box clears
    // the count.
    if (checked && !running_)
        cycles_ = 0;
    running_ = checked;
    // From 75, 74 calls return here and the 75th acts. The countdown also runs while unchecked, so
    // the first switch-on comes 1 to 75 ticks after the box is checked.
    if (--countdown_ > 0)
        return;
    countdown_ = kStepsPerCycle;
    if (!checked) {
        // Head power stays as it is: the user may want to look at the heads.
        failure_ = false;
        headsOn_ = false;
        return;
    }
    // headsOn_ still describes the period just ended, so the heads are judged after a full period
    // of power and before it is cut.
    if (headsOn_ && HeadFailed())
        failure_ = true;
    if (failure_)
        return;  // powered, so the heads that did not start can be examined
    headsOn_ = !headsOn_;
    if (headsOn_)
        ++cycles_;
    const JixResult r = JixSetHeadPower(headsOn_ ? 1 : 0);
    if (r != RVAL_OK)
        LOG("*** JixSetHeadPower() res:%d", static_cast<int>(r));
}

bool HeadPowerCycleTest::HeadFailed()
{
    const PrinterStatus* status = Printer::Instance().GetStatus();
    const int32_t attached = status != nullptr ? status->pccsAttached : 0;
    // At least 8 PCCs are looked at, so ones that dropped out are not missed: 3 attached or no
    // status gives 8, 20 gives 20, 300 gives 255.
    const auto pccs = static_cast<uint32_t>(std::clamp<int32_t>(attached, kMinPccsChecked, kMaxPcc));
    bool failed = false;
    for (uint32_t pcc = 1; pcc <= pccs; ++pcc) {
        for (uint32_t head = 1; head <= kHeadsPerPcc; ++head) {
            const HeadStatus* record = JixGetHeadStatus(pcc, head);
            if (record == nullptr)
                continue;
            const uint32_t bits = record->statusBits;
            if ((bits & HEAD_ACTIVE) != 0 && (bits & HEAD_READY) == 0) {
                LOG("PCC %d, Head %d, didn't start", static_cast<int>(pcc), static_cast<int>(head));
                // The scan goes on, so one call logs each head that failed.
                failed = true;
            }
        }
    }
    return failed;
}

// ---- PCC power -------------------------------------------------------------

void PccPowerCycleTest::Step(bool checked)
{
    if (!checked) {
        Stop();
        return;
    }
    if (!running_) {
        const QByteArray port = AdvancedSettings::PowerSupplyPort().toLocal8Bit();
        LOG("PCC Power Test Running, NOTE: Power Supply IPS603 RS232 must be connected to %s", port.constData());
        running_ = true;
        cycles_ = 0;
        phase_ = Phase::Off;
        countdown_ = kWaitSteps;
        Send(Command::Off);
    }
    // The starting call falls through to here and takes 25 to 24; call 25 reaches 0 and call 26
    // sends On.
    if (countdown_ > 0) {
        --countdown_;
        return;
    }
    if (phase_ == Phase::Off) {
        phase_ = Phase::On;
        countdown_ = kWaitSteps;
        Send(Command::On);
        return;
    }
    // There is no time limit: with the countdown at 0, each later tick asks again until the PCCs
    // are back.
    if (!AllPccsBack())
        return;
    ++cycles_;
    phase_ = Phase::Off;
    countdown_ = kWaitSteps;
    Send(Command::Off);
}

void PccPowerCycleTest::Stop()
{
    // The PCCs must not be left without mains when the test ends.
    if (running_ && phase_ == Phase::Off) {
        phase_ = Phase::On;
        Send(Command::On);
    }
    running_ = false;
}

bool PccPowerCycleTest::Send(Command command)
{
    const auto& bytes = command == Command::Off ? kOffBytes : kOnBytes;
    if (!PowerSupplyPort::WriteBytes(AdvancedSettings::PowerSupplyPort(), bytes)) {
        LOG("*** Error COM port could not be accessed");
        return false;
    }
    LOG(command == Command::Off ? "PCC power off" : "PCC power on");
    return true;
}

bool PccPowerCycleTest::AllPccsBack()
{
    const PrinterStatus* status = Printer::Instance().GetStatus();
    if (status == nullptr)
        return false;
    // The record may change under us: take the fields at once.
    const int32_t attached = status->pccsAttached;
    const int32_t required = status->pccsRequired;
    const uint32_t state = status->printerState;
    if (attached != required || state != PS_IDLE)
        return false;
    const auto pccs = static_cast<uint32_t>(std::clamp<int32_t>(attached, 0, kMaxPcc));
    for (uint32_t pcc = 1; pcc <= pccs; ++pcc) {
        const PccStatus* record = JixGetPccStatus(pcc);
        // The shift leaves the top four bits: 0x20000000 gives 2 and passes, 0x30000000 gives 3
        // and does not. A PCC without a record counts as not back.
        if (record == nullptr || record->statusBits >> 28 != kPccReady)
            return false;
    }
    return true;
}
