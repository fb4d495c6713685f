// The Pavik model information: its answers to the core, the descriptor of
// raw bands, and the model's free functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>

#include "Core/ModelLinks.h"
#include "Core/ScanSequence.h"
#include "Kez/Img.h"
#include "Kez/KezTypes.h"
#include "PavikFixtures.h"
#include "Pavik_Morvi/ScannerInformationPavik.h"

using namespace KezPavikTest;

namespace {

class PavikInformation : public ::testing::Test {
protected:
    PavikInformation() { CKezDriverTestSeam::unprobed(driver); }
    CScannerInformation& info() { return *driver.scanner_information(); }
    // The band descriptor for a scanner window at 1200 dpi, so that its
    // width and length in machine units are its pixels and lines.
    Kez::tagIMAGEINFO band(unsigned char composition, long pixels, long lines, unsigned char compression = 0) {
        fileWindow(*driver.settings(), CSettings::SCANNER, windowBlock(0, 1200, pixels, lines, composition, compression));
        Kez::tagIMAGEINFO d{};
        d.lXpos = 77;  // overwritten
        info().makeinfo(&d);
        return d;
    }

    Roots roots;
    CKezDriver driver;
};

}  // namespace

TEST_F(PavikInformation, AnswersTheCore) {
    EXPECT_FALSE(info().mixed_image());
    EXPECT_STREQ(info().scannername(), "Pavik");
    EXPECT_STREQ(info().scannername2(), "Pavik");
    EXPECT_STREQ(ScannerName(), "Pavik");
    EXPECT_EQ(info().cmdversion(), 1);
    EXPECT_STREQ(info().usbmodule_name(), "KezUSBLinux.so");
    EXPECT_EQ(info().WhiteScan(&driver), nullptr);
    std::unique_ptr<IAdjust> adjust(info().Adjust(&driver));
    ASSERT_NE(adjust, nullptr);
    EXPECT_EQ(adjust->adjust(), 0);
    EXPECT_EQ(margin_mud(), 472);
}

// An external processing program's marker makes the core's own answer
// true; the Pavik model never looks for one.
TEST_F(PavikInformation, NoExternalProcessingWhateverTheMarker) {
    std::FILE* marker = std::fopen((roots.bin() + "morvi.out").c_str(), "w");
    ASSERT_NE(marker, nullptr);
    std::fclose(marker);
    struct Core : CScannerInformation {
        using CScannerInformation::CScannerInformation;
        const char* scannername() override { return "core"; }
        const char* scannername2() override { return "core"; }
    } core(&driver);
    ASSERT_TRUE(core.multiple_ip_sequence()) << "the marker is not where the core looks";
    EXPECT_FALSE(info().multiple_ip_sequence());
}

TEST_F(PavikInformation, LogFilesAreNamedAfterTheModel) {
    WriteLog("a line");
    EXPECT_NE(roots.mainLog().find("a line"), std::string::npos);
}

TEST(PavikFreeFunctions, StageResultNames) {
    const struct {
        int result;
        const char* name;
    } cases[] = {{0, "RTN_OK"}, {1, "RTN_NOSPT"}, {2, "RTN_PAR"},   {3, "RTN_NOMEM"},
                 {4, "RTN_DEBUG"}, {5, "RTN_SEQ"}, {6, "unknown"}, {-1, "unknown"}};
    for (const auto& c : cases) EXPECT_STREQ(MorviError2Str(static_cast<Kez::Morvi::tagRTN>(c.result)), c.name) << c.result;
}

// One side, never doubled for duplex; 1-bit lines in whole 32-byte units;
// a band of at least 2 MiB in whole lines; order 3 when the scanner
// compresses.
TEST_F(PavikInformation, BandDescriptor) {
    const struct {
        const char* name;
        unsigned char composition, compression;
        long pixels, lines;
        long sync, height;
        std::uint64_t order;
    } cases[] = {
        {"1-bit, 100 pixels", 0, 0, 100, 30000, 32, 65536, Kez::PIXEL_ORDER},
        {"1-bit, 300 pixels", 0, 0, 300, 40000, 64, 40000, Kez::PIXEL_ORDER},
        {"1-bit, 256 pixels fill one unit", 0, 0, 256, 70000, 32, 70000, Kez::PIXEL_ORDER},
        {"small gray image", 2, 0, 1000, 200, 1000, 2098, Kez::PIXEL_ORDER},
        {"gray of exactly 2 MiB", 2, 0, 1024, 2048, 1024, 2048, Kez::PIXEL_ORDER},
        {"colour above 2 MiB", 5, 0, 2550, 3300, 7650, 3300, Kez::PIXEL_ORDER},
        {"JPEG colour", 5, 0x80, 2550, 3300, 7650, 3300, Kez::JPEG_ORDER},
        {"small JPEG gray", 2, 0x80, 1000, 200, 1000, 2098, Kez::JPEG_ORDER},
    };
    for (const auto& c : cases) {
        const Kez::tagIMAGEINFO d = band(c.composition, c.pixels, c.lines, c.compression);
        EXPECT_EQ(d.ulSize, sizeof d) << c.name;
        EXPECT_EQ(d.lXpos, 0) << c.name;
        EXPECT_EQ(d.lWidth, c.pixels) << c.name;
        EXPECT_EQ(d.lSync, c.sync) << c.name;
        EXPECT_EQ(d.lHeight, c.height) << c.name;
        EXPECT_EQ(d.tImageSize, static_cast<std::uint64_t>(c.sync * c.height)) << c.name;
        EXPECT_EQ(d.ulRGBOrder, c.order) << c.name;
        EXPECT_EQ(d.lXResolution, 1200) << c.name;
    }
    // Duplex leaves the side's width alone.
    CScanCmd scan;
    scan.duplex(true);
    driver.settings()->store(scan, CSettings::SCANNER);
    EXPECT_EQ(band(2, 1000, 200).lWidth, 1000);
}

// A window with no line (width 0 or below, or one whose line overflows)
// has no band: size 0, which the scan stage refuses as out of memory,
// never a division by its line length.
TEST_F(PavikInformation, WindowsWithoutALineGetNoBand) {
    for (unsigned char composition : {0, 2, 5}) {
        for (long width : {0L, -1L, static_cast<long>(std::numeric_limits<std::int32_t>::min())}) {
            const Kez::tagIMAGEINFO d = band(composition, width, 200);
            EXPECT_EQ(d.tImageSize, 0u) << int(composition) << " " << width;
            EXPECT_EQ(d.lHeight, 200) << int(composition) << " " << width;
        }
    }
    // A resolution the window reads as below 0 gives a width below 0 too.
    fileWindow(*driver.settings(), CSettings::SCANNER, windowBlock(0, 0xFFFF, 10200, 200, 2));
    Kez::tagIMAGEINFO negative{};
    info().makeinfo(&negative);
    EXPECT_EQ(negative.tImageSize, 0u);
    // A length below 0 leaves the band its least size.
    EXPECT_EQ(band(2, 1000, -5).lHeight, 2098);
    // The largest window the descriptor holds, at the highest resolution:
    // lines far beyond any buffer, described without overflow.
    std::vector<unsigned char> w = windowBlock(0, 0x7FFF, std::numeric_limits<std::int32_t>::max(),
                                               std::numeric_limits<std::int32_t>::max(), 5);
    fileWindow(*driver.settings(), CSettings::SCANNER, w);
    Kez::tagIMAGEINFO d{};
    info().makeinfo(&d);
    EXPECT_GT(d.lSync, 2 * READ_SIZE);
    EXPECT_GT(d.lHeight, 0);
    EXPECT_EQ(d.tImageSize, Kez::Morvi::CImg::calcSize(d.lSync, d.lHeight, d.lSpp, d.ulRGBOrder));
    EXPECT_GE(d.tImageSize, static_cast<std::uint64_t>(d.lSync));
}
