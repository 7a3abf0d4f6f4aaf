#include "sim/SimSignals.h"

#include <algorithm>

#include "engine/EngineCodes.h"

SimSignals::SimSignals(const SimConfig& config, std::function<bool(uint32_t, uint32_t)> canSpit)
    : config_(config),
      canSpit_(std::move(canSpit)),
      spits_(size_t{config.pccsAttached} * config.headsPerPcc),
      pccs_(config.pccsAttached)
{
}

bool SimSignals::Spits(uint32_t pcc, uint32_t hdc, uint32_t head) const
{
    return (hdc == 0 || hdc == head) && config_.HeadActive(pcc, head) && canSpit_(pcc, head);
}

bool SimSignals::SpitReachesAHead(uint32_t id) const
{
    const uint32_t pcc = (id >> 16) & 0xFF;
    const uint32_t hdc = (id >> 8) & 0xFF;
    const uint32_t first = pcc == 0 ? 1 : pcc;
    const uint32_t last = pcc == 0 ? config_.pccsAttached : std::min(pcc, config_.pccsAttached);
    for (uint32_t p = first; p <= last; ++p)
        for (uint32_t head = 1; head <= config_.headsPerPcc; ++head)
            if (Spits(p, hdc, head))
                return true;
    return false;
}

JixResult SimSignals::Set(uint32_t id, uint32_t value)
{
    const uint32_t pcc = (id >> 16) & 0xFF;
    const uint32_t hdc = (id >> 8) & 0xFF;
    if (pcc > config_.pccsAttached || hdc > SimConfig::kMaxHeadsPerPcc)
        return RVAL_BADPARAM;
    std::lock_guard guard(lock_);
    auto& entry = signals_[id];
    entry.first = value;
    ++entry.second;
    const uint32_t first = pcc == 0 ? 1 : pcc;
    const uint32_t last = pcc == 0 ? config_.pccsAttached : pcc;
    for (uint32_t p = first; p <= last; ++p)
        Apply(p, hdc, Number(id), value);
    return RVAL_OK;
}

// Called with the lock held, once per addressed PCC.
void SimSignals::Apply(uint32_t pcc, uint32_t hdc, uint32_t number, uint32_t value)
{
    Pcc& p = pccs_[pcc - 1];
    switch (number) {
    case kSpit:
        // The HDC field carries the head number; 0 spits every active head.
        // A head without power does not spit.
        for (uint32_t head = 1; head <= config_.headsPerPcc; ++head)
            if (Spits(pcc, hdc, head))
                spits_[(pcc - 1) * config_.headsPerPcc + head - 1] += value;
        break;
    case kTickleEnable:
        p.tickle = value != 0;
        break;
    case kTickleFrequency:
        p.tickleHz = value;
        break;
    case kProductDetect:
        if (pcc == 1)
            productDetect_.store(value != 0, std::memory_order_relaxed);
        break;
    default:
        if (number <= kOutputEnable0 + 3 && hdc <= kGpioHdcs) {
            // Values are signals 0-3 and enables 4-7: the same bit of the HDC's byte.
            const auto bit = static_cast<uint8_t>(1u << number);
            for (uint32_t h = 1; h <= kGpioHdcs; ++h)
                if (hdc == 0 || hdc == h)
                    p.gpio[h - 1] = static_cast<uint8_t>(value != 0 ? (p.gpio[h - 1] | bit) : (p.gpio[h - 1] & ~bit));
        }
        break;
    }
}

uint32_t SimSignals::Value(uint32_t id) const
{
    std::lock_guard guard(lock_);
    const auto it = signals_.find(id);
    return it == signals_.end() ? 0 : it->second.first;
}

uint64_t SimSignals::Count(uint32_t id) const
{
    std::lock_guard guard(lock_);
    const auto it = signals_.find(id);
    return it == signals_.end() ? 0 : it->second.second;
}

uint64_t SimSignals::Spits(uint32_t pcc, uint32_t head) const
{
    if (pcc < 1 || pcc > config_.pccsAttached || head < 1 || head > config_.headsPerPcc)
        return 0;
    std::lock_guard guard(lock_);
    return spits_[(pcc - 1) * config_.headsPerPcc + head - 1];
}

bool SimSignals::TickleEnabled(uint32_t pcc) const
{
    if (pcc < 1 || pcc > config_.pccsAttached)
        return false;
    std::lock_guard guard(lock_);
    return pccs_[pcc - 1].tickle;
}

uint32_t SimSignals::TickleFrequency(uint32_t pcc) const
{
    if (pcc < 1 || pcc > config_.pccsAttached)
        return 0;
    std::lock_guard guard(lock_);
    return pccs_[pcc - 1].tickleHz;
}

uint32_t SimSignals::IoSignals(uint32_t pcc) const
{
    if (pcc < 1 || pcc > config_.pccsAttached)
        return 0;
    std::lock_guard guard(lock_);
    uint32_t io = 0;
    for (uint32_t h = 0; h < kGpioHdcs; ++h) {
        const uint32_t outputs = pccs_[pcc - 1].gpio[h];
        io |= (outputs & (outputs >> 4) & 0xFu) << (4 * h);  // driven: enabled and 1
    }
    return io;
}

uint32_t SimSignals::GpioOutputs(uint32_t pcc, uint32_t hdc) const
{
    if (pcc < 1 || pcc > config_.pccsAttached || hdc < 1 || hdc > kGpioHdcs)
        return 0;
    std::lock_guard guard(lock_);
    return pccs_[pcc - 1].gpio[hdc - 1];
}

bool SimSignals::ActsOn(uint32_t id)
{
    const uint32_t number = Number(id);
    const uint32_t hdc = (id >> 8) & 0xFF;
    return number == kSpit || number == kTickleEnable || number == kTickleFrequency || number == kProductDetect ||
           number == kFeedback || (number <= kOutputEnable0 + 3 && hdc <= kGpioHdcs);
}
