/*
 * Works out from a few stored moments and the clock what the simulated heads show at a given time.
 * SetPower records when power changed, when the heads become ready and how warm they were;
 * PowerState, ReadyAt, Ready and FillRecord derive their answers from that without changing it.
 * One power state and one waveform state serve all heads, while the card data flag is kept per
 * head. lock_ guards this state, and the private helpers that read it rely on the caller holding
 * the lock.
 */
#include "sim/SimHeads.h"

#include <algorithm>
#include <climits>
#include <cmath>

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

constexpr double kWarmUpMs = 20000;  // time constant of heating up and cooling down
constexpr double kVoltagePeriodMs = 3700;      // of the ripple on voltage readings
constexpr double kTemperaturePeriodMs = 9100;  // ... and on temperatures
constexpr double kPi = 3.14159265358979323846;

// A slow wave of amplitude `amplitude` with its own phase for every sensor.
double Ripple(double nowMs, double periodMs, uint32_t sensor, double amplitude)
{
    // The product wraps modulo 2^32, which scatters neighbouring sensor numbers; the remainder
    // over 1000 gives a phase from 0 to 6.282, just under a full turn.
    const double phase = static_cast<double>((sensor * 2654435761u) % 6283u) / 1000.0;
    return amplitude * std::sin(2 * kPi * std::fmod(nowMs, periodMs) / periodMs + phase);
}

// Clamped before the cast, as converting a double outside the int32_t range is undefined. NaN
// passes through std::clamp, so value must not be NaN.
int32_t ClampedReading(double value)
{
    return static_cast<int32_t>(std::clamp<double>(std::round(value), INT32_MIN, INT32_MAX));
}

}  // namespace

SimHeads::SimHeads(const SimConfig& config, const SimClock& clock, const SimFaults& faults)
    : config_(config),
      clock_(clock),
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
    // Taken before powerOn_ changes, since Warmth picks its curve by that flag. The result starts
    // the next curve, so temperatures do not jump when power switches.
    const double warmth = Warmth(now);
    powerOn_ = on;
    if (!on) {
        powerOffAt_ = now;
        warmthAtOff_ = warmth;
        return;
    }
    warmthAtOn_ = warmth;
    powerOnAt_ = now;
    readyAt_ = now + powerUp_;
    // A loaded file starts writing once the heads are ready. When power is already on the method
    // has returned above, so a file loaded meanwhile waits for the next off and on.
    if (waveformPending_ && kyocera_) {
        waveformPending_ = false;
        waveformAStart_ = readyAt_;
    }
}

// PowerState and ReadyAt call this with lock_ held, so it must not take the lock itself.
// Configured entries for heads that are not attached or not active do not count.
bool SimHeads::ActiveHeadNeverReady() const
{
    for (const SimHeadRef& ref : config_.headsNeverReady)
        if (Exists(ref.pcc, ref.head) && Active(ref.pcc, ref.head))
            return true;
    return false;
}

uint32_t SimHeads::PowerState(SimClock::Micros now) const
{
    std::lock_guard guard(lock_);
    if (!powerOn_)
        return 0;
    return now >= readyAt_ && !ActiveHeadNeverReady() ? 2 : 1;
}

std::optional<SimClock::Micros> SimHeads::ReadyAt() const
{
    std::lock_guard guard(lock_);
    // An active head that never warms keeps every print waiting, as a head
    // without power does.
    if (!powerOn_ || ActiveHeadNeverReady())
        return std::nullopt;
    return readyAt_;
}

bool SimHeads::PowerOn() const
{
    std::lock_guard guard(lock_);
    return powerOn_;
}

// Exponential approach to 1 with power, decay towards 0 without. From cold, 20000 simulated ms
// give 1 - 1/e, about 0.63; as long again without power leaves about 0.23. A time before the
// switch counts as the switch itself.
double SimHeads::Warmth(SimClock::Micros now) const
{
    if (powerOn_) {
        const double ms = clock_.SimulatedMs(std::max<SimClock::Micros>(0, now - powerOnAt_));
        return 1 - (1 - warmthAtOn_) * std::exp(-ms / kWarmUpMs);
    }
    const double ms = clock_.SimulatedMs(std::max<SimClock::Micros>(0, now - powerOffAt_));
    return warmthAtOff_ * std::exp(-ms / kWarmUpMs);
}

double SimHeads::NowMs(SimClock::Micros now) const
{
    const double ms = clock_.SimulatedMs(now);
    // Ripple takes fmod of this, which is NaN for an infinite value, so a time that is not finite
    // falls back to the clock's own microseconds.
    return std::isfinite(ms) ? ms : static_cast<double>(now) / 1000.0;
}

bool SimHeads::Ready(uint32_t pcc, uint32_t head, SimClock::Micros now) const
{
    if (!Exists(pcc, head) || !Active(pcc, head) || faults_.HeadNeverReady(pcc, head))
        return false;
    std::lock_guard guard(lock_);
    return powerOn_ && now >= readyAt_;
}

// Pending outranks a start time. With a start at 1000 and a write of 500, the state is pending
// before 1000, writing up to 1499 and complete from 1500.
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

// The head must exist: At does no range check and subtracts 1 from unsigned numbers. One hold of
// the lock covers the whole record, so its fields agree on the power state.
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
    const double nowMs = NowMs(now);
    // Spaces heads 64 sensor numbers apart: PCC 1 head 2 starts at (256 + 2) * 64 = 16512, and its
    // first temperature uses 16562.
    const uint32_t sensor = (pcc << 8 | head) << 6;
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
        // Readings a tenth of a volt either way of their value; a channel
        // without a value gives no reading.
        out.headVoltage = ClampedReading(235 + Ripple(nowMs, kVoltagePeriodMs, sensor + 40, 0.8));
        for (uint32_t c = 0; c < SimConfig::kRawVoltages; ++c) {
            const int32_t value = config_.rawVoltages[c];
            if (value == 0)
                continue;
            const int32_t reading = ClampedReading(value + Ripple(nowMs, kVoltagePeriodMs, sensor + c, 0.8));
            out.rawVoltages[c] = reading != 0 ? reading : value;  // 0 would read as no reading
        }
    }
    // A head that never starts stays cold; the others warm with the power,
    // each to a working temperature of its own.
    const double warmth = neverReady ? 0.0 : Warmth(now);
    // At full warmth head 1 gains 17 and head 4 gains 20, so temperature1 of head 1 goes from
    // about 24 to about 41.
    const double warm = (16 + static_cast<double>(head)) * warmth;
    out.temperature1 = ClampedReading(24 + warm + Ripple(nowMs, kTemperaturePeriodMs, sensor + 50, 0.5));
    out.temperature2 = ClampedReading(23 + warm + Ripple(nowMs, kTemperaturePeriodMs, sensor + 51, 0.5));
    out.temperature3 = ClampedReading(25 + warm / 2 + Ripple(nowMs, kTemperaturePeriodMs, sensor + 52, 0.5));
    out.temperature4 = ClampedReading(24 + warm / 2 + Ripple(nowMs, kTemperaturePeriodMs, sensor + 53, 0.5));
}

void SimHeads::SetCardDataLoaded(uint32_t pcc, uint32_t head, bool loaded)
{
    if (!Exists(pcc, head))
        return;
    std::lock_guard guard(lock_);
    At(pcc, head).cardDataLoaded = loaded;
}

// Just marks the file as waiting and forgets the previous download; SetPower turns the mark into a
// start time.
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
