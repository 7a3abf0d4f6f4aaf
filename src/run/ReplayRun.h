// The replay run: --replay FILE against the installed engine, without a
// window (docs/recording-format.md).
#pragma once

#include "base/LogBase.h"
#include "run/AppOptions.h"

class RunSummary;

// Reads the recording (exit 2 when it cannot be read), replays its calls in
// order at the pace --replay-speed asks, and shows the differences, the
// first 20 of each kind and then their count. Returns EXIT_OK when every
// compared result matched, EXIT_RUN_FAILED otherwise (also on Ctrl-C).
int RunReplay(const AppOptions& options, LogLineSink& sink, RunSummary* summary);
