// A document waiting to be printed: up to 32 prepared planes, sent by a
// print thread in slot order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "job/images/TestImage.h"

class TTestDocument {
public:
    static constexpr uint32_t kMaxFiles = 32;

    explicit TTestDocument(std::unique_ptr<ITestDataFile> first);

    // Puts the file into the first free slot and returns the slot; returns
    // kMaxFiles when every slot is taken, and the file is then destroyed
    // (a null file is never stored either).
    uint32_t AddFile(std::unique_ptr<ITestDataFile> file);

    // Slots 0 to count - 1 are sent.
    uint32_t count() const { return count_; }
    ITestDataFile* file(uint32_t slot) const { return slot < kMaxFiles ? files_[slot].get() : nullptr; }

private:
    std::array<std::unique_ptr<ITestDataFile>, kMaxFiles> files_{};
    uint32_t count_ = 0;
};
