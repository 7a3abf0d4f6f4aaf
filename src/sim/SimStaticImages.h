// The static images of mixed-mode jobs as the engine keeps them: one per
// reference 0 to 31, each replaced when the same reference is written
// again. Documents of a mixed job name a reference (PCMD_DMM_STATIC) and
// print its image at their own x.
//
// Written and read by the lane workers; locked.
#pragma once

#include <QImage>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

class SimStaticImages {
public:
    static constexpr uint32_t kReferences = 32;

    struct Image {
        uint32_t width = 0;
        uint32_t height = 0;
        QImage picture;  // 8-bit grey; null when no output is written
    };

    // False for a reference outside 0..31.
    bool Store(uint32_t reference, Image image);
    // nullopt for a reference never written (or outside 0..31).
    std::optional<Image> Find(uint32_t reference) const;

private:
    mutable std::mutex lock_;
    std::array<std::optional<Image>, kReferences> images_{};
};
