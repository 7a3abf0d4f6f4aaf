// Routes every library operation to the active backend.
#include "engine/JixBackend.h"

#include <atomic>
#include <mutex>

#include "base/CrashGuard.h"
#include "engine/EngineCodes.h"

namespace {

// The backend before any is installed: no engine library at all. Every
// operation answers RVAL_NO_DRIVER, every record is null, the engine is never
// busy and an address is composed without an engine.
class NoEngine final : public JixBackend {
public:
#define PROBIX_NO_ENGINE_METHOD(Result, Name, Params, Args, Use, Unanswered) \
    Result Name Params override                                             \
    {                                                                       \
        [[maybe_unused]] constexpr JixResult unanswered = RVAL_NO_DRIVER;   \
        JixIgnoreArguments Args;                                            \
        return Unanswered;                                                  \
    }
    PROBIX_JIX_OPERATIONS(PROBIX_NO_ENGINE_METHOD)
#undef PROBIX_NO_ENGINE_METHOD
};

// The installed backend and its owner. Neither is ever destroyed, not even
// at the program's exit: a worker thread that missed its stop may still be
// inside an engine call then, or about to make one.
struct Installation {
    std::mutex lock;  // guards owner
    std::shared_ptr<JixBackend> owner = std::make_shared<NoEngine>();
    std::atomic<JixBackend*> active{owner.get()};
};

Installation& installation()
{
    static Installation* const kept = new Installation();
    return *kept;
}

inline JixBackend& active() { return *installation().active.load(std::memory_order_acquire); }

}  // namespace

std::shared_ptr<JixBackend> JixInstallBackend(std::shared_ptr<JixBackend> backend)
{
    Installation& in = installation();
    std::lock_guard guard(in.lock);
    if (!backend)
        backend = std::make_shared<NoEngine>();
    in.active.store(backend.get(), std::memory_order_release);
    std::swap(in.owner, backend);
    return backend;
}

JixBackend& JixActiveBackend() { return active(); }

std::shared_ptr<JixBackend> JixActiveBackendShared()
{
    Installation& in = installation();
    std::lock_guard guard(in.lock);
    return in.owner;
}

// Each call names itself for the crash guard: a fault inside it is the
// engine's, not the caller's.
#define PROBIX_JIX_FORWARD(Result, Name, Params, Args, Use, Unanswered) \
    Result Jix##Name Params                                             \
    {                                                                   \
        const CrashGuard::ScopedActivity inside("Jix" #Name);           \
        return active().Name Args;                                      \
    }
PROBIX_JIX_OPERATIONS(PROBIX_JIX_FORWARD)
#undef PROBIX_JIX_FORWARD
