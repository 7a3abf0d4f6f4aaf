// What the program tells the user when an action fails, or work waits,
// because head power is off: how to switch it on.
#pragma once

inline constexpr char kHeadPowerOffHint[] =
    "head power is off: switch it on with \"Start Job\" on the Job page (which powers the heads), "
    "or SETHEADPWR,1 in a script";
