// A gate a test opens once, for threads that wait on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class Gate {
public:
    void Open()
    {
        {
            std::lock_guard guard(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void Wait()
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return open_; });
    }
    // True when opened within `limit`.
    bool WaitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [this] { return open_; });
    }
    bool IsOpen()
    {
        std::lock_guard guard(lock_);
        return open_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};
