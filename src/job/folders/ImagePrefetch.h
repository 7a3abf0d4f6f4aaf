// Loads the image of the next file of a folder print on a thread of its
// own while the lane sends the current one, so that the lane does not wait
// for each file to be read and packed.
//
// Used from one thread (the Job page's); the loading happens on a worker
// that ends with the object. A load made ahead reports nothing: when it
// fails, or was made with other settings than those the image is asked for
// with, Load loads the file again on the calling thread, which reports as
// LoadPlaneImage does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "job/images/TestImage.h"

class ImagePrefetch {
public:
    // A plane image as LoadPlaneImage makes it, its bits per pixel resolved.
    struct Request {
        std::string path;
        int32_t plane = 1;
        int32_t y = 0;
        int32_t xLeft = 0;
        uint32_t bpp = 1;
        bool operator==(const Request&) const = default;
    };

    ImagePrefetch() = default;
    // Asks a load under way to stop and waits for the worker.
    ~ImagePrefetch();

    ImagePrefetch(const ImagePrefetch&) = delete;
    ImagePrefetch& operator=(const ImagePrefetch&) = delete;

    // LoadPlaneImage with the engine's records, taking the image loaded
    // ahead when it is this one (waiting for its load to end).
    std::unique_ptr<TTestImage> Load(int32_t plane, const std::string& path, int32_t y, int32_t xLeft,
                                     uint32_t bppListValue);
    // Starts loading that image on the worker; whatever was loaded or
    // loading ahead before is dropped. Nothing without a printer status.
    void LoadAhead(int32_t plane, const std::string& path, int32_t y, int32_t xLeft, uint32_t bppListValue);
    // Drops what was loaded or is loading ahead (a load under way stops).
    void Drop();

    // The same with the bits per pixel resolved (for tests and benchmarks).
    void Start(const Request& request);
    // The image loaded ahead for `request`, after its load has ended; null
    // when it was not started, was dropped, or failed.
    std::unique_ptr<TTestImage> Take(const Request& request);
    // Loads started on the worker so far.
    uint64_t LoadsStarted() const { return loadsStarted_.load(); }

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Request> pending_;    // to be loaded next
    std::optional<Request> loading_;    // being loaded
    std::optional<Request> done_;       // loaded (image may be null: failed)
    std::unique_ptr<TTestImage> image_;
    bool stop_ = false;
    std::atomic<uint64_t> generation_{0};  // moves on whenever a load is dropped
    std::atomic<uint64_t> loadsStarted_{0};
    std::atomic<bool> stopping_{false};
    std::thread worker_;  // started with the first load
};
