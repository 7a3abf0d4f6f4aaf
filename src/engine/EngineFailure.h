// The engine failed while the program ran: its library faulted, aborted or
// ended, a call hung, or the link to the engine was lost.
//
// The engine host's backend notes it the moment it happens, with the line
// that says what happened; a headless run or a replay that sees it fails
// with its own exit code and reason (run/RunSummary). The window shows the
// engine disconnected (Printer::EngineLost).
#pragma once

#include <string>

namespace EngineFailure {

void Note(const std::string& what);
bool Happened();
// The first failure's line; empty when none happened.
std::string What();
// Forgets every failure (tests, between runs).
void Reset();

}  // namespace EngineFailure
