// Decoding and checking one command buffer as the engine receives it.
//
// Nothing is trusted: the identifier must name a command, word 1 must fit
// the command's parameters, image payloads must be whole rows at the bits
// per pixel that apply, card and head numbers must exist. A buffer that
// fails is refused with RVAL_BADPARAM (RVAL_CMD_TOO_BIG when it is larger
// than the engine takes) and a reason for the log; it is never read past the
// words its own header announces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/Commands.h"
#include "engine/Jix.h"

struct SimConfig;

// Field width in bits of one pixel (3 bpp travels in 4-bit fields); 0 when
// the engine cannot print that bpp.
uint32_t SimFieldWidth(uint32_t bpp);
// Words of one pixel row, or nullopt for an unknown bpp or a row too wide.
std::optional<uint64_t> SimWordsPerRow(uint64_t width, uint32_t bpp);

struct SimCommand {
    uint32_t id = 0;
    uint32_t count = 0;        // word 1
    size_t totalWords = 0;     // count + 2
    size_t paramWords = 0;     // parameter words after word 1
    // Image commands: where the pixels go and how they are packed.
    uint32_t plane = 0;
    uint32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
    uint32_t bpp = 0;

    size_t PayloadOffset() const { return 2 + paramWords; }
    size_t PayloadWords() const { return totalWords - PayloadOffset(); }
    uint64_t Bytes() const { return uint64_t{totalWords} * 4; }
    const char* Name() const;
};

// What decoding depends on: the system and the bits per pixel now in force.
struct SimDecodeContext {
    const SimConfig* config = nullptr;
    uint32_t currentBpp = 1;
    bool mixedBpp = false;  // bits per pixel by plane
};

// RVAL_OK with `out` filled, or the refusal with `why` set.
JixResult DecodeCommand(const uint32_t* words, const SimDecodeContext& context, SimCommand& out, std::string& why);
