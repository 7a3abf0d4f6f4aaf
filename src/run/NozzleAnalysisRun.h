// probix --analyse-nozzles SCAN [--plane P] [--json FILE]: reads a scanned
// nozzle check against the station's layout (--layout, or the engine's),
// prints the result, writes it as JSON, and exits 0 when the rules accept
// it, 1 when they do not, 2 when the scan cannot be read or holds no whole
// nozzle check (or the JSON file cannot be written), 3 when the engine the
// layout comes from cannot be loaded or connected, 4 when Ctrl-C, SIGTERM or
// SIGHUP ended it (a scan from a scanner is cancelled at once). A scanner
// ("sane:DEVICE") scans at the setting ScannerDpi of section [NozzleTab].
#pragma once

#include "run/AppOptions.h"

int RunNozzleAnalysis(const AppOptions& options);
