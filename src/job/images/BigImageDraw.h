// The big synthetic test image drawn on a worker thread of its own
// ("CorvaneBigImageThread").
//
// The Advanced page's default big image (141733 x 18592 at 1 bpp) is about
// 330 MB: allocating and filling it takes seconds, which the window must not
// wait for. The page starts a draw here, goes on ticking and takes the image
// when it is ready; an abort or the closing window cancels a draw, which
// then ends within one fill chunk.
//
// Start, Take and Cancel belong to one thread (the user-interface thread);
// only the worker draws.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/WorkerThread.h"
#include "job/images/TestImage.h"

class TBigImageDraw {
public:
    TBigImageDraw() = default;
    ~TBigImageDraw();
    TBigImageDraw(const TBigImageDraw&) = delete;
    TBigImageDraw& operator=(const TBigImageDraw&) = delete;

    // Starts drawing width x height at bpp bits per pixel (x 0, y 0) on the
    // worker. `done` runs on the worker when the draw has ended, drawn or
    // not (it must only post work to the caller's thread). False while an
    // earlier draw has not been taken.
    bool Start(uint32_t width, uint32_t height, uint32_t bpp, std::function<void()> done = {});

    // A draw was started and its result has not been taken.
    bool Busy() const { return worker_.IsStarted(); }

    // The result of a draw that has ended, once: the image, or null when it
    // could not be drawn (logged) or was cancelled. nullopt while drawing or
    // when nothing was started.
    std::optional<std::unique_ptr<TTestImage>> Take();

    // Stops a draw in progress, waits for its worker and drops its result.
    // True when there was one.
    bool Cancel();

private:
    // Shared with the worker, which may outlive a stop that timed out.
    struct Shared {
        std::atomic<bool> stop{false};
        std::mutex lock;
        std::unique_ptr<TTestImage> image;
        bool ended = false;  // the draw is over; `done` may already have run
    };

    std::shared_ptr<Shared> shared_;
    WorkerThread worker_{"CorvaneBigImageThread"};
};
