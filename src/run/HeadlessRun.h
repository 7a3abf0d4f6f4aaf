// The run without a window: log lines, the library's messages and the
// engine's messages go to standard output, in order, none lost.
#pragma once

#include <mutex>
#include <string>

#include "run/AppOptions.h"
#include "base/LogBase.h"
#include "engine/MessagePump.h"

// Writes lines to a file descriptor under one lock; the log facility's
// lines and the messages fetched from the engine share it, so they never
// interleave mid-line. Every write is checked: the first failure (a closed
// pipe, a full disk) is said once on standard error and reported as an
// output failure of `name`, so the run fails; later lines are dropped.
// Needs no memory of its own, so it still writes when memory runs out.
class StreamLineSink final : public LogLineSink {
public:
    StreamLineSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    void Line(const char* line, size_t length) override;

private:
    std::mutex lock_;
    const int fd_;
    const std::string name_;  // "-" for standard output
    bool failed_ = false;     // under lock_
};

class EngineWords;
class HeadlessMonitor;
class RunSummary;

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
// and lets go of it (HeadlessFinish.h). A WAIT for a printer state is
// bounded by the same limits (StateWaitWatch.h). Returns the exit code:
// EXIT_OK only when the script ran without an error, the engine took every
// command and printed everything; EXIT_INTERRUPTED when a signal stopped it
// (RunSignals). `summary`, when given, learns the script line that ended
// the run; `monitor`, when given, takes a sample as soon as the engine is
// connected.
int RunHeadlessScript(const AppOptions& options, LogLineSink& sink, RunSummary* summary = nullptr,
                      HeadlessMonitor* monitor = nullptr);
