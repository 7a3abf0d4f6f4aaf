#include "job/images/BigImageDraw.h"

#include "job/images/ImageLoadCancel.h"

TBigImageDraw::~TBigImageDraw() { Cancel(); }

bool TBigImageDraw::Start(uint32_t width, uint32_t height, uint32_t bpp, std::function<void()> done)
{
    if (worker_.IsStarted())
        return false;
    shared_ = std::make_shared<Shared>();
    return worker_.Start([shared = shared_, width, height, bpp, done = std::move(done)]() -> unsigned {
        {
            // The fill asks between chunks whether to give up.
            const ScopedImageLoadCancel cancel([&shared] { return shared->stop.load(); });
            auto image = std::make_unique<TTestImage>(0, 0, width);
            if (!image->DrawBigImage(width, height, bpp) || shared->stop.load())
                image.reset();
            std::lock_guard guard(shared->lock);
            shared->image = std::move(image);
            shared->ended = true;
        }
        if (done)
            done();
        return 0;
    });
}

std::optional<std::unique_ptr<TTestImage>> TBigImageDraw::Take()
{
    if (!worker_.IsStarted())
        return std::nullopt;
    {
        // `done` runs before the worker's body returns, so the thread itself
        // may not count as finished yet when its call arrives: the draw's own
        // flag says whether it is over, and closing waits for the return.
        std::lock_guard guard(shared_->lock);
        if (!shared_->ended)
            return std::nullopt;
    }
    worker_.Close();
    std::lock_guard guard(shared_->lock);
    return std::move(shared_->image);
}

bool TBigImageDraw::Cancel()
{
    if (!worker_.IsStarted())
        return false;
    shared_->stop = true;
    worker_.Stop();
    worker_.Close();
    std::lock_guard guard(shared_->lock);
    shared_->image.reset();
    return true;
}
