#include "sim/SimHeads.h"

#include <algorithm>

#include "sim/SimFaults.h"

namespace {

// eHeadState, eVoltageState and eWaveformState values the heads go through.
enum : uint32_t { ST_OFF = 0, ST_NOTUSED = 2, ST_HDCPWR = 3, ST_HDPWRWAIT = 4, ST_READY = 10, ST_RUNNING = 13 };
enum : uint32_t { VOLTAGE_INVALID = 0, VOLTAGE_READING = 1, VOLTAGE_READ_COMPLETE = 2 };
enum : uint32_t { WAVE_DOWNLOAD_IDLE = 0, WAVE_WRITE_PENDING = 1, WAVE_WRITING = 3, WAVE_COMPLETE = 8,
                  WAVE_NOT_USED = 255 };

bool IsKyocera(uint32_t headType)
{
    return headType == 4 || headType == 20 || headType == 22 || headType == 24 || headType == 33;
}

}  // namespace

SimHeads::SimHeads(const SimConfig& config, const SimClock& clock, const SimFaults& faults)
    : config_(config),
      faults_(faults),
      powerUp_(clock.Duration(config.headPowerUpMs)),
      waveformWrite_(clock.Duration(config.waveformWriteMs)),
      kyocera_(IsKyocera(config.headType)),
      heads_(size_t{config.pccsAttached} * config.headsPerPcc)
{
}

bool SimHeads::Exists(uint32_t pcc, uint32_t head) const
{
    return pcc >= 1 && pcc <= config_.pccsAttached && head >= 1 && head <= config_.headsPerPcc;
}

void SimHeads::SetPower(bool on, SimClock::Micros now)
{
    std::lock_guard guard(lock_);
    if (on == powerOn_)
        return;
    powerOn_ = on;
    if (!on)
        return;
    powerOnAt_ = now;
    readyAt_ = now + powerUp_;
    if (waveformPending_ && kyocera_) {
        waveformPending_ = false;
        waveformAStart_ = readyAt_;
    }
}

uint32_t SimHeads::PowerState(SimClock::Micros now) const
{
    std::lock_guard guard(lock_);
    if (!powerOn_)
        return 0;
    return now >= readyAt_ ? 2 : 1;
}

std::optional<SimClock::Micros> SimHeads::ReadyAt() const
{
    std::lock_guard guard(lock_);
    if (!powerOn_)
        return std::nullopt;
    return readyAt_;
}

bool SimHeads::Ready(uint32_t pcc, uint32_t head, SimClock::Micros now) const
{
    if (!Exists(pcc, head) || !Active(pcc, head) || faults_.HeadNeverReady(pcc, head))
        return false;
    std::lock_guard guard(lock_);
    return powerOn_ && now >= readyAt_;
}

uint32_t SimHeads::WaveformState(std::optional<SimClock::Micros> writeStart, bool pending,
                                 SimClock::Micros now) const
{
    if (!kyocera_)
        return WAVE_NOT_USED;
    if (pending)
        return WAVE_WRITE_PENDING;
    if (!writeStart)
        return WAVE_DOWNLOAD_IDLE;
    if (now < *writeStart)
        return WAVE_WRITE_PENDING;
    return now < *writeStart + waveformWrite_ ? WAVE_WRITING : WAVE_COMPLETE;
}

void SimHeads::FillRecord(uint32_t pcc, uint32_t head, SimClock::Micros now, bool printing, int32_t fifoUsed,
                          int32_t preloadUsed, HeadStatus& out) const
{
    out = HeadStatus{};
    out.structVersion = config_.structVersion;
    out.pccNumber = static_cast<int32_t>(pcc);
    out.headNumber = static_cast<int32_t>(head);
    out.serialNumber = static_cast<int32_t>(config_.SerialNumber(pcc, head));
    const bool active = Active(pcc, head);
    const bool neverReady = faults_.HeadNeverReady(pcc, head);

    std::lock_guard guard(lock_);
    const Head& h = At(pcc, head);
    out.cardDataLoaded = h.cardDataLoaded ? 1 : 0;
    out.waveformStateA = WaveformState(waveformAStart_, waveformPending_, now);
    out.waveformStateB = WaveformState(waveformBStart_, false, now);
    if (!active) {
        out.headState = ST_NOTUSED;
        out.voltageState = VOLTAGE_INVALID;
        out.temperature1 = out.temperature2 = out.temperature3 = out.temperature4 = 24;
        return;
    }
    out.statusBits = HEAD_ACTIVE;
    out.fifoDataUsed = fifoUsed;
    out.preloadDataUsed = preloadUsed;
    const bool ready = powerOn_ && now >= readyAt_ && !neverReady;
    if (!powerOn_) {
        out.headState = ST_OFF;
        out.voltageState = VOLTAGE_INVALID;
    } else if (!ready) {
        out.headState = now < powerOnAt_ + powerUp_ / 2 ? ST_HDCPWR : ST_HDPWRWAIT;
        out.voltageState = VOLTAGE_READING;
    } else {
        out.statusBits |= HEAD_READY;
        out.headState = printing ? ST_RUNNING : ST_READY;
        out.voltageState = VOLTAGE_READ_COMPLETE;
        // A warm head: a little above its set point, each head slightly apart.
        out.headVoltage = 235;
        out.rawVoltages[0] = 120;   // +12.0 V
        out.rawVoltages[1] = 50;    // +5.0 V
        out.rawVoltages[2] = 33;    // +3.3 V
        out.rawVoltages[3] = 235;   // head drive 23.5 V
    }
    const int32_t warm = ready ? 16 + static_cast<int32_t>(head) : 0;
    out.temperature1 = 24 + warm;
    out.temperature2 = 23 + warm;
    out.temperature3 = 25 + warm / 2;
    out.temperature4 = 24 + warm / 2;
}

void SimHeads::SetCardDataLoaded(uint32_t pcc, uint32_t head, bool loaded)
{
    if (!Exists(pcc, head))
        return;
    std::lock_guard guard(lock_);
    At(pcc, head).cardDataLoaded = loaded;
}

void SimHeads::LoadWaveform()
{
    std::lock_guard guard(lock_);
    waveformPending_ = true;
    waveformAStart_.reset();
}

void SimHeads::UpdateWaveform(SimClock::Micros now)
{
    std::lock_guard guard(lock_);
    waveformBStart_ = now;
}
