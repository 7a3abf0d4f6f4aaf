// probix_pack: one image file in, its packed PCMD_IMAGE command buffer out.
//
//   probix_pack [--bpp N] [--qimage] [--threads N] IN OUT
//
// Converts IN exactly as the Job page does (DrawBitmap, plane 1, x 0, y 0)
// and writes the buffer's words, little-endian, to OUT. --qimage decodes
// with QImage instead of the streaming readers; --threads sets how many
// threads read the file (default: one per processor the process may use).
// Made to be timed as a whole process (time, /usr/bin/time -v) against
// other converters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "job/images/ImagePacking.h"
#include "job/images/TestImage.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: probix_pack [--bpp 1|2|3|4|8] [--qimage] [--threads N] IN OUT\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    uint32_t bpp = 1;
    ImageDecoder decoder = ImageDecoder::Auto;
    std::string in, out;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bpp") == 0 && i + 1 < argc) {
            bpp = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            SetImageLoadThreads(uint32_t(std::strtoul(argv[++i], nullptr, 10)));
        } else if (std::strcmp(argv[i], "--qimage") == 0) {
            decoder = ImageDecoder::QImageOnly;
        } else if (in.empty()) {
            in = argv[i];
        } else if (out.empty()) {
            out = argv[i];
        } else {
            return Usage();
        }
    }
    if (in.empty() || out.empty())
        return Usage();

    auto image = TTestImage::DrawBitmap(0, in, bpp, 1, 0, PCMD_IMAGE, 0, decoder);
    if (!image) {
        std::fprintf(stderr, "probix_pack: %s could not be converted at %u bpp\n", in.c_str(), bpp);
        return 2;
    }
    const CommandBuffer& buffer = image->Buffer();
    FILE* f = std::fopen(out.c_str(), "wb");
    const bool written = f && std::fwrite(buffer.data(), sizeof(uint32_t), buffer.totalWords(), f) == buffer.totalWords();
    if (!f || std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "probix_pack: %s could not be written\n", out.c_str());
        return 3;
    }
    std::printf("%s: %d x %d at %u bpp, %zu words\n", in.c_str(), image->width, image->height, bpp,
                buffer.totalWords());
    return 0;
}
