// The GPIO output test: while the user has it switched on and confirmed,
// every sixth main timer tick writes the next 4-bit pattern to the
// general-purpose outputs of one HDC and of its PCC, so that the outputs can
// be checked with a meter or a scope.
//
// The counters live as long as the process: switching the test off and on
// again continues the pattern where it stopped. User-interface thread only.
#pragma once

#include <cstdint>

class GpioTestSequence {
public:
    static constexpr int kTicksPerPattern = 6;  // one pattern every 1.2 s

    // The one sequence of the process.
    static GpioTestSequence& Shared();

    // One main timer tick. `running`: "Test I/O" is checked and confirmed;
    // `grayCodes`: write the pattern as a Gray code. pcc and hdc count
    // from 1. Returns true when a pattern was written in this tick.
    bool Step(bool running, bool grayCodes, uint32_t pcc, uint32_t hdc);

    // The value written for pattern n (0 to 15): n itself, or its Gray
    // code, two bits at a time.
    static uint32_t PatternValue(uint32_t n, bool grayCodes);

    uint32_t PatternCounter() const { return pattern_; }
    // Back to the state at program start (for a test that needs a known
    // starting point).
    void Reset();

private:
    int ticks_ = 0;
    uint32_t pattern_ = 0;
};
