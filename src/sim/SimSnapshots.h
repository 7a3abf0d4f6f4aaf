// The status records the engine hands out by pointer, one copy per thread.
//
// The library "owns the records and keeps them current"; a record the engine
// rewrote while another thread read it would be a data race. Instead, every
// call fills the calling thread's own copy and returns a pointer to it, so a
// caller reads a stable record that only its own next call of the same kind
// (for the same PCC or head) rewrites. Copies are kept per engine instance;
// those of engines that no longer exist are dropped when a thread next looks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "engine/StatusRecords.h"

class SimSnapshots {
public:
    struct Records {
        PrinterStatus printer{};
        CardStatus card{};
        std::map<uint32_t, PccStatus> pcc;    // by PCC
        std::map<uint32_t, HeadStatus> head;  // by PCC << 8 | head
    };

    SimSnapshots();
    Records& ForThisThread();

private:
    const uint64_t serial_;
    const std::shared_ptr<int> alive_;  // expires with the engine
};
