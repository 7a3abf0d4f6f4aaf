// The run without a window: log lines, the library's messages and the
// engine's messages go to standard output, in order, none lost.
#pragma once

#include <cstdio>
#include <mutex>

#include "run/AppOptions.h"
#include "base/LogBase.h"

// Writes lines to a stdio stream under one lock; the log facility's lines
// and the messages fetched from the engine share it, so they never
// interleave mid-line.
class StreamLineSink final : public LogLineSink {
public:
    explicit StreamLineSink(FILE* stream) : stream_(stream) {}
    void Line(const char* line, size_t length) override;

private:
    std::mutex lock_;
    FILE* stream_;
};

class EngineWords;
class RunSummary;

// Moves what is waiting (queued log lines, the overflow notice, library and
// engine messages) to `sink`; `words`, when given, hears the engine's
// messages too. Returns the number of lines moved.
size_t PumpMessages(LogLineSink& sink, EngineWords* words = nullptr);

// Runs options.script on the lane's print thread as the Job page's
// "Send Script" does (the engine's bits per pixel first), moving every line
// to `sink`; then waits until the engine has printed what the script sent
// and lets go of it (HeadlessFinish.h). A WAIT for a printer state is
// bounded by the same limits (StateWaitWatch.h). Returns the exit code:
// EXIT_OK only when the script ran without an error, the engine took every
// command and printed everything. `summary`, when given, learns the script
// line that ended the run.
int RunHeadlessScript(const AppOptions& options, LogLineSink& sink, RunSummary* summary = nullptr);
// Whether the last headless script run was interrupted (Ctrl-C).
bool HeadlessScriptInterrupted();
