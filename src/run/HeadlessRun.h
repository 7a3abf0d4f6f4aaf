// The run without a window: log lines, the library's messages and the
// engine's messages go to standard output, in order, none lost.
#pragma once

#include <cstdio>
#include <mutex>

#include "run/AppOptions.h"
#include "base/LogBase.h"
#include "engine/MessagePump.h"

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

// At most this many lines of each kind (log lines, library messages,
// engine messages) per turn: an engine whose messages come faster than
// standard output takes them must not hold the run, its clocks and its
// interrupt. The next turn moves the next ones, in order.
inline constexpr int kLinesPerTurn = 1000;

// Moves what is waiting (queued log lines, the overflow notice, library and
// engine messages), up to kLinesPerTurn of each, to `sink`; `words`, when
// given, hears the engine's messages too.
MessagePump::Result PumpMessages(LogLineSink& sink, EngineWords* words = nullptr);

// Runs options.script on the lane's print thread as the Job page's
// "Send Script" does (the engine's bits per pixel first), moving every line
// to `sink`; then waits until the engine has printed what the script sent
// and lets go of it (HeadlessFinish.h). Returns the exit code: EXIT_OK only
// when the script ran without an error, the engine took every command and
// printed everything.
int RunHeadlessScript(const AppOptions& options, LogLineSink& sink);
// Whether the last headless script run was interrupted (Ctrl-C).
bool HeadlessScriptInterrupted();
