/*
 * Keeps per-thread state that scope objects set when made and put back when destroyed, so scopes
 * nest and must end in reverse order on their own thread.
 */
#include "job/images/ImageLoadCancel.h"

namespace {

thread_local const ScopedImageLoadCancel* t_innermost = nullptr;
thread_local bool t_quiet = false;

}  // namespace

ScopedImageLoadCancel::ScopedImageLoadCancel(std::function<bool()> cancelled)
    : cancelled_(std::move(cancelled)), outer_(t_innermost)
{
    t_innermost = this;
}

ScopedImageLoadCancel::~ScopedImageLoadCancel() { t_innermost = outer_; }

bool ImageLoadCancelled()
{
    // An inner scope hides the outer predicate; an empty function never cancels.
    return t_innermost != nullptr && t_innermost->cancelled_ && t_innermost->cancelled_();
}

ScopedQuietImageLoad::ScopedQuietImageLoad() : outer_(t_quiet) { t_quiet = true; }

ScopedQuietImageLoad::~ScopedQuietImageLoad() { t_quiet = outer_; }

bool ImageLoadQuiet() { return t_quiet; }
