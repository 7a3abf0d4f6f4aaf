/*
 * Splits one line of script text into a command and its arguments, each argument kept both as text
 * and as a number. Parse cuts off the comment, then passes every field it keeps through TrimBlanks
 * and every argument through ScriptNumber as well. SameWord is the case-blind comparison, for
 * ASCII letters only.
 */
#include "job/scripts/ScriptLine.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::string_view kSeparators = ",\r\n";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view TrimBlanks(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

int32_t ScriptNumber(std::string_view text)
{
    text = TrimBlanks(text);
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Accumulate the magnitude with a ceiling just past the 32-bit range, so
    // a long run of digits cannot overflow.
    constexpr int64_t kCeiling = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        magnitude = magnitude * 10 + (text[pos] - '0');
        if (magnitude > kCeiling)
            magnitude = kCeiling;
    }
    if (negative)
        return static_cast<int32_t>(-magnitude);  // -2^31 at most: fits
    return magnitude >= kCeiling ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}

ScriptLine ScriptLine::Parse(std::string_view text)
{
    ScriptLine line;
    text = text.substr(0, text.find(';'));

    size_t field = 0;
    size_t pos = 0;
    // Field 0 is the command, so up to kMaxArgs + 1 fields are taken.
    while (field <= kMaxArgs) {
        // Separators are skipped before blanks are trimmed: "LOOP,,5" has one argument, but "LOOP,
        // ,5" has two, the first empty.
        pos = text.find_first_not_of(kSeparators, pos);
        if (pos == std::string_view::npos)
            break;
        // Without a further separator the search gives npos, which min turns into the end of the
        // text.
        const size_t end = std::min(text.find_first_of(kSeparators, pos), text.size());
        const std::string_view value = TrimBlanks(text.substr(pos, end - pos));
        if (field == 0) {
            line.command = value;
        } else {
            line.args[field - 1] = value;
            line.values[field - 1] = ScriptNumber(value);
        }
        ++field;
        pos = end;
    }
    line.hasFields = field > 0;
    line.argCount = field > 0 ? field - 1 : 0;
    return line;
}
