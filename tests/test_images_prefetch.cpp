// Folder printing's loading ahead: the image taken is the one the request
// names, word for word as a load on the spot gives it; anything else (other
// settings, a dropped load, a file that cannot be read) gives nothing, and
// a load ahead reports nothing.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "LogTestSupport.h"
#include "image_test_support.h"
#include "engine/JixBackend.h"
#include "engine/Printer.h"
#include "job/folders/ImagePrefetch.h"
#include "job/images/PlaneImage.h"
#include "sim/SimConfig.h"
#include "sim/SimEngine.h"

using namespace imagetest;

namespace {

ImagePrefetch::Request RequestOf(const std::string& path, uint32_t bpp = 1, int32_t xLeft = 0)
{
    return ImagePrefetch::Request{path, 2, 40, xLeft, bpp};
}

std::vector<uint32_t> Words(const TTestImage& image)
{
    const CommandBuffer& buffer = image.Buffer();
    return std::vector<uint32_t>(buffer.data(), buffer.data() + buffer.totalWords());
}

TEST(ImagePrefetch, TakesTheImageLoadedAheadWordForWord)
{
    ImagePrefetch prefetch;
    for (const char* file : {"gradient-33x5-rgb24.bmp", "colour-240x120-lzw.tif"}) {
        for (uint32_t bpp : {1u, 4u}) {
            const ImagePrefetch::Request request = RequestOf(Fixture(file), bpp, 7);
            prefetch.Start(request);
            const std::unique_ptr<TTestImage> ahead = prefetch.Take(request);
            ASSERT_TRUE(ahead) << file;
            const auto direct = TTestImage::DrawBitmap(7, Fixture(file), bpp, 2, 40);
            ASSERT_TRUE(direct);
            EXPECT_EQ(Words(*ahead), Words(*direct)) << file << " at " << bpp << " bpp";
            // Taken once only.
            EXPECT_FALSE(prefetch.Take(request));
        }
    }
}

// "Mixed" bits per pixel: each plane at its own, from the engine's
// configuration record, ahead as on the spot.
TEST(ImagePrefetch, MixedBitsPerPixelArePerPlane)
{
    SimConfig config;
    config.timeScale = 0;
    config.modeBits = 0x20;
    config.bppByPlane[0] = 1;
    config.bppByPlane[1] = 2;
    config.bppByPlane[2] = 3;
    const auto previous = JixInstallBackend(std::make_shared<SimEngine>(config));
    ASSERT_EQ(Printer::Instance().Connect(), RVAL_OK);
    const std::string path = Fixture("gradient-33x5-rgb24.bmp");
    ImagePrefetch prefetch;
    for (int32_t plane = 1; plane <= 3; ++plane) {
        SCOPED_TRACE(plane);
        const auto direct = LoadPlaneImage(plane, path, 40, 7, 0);
        ASSERT_TRUE(direct);
        const auto packedAt = TTestImage::DrawBitmap(7, path, uint32_t(plane), uint32_t(plane), 40);
        ASSERT_TRUE(packedAt);
        EXPECT_EQ(Words(*direct), Words(*packedAt));
        prefetch.LoadAhead(plane, path, 40, 7, 0);
        const auto ahead = prefetch.Load(plane, path, 40, 7, 0);
        ASSERT_TRUE(ahead);
        EXPECT_EQ(Words(*ahead), Words(*direct));
    }
    EXPECT_EQ(prefetch.LoadsStarted(), 3u);
    Printer::Instance().Disconnect();
    Printer::Destroy();
    JixInstallBackend(previous);
}

TEST(ImagePrefetch, OtherSettingsADroppedLoadOrNoLoadGiveNothing)
{
    ImagePrefetch prefetch;
    const ImagePrefetch::Request request = RequestOf(Fixture("gradient-33x5-rgb24.bmp"));
    EXPECT_FALSE(prefetch.Take(request));  // nothing started
    prefetch.Start(request);
    EXPECT_FALSE(prefetch.Take(RequestOf(request.path, 2)));
    EXPECT_FALSE(prefetch.Take(RequestOf(request.path, 1, 5)));
    prefetch.Drop();
    EXPECT_FALSE(prefetch.Take(request));
    // A later start replaces an earlier one.
    prefetch.Start(RequestOf(Fixture("mono-40x10.bmp")));
    prefetch.Start(request);
    EXPECT_FALSE(prefetch.Take(RequestOf(Fixture("mono-40x10.bmp"))));
    EXPECT_TRUE(prefetch.Take(request));
}

TEST(ImagePrefetch, AFileThatCannotBeReadGivesNothingAndNoMessage)
{
    TakeLogTexts();
    ImagePrefetch prefetch;
    for (const char* file : {"not-an-image.bmp", "truncated.bmp", "huge-100000x100000-header-only.bmp"}) {
        const ImagePrefetch::Request request = RequestOf(Fixture(file));
        prefetch.Start(request);
        EXPECT_FALSE(prefetch.Take(request)) << file;
    }
    EXPECT_EQ(prefetch.LoadsStarted(), 3u);
    EXPECT_TRUE(TakeLogTexts().empty());
}

// A large load under way when the prefetch ends or drops it is asked to
// stop; nothing is left running or taken.
TEST(ImagePrefetch, EndingOrDroppingALoadUnderWay)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/large.bmp").toStdString();
    BmpShape shape;
    shape.width = 2000;
    shape.height = 1000;
    shape.bitCount = 24;
    shape.pixel = [](int32_t x, int32_t y) { return uint32_t(x * 7 + y) & 0xFFFFFF; };
    WriteFile(path, MakeBmp(shape));
    for (int round = 0; round < 3; ++round) {
        ImagePrefetch prefetch;
        prefetch.Start(RequestOf(path));
    }
    ImagePrefetch prefetch;
    prefetch.Start(RequestOf(path));
    prefetch.Drop();
    EXPECT_FALSE(prefetch.Take(RequestOf(path)));
}

}  // namespace
