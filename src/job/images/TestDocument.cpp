/*
 * Slots fill from the front and are never emptied, so the count is the last taken slot plus one.
 */
#include "job/images/TestDocument.h"

TTestDocument::TTestDocument(std::unique_ptr<ITestDataFile> first)
{
    // A null first file leaves the count at 0.
    AddFile(std::move(first));
}

uint32_t TTestDocument::AddFile(std::unique_ptr<ITestDataFile> file)
{
    if (!file)
        return kMaxFiles;
    for (uint32_t i = 0; i < kMaxFiles; ++i) {
        if (!files_[i]) {
            files_[i] = std::move(file);
            count_ = i + 1;
            return i;
        }
    }
    return kMaxFiles;
}
