// One lazily created, lock-guarded instance per class.
//
// Used for the printer connection, the print-thread holder and the auto-spit
// thread. Destroy() deletes the instance now; the next Instance() builds a
// fresh one. At process exit the instance is destroyed once and never again.
#pragma once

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

    static void Destroy()
    {
        if (state() == kDestroyed)
            return;
        T* doomed = nullptr;
        {
            std::lock_guard guard(lock());
            doomed = instance();
            instance() = nullptr;
        }
        delete doomed;  // outside the lock: the destructor may call the engine
    }

    // Process exit: destroy the instance once and refuse later Destroy calls.
    static void DestroyAtExit()
    {
        Destroy();
        state() = kDestroyed;
    }

protected:
    Singleton() = default;
    virtual ~Singleton() = default;

private:
    static constexpr uint32_t kAlive = 0x81838587;
    static constexpr uint32_t kDestroyed = 0x49474543;

    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    static T*& instance()
    {
        static T* p = nullptr;
        return p;
    }
    static uint32_t& state()
    {
        static uint32_t s = kAlive;
        return s;
    }
};
