// Reading back what the log facility queued, for tests.
#pragma once

#include <string>
#include <vector>

#include "base/LogBase.h"

// Takes every queued line and returns its text without the time stamp.
inline std::vector<std::string> TakeLogTexts(CLogBase& log = CLogBase::Instance())
{
    std::vector<std::string> texts;
    char buffer[CLogBase::kLineSize];
    while (log.TakeLine(buffer) == CLogBase::Take::Line)
        texts.emplace_back(buffer + CLogBase::kStampLength);
    return texts;
}

// A line sink that keeps the lines (runs without a window write to one).
class KeptLines final : public LogLineSink {
public:
    void Line(const char* line, size_t length) override { lines.emplace_back(line, length); }
    std::vector<std::string> lines;
};
