/*
 * Keeps at most one image ready ahead of the caller. A request moves from pending_ through
 * loading_ to done_ under one mutex, which the worker releases while it reads the image. Load and
 * LoadAhead both build their request with RequestFor, so Take can tell by plain equality whether
 * the prepared image is the wanted one. Start and Drop move the generation on, which makes an
 * older load cancel itself and its result be thrown away.
 */
#include "job/folders/ImagePrefetch.h"

#include "engine/EngineCodes.h"
#include "engine/Jix.h"
#include "engine/Printer.h"
#include "job/images/ImageLoadCancel.h"
#include "job/images/PlaneImage.h"

namespace {

// The request LoadPlaneImage would load with the engine's current records;
// none without a printer status record or at an unsupported bpp.
std::optional<ImagePrefetch::Request> RequestFor(int32_t plane, const std::string& path, int32_t y, int32_t xLeft,
                                                 uint32_t bppListValue)
{
    const PrinterConfig* config = bppListValue == 0 ? JixGetPrinterConfig() : nullptr;
    const PrinterStatus* status = Printer::Instance().GetStatus();
    if (!status)
        return std::nullopt;
    const int32_t bpp = PlaneBitsPerPixel(plane, bppListValue, status->headType, config);
    if (bpp <= 0)
        return std::nullopt;
    return ImagePrefetch::Request{path, plane, y, xLeft, uint32_t(bpp)};
}

std::unique_ptr<TTestImage> LoadNow(const ImagePrefetch::Request& r)
{
    return TTestImage::DrawBitmap(r.xLeft, r.path, r.bpp, uint32_t(r.plane), r.y, PCMD_IMAGE, 0);
}

}  // namespace

ImagePrefetch::~ImagePrefetch()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
        // The cancel check runs in the middle of a load without the mutex, so it needs this atomic
        // beside stop_.
        stopping_.store(true);
        changed_.notify_all();
    }
    if (worker_.joinable())
        worker_.join();
}

std::unique_ptr<TTestImage> ImagePrefetch::Load(int32_t plane, const std::string& path, int32_t y, int32_t xLeft,
                                                uint32_t bppListValue)
{
    const std::optional<Request> request = RequestFor(plane, path, y, xLeft, bppListValue);
    if (!request) {
        Drop();
        return nullptr;
    }
    if (std::unique_ptr<TTestImage> image = Take(*request))
        return image;
    return LoadNow(*request);
}

void ImagePrefetch::LoadAhead(int32_t plane, const std::string& path, int32_t y, int32_t xLeft, uint32_t bppListValue)
{
    if (const std::optional<Request> request = RequestFor(plane, path, y, xLeft, bppListValue))
        Start(*request);
    else
        Drop();
}

void ImagePrefetch::Drop()
{
    // Declared before the lock and therefore destroyed after it: the old image is freed with the
    // mutex already released.
    std::unique_ptr<TTestImage> dropped;
    const std::lock_guard lock(mutex_);
    generation_.fetch_add(1);
    pending_.reset();
    done_.reset();
    dropped = std::move(image_);
}

void ImagePrefetch::Start(const Request& request)
{
    std::unique_ptr<TTestImage> dropped;
    const std::lock_guard lock(mutex_);
    generation_.fetch_add(1);
    done_.reset();
    dropped = std::move(image_);
    pending_ = request;
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            pending_.reset();  // no thread to be had: Load loads on the caller
            return;
        }
    }
    changed_.notify_all();
}

std::unique_ptr<TTestImage> ImagePrefetch::Take(const Request& request)
{
    std::unique_lock lock(mutex_);
    // An empty optional differs from every request, so this waits only while this very request is
    // queued or loading; one that was dropped or never started passes at once.
    changed_.wait(lock, [&] { return pending_ != request && loading_ != request; });
    if (done_ != request)
        return nullptr;
    // A failed load also gets here, with a null image, and Load then tries again on the calling
    // thread.
    done_.reset();
    return std::move(image_);
}

void ImagePrefetch::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || pending_.has_value(); });
        if (stop_)
            return;
        const Request request = std::move(*pending_);
        pending_.reset();
        loading_ = request;
        // Read under the same lock that took the request, so any later Start or Drop is sure to
        // change it.
        const uint64_t generation = generation_.load();
        loadsStarted_.fetch_add(1);
        lock.unlock();

        std::unique_ptr<TTestImage> image;
        {
            const ScopedImageLoadCancel cancel(
                [&] { return stopping_.load() || generation_.load() != generation; });
            const ScopedQuietImageLoad quiet;
            image = LoadNow(request);
        }

        lock.lock();
        loading_.reset();
        // Checked again under the lock, because a Drop may come after the load's last cancel
        // check.
        if (generation_.load() == generation) {
            done_ = request;
            image_ = std::move(image);
        } else {
            lock.unlock();
            image.reset();  // dropped meanwhile: freed outside the lock
            lock.lock();
        }
        changed_.notify_all();
    }
}
