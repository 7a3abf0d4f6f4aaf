#include "job/images/ImageLoadCancel.h"

namespace {

thread_local const ScopedImageLoadCancel* t_innermost = nullptr;

}  // namespace

ScopedImageLoadCancel::ScopedImageLoadCancel(std::function<bool()> cancelled)
    : cancelled_(std::move(cancelled)), outer_(t_innermost)
{
    t_innermost = this;
}

ScopedImageLoadCancel::~ScopedImageLoadCancel() { t_innermost = outer_; }

bool ImageLoadCancelled()
{
    return t_innermost != nullptr && t_innermost->cancelled_ && t_innermost->cancelled_();
}
