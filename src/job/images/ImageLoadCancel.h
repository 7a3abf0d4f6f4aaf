// Long image loads that end early when their thread is asked to stop.
//
// A print thread running a script loads its images itself; a large file
// takes a while. While a ScopedImageLoadCancel is alive on a thread, the
// loads on that thread ask its predicate between rows and give up (with no
// image) once it answers true.
#pragma once

#include <functional>

class ScopedImageLoadCancel {
public:
    explicit ScopedImageLoadCancel(std::function<bool()> cancelled);
    ~ScopedImageLoadCancel();

    ScopedImageLoadCancel(const ScopedImageLoadCancel&) = delete;
    ScopedImageLoadCancel& operator=(const ScopedImageLoadCancel&) = delete;

private:
    std::function<bool()> cancelled_;
    const ScopedImageLoadCancel* outer_;

    friend bool ImageLoadCancelled();
};

// True when the innermost scope of the calling thread asks to give up.
bool ImageLoadCancelled();

// While alive on a thread, image loads on that thread report nothing (no
// log line, no message box): a load made ahead of need, whose failure is
// reported when the image is asked for and loaded again.
class ScopedQuietImageLoad {
public:
    ScopedQuietImageLoad();
    ~ScopedQuietImageLoad();

    ScopedQuietImageLoad(const ScopedQuietImageLoad&) = delete;
    ScopedQuietImageLoad& operator=(const ScopedQuietImageLoad&) = delete;

private:
    bool outer_;
};

// True inside a ScopedQuietImageLoad on the calling thread.
bool ImageLoadQuiet();
