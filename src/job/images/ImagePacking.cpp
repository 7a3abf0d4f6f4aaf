#include "job/images/ImagePacking.h"

#include "job/images/ImageLoadCancel.h"

namespace {

// Rows packed between two looks at the thread's cancel request.
constexpr uint32_t kRowsBetweenCancelLooks = 64;

const uint8_t* LevelTableFor(PixelLayout layout, const InkLevelMap& map, const std::array<uint8_t, 256>& byIndex)
{
    return layout == PixelLayout::Index8 ? byIndex.data() : map.SumTable();
}

}  // namespace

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
