// What stands behind the Jix* free functions.
//
// A backend implements every library operation. Exactly one is active at a
// time; it is installed at start-up (before any worker thread runs) and may
// be swapped by tests between runs. The free functions in Jix.cpp forward to
// the active backend with no other work, so an installed tracer is the only
// cost of tracing.
#pragma once

#include <memory>

#include "engine/Jix.h"

class JixBackend {
public:
    virtual ~JixBackend() = default;

    // One pure virtual method per operation, named as the operation
    // without "Jix" (JixOperations.h).
#define PROBIX_JIX_BACKEND_METHOD(Result, Name, Params, Args, Use, Unanswered) virtual Result Name Params = 0;
    PROBIX_JIX_OPERATIONS(PROBIX_JIX_BACKEND_METHOD)
#undef PROBIX_JIX_BACKEND_METHOD
};

// Declares every operation as an override, for a backend whose methods are
// generated from the table too:
//     PROBIX_JIX_OPERATIONS(PROBIX_JIX_OVERRIDE)
#define PROBIX_JIX_OVERRIDE(Result, Name, Params, Args, Use, Unanswered) Result Name Params override;

// Makes `backend` the active one and returns the one it replaces. Call it
// only while no thread is inside an engine call (start-up, between tests).
// The program's exit never destroys the active backend: a worker that missed
// its stop may still be inside an engine call then.
std::shared_ptr<JixBackend> JixInstallBackend(std::shared_ptr<JixBackend> backend);

// The active backend. Until one is installed, every operation answers
// RVAL_NO_DRIVER and every record is null.
JixBackend& JixActiveBackend();
std::shared_ptr<JixBackend> JixActiveBackendShared();
