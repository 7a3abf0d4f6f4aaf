#include "job/images/ImageHelpers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/WorkerThread.h"

namespace {

// One load's call for helpers, on its caller's stack for the call's length.
struct HelperCall {
    const std::function<void()>* work = nullptr;
    uint32_t wanted = 0;   // helpers still to take it while it is queued
    uint32_t running = 0;  // helpers inside work
};

class HelperThreads {
public:
    static HelperThreads& Get()
    {
        static HelperThreads threads;
        return threads;
    }

    ~HelperThreads()
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    void Run(uint32_t helpers, const std::function<void()>& work, const std::function<void()>& own)
    {
        HelperCall call;
        call.work = &work;
        call.wanted = helpers;
        {
            const std::lock_guard lock(mutex_);
            Grow(helpers);
            if (helpers != 0 && !threads_.empty())
                calls_.push_back(&call);
        }
        wake_.notify_all();
        own();
        std::unique_lock lock(mutex_);
        if (const auto queued = std::find(calls_.begin(), calls_.end(), &call); queued != calls_.end())
            calls_.erase(queued);
        done_.wait(lock, [&] { return call.running == 0; });
    }

    uint32_t Count()
    {
        const std::lock_guard lock(mutex_);
        return uint32_t(threads_.size());
    }

private:
    HelperThreads() = default;

    // Called under mutex_: the new threads wait for it like the others.
    void Grow(uint32_t helpers)
    {
        while (threads_.size() < helpers) {
            try {
                threads_.emplace_back([this] { Serve(); });
            } catch (const std::system_error&) {
                return;  // no more threads to be had: those there are do the work
            }
        }
    }

    void Serve()
    {
        SetThreadName("ProbixImageLoad");
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !calls_.empty(); });
            if (stop_)
                return;
            HelperCall* call = calls_.front();
            if (--call->wanted == 0)
                calls_.pop_front();
            ++call->running;
            lock.unlock();
            (*call->work)();
            lock.lock();
            // The caller may end the call as soon as it sees this: `call` is
            // not touched after it.
            if (--call->running == 0)
                done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;  // a call was queued, or the process ends
    std::condition_variable done_;  // a call's last helper left it
    std::deque<HelperCall*> calls_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

}  // namespace

void RunWithImageHelpers(uint32_t helpers, const std::function<void()>& work, const std::function<void()>& own)
{
    HelperThreads::Get().Run(helpers, work, own);
}

uint32_t ImageHelperCount() { return HelperThreads::Get().Count(); }
