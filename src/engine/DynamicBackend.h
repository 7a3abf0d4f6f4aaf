// A real engine library, loaded at run time.
//
// The library is opened with dlopen and each operation is found by its
// exported C name (JixLibraryAbi.h). An operation the library does not
// export answers RVAL_NOT_AVAILABLE (pointer operations null, JixIsBusy 0,
// JixAbort nothing; JixMakeAddress composes the address itself), and its
// first call writes one error line to the log.
//
// A loaded library stays loaded for the life of the process, also after its
// backend is gone: a worker thread that missed its stop may still be inside
// one of its functions, or about to call one.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/JixBackend.h"
#include "engine/JixLibraryAbi.h"

class DynamicBackend final : public JixBackend {
public:
    // Opens the library at `path` (dlopen rules: a name without '/' is
    // searched along the linker's path). Null, with `error` set, when it
    // cannot be loaded or exports none of the operations.
    static std::shared_ptr<DynamicBackend> Load(const std::string& path, std::string& error);

    ~DynamicBackend() override = default;
    DynamicBackend(const DynamicBackend&) = delete;
    DynamicBackend& operator=(const DynamicBackend&) = delete;

    const std::string& path() const { return path_; }
    // Exported names ("JixGoHome", ...) of the operations the library lacks.
    std::vector<std::string> MissingOperations() const;

    PROBIX_JIX_OPERATIONS(PROBIX_JIX_OVERRIDE)

private:
    struct Operations {
#define PROBIX_JIX_POINTER(Result, Name, Params, Args, Use, Unanswered) JixAbi_##Name Name = nullptr;
        PROBIX_JIX_OPERATIONS(PROBIX_JIX_POINTER)
#undef PROBIX_JIX_POINTER
    };

    DynamicBackend(std::string path, void* handle);
    size_t FoundCount() const;

    // True when `fn` is present; otherwise logs the missing operation the
    // first time it is asked for.
    template <typename Fn>
    bool Available(JixOp op, Fn fn)
    {
        if (fn != nullptr)
            return true;
        ReportMissing(op);
        return false;
    }
    void ReportMissing(JixOp op);

    std::string path_;
    void* handle_ = nullptr;  // never closed
    Operations ops_;
    std::array<std::atomic<bool>, kJixOperationCount> reported_{};
};
