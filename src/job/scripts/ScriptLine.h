// One line of a command script, split into its command and arguments.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct ScriptLine {
    static constexpr size_t kMaxArgs = 7;

    // False for a line without fields (empty, only a comment, only
    // separators): such a line is skipped.
    bool hasFields = false;
    std::string command;                    // trimmed; may be empty
    std::array<std::string, kMaxArgs> args; // trimmed texts, "" when missing
    std::array<int32_t, kMaxArgs> values{}; // leading signed decimal, else 0
    size_t argCount = 0;                    // argument fields present, 0 to 7

    // Everything from the first ';' on is a comment. The rest splits at ','
    // and line ends, separators in a row counting as one; the first field
    // is the command, the next seven the arguments, further ones ignored.
    static ScriptLine Parse(std::string_view text);

    // Argument n counted from 1, as the commands name them.
    const std::string& Arg(size_t n) const { return args[n - 1]; }
    int32_t Value(size_t n) const { return values[n - 1]; }
    uint32_t Unsigned(size_t n) const { return static_cast<uint32_t>(values[n - 1]); }
    uint32_t LowByte(size_t n) const { return Unsigned(n) & 0xFF; }
};

// A line of a script as a run names it: its number, counted from 1, and its
// text up to a comment, without blanks at either end; a text longer than
// kShownLength is cut there and ends in "...".
struct ScriptLineRef {
    // Short enough that a log line naming it keeps it whole.
    static constexpr size_t kShownLength = 160;
    uint32_t number = 0;
    std::string text;
    bool operator==(const ScriptLineRef&) const = default;
};

// The signed decimal number at the start of `text` (after blanks and tabs):
// an optional sign and digits; 0 when there is none. A number beyond the
// 32-bit range is held at its nearest end.
int32_t ScriptNumber(std::string_view text);

// `text` without blanks and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

// Commands and keywords are compared without regard to case.
bool SameWord(std::string_view a, std::string_view b);
