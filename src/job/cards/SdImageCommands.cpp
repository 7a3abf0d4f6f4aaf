/*
 * Builds two engine commands: one that carries over the pixel words of a test image, and one that
 * holds an address for each of eight heads. SdImageWords gives the size the pixels should have,
 * and MakeCfTranslate refuses an image that does not match it.
 */
#include "job/cards/SdImageCommands.h"

#include <algorithm>

#include "base/LogBase.h"
#include "engine/Commands.h"
#include "job/images/TestImage.h"

namespace {

constexpr size_t kImageHeaderWords = 6;  // PCMD_IMAGE: id, count, plane, x, y, width

}  // namespace

uint64_t SdImageWords(uint32_t width, uint32_t height, uint32_t bpp)
{
    // Three bits per pixel occupy a 4-bit field, and each row is rounded up to whole 32-bit words:
    // width 100 at 3 bits gives 431 / 32 = 13 words a row.
    const uint64_t fieldWidth = bpp == 3 ? 4 : bpp;
    return (uint64_t{width} * fieldWidth + 31) / 32 * height;
}

std::optional<CommandBuffer> MakeCfTranslate(const TTestImage& image, uint32_t bpp)
{
    const CommandBuffer& source = image.Buffer();
    const uint64_t words = SdImageWords(static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height), bpp);
    // The comparison keeps the unsigned subtraction from wrapping when the buffer is shorter than
    // the header.
    const size_t held = source.totalWords() > kImageHeaderWords ? source.totalWords() - kImageHeaderWords : 0;
    // The upper limit also makes the later casts of `words` to 32 bits exact.
    if (words != held || words > UINT32_MAX - 16) {
        LOG("*** PCMD_CF_TRANSLATEIMAGE not sent: the image holds %zu pixel words, %llu expected", held,
            static_cast<unsigned long long>(words));
        return std::nullopt;
    }
    std::optional<CommandBuffer> translate = CommandBuffer::CfTranslateImage(static_cast<uint32_t>(words));
    if (!translate) {
        LOG("*** PCMD_CF_TRANSLATEIMAGE not sent: no memory for %llu words", static_cast<unsigned long long>(words));
        return std::nullopt;
    }
    translate->setParam(0, 1);
    translate->setParam(2, static_cast<uint32_t>(image.width));
    translate->setParam(4, static_cast<uint32_t>(image.width));
    translate->setParam(6, static_cast<uint32_t>(image.height));
    // The check above made the copied length equal to the word count the command was created with.
    std::copy(source.data() + kImageHeaderWords, source.data() + source.totalWords(), translate->payload());
    return translate;
}

CfStoreCommand MakeCfStore(uint32_t address, uint32_t step)
{
    // Word 1 counts the eight addresses that follow from word 2. With address 1000 and step 16,
    // head 7 gets 1112.
    CfStoreCommand store{PCMD_CF_STOREIMAGE, 8};
    for (uint32_t head = 0; head < 8; ++head)
        store[2 + head] = address + head * step;
    return store;
}
