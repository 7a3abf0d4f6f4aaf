// Numbers typed into fields, read the way the C library's scanf reads them.
//
// Every page reads its numeric fields through these, so "%i" fields accept
// the same texts everywhere: leading blanks, an optional sign, "0x" for
// hexadecimal, a leading 0 for octal, and reading stops at the first
// character that is not a digit of the base.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// "%i": nullopt when no digit can be read, or when the number fits neither
// a signed nor an unsigned 32-bit integer; otherwise its low 32 bits ("-1"
// reads 0xFFFFFFFF, "4294967295" too, "08" reads 0 as "%i" does).
std::optional<uint32_t> ReadIntField(std::string_view text);

// "%X": hexadecimal digits with an optional "0x"; the same range rule.
std::optional<uint32_t> ReadHexField(std::string_view text);

// "%u": decimal digits only (leading blanks and sign allowed); the same range
// rule. "3x" reads 3.
std::optional<uint32_t> ReadUnsignedField(std::string_view text);

// "%d": decimal digits with blanks and sign as above, as a signed number;
// nullopt when no digit can be read or the number does not fit 32 signed
// bits ("12abc" reads 12, "-5" reads -5).
std::optional<int32_t> ReadDecimalField(std::string_view text);
