#include "engine/Printer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/EngineCodes.h"

namespace {

// Wait between the abort and the last disconnect when the process ends while
// the engine is busy.
constexpr auto kAbortSettleTime = std::chrono::milliseconds(50);

}  // namespace

Printer::~Printer()
{
    if (!connected.load())
        return;
    if (JixDisconnect() == RVAL_BUSY) {
        JixAbort();
        std::this_thread::sleep_for(kAbortSettleTime);
        JixDisconnect();  // the process ends either way
    }
    connected = false;
}

const PrinterStatus* Printer::GetStatus()
{
    const PrinterStatus* status = JixGetPrinterStatus();
    if (status == nullptr)
        return nullptr;

    // The record belongs to the engine and may change at any time: take the
    // count once, and never more ids than the record holds.
    const uint32_t count = std::min<uint32_t>(status->completedDocCount, kMaxCompletedIds);
    std::array<uint32_t, kMaxCompletedIds> ids;
    std::copy_n(status->completedDocIds, count, ids.begin());

    std::lock_guard guard(lock_);
    completedDocCount_ += count;
    for (uint32_t i = 0; i < count; ++i)
        Remember(ids[i]);
    return status;
}

void Printer::Remember(uint32_t id)
{
    if (id == 0)
        return;  // 0 marks a free slot
    for (uint32_t& slot : completedDocIds_) {
        if (slot == id)
            return;
        if (slot == 0) {
            slot = id;
            return;
        }
    }
    // All slots hold other ids: the id is dropped but stays counted.
}

Printer::Drained Printer::Drain()
{
    Drained drained;
    std::lock_guard guard(lock_);
    drained.ids = completedDocIds_;
    drained.count = completedDocCount_;
    completedDocIds_.fill(0);
    completedDocCount_ = 0;
    return drained;
}

void Printer::EngineLost()
{
    connected = false;
    lost_ = true;
}

JixResult Printer::Connect()
{
    std::lock_guard guard(connectLock_);
    if (connected.load())
        return RVAL_OK;
    const JixResult result = JixConnect();
    if (result == RVAL_OK)
        connected = true;
    return result;
}

JixResult Printer::Disconnect()
{
    std::lock_guard guard(connectLock_);
    if (!connected.load())
        return RVAL_OK;
    const JixResult result = JixDisconnect();
    if (result != RVAL_BUSY)
        connected = false;
    return result;
}
