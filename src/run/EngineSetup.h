// Engine set-up and the run without a window.
//
// main() parses the command line, then calls InstallEngine once before any
// window or worker thread exists, and either opens the main window or calls
// RunHeadless.
#pragma once

#include <string>

#include "run/AppOptions.h"

// Installs the engine the options ask for (simulated, library, traced). On failure returns false with a message and the exit code (2 bad sim config, 3 engine not loadable).
bool InstallEngine(const AppOptions& options, std::string& error, int& exitCode);
// Ends the --record recording (its last lines, its end line) and closes the
// --trace file; a last write or sync that fails is an output failure
// (OutputFailures.h). Call it once the engine is let go of, at the end of
// the program.
void CloseEngineFiles();

class RunSummary;

// Runs without a window: --script, --replay, or the plain headless start.
// Returns the exit code. `summary`, when given, counts the run's lines.
int RunHeadless(const AppOptions& options, RunSummary* summary = nullptr);
