/*
 * Lays images of random size one after another until the size budget or the address limit is
 * reached; written images are later released for reading in list order.
 */
#include "job/cards/SdSoakPlan.h"

TSdSoakPlan TSdSoakPlan::Build(int32_t sizeMb, int32_t wordsPerColumn, const Random& random)
{
    TSdSoakPlan plan;
    if (wordsPerColumn <= 0 || sizeMb <= 0)
        return plan;
    const uint64_t limit = uint64_t(uint32_t(sizeMb)) * kBlocksPerMb;
    const uint64_t perColumn = uint32_t(wordsPerColumn);
    uint64_t address = 0;
    for (;;) {
        const uint32_t r = random() % 16;
        const uint64_t size = r == 0 ? 42 : uint64_t{r} * 1024;
        const uint64_t start = address;
        address += size + 1024;
        // The gap counts too: 8 MB is 16384 blocks, which just fits the largest image, 15360 +
        // 1024.
        if (address > limit || start + size > kBlockLimit)
            break;
        TSoakImage image;
        image.blockAddress = static_cast<uint32_t>(start);
        image.sizeBlocks = static_cast<uint32_t>(size);
        // Only whole columns count: 42 blocks are 5376 words, so 1000 words per column give 5
        // columns and 5000 data words.
        const uint64_t columns = size * 128 / perColumn;
        image.columns = static_cast<uint32_t>(columns);
        image.dataWords = static_cast<uint32_t>(columns * perColumn);
        plan.images_.push_back(image);
    }
    return plan;
}

void TSdSoakPlan::MarkWrittenReady()
{
    for (size_t i = nextRead_; i < images_.size() && images_[i].written; ++i)
        images_[i].readyToRead = true;
}
