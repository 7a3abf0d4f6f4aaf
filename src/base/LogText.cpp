/*
 * Both functions only search the caller's text without copying it, so the shown part stays valid
 * only as long as that text.
 */
#include "base/LogText.h"

std::string_view ShownLogText(std::string_view line)
{
    const size_t first = line.find(' ');
    if (first == std::string_view::npos)
        return line;
    const size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos)
        return line;
    return line.substr(second + 1);
}

bool IsErrorLogLine(std::string_view shownText) { return shownText.find("***") != std::string_view::npos; }
