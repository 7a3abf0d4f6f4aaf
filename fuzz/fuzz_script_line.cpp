// The command script line splitter: any bytes split into at most seven
// arguments whose numbers are those the number reader gives.
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "job/scripts/ScriptLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ScriptLine line = ScriptLine::Parse(text);
    fuzz::Require(line.argCount <= ScriptLine::kMaxArgs, "at most seven arguments");
    if (!line.hasFields)
        fuzz::Require(line.command.empty() && line.argCount == 0, "a line without fields has no command");
    // Arguments count from 1, and the loop runs on past argCount, so Arg and Value are also asked
    // for arguments the line lacks: with argCount 2, n = 3 and up must give empty text and 0.
    for (size_t n = 1; n <= ScriptLine::kMaxArgs; ++n) {
        if (n > line.argCount)
            fuzz::Require(line.Arg(n).empty() && line.Value(n) == 0, "missing arguments are empty");
        // For a missing argument this also holds ScriptNumber to 0 on empty text, as Value was
        // just required to be 0.
        fuzz::Require(line.Value(n) == ScriptNumber(line.Arg(n)), "an argument's value is its leading number");
        fuzz::Require(line.Arg(n).find(',') == std::string::npos, "no argument holds a separator");
        fuzz::Require(TrimBlanks(line.Arg(n)) == line.Arg(n), "arguments are trimmed");
    }
    fuzz::Require(line.command.find(';') == std::string::npos, "the command holds no comment");
    (void)ScriptNumber(text);
    // The whole input serves as the word here, so it may be empty or hold blanks, separators and
    // zero bytes.
    fuzz::Require(SameWord(text, text), "a word is the same as itself");
    return 0;
}
