/*
 * Keeps a queue of segments (start-ups, runs of equal-length prints, job ends) and lays them end
 * to end on the clock. Accepting calls append a segment, and Schedule gives it a start from
 * cursor_, the end of the work timed so far. Segments without times form the tail of the queue, so
 * a later one is never timed before an earlier one. The queries read the same segments, and Prune
 * removes a run of prints once the clock has passed it and Forget has reported it done.
 */
#include "sim/SimLanePlan.h"

namespace {

// Far enough in the future never to be reached, near enough not to overflow
// when a duration is added.
constexpr SimClock::Micros kNever = INT64_MAX / 4;

// Saturates at kNever instead of overflowing: the count is compared with the remaining room by
// division, before anything is multiplied. Three prints of 100 from 1000 give 1300.
SimClock::Micros Plus(SimClock::Micros start, uint64_t count, SimClock::Micros each)
{
    if (each <= 0 || count == 0)
        return start;
    const uint64_t room = static_cast<uint64_t>(kNever - std::min(start, kNever));
    if (count > room / static_cast<uint64_t>(each))
        return kNever;
    return start + static_cast<SimClock::Micros>(count * static_cast<uint64_t>(each));
}

}  // namespace

SimLanePlan::Micros SimLanePlan::Segment::End() const
{
    switch (kind) {
    case Kind::Startup: return Plus(start, 1, each);
    case Kind::Prints: return Plus(start, count, each);
    // A job end takes no time; it marks the moment the work before it is over.
    case Kind::EndJob: return start;
    }
    return start;
}

void SimLanePlan::StartJob(Micros now, std::optional<Micros> ready)
{
    Prune(now);
    Accepted(now);
    jobOpen_ = true;
    Segment s;
    s.kind = Segment::Kind::Startup;
    s.each = startup_;
    segments_.push_back(s);
    Schedule(now, ready);
}

void SimLanePlan::AddPrints(uint64_t count, Micros each, Micros now, std::optional<Micros> ready,
                            std::optional<uint64_t> fails)
{
    Prune(now);
    Accepted(now);
    // An empty batch adds no segment and uses no print number, but it has already renewed the
    // grace time through Accepted.
    if (count == 0)
        return;
    Segment s;
    s.kind = Segment::Kind::Prints;
    s.firstPrint = nextPrint_;
    s.count = count;
    s.each = std::max<Micros>(each, 0);
    s.fails = fails;
    nextPrint_ += count;
    segments_.push_back(s);
    Schedule(now, ready);
}

void SimLanePlan::EndJob(Micros now, std::optional<Micros> ready)
{
    Prune(now);
    Accepted(now);
    jobOpen_ = false;
    Segment s;
    s.kind = Segment::Kind::EndJob;
    segments_.push_back(s);
    Schedule(now, ready);
}

// Gives times to the segments that have none, in order, until a print meets
// heads without power: everything after it waits as well.
void SimLanePlan::Schedule(Micros now, std::optional<Micros> ready)
{
    // After an idle spell cursor_ lies in the past, and new work must not start before now.
    Micros cursor = std::max(cursor_, now);
    bool changed = false;
    for (auto& s : segments_) {
        if (s.scheduled)
            continue;
        if (s.kind == Segment::Kind::Prints) {
            // Stopping here rather than skipping keeps a job end behind its prints, so the job
            // cannot end while they wait for power.
            if (!ready)
                break;
            s.start = std::max(cursor, *ready);
        } else {
            s.start = cursor;
        }
        s.scheduled = true;
        cursor = s.End();
        changed = true;
    }
    if (changed) {
        cursor_ = cursor;
        ++version_;
    }
}

void SimLanePlan::PowerChanged(Micros now, std::optional<Micros> ready)
{
    if (ready) {
        Schedule(now, ready);
        return;
    }
    // Power off: the first print not finished by now, and everything after
    // it, waits for power again; a print under way completes.
    size_t i = 0;
    for (; i < segments_.size(); ++i) {
        const Segment& s = segments_[i];
        if (s.kind == Segment::Kind::Prints && s.scheduled && s.End() > now)
            break;
    }
    if (i == segments_.size())
        return;
    Segment& current = segments_[i];
    if (current.start <= now) {
        // The division is safe because a run that has begun and ends after now has a positive
        // print length. With start 1000, length 100, five prints and now 1250, started is 3: the
        // third print ends at 1300 and two go into the untimed rest. A print starting exactly at
        // now counts as started.
        const uint64_t started = static_cast<uint64_t>((now - current.start) / current.each) + 1;
        if (started < current.count) {
            Segment rest = current;
            rest.firstPrint = current.firstPrint + started;
            rest.count = current.count - started;
            rest.scheduled = false;
            rest.fails.reset();
            // The failing index is relative to its segment, so it moves with the split: index 4
            // with three started becomes 1 in the rest. A lower index stays with the started part.
            if (current.fails && *current.fails >= started) {
                rest.fails = *current.fails - started;
                current.fails.reset();
            }
            current.count = started;
            segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest);
        }
        ++i;
    }
    for (; i < segments_.size(); ++i)
        segments_[i].scheduled = false;
    // Rebuilt from what is still timed, or later work would queue behind times that were
    // withdrawn.
    cursor_ = now;
    for (const auto& s : segments_)
        if (s.scheduled)
            cursor_ = std::max(cursor_, s.End());
    ++version_;
}

void SimLanePlan::Reset(Micros now)
{
    segments_.clear();
    nextPrint_ = 0;
    donePrints_ = 0;
    cursor_ = now;
    jobOpen_ = false;
    assembling_ = false;
    // The version keeps rising across a reset although print numbers restart at 0, so a version
    // read earlier no longer matches.
    ++version_;
}

SimLanePlan::Find SimLanePlan::PrintSlot(uint64_t n, Slot& slot) const
{
    for (const auto& s : segments_) {
        if (s.kind != Segment::Kind::Prints || n < s.firstPrint || n - s.firstPrint >= s.count)
            continue;
        if (!s.scheduled)
            return Find::WaitingForPower;
        slot.start = Plus(s.start, n - s.firstPrint, s.each);
        slot.end = Plus(slot.start, 1, s.each);
        slot.fails = s.fails && *s.fails == n - s.firstPrint;
        return Find::Scheduled;
    }
    // The number was not accepted since the last reset, or its segment has been pruned.
    return Find::Unknown;
}

void SimLanePlan::Forget(uint64_t done, Micros now)
{
    donePrints_ = std::max(donePrints_, done);
    Prune(now);
}

// Drops what lies behind both the clock and the worker.
void SimLanePlan::Prune(Micros now)
{
    while (!segments_.empty()) {
        const Segment& s = segments_.front();
        if (!s.scheduled || s.End() > now)
            break;
        // A run stays until its last print is done, so a worker behind the clock can still look up
        // its slots.
        if (s.kind == Segment::Kind::Prints && s.firstPrint + s.count > donePrints_)
            break;
        segments_.pop_front();
    }
}

std::optional<SimLanePlan::Micros> SimLanePlan::FaultTime() const
{
    for (const auto& s : segments_) {
        if (s.kind != Segment::Kind::Prints || !s.fails)
            continue;
        // Later segments have no times either, so looking further is pointless.
        if (!s.scheduled)
            return std::nullopt;
        return Plus(s.start, *s.fails + 1, s.each);
    }
    return std::nullopt;
}

bool SimLanePlan::InJob(Micros now) const
{
    if (jobOpen_)
        return true;
    // EndJob clears jobOpen_ on acceptance, but the job lasts until its end segment is timed and
    // reached.
    for (const auto& s : segments_)
        if (s.kind == Segment::Kind::EndJob && !(s.scheduled && s.start <= now))
            return true;
    return false;
}

bool SimLanePlan::StartingUp(Micros now) const
{
    for (const auto& s : segments_)
        if (s.kind == Segment::Kind::Startup && s.scheduled && s.start <= now && now < s.End())
            return true;
    return false;
}

bool SimLanePlan::PrintingAt(Micros now) const
{
    for (const auto& s : segments_)
        if (s.kind == Segment::Kind::Prints && s.scheduled && s.start <= now && now < s.End())
            return true;
    return false;
}

bool SimLanePlan::HasWork(Micros now) const
{
    if (assembling_ || now < cursor_)
        return true;
    for (const auto& s : segments_)
        if (!s.scheduled)
            return true;
    return false;
}

SimLanePlan::State SimLanePlan::StateAt(Micros now) const
{
    if (!InJob(now))
        return State::Idle;
    // Must come before HasWork, which is also true during a start-up because cursor_ lies ahead.
    if (StartingUp(now))
        return State::Startup;
    if (HasWork(now))
        return State::Printing;
    // The grace time bridges the gaps between documents that a sender
    // leaves, so the state does not flicker to Ready between them.
    const Micros lastWork = std::max(lastAccepted_, cursor_);
    // With the last work at 5000 and a grace of 2000, the state is Printing at 6999 and Ready at
    // 7000.
    return now - lastWork < grace_ ? State::Printing : State::Ready;
}
