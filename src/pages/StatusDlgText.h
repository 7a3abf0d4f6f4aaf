// How the status dialogs write the engine's status records as text.
//
// The printer, head and card status dialogs show fields in fixed formats;
// the ones with a rule beyond a plain number are here, so every dialog and
// every test reads the same rule.
#pragma once

#include <cstdint>
#include <string>

#include <QString>

// --- Printer status ---------------------------------------------------------

// "Disconnected" .. "Loading" for 0 to 8, other states as their number.
QString PrinterStateText(uint32_t state);
// "Off", "HDCs powered", "Heads powered" for 0 to 2, other values as a number.
QString HeadPowerText(uint32_t headPower);
// "%u.%u r%u": the version's hundreds, its remainder and the build. The
// version is taken as unsigned, so a version word with its top bit set still
// reads as two plain numbers.
QString EngineVersionText(int32_t version, uint32_t build);
// The "PCC connected" bitmap, bit 255 first: the word of PCCs 225 to 256
// first, the word of PCCs 1 to 32 last.
QString PccBitmapText(const uint32_t (&words)[8]);
// A completed document id: "100" on lane 1, "100 [Lane 2]" on lane 2 (lane
// index in bits 24-31, document id in bits 0-23).
QString DocIdText(uint32_t id);

// --- Head status ------------------------------------------------------------

// Kyocera heads report waveform states where other heads report their third
// and fourth temperatures.
bool UsesWaveformLabels(uint32_t headType);

// The head's raw voltages in tenths of a volt: one "V[i] = x.yz" line, ended
// by "\r\n", per channel that has a reading (not 0), in channel order. Never
// longer than kRawVoltagesMaxChars: when every line will not fit, as many
// whole lines as fit with "..." after them. The decimal point is always ".".
inline constexpr size_t kRawVoltagesMaxChars = 300;
std::string RawVoltagesText(const int32_t (&rawVoltages)[32]);

// --- Compact flash status -----------------------------------------------------

// "PCC%d ": what every line of a PCC starts with. The blank keeps PCC 1 from
// matching PCC 10.
QString CardLinePrefix(int pcc);
// A PCC's line: its progress, its queue and fault, or "CF card not present".
QString CardLine(int pcc, uint32_t cardWord, int32_t queued);
