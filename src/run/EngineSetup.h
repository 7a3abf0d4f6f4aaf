// Engine set-up and the run without a window.
//
// main() parses the command line, then calls InstallEngine once before any
// window or worker thread exists, and either opens the main window or calls
// RunHeadless.
#pragma once

#include <memory>
#include <string>

#include "run/AppOptions.h"

class JixBackend;

// Installs the engine the options ask for (simulated, library, in an engine
// host or in the program, traced). On failure returns false with a message
// and the exit code (2 bad sim config or engine address, 3 engine not
// loadable or its host not started).
bool InstallEngine(const AppOptions& options, std::string& error, int& exitCode);
// The simulated engine of `config`, its print test's files where they belong
// by default.
struct SimConfig;
std::shared_ptr<JixBackend> MakeSimulatedEngine(SimConfig config);

// `probix --serve-engine`: an engine host on standard input and output
// (engine/host/EngineHostServer.h). Returns only the exit code.
int ServeEngine();

// Ends the --record recording (its last lines, its end line) and closes the
// --trace file; a last write or sync that fails is an output failure
// (OutputFailures.h). Call it once the engine is let go of, at the end of
// the program.
void CloseEngineFiles();

class RunSummary;

// Runs without a window: --script, --replay, or the plain headless start.
// Returns the exit code. `summary`, when given, counts the run's lines.
int RunHeadless(const AppOptions& options, RunSummary* summary = nullptr);
