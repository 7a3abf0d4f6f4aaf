#include "job/images/ImagePacking.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "base/SystemInfo.h"
#include "job/images/ImageHelpers.h"
#include "job/images/ImageLoadCancel.h"

namespace {

// Rows packed between two looks at the thread's cancel request.
constexpr uint32_t kRowsBetweenCancelLooks = 64;

std::atomic<uint32_t> g_loadThreads{0};

const uint8_t* LevelTableFor(PixelLayout layout, const InkLevelMap& map, const std::array<uint8_t, 256>& byIndex)
{
    return layout == PixelLayout::Index8 ? byIndex.data() : map.SumTable();
}

ImageReadStatus PackInOrder(ImageRowReader& reader, const RowPacker& packer, uint32_t wordsPerRow, uint32_t* payload)
{
    const uint32_t width = reader.Width();
    for (uint32_t r = 0; r < reader.Height(); ++r) {
        if (r % kRowsBetweenCancelLooks == 0 && ImageLoadCancelled())
            return ImageReadStatus::Cancelled;
        const uint8_t* row = reader.NextRow();
        if (!row)
            return ImageReadStatus::Unreadable;
        packer.Pack(row, width, payload + uint64_t(r) * wordsPerRow);
    }
    return ImageReadStatus::Ok;
}

// The bands of one image shared out among the threads that read it. Each
// thread takes the next band not yet taken; bands are handed out in order,
// so once a band has failed no thread starts a later one, and every band
// before it is still read: the error reported is that of the first row that
// fails, as when one thread reads the rows in order.
class BandQueue {
public:
    BandQueue(const ImageRowReader& reader, const RowPacker& packer, uint32_t wordsPerRow, uint32_t* payload)
        : packer_(packer), width_(reader.Width()), height_(reader.Height()), bandRows_(reader.BandRows()),
          bands_((height_ + bandRows_ - 1) / bandRows_), wordsPerRow_(wordsPerRow), payload_(payload)
    {
    }

    uint32_t Bands() const { return bands_; }

    // Reads and packs bands with `reader` until none is left. The calling
    // thread's own run (`askToStop`) also looks at its cancel request.
    void Run(ImageRowReader& reader, bool askToStop)
    {
        for (;;) {
            if (askToStop && ImageLoadCancelled())
                cancelled_.store(true);
            if (cancelled_.load())
                return;
            const uint32_t band = nextBand_.fetch_add(1);
            if (band >= bands_ || band > failedBand_.load())
                return;
            const uint32_t first = band * bandRows_;
            const uint32_t last = std::min(height_, first + bandRows_);
            reader.SeekRow(first);
            for (uint32_t r = first; r < last; ++r) {
                const uint8_t* row = reader.NextRow();
                if (!row) {
                    Fail(band, reader);
                    return;
                }
                packer_.Pack(row, width_, payload_ + uint64_t(r) * wordsPerRow_);
            }
        }
    }

    // A helper thread: opens a reader of its own (on this thread, so that
    // the helpers' set-up runs side by side) and reads with it. A file that
    // cannot be opened again (gone, changed) is read by the others; so are
    // the bands of a helper that comes late.
    void RunAnother(const ImageRowReader& first)
    {
        if (cancelled_.load() || nextBand_.load() >= bands_)
            return;
        if (std::unique_ptr<ImageRowReader> another = first.OpenAnother())
            Run(*another, false);
    }

    ImageReadStatus Result(ImageRowReader& reader)
    {
        if (cancelled_.load())
            return ImageReadStatus::Cancelled;
        const std::lock_guard lock(mutex_);
        if (failedBand_.load() == UINT32_MAX)
            return ImageReadStatus::Ok;
        if (failedReader_ != &reader)
            reader.TakeError(failedError_);
        return ImageReadStatus::Unreadable;
    }

private:
    void Fail(uint32_t band, const ImageRowReader& reader)
    {
        const std::lock_guard lock(mutex_);
        if (band < failedBand_.load()) {
            failedBand_.store(band);
            // A helper's reader ends with its thread: its message is kept.
            failedReader_ = &reader;
            failedError_ = reader.Error();
        }
    }

    const RowPacker& packer_;
    const uint32_t width_;
    const uint32_t height_;
    const uint32_t bandRows_;
    const uint32_t bands_;
    const uint32_t wordsPerRow_;
    uint32_t* const payload_;
    std::atomic<uint32_t> nextBand_{0};
    std::atomic<uint32_t> failedBand_{UINT32_MAX};
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    const ImageRowReader* failedReader_ = nullptr;  // guarded by mutex_; only compared
    std::string failedError_;                        // guarded by mutex_
};

}  // namespace

uint32_t ImageLoadThreads()
{
    const uint32_t set = g_loadThreads.load();
    if (set != 0)
        return set;
    return UsableProcessorCount();
}

void SetImageLoadThreads(uint32_t threads) { g_loadThreads.store(threads); }

ImageLevels::ImageLevels(const ImageRowReader& reader, std::span<const uint8_t> palette, uint32_t bpp)
    : map_(palette, bpp),
      byIndex_([&] {
          std::array<uint8_t, 256> levels{};
          for (uint32_t i = 0; i < levels.size(); ++i) {
              const uint32_t c = reader.Colours()[i];
              levels[i] = map_.ByColour(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
          }
          return levels;
      }()),
      packer_(bpp, reader.Layout(), LevelTableFor(reader.Layout(), map_, byIndex_), map_.PaddingLevel())
{
}

ImageReadStatus PackImageRows(ImageRowReader& reader, const RowPacker& packer, uint32_t wordsPerRow, uint32_t* payload)
{
    if (reader.BandRows() == 0 || reader.BandRows() >= reader.Height())
        return PackInOrder(reader, packer, wordsPerRow, payload);
    const uint32_t threads = ImageLoadThreads();
    if (threads <= 1)
        return PackInOrder(reader, packer, wordsPerRow, payload);

    BandQueue queue(reader, packer, wordsPerRow, payload);
    RunWithImageHelpers(
        std::min(threads, queue.Bands()) - 1, [&queue, &reader] { queue.RunAnother(reader); },
        [&queue, &reader] { queue.Run(reader, true); });
    // The helpers may have read the last bands while this thread read its
    // first: a stop asked for by then is a stop all the same.
    if (ImageLoadCancelled())
        return ImageReadStatus::Cancelled;
    return queue.Result(reader);
}
