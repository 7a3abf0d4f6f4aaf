#include "sim/SimStaticImages.h"

bool SimStaticImages::Store(uint32_t reference, Image image)
{
    if (reference >= kReferences)
        return false;
    std::optional<Image> previous;
    {
        std::lock_guard guard(lock_);
        previous.swap(images_[reference]);
        images_[reference] = std::move(image);
    }
    // `previous` lets go of its pixels here, outside the lock.
    return true;
}

std::optional<SimStaticImages::Image> SimStaticImages::Find(uint32_t reference) const
{
    if (reference >= kReferences)
        return std::nullopt;
    std::lock_guard guard(lock_);
    return images_[reference];
}
