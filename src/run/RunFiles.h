// The files a run writes, checked before it writes any: as tshark refuses
// an output that is its input, a run refuses two outputs that name one file
// and an output that is one of its inputs, instead of overwriting its own
// script or mixing two writers in one file.
#pragma once

#include <string>

#include "run/AppOptions.h"

// The first conflict among the outputs (--summary, --junit, --trace,
// --monitor, --record, --screenshot) and the inputs (--script, --replay,
// --sim-config, --settings, an --engine library, --layout), as a message naming the
// options and the file; empty when there is none. `withoutWindow`: the run
// writes its log to standard output, so no output may be "-". /dev/null
// may take any number of outputs.
std::string CheckRunFiles(const AppOptions& options, bool withoutWindow);
