// Moves what waits to be shown: queued log lines (and the overflow notice),
// the library's own messages and, while connected and the engine is not
// busy, the engine's messages. The main window moves a few of each per tick
// into its log window; the headless run moves everything to standard output.
#pragma once

#include <cstddef>
#include <functional>

class Printer;

class MessagePump {
public:
    // How many of each kind one call moves; kAll for no limit.
    struct Limits {
        int logLines;
        int libraryMessages;
        int engineMessages;
    };
    static constexpr int kAll = -1;
    static constexpr Limits kUnlimited{kAll, kAll, kAll};

    // Receives each line in order, NUL-terminated.
    using Sink = std::function<void(const char* line)>;

    explicit MessagePump(Sink sink) : sink_(std::move(sink)) {}
    // `engineWords` also sees each engine message (not the log's lines nor
    // the library's), after `sink`: a run that gives up on the engine can
    // say what the engine last said about its work.
    MessagePump(Sink sink, Sink engineWords) : sink_(std::move(sink)), engineWords_(std::move(engineWords)) {}

    struct Result {
        size_t moved = 0;        // lines handed to the sink
        bool engineBusy = false; // connected and busy: engine messages left alone
        bool limited = false;    // a kind reached its limit: more of it may be waiting
    };
    Result Pump(Printer& printer, Limits limits);

private:
    Sink sink_;
    Sink engineWords_;
};
