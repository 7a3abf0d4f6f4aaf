// The Advanced page's settings, in the section "AdvancedTab" of the settings
// file. The program reads them when it needs them and never writes them:
// they are the station's to set.
#pragma once

#include <QByteArray>
#include <QString>

namespace AdvancedSettings {

inline constexpr char kSection[] = "AdvancedTab";

// The serial device the IPS603 power supply of the PCC power test hangs on.
inline constexpr char kPowerSupplyPort[] = "PowerSupplyPort";
inline constexpr char kDefaultPowerSupplyPort[] = "/dev/ttyS0";

// The access string the engine library asks for before it rewrites the
// heads' stored waveform. It is never logged.
inline constexpr char kWaveformAccessString[] = "WaveformAccessString";

QString PowerSupplyPort();
QByteArray WaveformAccessString();

}  // namespace AdvancedSettings
