#include "engine/EngineFailure.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex g_lock;  // guards g_what
std::string g_what;
std::atomic<bool> g_happened{false};

}  // namespace

namespace EngineFailure {

void Note(const std::string& what)
{
    std::lock_guard guard(g_lock);
    if (!g_happened.exchange(true))
        g_what = what;
}

bool Happened() { return g_happened.load(); }

std::string What()
{
    std::lock_guard guard(g_lock);
    return g_what;
}

void Reset()
{
    std::lock_guard guard(g_lock);
    g_happened = false;
    g_what.clear();
}

}  // namespace EngineFailure
