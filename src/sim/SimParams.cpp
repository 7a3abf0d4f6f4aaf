/*
 * Keeps plain parameters, addressed parameters and strings in three separate maps under one mutex.
 * Reads return copies, so no caller holds a reference into a map after the lock is released.
 * GetString reads through String, which takes the lock itself, so GetString must not hold it: the
 * mutex is not recursive.
 */
#include "sim/SimParams.h"

#include <algorithm>
#include <cstring>

#include "engine/EngineCodes.h"

void SimParams::Set(uint32_t id, uint32_t value)
{
    std::lock_guard guard(lock_);
    params_[id] = value;
}

std::optional<uint32_t> SimParams::Get(uint32_t id) const
{
    std::lock_guard guard(lock_);
    const auto it = params_.find(id);
    if (it == params_.end())
        return std::nullopt;
    return it->second;
}

JixResult SimParams::SetEx(uint32_t address, uint32_t id, uint64_t value)
{
    // A value word of 0x0000000A00000064 has divisor 10 above a lower half of 100. The word is
    // stored whole, divisor included.
    const uint64_t divisor = value >> 32;
    if (divisor != 0 && divisor != 1 && divisor != 10 && divisor != 100 && divisor != 1000)
        return RVAL_BADPARAM;
    std::lock_guard guard(lock_);
    // The id comes first in the key, so all addresses of one id lie next to each other, which
    // ReloadEx depends on.
    paramsEx_[{id, address}] = value;
    return RVAL_OK;
}

uint64_t SimParams::GetEx(uint32_t address, uint32_t id) const
{
    std::lock_guard guard(lock_);
    const auto it = paramsEx_.find({id, address});
    return it == paramsEx_.end() ? 0 : it->second;
}

void SimParams::ReloadEx(uint32_t id)
{
    std::lock_guard guard(lock_);
    // Address 0 is the smallest possible, so this finds the first entry of the id. erase returns
    // the following entry, which keeps the iterator valid while the loop removes the run.
    auto it = paramsEx_.lower_bound({id, 0});
    while (it != paramsEx_.end() && it->first.first == id)
        it = paramsEx_.erase(it);
}

JixResult SimParams::SetString(uint32_t pool, uint32_t index, const char* text)
{
    if (text == nullptr)
        return RVAL_BADPARAM;
    // strnlen stops at the limit, so a text without a terminator is not read past JIX_STRING_SIZE
    // bytes.
    const size_t length = strnlen(text, JIX_STRING_SIZE);
    if (length >= JIX_STRING_SIZE)
        return RVAL_BADPARAM;
    std::lock_guard guard(lock_);
    strings_[{pool, index}] = std::string(text, length);
    return RVAL_OK;
}

JixResult SimParams::GetString(uint32_t pool, uint32_t index, char* buffer, uint32_t size) const
{
    if (buffer == nullptr || size == 0)
        return RVAL_BADPARAM;
    // A string that was never set arrives here as empty text and still gives RVAL_OK.
    const std::string text = String(pool, index);
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return RVAL_OK;
}

std::string SimParams::String(uint32_t pool, uint32_t index) const
{
    std::lock_guard guard(lock_);
    const auto it = strings_.find({pool, index});
    return it == strings_.end() ? std::string() : it->second;
}
