// The station's print bar layout: the layout file chosen for the station
// (the --layout option, or the Nozzles page's "LayoutFile" setting), or
// else the default made from what the engine reports (head type, planes,
// active heads, the PCC's X resolution, the first active head's EEPROM).
#pragma once

#include <optional>
#include <string>

#include "engine/PrintBarLayout.h"

// Any thread; empty: derive the layout from the engine.
void SetStationLayoutFile(const std::string& path);
std::string StationLayoutFile();

// The layout the installed engine is known to have, used in place of the
// records' default when no file is chosen: the simulated engine's
// configured "layout". None: the records decide.
void SetEngineLayout(std::optional<PrintBarLayout> layout);

// What the connected engine's records say of the bar; none without a
// printer status record.
std::optional<EngineBarFacts> ReadEngineBarFacts();

// The file's layout, or the engine's known one, or the records' default; none, with `error`, when the
// file does not read or the engine reports no printer status.
std::optional<PrintBarLayout> StationLayout(std::string& error);
