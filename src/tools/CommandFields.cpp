#include "tools/CommandFields.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <locale.h>

#include "base/FieldText.h"

namespace CommandFields {

std::string_view Limited(std::string_view text) { return text.substr(0, std::min(text.size(), kMaxChars)); }

std::optional<uint32_t> Integer(std::string_view text)
{
    const std::string_view limited = Limited(text);
    size_t first = limited.find_first_not_of(" \t\r\n\f\v");
    const bool negative = first != std::string_view::npos && limited[first] == '-';
    if (first != std::string_view::npos && (limited[first] == '+' || negative))
        ++first;
    if (first >= limited.size() || limited[first] < '0' || limited[first] > '9')
        return 0;  // no digit: as the C library's conversion, 0
    if (const std::optional<int32_t> value = ReadDecimalField(limited))
        return static_cast<uint32_t>(*value);
    // Beyond 32 signed bits: an unsigned word still fits when not negative.
    return negative ? std::nullopt : ReadUnsignedField(limited);
}

double Fraction(std::string_view text)
{
    // strtod in the "C" locale: the decimal point is '.' whatever the
    // user's locale says; an overflow reads infinity, an underflow 0.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string copy(Limited(text));
    return cLocale != locale_t{} ? strtod_l(copy.c_str(), nullptr, cLocale) : std::strtod(copy.c_str(), nullptr);
}

std::optional<int32_t> Scaled(double value, double scale)
{
    const double product = std::trunc(value * scale);
    if (!std::isfinite(product))
        return std::nullopt;
    if (product < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        product > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return static_cast<int32_t>(product);
}

}  // namespace CommandFields
