// What the program tells the user when an action fails, or work waits,
// because head power is off: how to switch it on.
#pragma once

inline constexpr char kHeadPowerOffHint[] =
    "head power is off: switch it on with \"Start Job\" on the Job page (which powers the heads), "
    "or SETHEADPWR,1 in a script";

// The same for the data loading soak test, whose scan job keeps the printer
// from being idle, so "Start Job" is disabled while it runs: the steps that
// work from there. The engine keeps head power through the soak's aborts.
inline constexpr char kSoakHeadPowerOffHint[] =
    "head power is off: clear \"Scanning Doc\", press \"Abort\" and then \"Start Job\" on the Job page "
    "(which powers the heads), then check \"Scanning Doc\" again";
