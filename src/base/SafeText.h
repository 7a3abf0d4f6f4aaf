// Text building for places where the printf family must not run: the crash
// guard's signal handler and the log's signal-safe write. A fixed buffer on
// the caller's stack; no allocation, no locale, no locks. Text that does not
// fit is cut; the buffer always ends with a NUL.
#pragma once

#include <cstddef>
#include <cstdint>

template <size_t N>
class SafeText {
    static_assert(N >= 2);

public:
    SafeText() { buffer_[0] = '\0'; }

    SafeText& Add(const char* text)
    {
        if (text == nullptr)
            text = "(null)";
        while (*text != '\0')
            Add(*text++);
        return *this;
    }

    SafeText& Add(char c)
    {
        if (length_ + 1 < N) {
            buffer_[length_++] = c;
            buffer_[length_] = '\0';
        } else {
            cut_ = true;
        }
        return *this;
    }

    // At least minDigits digits, zero-padded; lower-case unless upper.
    SafeText& Hex(uint64_t value, int minDigits = 1, bool upper = false)
    {
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char reversed[16];
        int count = 0;
        do {
            reversed[count++] = digits[value & 0xF];
            value >>= 4;
        } while (value != 0);
        for (int pad = count; pad < minDigits; ++pad)
            Add('0');
        while (count > 0)
            Add(reversed[--count]);
        return *this;
    }

    SafeText& Dec(int64_t value, int minDigits = 1)
    {
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        if (value < 0)
            Add('-');
        char reversed[20];
        int count = 0;
        do {
            reversed[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        for (int pad = count; pad < minDigits; ++pad)
            Add('0');
        while (count > 0)
            Add(reversed[--count]);
        return *this;
    }

    const char* c_str() const { return buffer_; }
    size_t size() const { return length_; }
    // True once a character was refused for lack of room.
    bool Cut() const { return cut_; }

private:
    char buffer_[N];
    size_t length_ = 0;
    bool cut_ = false;
};
