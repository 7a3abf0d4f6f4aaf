#include "tools/AdvancedSettings.h"

#include "base/AppSettings.h"

namespace {

// The library's own access string, the one every engine accepts unless the
// station was given another.
constexpr char kDefaultWaveformAccessString[] = "6r2gb6i2z8v38d5b20n9a89e4q8g6r6h EpfzpbGofdnhfz";

}  // namespace

QString AdvancedSettings::PowerSupplyPort()
{
    return AppSettings::ProfileString(kSection, kPowerSupplyPort, kDefaultPowerSupplyPort);
}

QByteArray AdvancedSettings::WaveformAccessString()
{
    return AppSettings::ProfileString(kSection, kWaveformAccessString, kDefaultWaveformAccessString).toLocal8Bit();
}
