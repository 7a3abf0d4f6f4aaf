// Engine parameters and string pools, kept per address.
//
// JixSetParam ids carry their own card numbers (assembly, PCC, head,
// parameter); JixSetParamEx values are kept per engine address word and id,
// with the divisor in the upper half of the 64-bit value word. Reloading an
// id drops every value set for it, so reads give the default (0) again.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine/Jix.h"

class SimParams {
public:
    void Set(uint32_t id, uint32_t value);
    std::optional<uint32_t> Get(uint32_t id) const;

    // RVAL_BADPARAM for a divisor other than 0, 1, 10, 100 or 1000.
    JixResult SetEx(uint32_t address, uint32_t id, uint64_t value);
    uint64_t GetEx(uint32_t address, uint32_t id) const;
    void ReloadEx(uint32_t id);

    // RVAL_BADPARAM for no text or a text of JIX_STRING_SIZE bytes or more.
    JixResult SetString(uint32_t pool, uint32_t index, const char* text);
    // The stored text (empty when never set), cut to size - 1 bytes.
    JixResult GetString(uint32_t pool, uint32_t index, char* buffer, uint32_t size) const;
    std::string String(uint32_t pool, uint32_t index) const;

private:
    mutable std::mutex lock_;  // guards the three maps
    std::map<uint32_t, uint32_t> params_;
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> paramsEx_;  // (id, address) -> value word
    std::map<std::pair<uint32_t, uint32_t>, std::string> strings_;
};
