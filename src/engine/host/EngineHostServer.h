// The engine host's side of the stream: serves an engine's operations to
// the program that started it (`probix --serve-engine`, docs/engine-library.md).
//
// The host greets, waits for the program's Open, opens the engine it names
// and then serves calls as they come. Each of the program's calling threads
// has a thread of its own here, so calls of several threads run at the same
// time, as they would in the program, and records the library hands out by
// pointer are that thread's: a stepper move of minutes never holds up the
// window's polling. A caller's thread reads its own channel (a socket the
// program passed, on this machine) or takes its calls from the one stream
// (over SSH).
//
// Every caller's thread runs the library under the crash guard. A fault (or
// an abort) there writes the crash report and its dump file, sends the log's
// lines and a Fault frame to the program, and ends the host. The end of the
// program's stream ends the host at once, whatever the library is doing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/JixBackend.h"

class EngineHostServer {
public:
    // Opens the engine the program asked for: `engine` "sim" or a library's
    // path, `simConfig` the simulated engine's configuration as JSON text
    // (empty: its defaults). Null with `error` set when it cannot be had;
    // `missing` the operations a library lacks.
    using Opener = std::function<std::shared_ptr<JixBackend>(
        const std::string& engine, const std::string& simConfig, std::string& error, std::vector<std::string>& missing)>;

    struct Settings {
        // The real host ends the process the moment the program's stream
        // ends or a library faults (a call may hang in the library); a
        // server in a test or a fuzz target returns from Run instead.
        bool endProcess = true;
        // How long a caller's thread looks for the next call before it
        // sleeps (giving the processor away between looks): a sender's next
        // call comes within microseconds.
        int spinMicroseconds = 50;
    };

    EngineHostServer(int inFd, int outFd, Opener opener, Settings settings);
    ~EngineHostServer();
    EngineHostServer(const EngineHostServer&) = delete;
    EngineHostServer& operator=(const EngineHostServer&) = delete;

    // Serves until the program's stream ends. The exit code: 0 when it
    // ended, 3 when the engine could not be opened, 2 when the stream broke.
    int Run();

    static constexpr int kExitFaulted = 70;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
