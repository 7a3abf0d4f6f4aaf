#include "job/gpio/GpioTestSequence.h"

#include "engine/Jix.h"

namespace {

// Signal numbers of the general-purpose outputs: values 0-3, enables 4-7.
constexpr uint32_t kOutputValue0 = 0x00;
constexpr uint32_t kOutputEnable0 = 0x04;

}  // namespace

GpioTestSequence& GpioTestSequence::Shared()
{
    static GpioTestSequence sequence;
    return sequence;
}

void GpioTestSequence::Reset()
{
    ticks_ = 0;
    pattern_ = 0;
}

uint32_t GpioTestSequence::PatternValue(uint32_t n, bool grayCodes)
{
    n &= 0xF;
    if (!grayCodes)
        return n;
    static constexpr uint32_t kGray[4] = {0, 1, 3, 2};
    return kGray[n >> 2] << 2 | kGray[n & 3];
}

bool GpioTestSequence::Step(bool running, bool grayCodes, uint32_t pcc, uint32_t hdc)
{
    if (!running)
        return false;
    if (++ticks_ < kTicksPerPattern)
        return false;
    ticks_ = 0;
    pattern_ = (pattern_ + 1) & 0xF;
    const uint32_t value = PatternValue(pattern_, grayCodes);

    // Signal address words: PCC in bits 16-23, HDC in 8-15; the PCC's own
    // outputs have HDC 0. The results are not looked at: a missing card
    // shows on the outputs, which is what the test is for.
    const uint32_t hdcOutputs = (pcc & 0xFF) << 16 | (hdc & 0xFF) << 8;
    const uint32_t pccOutputs = (pcc & 0xFF) << 16;
    for (uint32_t bit = 0; bit < 4; ++bit)
        JixSetSignal(hdcOutputs + kOutputEnable0 + bit, 1);
    for (uint32_t bit = 0; bit < 4; ++bit)
        JixSetSignal(pccOutputs + kOutputValue0 + bit, value >> bit & 1);
    for (uint32_t bit = 0; bit < 4; ++bit)
        JixSetSignal(hdcOutputs + kOutputValue0 + bit, value >> bit & 1);
    return true;
}
