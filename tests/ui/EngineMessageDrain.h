// What the engine and its library have posted since the last drain, one
// entry per message, for tests that check what the engine showed.
#pragma once

#include <string>
#include <vector>

#include "engine/Jix.h"

inline std::vector<std::string> EngineMessages()
{
    std::vector<std::string> lines;
    char buffer[JIX_MESSAGE_SIZE];
    while (JixGetEngineMessage(buffer, sizeof buffer) == RVAL_OK)
        lines.emplace_back(buffer);
    return lines;
}

inline std::vector<std::string> LibraryMessages()
{
    std::vector<std::string> lines;
    char buffer[JIX_MESSAGE_SIZE];
    while (JixGetLogMessage(buffer, sizeof buffer) == RVAL_OK)
        lines.emplace_back(buffer);
    return lines;
}
