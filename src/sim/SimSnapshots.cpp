#include "sim/SimSnapshots.h"

#include <atomic>
#include <vector>

namespace {

std::atomic<uint64_t> g_nextSerial{1};

struct Slot {
    uint64_t serial = 0;
    std::weak_ptr<int> alive;
    std::unique_ptr<SimSnapshots::Records> records;
};

}  // namespace

SimSnapshots::SimSnapshots() : serial_(g_nextSerial.fetch_add(1)), alive_(std::make_shared<int>(0)) {}

SimSnapshots::Records& SimSnapshots::ForThisThread()
{
    thread_local std::vector<Slot> slots;
    for (auto& slot : slots)
        if (slot.serial == serial_)
            return *slot.records;
    std::erase_if(slots, [](const Slot& slot) { return slot.alive.expired(); });
    slots.push_back(Slot{serial_, alive_, std::make_unique<Records>()});
    return *slots.back().records;
}
