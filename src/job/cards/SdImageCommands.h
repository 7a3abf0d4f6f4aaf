// The two commands that put an image on the SD cards: the engine first
// translates the image into the heads' card format, then stores one copy
// per head.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "engine/CommandBuffer.h"

class TTestImage;

// Pixel words of a `width` x `height` image at `bpp` (field width 4 for
// 3 bpp), as PCMD_IMAGE packs them.
uint64_t SdImageWords(uint32_t width, uint32_t height, uint32_t bpp);

// PCMD_CF_TRANSLATEIMAGE with the image's pixel words (those after its
// PCMD_IMAGE header). Nothing, with a "***" line, when the image does not
// hold exactly the words its size asks for, or no memory is to be had.
std::optional<CommandBuffer> MakeCfTranslate(const TTestImage& image, uint32_t bpp);

// PCMD_CF_STOREIMAGE: heads 1 to 8 at address, address + step, ...
using CfStoreCommand = std::array<uint32_t, 10>;
CfStoreCommand MakeCfStore(uint32_t address, uint32_t step);
