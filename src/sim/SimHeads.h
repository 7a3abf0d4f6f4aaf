// The print heads of the simulated system: head power with its power-up
// delay, what each head's status record shows, waveform downloads and the
// card-data-loaded flag.
//
// Time-dependent state is kept as the moments things started, and every
// record is worked out from the clock when it is asked for, so nothing needs
// a thread of its own. Powered heads warm up towards their working
// temperature and cool down again after power off; sensor readings ripple a
// little around their value. Everything is a function of the clock, so a
// manual clock always gives the same readings at the same time.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/StatusRecords.h"
#include "sim/SimClock.h"
#include "sim/SimConfig.h"

class SimFaults;

class SimHeads {
public:
    SimHeads(const SimConfig& config, const SimClock& clock, const SimFaults& faults);

    bool Exists(uint32_t pcc, uint32_t head) const;
    bool Active(uint32_t pcc, uint32_t head) const { return config_.HeadActive(pcc, head); }
    // An active head is configured never to become ready.
    bool ActiveHeadNeverReady() const;

    // JixSetHeadPower: on powers the HDCs at once and the heads after the
    // power-up delay; off drops both at once.
    void SetPower(bool on, SimClock::Micros now);
    uint32_t PowerState(SimClock::Micros now) const;  // 0 off, 1 HDCs powered, 2 heads powered
    // When the heads are (or will be) ready; nullopt while power is off.
    std::optional<SimClock::Micros> ReadyAt() const;
    bool PowerOn() const;
    bool Ready(uint32_t pcc, uint32_t head, SimClock::Micros now) const;

    // `printing`: a lane is printing, so ready heads run. `fifoUsed` and
    // `preloadUsed`: fill of the lane queues in percent.
    void FillRecord(uint32_t pcc, uint32_t head, SimClock::Micros now, bool printing, int32_t fifoUsed,
                    int32_t preloadUsed, HeadStatus& out) const;

    void SetCardDataLoaded(uint32_t pcc, uint32_t head, bool loaded);

    // JixLoadWaveformFile: written into every active head the next time head
    // power comes on. JixUpdateWaveform: rewritten now.
    void LoadWaveform();
    void UpdateWaveform(SimClock::Micros now);

private:
    struct Head {
        bool cardDataLoaded = false;
    };
    Head& At(uint32_t pcc, uint32_t head) { return heads_[(pcc - 1) * config_.headsPerPcc + head - 1]; }
    const Head& At(uint32_t pcc, uint32_t head) const { return heads_[(pcc - 1) * config_.headsPerPcc + head - 1]; }
    uint32_t WaveformState(std::optional<SimClock::Micros> writeStart, bool pending, SimClock::Micros now) const;
    double Warmth(SimClock::Micros now) const;  // with the lock held: 0 cold to 1 at working temperature
    double NowMs(SimClock::Micros now) const;   // simulated milliseconds, for the sensor ripple

    const SimConfig& config_;
    const SimClock& clock_;
    const SimFaults& faults_;
    const SimClock::Micros powerUp_;
    const SimClock::Micros waveformWrite_;
    const bool kyocera_;

    mutable std::mutex lock_;  // guards everything below
    bool powerOn_ = false;
    SimClock::Micros powerOnAt_ = 0;
    SimClock::Micros readyAt_ = 0;
    SimClock::Micros powerOffAt_ = 0;
    double warmthAtOn_ = 0;   // how warm the heads were when power came on
    double warmthAtOff_ = 0;  // ... and when it went off
    bool waveformPending_ = false;
    std::optional<SimClock::Micros> waveformAStart_;  // download of the loaded file
    std::optional<SimClock::Micros> waveformBStart_;  // update
    std::vector<Head> heads_;
};
