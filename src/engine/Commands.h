// Command identifiers of the engine's command buffers.
//
// Every buffer starts with an identifier of the form 0x7A5535nn and the count
// of words that follow word 1; CommandBuffer.h builds each layout.
#pragma once

#include <cstdint>

enum ePCMD : uint32_t {
    PCMD_STARTJOB = 0x7A5535A1,
    PCMD_STARTFDOC = 0x7A5535A2,
    PCMD_STARTPDOC = 0x7A5535A3,
    PCMD_IMAGE = 0x7A5535A4,
    PCMD_HEADIMAGE = 0x7A5535A5,
    PCMD_ENDDOC = 0x7A5535A6,
    PCMD_ENDJOB = 0x7A5535A7,
    PCMD_STARTSCAN = 0x7A5535A9,
    PCMD_FILEIMAGE = 0x7A5535AA,
    PCMD_SORT = 0x7A5535AB,
    PCMD_CARD_WRITE = 0x7A5535B2,
    PCMD_BIGIMAGE = 0x7A5535B4,
    PCMD_SETRES = 0x7A5535B6,
    PCMD_CARD_PRINT = 0x7A5535B7,
    PCMD_DMM_STATIC = 0x7A5535BA,
    PCMD_DMM_STATICIMAGE = 0x7A5535BB,
    PCMD_CF_TRANSLATEIMAGE = 0x7A5535BF,
    PCMD_CF_STOREIMAGE = 0x7A5535C0,
    PCMD_FILEDOC = 0x7A5535C5,
    PCMD_ROTATE = 0x7A5535C6,
    PCMD_NOZZLECOMP = 0x7A5535C7,
    PCMD_REPEAT_START = 0x7A5535CA,
    PCMD_REPEAT_END = 0x7A5535CB,
};

constexpr uint32_t PCMD_ID_MASK = 0xFFFFFF00u;
constexpr uint32_t PCMD_ID_BASE = 0x7A553500u;

// The PCMD_ name of a command identifier, or null when it names no command.
const char* CommandName(uint32_t id);
