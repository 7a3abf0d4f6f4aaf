/*
 * Parses numbers from the start of a text without allocating or changing errno. The three unsigned
 * readers share ReadField and differ in the base they pass, while ReadDecimalField has its own
 * loop because its range is that of a signed 32-bit number. Both loops clamp the magnitude instead
 * of overflowing, keep consuming digits, and judge the range at the end.
 */
#include "base/FieldText.h"

#include <algorithm>

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Larger than any base used here, so a character that is no digit ends the number.
    return 99;
}

// base 0 picks the base from the prefix as "%i" does.
std::optional<uint32_t> ReadField(std::string_view text, int base)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    auto hexPrefix = [&] {
        return i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X');
    };
    bool zeroRead = false;  // "0x" with no hex digit after it still reads the 0
    if ((base == 0 || base == 16) && hexPrefix()) {
        base = 16;
        zeroRead = true;
        i += 2;
    } else if (base == 0) {
        // The leading 0 is not skipped, so it counts as a digit: "0" reads 0, and "08" reads 0 and
        // stops at the 8.
        base = i < text.size() && text[i] == '0' ? 8 : 10;
    }

    // Magnitudes beyond 2^32 fit no 32-bit type: saturate and refuse.
    constexpr uint64_t kLimit = uint64_t(1) << 33;
    uint64_t magnitude = 0;
    bool any = false;
    for (; i < text.size() && DigitValue(text[i]) < base; ++i) {
        any = true;
        // The clamp below keeps the previous value at 2^33 or less, so even times 16 this cannot
        // overflow 64 bits.
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(text[i]));
        if (magnitude > kLimit)
            magnitude = kLimit;
    }
    if (!any && !zeroRead)
        return std::nullopt;
    if (negative) {
        // A negative number may go down to -2147483648. Above the sign limit the same digits are
        // valid only without the minus.
        if (magnitude > uint64_t(1) << 31)
            return std::nullopt;
        // Two's complement in 32 bits: "-5" gives 0xFFFFFFFB.
        return static_cast<uint32_t>(0 - magnitude);
    }
    if (magnitude > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(magnitude);
}

}  // namespace

std::optional<uint32_t> ReadIntField(std::string_view text) { return ReadField(text, 0); }

std::optional<uint32_t> ReadHexField(std::string_view text) { return ReadField(text, 16); }

std::optional<uint32_t> ReadUnsignedField(std::string_view text) { return ReadField(text, 10); }

std::optional<int32_t> ReadDecimalField(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    // One past the largest magnitude, so a longer number cannot overflow.
    constexpr int64_t kLimit = int64_t(1) << 31;
    int64_t magnitude = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - '0'), kLimit + 1);
    }
    // 2147483648 is accepted with a minus and refused without one, as the signed range reaches one
    // further below zero.
    if (!any || magnitude > kLimit || (!negative && magnitude == kLimit))
        return std::nullopt;
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}
