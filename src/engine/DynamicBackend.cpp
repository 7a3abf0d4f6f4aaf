/*
 * Opens an engine library at run time and makes its exported C functions usable as a backend. Load
 * opens the file, the constructor looks up one pointer per operation, and FoundCount decides
 * whether the result is handed out. From then on each generated method tests its own pointer: a
 * present one is called, an absent one is reported once and given a substitute answer. The
 * pointers are written only during construction, so calls read them without a lock.
 */
#include "engine/DynamicBackend.h"

#include <dlfcn.h>

#include <utility>

#include "base/LogBase.h"
#include "engine/EngineCodes.h"

namespace {

template <typename Fn>
void Resolve(void* handle, const char* symbol, Fn& fn)
{
    // POSIX guarantees that a data pointer from dlsym converts to a
    // function pointer.
    fn = reinterpret_cast<Fn>(dlsym(handle, symbol));
}

}  // namespace

std::shared_ptr<DynamicBackend> DynamicBackend::Load(const std::string& path, std::string& error)
{
    if (path.empty()) {
        error = "No engine library given";
        return nullptr;
    }
    dlerror();  // clear a stale error
    // RTLD_NOW binds the library's undefined functions here, so an unmet dependency fails the load
    // instead of a later call. RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded
    // afterwards.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror may return null, and appending a null pointer to a std::string is undefined,
        // hence the substitute text.
        const char* why = dlerror();
        error = "Cannot load the engine library \"" + path + "\": " + (why != nullptr ? why : "unknown reason");
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<DynamicBackend> backend(new DynamicBackend(path, handle));
    // The destructor leaves the handle open, so a rejected library has to be closed explicitly.
    if (backend->FoundCount() == 0) {
        // Nothing of it was ever called: this one may go again.
        dlclose(handle);
        error = "\"" + path + "\" is not an engine library: it exports none of the engine operations "
                "(JixConnect, JixSendLaneCommand, ...)";
        return nullptr;
    }
    return backend;
}

DynamicBackend::DynamicBackend(std::string path, void* handle) : path_(std::move(path)), handle_(handle)
{
// The name is built by joining literals: GoHome becomes "JixGoHome". A symbol that is not found
// leaves its pointer null.
#define PROBIX_JIX_RESOLVE(Result, Name, Params, Args, Use, Unanswered) Resolve(handle_, "Jix" #Name, ops_.Name);
    PROBIX_JIX_OPERATIONS(PROBIX_JIX_RESOLVE)
#undef PROBIX_JIX_RESOLVE
}

size_t DynamicBackend::FoundCount() const
{
    size_t found = 0;
#define PROBIX_JIX_COUNT(Result, Name, Params, Args, Use, Unanswered) found += ops_.Name != nullptr ? 1 : 0;
    PROBIX_JIX_OPERATIONS(PROBIX_JIX_COUNT)
#undef PROBIX_JIX_COUNT
    return found;
}

std::vector<std::string> DynamicBackend::MissingOperations() const
{
    std::vector<std::string> missing;
#define PROBIX_JIX_MISSING(Result, Name, Params, Args, Use, Unanswered) \
    if (ops_.Name == nullptr)                                           \
        missing.emplace_back(JixOperationName(JixOp::Name));
    PROBIX_JIX_OPERATIONS(PROBIX_JIX_MISSING)
#undef PROBIX_JIX_MISSING
    return missing;
}

void DynamicBackend::ReportMissing(JixOp op)
{
    const auto index = static_cast<size_t>(op);
    // exchange returns the previous value, so when several threads hit the same missing operation
    // at once, just one of them logs it.
    if (!reported_[index].exchange(true))
        LOG("*** %s() is not provided by the engine library %s", JixOperationName(op), path_.c_str());
}

// Each operation calls the library's function, or answers as a missing one.
#define PROBIX_JIX_DYNAMIC_METHOD(Result, Name, Params, Args, Use, Unanswered) \
    Result DynamicBackend::Name Params                                         \
    {                                                                          \
        if (!Available(JixOp::Name, ops_.Name)) {                              \
            [[maybe_unused]] constexpr JixResult unanswered = RVAL_NOT_AVAILABLE; \
            return Unanswered;                                                 \
        }                                                                      \
        return ops_.Name Args;                                                 \
    }
PROBIX_JIX_OPERATIONS(PROBIX_JIX_DYNAMIC_METHOD)
#undef PROBIX_JIX_DYNAMIC_METHOD
