// Routes every library operation to the active backend.
#include "engine/JixBackend.h"

#include <atomic>
#include <mutex>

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

std::mutex g_installLock;
std::shared_ptr<JixBackend> g_owner = std::make_shared<NoEngine>();
std::atomic<JixBackend*> g_active{g_owner.get()};

inline JixBackend& active() { return *g_active.load(std::memory_order_acquire); }

}  // namespace

std::shared_ptr<JixBackend> JixInstallBackend(std::shared_ptr<JixBackend> backend)
{
    std::lock_guard guard(g_installLock);
    if (!backend)
        backend = std::make_shared<NoEngine>();
    g_active.store(backend.get(), std::memory_order_release);
    std::swap(g_owner, backend);
    return backend;
}

JixBackend& JixActiveBackend() { return active(); }

std::shared_ptr<JixBackend> JixActiveBackendShared()
{
    std::lock_guard guard(g_installLock);
    return g_owner;
}

#define PROBIX_JIX_FORWARD(Result, Name, Params, Args, Use, Unanswered) \
    Result Jix##Name Params { return active().Name Args; }
PROBIX_JIX_OPERATIONS(PROBIX_JIX_FORWARD)
#undef PROBIX_JIX_FORWARD
