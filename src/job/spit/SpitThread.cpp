/*
 * Runs timed spit cycles on a worker that shares a State block with the owning object. Set stores
 * the settings under the State lock and Run picks them up on its next pass. Run gives up that lock
 * while it signals the heads, then takes it again to record the time and announce the finished
 * pass. Clock jumps and the destructor cut its wait short through one condition variable. UseClock
 * has to come before the instance is created, as the constructor keeps the clock it finds.
 */
#include "job/spit/SpitThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "base/FieldText.h"
#include "base/LogBase.h"
#include "engine/Jix.h"
#include "engine/Printer.h"

namespace {

constexpr uint32_t kMaxPcc = 255;          // the PCC byte of an address
constexpr uint32_t kHeadsPerPcc = 8;

std::mutex g_clockLock;
// Call with g_clockLock held; a null pointer stands for the steady clock.
std::shared_ptr<TSpitClock>& NextClock()
{
    static std::shared_ptr<TSpitClock> clock;
    return clock;
}

}  // namespace

struct TSpitThread::State {
    std::shared_ptr<TSpitClock> clock;

    mutable std::mutex lock;  // guards everything below but `stop`
    std::condition_variable wake;
    mutable std::condition_variable passDone;
    std::atomic<bool> stop{false};
    bool woken = false;
    int32_t spitCount = 0;
    int32_t intervalMinutes = 0;
    int64_t lastSpitTime = 0;
    uint64_t cycles = 0;
    // Starts at the lowest value so that a wait for second 0 cannot succeed before the first pass
    // has ended.
    int64_t passSeconds = INT64_MIN;  // the clock as the last finished pass read it
};

TSpitThread::Settings TSpitThread::ReadSettings(bool enabled, std::string_view intervalText,
                                                std::string_view countText)
{
    Settings settings;
    if (enabled) {
        const std::optional<int32_t> interval = ReadDecimalField(intervalText);
        if (interval && *interval >= 0) {
            settings.intervalMinutes = *interval;
        } else {
            const std::string text(intervalText);
            LOG("*** Auto Spit: interval '%s' is not a number of minutes, auto spit is off", text.c_str());
        }
    }
    // An empty or unusable text leaves the default of 200; an empty one is never logged.
    const std::optional<int32_t> count = ReadDecimalField(countText);
    if (count && *count >= 0) {
        settings.spitCount = *count;
    } else if (enabled && settings.intervalMinutes > 0 && !countText.empty()) {
        LOG("*** Error parsing spit count");
    }
    return settings;
}

void TSpitThread::UseClock(std::shared_ptr<TSpitClock> clock)
{
    std::lock_guard guard(g_clockLock);
    NextClock() = std::move(clock);
}

void TSpitThread::Set(const Settings& settings)
{
    TSpitThread& thread = Instance();
    State& s = *thread.state_;
    std::lock_guard guard(s.lock);
    // Tests the old interval, so it must come before the new one is stored. Going from 0 to 5
    // minutes starts a fresh interval; going from 10 to 5 with 7 minutes gone makes a cycle due at
    // the next pass.
    if (s.intervalMinutes == 0)
        s.lastSpitTime = s.clock->Seconds();
    s.spitCount = settings.spitCount;
    s.intervalMinutes = std::max(settings.intervalMinutes, 0);
}

TSpitThread::TSpitThread() : state_(std::make_shared<State>()), worker_(kThreadName)
{
    {
        std::lock_guard guard(g_clockLock);
        state_->clock = NextClock() ? NextClock() : TSpitClock::Steady();
    }
    state_->lastSpitTime = state_->clock->Seconds();
    // A manual clock wakes the worker when it jumps, so a test need not wait
    // for the next pass.
    std::weak_ptr<State> weak = state_;
    // The State owns the clock and the clock holds this waker, so capturing a shared_ptr would
    // form a cycle that keeps both alive until the waker is removed.
    wakerToken_ = state_->clock->AddWaker([weak] {
        if (const auto s = weak.lock()) {
            std::lock_guard guard(s->lock);
            s->woken = true;
            s->wake.notify_all();
        }
    });
    const std::shared_ptr<State> state = state_;
    worker_.Start([state] { return Run(state); });
}

TSpitThread::~TSpitThread()
{
    // Done without the State lock: Advance holds the clock's lock while the waker takes the State
    // lock, so the opposite order here could deadlock.
    state_->clock->RemoveWaker(wakerToken_);
    {
        // Although stop is atomic, it is set under the lock so that the worker cannot test it,
        // miss the notification and then sleep a whole period.
        std::lock_guard guard(state_->lock);
        state_->stop = true;
    }
    state_->wake.notify_all();
    worker_.Stop();
}

int32_t TSpitThread::SpitCount() const
{
    std::lock_guard guard(state_->lock);
    return state_->spitCount;
}

int32_t TSpitThread::IntervalMinutes() const
{
    std::lock_guard guard(state_->lock);
    return state_->intervalMinutes;
}

int64_t TSpitThread::LastSpitTime() const
{
    std::lock_guard guard(state_->lock);
    return state_->lastSpitTime;
}

uint64_t TSpitThread::SpitCycles() const
{
    std::lock_guard guard(state_->lock);
    return state_->cycles;
}

bool TSpitThread::WaitForPass(int64_t seconds, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->lock);
    return state_->passDone.wait_for(lock, timeout, [&] { return state_->passSeconds >= seconds; });
}

unsigned TSpitThread::Run(const std::shared_ptr<State>& state)
{
    State& s = *state;
    std::unique_lock lock(s.lock);
    while (!s.stop) {
        const int64_t now = s.clock->Seconds();
        // With an interval of 2 minutes and the last spit at 100 s, a cycle is due from 220 s on.
        // The 64-bit product keeps a large interval from overflowing.
        const bool due = s.intervalMinutes > 0 && now - s.lastSpitTime >= int64_t{s.intervalMinutes} * 60;
        // A due cycle always starts the interval again: without a printer
        // record (no connection) it sends nothing, and the first cycle after
        // a long disconnection comes a whole interval later, not at once.
        if (due) {
            const auto count = static_cast<uint32_t>(s.spitCount);
            // Sending without the lock lets Set and the getters go on, and lets the destructor
            // raise stop between two heads.
            lock.unlock();
            const bool sent = SpitActiveHeads(s, count);
            lock.lock();
            s.lastSpitTime = now;
            if (sent)
                ++s.cycles;
        }
        s.passSeconds = now;
        s.passDone.notify_all();
        s.wake.wait_for(lock, kPassPeriod, [&] { return s.stop || s.woken; });
        s.woken = false;
    }
    return 0;
}

bool TSpitThread::SpitActiveHeads(const State& state, uint32_t count)
{
    // Not connected: the library has no record to give.
    if (!Printer::Instance().connected.load())
        return false;
    // The record belongs to the library and may change: copy what we need.
    const PrinterStatus* status = Printer::Instance().GetStatus();
    if (status == nullptr)
        return false;
    const uint32_t pccs = static_cast<uint32_t>(std::clamp<int32_t>(status->pccsAttached, 0, kMaxPcc));
    for (uint32_t pcc = 1; pcc <= pccs && !state.stop; ++pcc) {
        for (uint32_t head = 1; head <= kHeadsPerPcc && !state.stop; ++head) {
            const HeadStatus* record = JixGetHeadStatus(pcc, head);
            // The address holds the PCC from bit 16, the head from bit 8 and the signal in the low
            // byte: PCC 2, head 3 gives 0x2030B.
            if (record != nullptr && (record->statusBits & HEAD_ACTIVE) != 0)
                JixSetSignal((pcc << 16 | kSpitSignal) | head << 8, count);
        }
    }
    return true;
}
