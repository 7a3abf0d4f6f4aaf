// Values typed into the fields of the engineers' command dialogs (image
// rotation, nozzle compensation), read the way those dialogs have always
// read them: at most the first 19 characters of a field, integers as
// decimal numbers, fractions as decimal floating-point numbers, and text
// that does not convert reads 0.
//
// On top of that, what the engine could only misread is caught here: an
// integer beyond 32 bits, and a fraction whose scaled engine word does not
// fit 32 signed bits (or that is "nan" or "inf").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace CommandFields {

constexpr size_t kMaxChars = 19;

// The program's answer to a value it cannot take (caption "Error").
constexpr char kIncorrectValue[] = "Incorrect value entered.\nPlease specify correct hex/dec value";

// The first kMaxChars characters of a field's text.
std::string_view Limited(std::string_view text);

// A decimal integer ("%d" after the length limit): 0 when no digit can be
// read, nullopt when it does not fit 32 bits (signed or unsigned).
std::optional<uint32_t> Integer(std::string_view text);

// A decimal floating-point number (after the length limit): leading blanks
// and a sign allowed, reading stops at the first character that does not
// belong to the number; 0 when nothing can be read. "nan" and "inf" read as
// such (Scaled refuses them).
double Fraction(std::string_view text);

// value x scale truncated toward zero, as the engine word carries it;
// nullopt for NaN, infinity or a product outside the 32-bit signed range.
std::optional<int32_t> Scaled(double value, double scale);

}  // namespace CommandFields
