// A page from a scanner through SANE, against SANE's own test backend: the
// tests' configuration folder names only that backend (SANE reads it once
// per process, so it is set before the first use), so no test ever probes a
// real scanner, a port or the network.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "job/nozzles/SaneScanner.h"

namespace {

class SaneScannerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("SANE_CONFIG_DIR", PROBIX_FIXTURES "/sane", 1); }
};

}  // namespace

TEST_F(SaneScannerTest, APageComesAtTheResolutionAskedAsGrey)
{
    // The device's page is 127 x 127 mm: five inches each way.
    for (const std::string device : {"test:0", ""}) {
        std::string error;
        ScanCancel cancel;
        const QImage page = AcquireScan(device, 100, error, &cancel);
        ASSERT_FALSE(page.isNull()) << device << ": " << error;
        EXPECT_EQ(page.format(), QImage::Format_Grayscale8);
        EXPECT_EQ(page.size(), QSize(500, 500)) << device;
        EXPECT_EQ(cancel.BytesReceived(), 500u * 500u);
        // The backend's grid of 10 mm squares (39.4 pixels), black and white.
        std::set<int> greys;
        for (int x = 0; x < 100; ++x)
            greys.insert(page.constScanLine(10)[x]);
        EXPECT_EQ(greys, (std::set<int>{0, 255}));
        EXPECT_NE(page.constScanLine(10)[10], page.constScanLine(10)[50]);
    }
}

TEST_F(SaneScannerTest, ANoSuchDeviceOrACancelledScanSaysSoAndGivesNoPage)
{
    std::string error;
    EXPECT_TRUE(AcquireScan("test:9", 100, error).isNull());
    EXPECT_NE(error.find("cannot open the scanner 'test:9'"), std::string::npos) << error;
    EXPECT_NE(error.find("scanimage -L"), std::string::npos) << error;
    EXPECT_TRUE(AcquireScan("nosuchbackend:0", 100, error).isNull());
    EXPECT_NE(error.find("'nosuchbackend:0'"), std::string::npos) << error;

    ScanCancel cancel;
    cancel.Cancel();
    EXPECT_TRUE(AcquireScan("test:0", 100, error, &cancel).isNull());
    EXPECT_EQ(error, kScanCancelled);
    EXPECT_EQ(cancel.BytesReceived(), 0u);
}

// SANE is loaded on the first scan: a station without it hears what to
// install, and a library of that name that is not SANE's is refused, not
// called.
TEST(SaneLibrary, AMissingOrForeignLibrarySaysWhatIsWrong)
{
    const std::string missing = SaneLibraryProblem("libsane-not-installed.so.1");
    EXPECT_NE(missing.find("SANE cannot be loaded (libsane-not-installed.so.1"), std::string::npos) << missing;
    EXPECT_NE(missing.find("apt-get install libsane1"), std::string::npos) << missing;
    const std::string foreign = SaneLibraryProblem("libz.so.1");
    EXPECT_EQ(foreign, "libz.so.1 is not the SANE library: it has no sane_init");
    EXPECT_EQ(SaneLibraryProblem(kSaneLibraryFile), "");
}

TEST(ScannerName, SaneColonNamesADeviceWhereAFileIsExpected)
{
    EXPECT_TRUE(IsScannerName("sane:test:0"));
    EXPECT_TRUE(IsScannerName("sane:"));
    EXPECT_FALSE(IsScannerName("scan.png"));
    EXPECT_FALSE(IsScannerName("./sane:x.png"));
    EXPECT_EQ(ScannerDevice("sane:test:0"), "test:0");
    EXPECT_EQ(ScannerDevice("sane:"), "");
}
