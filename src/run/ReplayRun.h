// The replay run: --replay FILE against the installed engine, without a
// window (docs/recording-format.md).
#pragma once

#include "base/LogBase.h"
#include "run/AppOptions.h"

class RunSummary;

// Reads the recording (exit 2 when it cannot be read or holds no calls),
// replays its calls in order at the pace --replay-speed asks, and shows the
// calls that differed, one line each with the fields that differed, the
// first 20 of each kind and then their count. Returns EXIT_OK when every
// compared result matched, EXIT_RUN_FAILED when a call differed,
// EXIT_INTERRUPTED on Ctrl-C, SIGTERM or SIGHUP.
int RunReplay(const AppOptions& options, LogLineSink& sink, RunSummary* summary);
