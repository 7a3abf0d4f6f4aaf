/*
 * Settles a plane's bits per pixel from the BPP entry, the configuration record and the head type,
 * then has the file packed at that value. Beside this, the printer status yields the job-wide
 * setting and the list mask, and a small parser reads decimal text.
 */
#include "job/images/PlaneImage.h"

#include <algorithm>
#include <cstdlib>

#include "engine/EngineCodes.h"

namespace {

constexpr int32_t kConfigPlanes = 32;

}  // namespace

int32_t PlaneBitsPerPixel(int32_t plane, uint32_t bppListValue, uint32_t headType, const PrinterConfig* config)
{
    int32_t requested = int32_t(bppListValue);
    // Planes count from 1 and the array from 0, so plane 32 reads entry 31.
    if (bppListValue == 0)
        requested = (config && plane >= 1 && plane <= kConfigPlanes) ? config->bppByPlane[plane - 1] : 1;

    switch (headType) {
    case HT_SPECTRA:
    case HT_XJ500: return 1;
    case HT_HSS: return 3;
    case HT_SPT_508GS:
    case HT_SPT_254GS:
    case HT_SPT_RC512: return 2;
    case HT_K1200:
    case HT_TTEC_CF3:
    case HT_TTEC_CK3:
    // The minimum bounds from above only: a request of 0 comes through unchanged, and
    // LoadPlaneImage turns it away.
    case HT_KM1280I: return std::min(requested, 4);
    case HT_DLase96: return requested;
    default: return std::min(requested, 3);
    }
}

std::optional<JobBitsPerPixel> JobBitsPerPixelFor(const PrinterStatus* status, uint32_t listMask, uint32_t chosen)
{
    if (listMask == 0 || status == nullptr)
        return std::nullopt;
    if (status->headType == HT_HSS)
        return JobBitsPerPixel{4, 3};
    return JobBitsPerPixel{chosen, int32_t(chosen)};
}

uint32_t BitsPerPixelListMask(const PrinterStatus& status)
{
    return (status.modeBits & MODE_MIXED_BPP) != 0 ? 0 : status.bppMask;
}

std::unique_ptr<TTestImage> LoadPlaneImage(int32_t plane, const std::string& path, int32_t y, int32_t xLeft,
                                           uint32_t bppListValue, const PrinterStatus* status,
                                           const PrinterConfig* config)
{
    if (!status)
        return nullptr;
    const int32_t bpp = PlaneBitsPerPixel(plane, bppListValue, status->headType, config);
    // Has to come before the cast below, which would make a negative value a huge unsigned one.
    if (bpp <= 0)
        return nullptr;
    return TTestImage::DrawBitmap(xLeft, path, uint32_t(bpp), uint32_t(plane), y, PCMD_IMAGE, 0);
}

int32_t ParseDecimalField(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    // Takes one sign at most: "-+5" stops at the plus and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Capped at 2147483648, one past INT32_MAX, so that "-2147483648" comes out exact; without the
    // minus sign the final clamp makes it 2147483647.
    int64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        // Out-of-range input saturates instead of overflowing.
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t(INT32_MAX) + 1);
    }
    if (!any)
        return 0;
    value = negative ? -value : value;
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}
