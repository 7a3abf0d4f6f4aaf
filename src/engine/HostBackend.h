// The engine in a process of its own: every operation is forwarded to an
// engine host (engine/host/), on this machine or on another over SSH, and
// its answer comes back as the library gave it.
//
// A fault, an abort or an exit of the library ends the host, not the
// program; so does a call that outlasts its bound (the host is ended then).
// The host's end is logged with what happened, noted (EngineFailure) and
// reported through onEnded. From then on every operation answers as an
// engine that is not there does (RVAL_NO_DRIVER, null records, not busy, an
// address composed by the program), until JixConnect starts a new host.
//
// Records handed out by pointer are the calling thread's own copies, one per
// operation and PCC or head, refreshed by that thread's next such call.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/CommandMemory.h"
#include "engine/JixBackend.h"
#include "engine/host/HostLink.h"

class HostBackend final : public JixBackend {
public:
    struct Settings {
        HostLinkSettings link;
        // A call's bound unless it has one of its own.
        std::chrono::milliseconds callLimit{30000};
        // JixGoHome's: a homing move may take long.
        std::chrono::milliseconds longCallLimit{600000};
    };

    // Starts the first host. Null with `error` (for the user) when it
    // cannot be started or its engine cannot be opened.
    static std::shared_ptr<HostBackend> Start(Settings settings, std::string& error);
    ~HostBackend() override;
    HostBackend(const HostBackend&) = delete;
    HostBackend& operator=(const HostBackend&) = delete;

    // Exported names of the operations the engine lacks.
    std::vector<std::string> MissingOperations() const;
    // The running host's process (for tests); -1 when none runs.
    pid_t HostPid() const;
    // Calls that wait for their answer now, and calls sent to the running
    // host (for tests and benchmarks).
    size_t CallsInFlight() const;
    uint64_t CallsSent() const;
    // A call's bound: the call limit, JixGoHome the long one, a stepper move
    // the call limit and the move's own time (steps over rate).
    template <JixOp op, typename... A>
    std::chrono::steady_clock::duration Bound(const A&... args) const;

    PROBIX_JIX_OPERATIONS(PROBIX_JIX_OVERRIDE)

private:
    explicit HostBackend(Settings settings) : settings_(std::move(settings)) {}

    template <typename R>
    struct Answer;
    template <JixOp op, typename R, typename... A>
    Answer<R> Forward(const A&... args);
    std::shared_ptr<HostLink> Link() const;
    // The link for a connect: a new host when the last one has ended.
    std::shared_ptr<HostLink> LinkForConnect();

    const Settings settings_;
    // A host on this machine: long command buffers are made where it reads
    // them (CommandMemory).
    std::optional<CommandMemory::Sharing> sharing_;
    mutable std::mutex lock_;  // guards link_
    std::shared_ptr<HostLink> link_;
    std::mutex startLock_;     // one host start at a time
};
