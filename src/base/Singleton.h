// One lazily created, lock-guarded instance per class.
//
// Used for the printer connection, the print-thread holder and the auto-spit
// thread. Destroy() deletes the instance now, holding the lock, so that an
// Instance() on another thread builds the next one only after the old one is
// gone (a print-thread holder takes seconds to stop its workers). At process
// exit the instance is destroyed once, and from the moment that starts no
// Destroy() does anything.
//
// The lock is re-entrant: a destructor may call back into its own class's
// Instance(), Existing() or Destroy() on the same thread. While it runs,
// Existing() answers null.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

template <typename T>
class Singleton {
public:
    static T& Instance()
    {
        std::lock_guard guard(lock());
        if (instance() == nullptr)
            instance() = new T();
        return *instance();
    }

    // Null when no instance exists (does not create one).
    static T* Existing()
    {
        std::lock_guard guard(lock());
        return instance();
    }

    // Calls `f` with the instance, if one exists, holding the lock: the
    // instance cannot go while `f` runs (for a thread other than the owner's).
    template <typename F>
    static void WithExisting(F f)
    {
        std::lock_guard guard(lock());
        if (instance() != nullptr)
            f(*instance());
    }

    static void Destroy()
    {
        if (state().load(std::memory_order_acquire) == kDestroyed)
            return;
        DeleteInstance();
    }

    // Process exit: from now on Destroy() does nothing; then the instance
    // goes, once.
    static void DestroyAtExit()
    {
        state().store(kDestroyed, std::memory_order_release);
        DeleteInstance();
    }

    // True once the exit's destruction has begun.
    static bool ReleasedAtExit() { return state().load(std::memory_order_acquire) == kDestroyed; }

protected:
    Singleton() = default;
    virtual ~Singleton() = default;

private:
    static constexpr uint32_t kAlive = 0x81838587;
    static constexpr uint32_t kDestroyed = 0x49474543;

    // Under the lock: the pointer is cleared first, so that the destructor
    // (and whoever it calls back) sees no instance, then the instance goes.
    static void DeleteInstance()
    {
        std::lock_guard guard(lock());
        T* doomed = instance();
        instance() = nullptr;
        delete doomed;
    }

    // Never destroyed: a worker still running at exit may ask for the
    // instance after the program's static data is gone.
    static std::recursive_mutex& lock()
    {
        static auto* const m = new std::recursive_mutex();
        return *m;
    }
    static T*& instance()
    {
        static T* p = nullptr;
        return p;
    }
    static std::atomic<uint32_t>& state()
    {
        static std::atomic<uint32_t> s{kAlive};
        return s;
    }
};
