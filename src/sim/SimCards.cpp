/*
 * Runs card operations against simulated time without a thread. Write, Translate and Store check
 * the request and the room, then Submit times each operation, decides whether it fails and appends
 * it to one queue shared by the PCCs. Settle completes what has ended by `now`, and Complete
 * records the outcome in the PCC's entry; submissions and queries settle before they use the
 * queue, so they see it as of the time passed in.
 */
#include "sim/SimCards.h"

#include <algorithm>

#include "engine/EngineCodes.h"
#include "sim/SimFaults.h"
#include "sim/SimMessages.h"

namespace {

constexpr uint64_t kBlockBytes = 512;

// Rounds up to whole blocks: 512 bytes take 1, 513 take 2. A count beyond 32 bits is capped, not
// wrapped.
uint32_t BlocksOf(uint64_t bytes)
{
    return static_cast<uint32_t>(std::min<uint64_t>((bytes + kBlockBytes - 1) / kBlockBytes, UINT32_MAX));
}

}  // namespace

uint64_t SimChecksum(const uint32_t* words, size_t count)
{
    // Four independent FNV-style lanes keep the multiplier latency off the
    // critical path; a final mix folds them.
    uint64_t h[4] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull, 0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full};
    constexpr uint64_t kPrime = 0x100000001B3ull;
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        for (int k = 0; k < 4; ++k)
            h[k] = (h[k] ^ words[i + k]) * kPrime;
    // Words left after the groups of four go to lane 0: of six words, the last two do. The count
    // seeds the mix below, so the length enters the result too.
    for (; i < count; ++i)
        h[0] = (h[0] ^ words[i]) * kPrime;
    uint64_t result = count;
    for (uint64_t v : h) {
        result ^= v + 0x9E3779B97F4A7C15ull + (result << 6) + (result >> 2);
    }
    return result;
}

SimCards::SimCards(const SimConfig& config, const SimClock& clock, SimFaults& faults, SimMessageQueue& messages)
    : config_(config), clock_(clock), faults_(faults), messages_(messages), pccs_(config.pccsAttached)
{
    for (uint32_t pcc = 1; pcc <= config.pccsAttached; ++pcc) {
        pccs_[pcc - 1].sdBlocks = config.Card(pcc).sdBlocks;
        pccs_[pcc - 1].cfBlocks = config.Card(pcc).cfBlocks;
    }
}

void SimCards::Submit(Op op, SimClock::Micros now)
{
    // Bytes times 1000 over bytes per second gives milliseconds: 1,000,000 bytes at 2,000,000 per
    // second make 500.
    op.duration = clock_.Duration(static_cast<double>(op.bytes) * 1000.0 / config_.cardBytesPerSecond);
    op.fails = faults_.Check(SimOp::CardOperation).has_value();
    op.start = now;  // used only when it is the front; a later op starts when its predecessor ends
    ops_.push_back(op);
    Settle(now);
}

JixResult SimCards::Write(uint32_t pcc, uint32_t block, uint64_t bytes, uint64_t checksum, SimClock::Micros now)
{
    std::lock_guard guard(lock_);
    if (pcc < 1 || pcc > pccs_.size())
        return RVAL_BADPARAM;
    const uint32_t size = CardBlocks(pccs_[pcc - 1]);
    // Added in 64 bits, so a high block address cannot wrap past the check. On a card of 100
    // blocks, 10 blocks fit at 90 but not at 91.
    if (size == 0 || uint64_t{block} + BlocksOf(bytes) > size)
        return RVAL_BADPARAM;
    Settle(now);
    if (!HasRoom(1))
        return RVAL_BUSY;
    Op op;
    op.kind = Kind::Write;
    op.pcc = pcc;
    op.block = block;
    op.bytes = bytes;
    op.checksum = checksum;
    Submit(op, now);
    return RVAL_OK;
}

JixResult SimCards::Translate(uint64_t bytes, uint64_t checksum, SimClock::Micros now)
{
    std::lock_guard guard(lock_);
    Settle(now);
    size_t sdCards = 0;
    for (const auto& p : pccs_)
        sdCards += p.sdBlocks != 0;
    if (sdCards == 0)
        return RVAL_NOT_AVAILABLE;
    // Room for every SD card's operation is checked before the first is submitted, so a refusal
    // leaves none of them queued.
    if (!HasRoom(sdCards))
        return RVAL_BUSY;
    for (uint32_t pcc = 1; pcc <= pccs_.size(); ++pcc) {
        if (pccs_[pcc - 1].sdBlocks == 0)
            continue;
        Op op;
        op.kind = Kind::Translate;
        op.pcc = pcc;
        op.bytes = bytes;
        op.checksum = checksum;
        Submit(op, now);
    }
    // Set on submission, not completion, so a store may queue behind a translate still running.
    translateSubmitted_ = true;
    return RVAL_OK;
}

JixResult SimCards::Store(const uint32_t (&blocks)[8], SimClock::Micros now)
{
    std::lock_guard guard(lock_);
    Settle(now);
    if (!translateSubmitted_)
        return RVAL_BADSEQ;
    size_t sdCards = 0;
    for (const auto& p : pccs_)
        sdCards += p.sdBlocks != 0;
    if (!HasRoom(sdCards))
        return RVAL_BUSY;
    for (uint32_t pcc = 1; pcc <= pccs_.size(); ++pcc) {
        const Pcc& p = pccs_[pcc - 1];
        if (p.sdBlocks == 0)
            continue;
        // The image size is known once the translate before it is done; until
        // then the store is timed for the largest image the last translate gave.
        uint64_t bytes = 0;
        // The loop has no early exit, so the last queued translate counts, the one nearest ahead
        // of this store.
        for (const auto& queued : ops_)
            if (queued.kind == Kind::Translate && queued.pcc == pcc)
                bytes = queued.bytes;
        if (bytes == 0 && p.translated)
            bytes = p.translated->bytes;
        Op op;
        op.kind = Kind::Store;
        op.pcc = pcc;
        std::copy(std::begin(blocks), std::end(blocks), op.blocks);
        // One copy for each of the eight addresses: an image of 1000 bytes is timed as 8000.
        op.bytes = bytes * 8;
        Submit(op, now);
    }
    return RVAL_OK;
}

void SimCards::Settle(SimClock::Micros now)
{
    while (!ops_.empty()) {
        Op& front = ops_.front();
        const SimClock::Micros end = front.start + front.duration;
        if (now < end)
            return;
        Complete(front);
        ops_.pop_front();
        // The next operation starts when this one ended, not at `now`, so infrequent calls do not
        // stretch the queue: with one ending at 100 and the next taking 50, a call at 160
        // completes both.
        if (!ops_.empty())
            ops_.front().start = std::max(ops_.front().start, end);
    }
}

void SimCards::Keep(Pcc& p, uint32_t block, const Stored& image)
{
    // Drop every image the new one overlaps.
    const uint64_t end = uint64_t{block} + image.blocks;
    // Kept images do not overlap each other, so only the nearest one starting at or before `block`
    // can reach into it. An overlapped image goes as a whole: 10 blocks kept at 100 are dropped by
    // a write at 105.
    auto it = p.stored.upper_bound(block);
    if (it != p.stored.begin()) {
        auto before = std::prev(it);
        if (uint64_t{before->first} + before->second.blocks > block)
            it = before;
    }
    while (it != p.stored.end() && it->first < end)
        it = p.stored.erase(it);
    // At the limit the image with the lowest address makes room, not the oldest.
    if (p.stored.size() >= kMaxStoredPerPcc)
        p.stored.erase(p.stored.begin());
    p.stored[block] = image;
}

void SimCards::Complete(const Op& op)
{
    Pcc& p = pccs_[op.pcc - 1];
    p.lastPercent = 100;
    // Overwritten by each completed operation, so a later success clears an earlier fault.
    p.fault = op.fails;
    static constexpr const char* kNames[] = {"card write", "image translation", "image store"};
    const char* name = kNames[static_cast<int>(op.kind)];
    if (op.fails) {
        messages_.Postf("*** %s on PCC %u failed", name, op.pcc);
        return;
    }
    const Stored image{BlocksOf(op.bytes), op.bytes, op.checksum};
    switch (op.kind) {
    case Kind::Write:
        Keep(p, op.block, image);
        break;
    case Kind::Translate:
        p.translated = image;
        break;
    case Kind::Store:
        // Uses the translation held at completion, since a translate queued ahead may have
        // replaced it after submission. `image` does not serve here: its size covers all eight
        // copies.
        if (p.translated)
            for (uint32_t block : op.blocks)
                Keep(p, block, *p.translated);
        break;
    }
    messages_.Postf("%s on PCC %u complete (%llu bytes)", name, op.pcc, static_cast<unsigned long long>(op.bytes));
}

SimClock::Micros SimCards::RoomAt(SimClock::Micros now, size_t needed)
{
    std::lock_guard guard(lock_);
    Settle(now);
    if (HasRoom(needed))
        return now;
    // HasRoom accepts an empty queue, so a front exists here; its end is the earliest moment room
    // can appear.
    return ops_.front().start + ops_.front().duration;
}

bool SimCards::Idle(SimClock::Micros now)
{
    std::lock_guard guard(lock_);
    Settle(now);
    return ops_.empty();
}

SimClock::Micros SimCards::DoneAt(uint32_t pcc, SimClock::Micros now)
{
    std::lock_guard guard(lock_);
    Settle(now);
    SimClock::Micros done = now;
    SimClock::Micros end = 0;
    for (const Op& op : ops_) {
        // Operations of other PCCs add to the wait: with PCC 1 running until 100 and PCC 2 next
        // for 50, PCC 2 is done at 150.
        end = (&op == &ops_.front() ? op.start : std::max(end, op.start)) + op.duration;
        if (op.pcc == pcc)
            done = std::max(done, end);
    }
    return done;
}

std::optional<SimCards::Stored> SimCards::Find(uint32_t pcc, uint32_t block, SimClock::Micros now)
{
    std::lock_guard guard(lock_);
    Settle(now);
    if (pcc < 1 || pcc > pccs_.size())
        return std::nullopt;
    const auto& stored = pccs_[pcc - 1].stored;
    // Matches only the first block of an image; an address inside one finds nothing.
    const auto it = stored.find(block);
    if (it == stored.end())
        return std::nullopt;
    return it->second;
}

void SimCards::Fill(CardStatus& out, SimClock::Micros now)
{
    out = CardStatus{};
    std::lock_guard guard(lock_);
    Settle(now);
    const size_t count = std::min<size_t>(pccs_.size(), std::size(out.cardWords));
    out.count = static_cast<int32_t>(count);
    uint32_t smallest = 0;
    for (size_t i = 0; i < count; ++i) {
        const Pcc& p = pccs_[i];
        if (p.sdBlocks != 0)
            smallest = smallest == 0 ? p.sdBlocks : std::min(smallest, p.sdBlocks);
        if (CardBlocks(p) == 0)
            continue;
        uint32_t word = CARD_PRESENT | p.lastPercent;
        if (!ops_.empty() && ops_.front().pcc == i + 1) {
            const Op& op = ops_.front();
            const SimClock::Micros elapsed = std::max<SimClock::Micros>(0, now - op.start);
            const uint32_t percent = op.duration == 0 ? 100 : static_cast<uint32_t>(elapsed * 100 / op.duration);
            // Replaces the word, because OR-ing 25 percent into an earlier 100 would give 125. The
            // cap keeps 100 for finished operations.
            word = CARD_PRESENT | CARD_IN_PROGRESS | std::min<uint32_t>(percent, 99);
        }
        if (p.fault)
            word |= CARD_FAULT;
        out.cardWords[i] = word;
    }
    out.queued = ops_.size() > 1 ? static_cast<int32_t>(ops_.size() - 1) : 0;
    out.smallestCardSize = smallest;
}

void SimCards::Cancel()
{
    std::lock_guard guard(lock_);
    // Only the queue is emptied: stored images and translateSubmitted_ stay, so a later Store is
    // not refused for its sequence.
    ops_.clear();
}
