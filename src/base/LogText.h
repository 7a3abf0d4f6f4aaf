// How a log line is shown: the rules the log window and the headless runner
// share.
#pragma once

#include <string_view>

// The part of a line that is shown: a line's time stamp ("07-03-2021
// 14:05:09.042 ") holds two blanks, so everything up to and including the
// second blank is dropped. A line with fewer than two blanks is shown whole.
// The engine library's own messages follow the same rule.
std::string_view ShownLogText(std::string_view line);

// Error lines hold "***" anywhere; the log window shows them red.
bool IsErrorLogLine(std::string_view shownText);
