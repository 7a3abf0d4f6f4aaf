#include "sim/SimNozzles.h"

#include <algorithm>
#include <cstring>

#include "sim/SimConfig.h"
#include "sim/SimMessages.h"

namespace {

// A well-mixed 64-bit value of the seed and a nozzle (splitmix64 steps).
uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

bool DropsOut(uint64_t seed, uint32_t pcc, uint32_t head, uint32_t nozzle, double probability)
{
    if (probability <= 0)
        return false;
    const uint64_t h = Mix(Mix(Mix(seed) ^ pcc) ^ (uint64_t{head} << 20 | nozzle));
    return static_cast<double>(h >> 11) * 0x1.0p-53 < probability;
}

}  // namespace

SimNozzles::SimNozzles(const SimConfig& config, SimMessageQueue& messages)
    : layout_(config.BarLayout()), messages_(messages)
{
    const SimNozzlesConfig& c = config.nozzles;
    for (const LayoutPlane& plane : layout_.planes)
        for (const LayoutHead& h : plane.heads) {
            Head& head = heads_[{h.pcc, h.head}];
            head.state.assign(h.nozzles, State::Good);
            head.ink.assign(h.nozzles, 1.0f);
            head.rows.assign(h.nozzles, 0);
            for (uint32_t n = 1; n <= h.nozzles; ++n)
                if (DropsOut(c.dropoutSeed, h.pcc, h.head, n, c.dropout)) {
                    head.state[n - 1] = State::Dead;
                    anyFault_ = true;
                }
        }
    const auto mark = [&](const std::vector<SimNozzleFault>& faults, State state) {
        for (const SimNozzleFault& f : faults) {
            Head* head = Find(f.pcc, f.head);
            if (head == nullptr)
                continue;  // the configuration's check names such heads
            for (uint32_t n : f.nozzles) {
                if (n < 1 || n > head->state.size())
                    continue;
                head->state[n - 1] = state;
                head->ink[n - 1] = static_cast<float>(f.ink);
                head->rows[n - 1] = f.rows;
                anyFault_ = true;
            }
        }
    };
    mark(c.weak, State::Weak);
    mark(c.deviated, State::Deviated);
    mark(c.dead, State::Dead);
}

SimNozzles::Head* SimNozzles::Find(uint32_t pcc, uint32_t head)
{
    const auto it = heads_.find({pcc, head});
    return it == heads_.end() ? nullptr : &it->second;
}

const SimNozzles::Head* SimNozzles::Find(uint32_t pcc, uint32_t head) const
{
    const auto it = heads_.find({pcc, head});
    return it == heads_.end() ? nullptr : &it->second;
}

bool SimNozzles::SetDisabledText(uint32_t index, const std::string& text, std::string& why)
{
    if (index >= PrintBarLayout::kMaxPlanes) {
        why = "there is no plane " + std::to_string(index + 1);
        return false;
    }
    const bool taken = TakeDisabledText(index, text, why);
    if (!taken) {
        std::lock_guard guard(lock_);
        disabled_[index].clear();
    }
    return taken;
}

bool SimNozzles::TakeDisabledText(uint32_t index, const std::string& text, std::string& why)
{
    const std::optional<std::vector<DisabledNozzle>> nozzles = ParseDisabledNozzles(text, why);
    if (!nozzles)
        return false;
    const LayoutPlane* plane = layout_.Plane(index + 1);
    for (const DisabledNozzle& n : *nozzles) {
        const auto name = [&] {
            return std::to_string(n.pcc) + ":" + std::to_string(n.head) + ":" + std::to_string(n.nozzle);
        };
        const LayoutHead* head = nullptr;
        if (plane != nullptr)
            for (const LayoutHead& h : plane->heads)
                if (h.pcc == n.pcc && h.head == n.head)
                    head = &h;
        if (head == nullptr) {
            why = "item " + name() + " names a head that does not print plane " + std::to_string(index + 1);
            return false;
        }
        if (n.nozzle > head->nozzles) {
            why = "item " + name() + " names a nozzle beyond the head's " + std::to_string(head->nozzles);
            return false;
        }
    }
    std::lock_guard guard(lock_);
    disabled_[index] = std::set<DisabledNozzle>(nozzles->begin(), nozzles->end());
    return true;
}

void SimNozzles::SetCompensation(uint32_t plane, bool enabled)
{
    if (plane < 1 || plane > PrintBarLayout::kMaxPlanes)
        return;
    std::lock_guard guard(lock_);
    compensation_[plane - 1] = enabled;
}

SimNozzles::State SimNozzles::StateOf(uint32_t pcc, uint32_t head, uint32_t nozzle) const
{
    const Head* h = Find(pcc, head);
    if (h == nullptr || nozzle < 1 || nozzle > h->state.size())
        return State::Good;
    return h->state[nozzle - 1];
}

std::vector<DisabledNozzle> SimNozzles::DeadNozzles() const
{
    std::vector<DisabledNozzle> dead;
    for (const auto& [key, head] : heads_)
        for (size_t n = 0; n < head.state.size(); ++n)
            if (head.state[n] == State::Dead)
                dead.push_back(DisabledNozzle{key.first, key.second, static_cast<uint32_t>(n + 1)});
    return dead;
}

void SimNozzles::Print(uint32_t plane, QImage& page) const
{
    const LayoutPlane* layoutPlane = layout_.Plane(plane);
    if (layoutPlane == nullptr || page.isNull() || page.format() != QImage::Format_Grayscale8)
        return;
    std::set<DisabledNozzle> disabled;
    bool compensate = false;
    {
        std::lock_guard guard(lock_);
        if (plane <= PrintBarLayout::kMaxPlanes) {
            compensate = compensation_[plane - 1];
            if (compensate)
                disabled = disabled_[plane - 1];
        }
    }
    if (!anyFault_ && disabled.empty())
        return;

    const PlaneRows rows(*layoutPlane);
    const int height = std::min<int>(page.height(), static_cast<int>(rows.Height()));
    const int width = page.width();
    const QImage sent = page.copy(0, 0, width, height);
    for (int r = 0; r < height; ++r)
        std::memset(page.scanLine(r), 255, static_cast<size_t>(width));

    // What prints each row: its state, and whether compensation took it off.
    struct RowNozzle {
        State state = State::Good;
        bool disabled = false;
        float ink = 1;
        int32_t off = 0;
    };
    std::vector<RowNozzle> at(static_cast<size_t>(height));
    for (int r = 0; r < height; ++r) {
        const std::optional<NozzleRef> ref = rows.NozzleAt(static_cast<uint32_t>(r));
        const LayoutHead& h = layoutPlane->heads[ref->headIndex];
        const Head* head = Find(h.pcc, h.head);
        RowNozzle& n = at[r];
        if (head != nullptr) {
            n.state = head->state[ref->nozzle - 1];
            n.ink = head->ink[ref->nozzle - 1];
            n.off = head->rows[ref->nozzle - 1];
        }
        n.disabled = disabled.count(DisabledNozzle{h.pcc, h.head, ref->nozzle}) != 0;
    }
    const auto works = [&](int r) {
        return r >= 0 && r < height && !at[r].disabled && at[r].state != State::Dead;
    };
    const auto darken = [&](int target, const uint8_t* from, float ink, int first, int step) {
        if (target < 0 || target >= height)
            return;
        uint8_t* out = page.scanLine(target);
        for (int x = first; x < width; x += step) {
            const int grey = ink >= 1 ? from[x] : 255 - static_cast<int>((255 - from[x]) * ink);
            out[x] = static_cast<uint8_t>(std::min<int>(out[x], grey));
        }
    };
    uint32_t uncovered = 0;
    for (int r = 0; r < height; ++r) {
        const uint8_t* from = sent.constScanLine(r);
        const RowNozzle& n = at[r];
        if (n.disabled) {
            // Its dots go to its neighbours, whose drops cover its row.
            const bool before = works(r - 1);
            const bool after = works(r + 1);
            if (before && after) {
                darken(r, from, 1, 0, 2);
                darken(r, from, 1, 1, 2);
            } else if (before || after) {
                darken(r, from, 1, 0, 1);
            } else {
                ++uncovered;
            }
            continue;
        }
        switch (n.state) {
        case State::Dead: break;
        case State::Weak: darken(r, from, n.ink, 0, 1); break;
        case State::Deviated: darken(r + n.off, from, 1, 0, 1); break;
        case State::Good: darken(r, from, 1, 0, 1); break;
        }
    }
    if (uncovered != 0)
        messages_.Postf("*** plane %u: %u disabled nozzles have no working neighbour to take their dots", plane,
                        uncovered);
}
