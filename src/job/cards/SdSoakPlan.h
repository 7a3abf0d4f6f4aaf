// The images of one SD soak test: where each goes on the cards, how big it
// is, and how far the test has got with writing and reading them back.
//
// The list is made on the user-interface thread before the test starts and
// then belongs to the lane-1 worker, which walks it with its two cursors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct TSoakImage {
    uint32_t blockAddress = 0;  // 512-byte blocks
    uint32_t sizeBlocks = 0;
    uint32_t columns = 0;
    uint32_t dataWords = 0;
    bool written = false;
    bool readyToRead = false;
};

class TSdSoakPlan {
public:
    static constexpr int32_t kMinSizeMb = 8;  // the largest single image
    static constexpr uint32_t kBlocksPerMb = 2048;
    // Bits 28 and 29 of a card address word are marks: every image must
    // lie below them.
    static constexpr uint64_t kBlockLimit = 1ull << 28;

    // A pseudo-random number source (the C library's rand by default).
    using Random = std::function<uint32_t()>;

    // Images of random size, one after another with a 1024-block gap, until
    // `sizeMb` is filled; `wordsPerColumn` must be positive.
    static TSdSoakPlan Build(int32_t sizeMb, int32_t wordsPerColumn, const Random& random);

    bool Empty() const { return images_.empty(); }
    size_t Count() const { return images_.size(); }
    const std::vector<TSoakImage>& Images() const { return images_; }

    // The next image to write, or null when all are written.
    TSoakImage* NextToWrite() { return nextWrite_ < images_.size() ? &images_[nextWrite_] : nullptr; }
    TSoakImage* NextToRead() { return nextRead_ < images_.size() ? &images_[nextRead_] : nullptr; }
    void AdvanceWrite() { ++nextWrite_; }
    void AdvanceRead() { ++nextRead_; }
    // Every written image from the next to read onward, up to the first one
    // not written, may be read back.
    void MarkWrittenReady();

private:
    std::vector<TSoakImage> images_;
    size_t nextWrite_ = 0;
    size_t nextRead_ = 0;
};
