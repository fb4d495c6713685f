// The simulated Halvo's pages through the loadable source, as an
// application takes them: with no scenario at all the tool scans (in
// seconds; a run past the limit is a failure, not a hang), and every page
// mode the scanner offers gives whole, printed pages in memory transfers,
// simplex and duplex, each side its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Halvo/Core/Base/Twain.h"
#include "TwainHost/Host.h"
#include "support/ToolRun.h"

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;

namespace {

const std::string kSourceExecutable = std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds";
// A bound on a default scan of one sheet, far above what it takes (about
// two seconds optimised), far below the minutes a scan that never ends runs.
constexpr int kScanLimitSeconds = 90;

// A home and a current folder of the test's own, and no scenario unless the
// test writes one.
class PageModes : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "twain-pages-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        ::setenv("HOME", folder.c_str(), 1);
        ::unsetenv("KEZ_SIM_SCENARIO");
        ::unsetenv("KEZ_HALVO_SCENARIO");
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        ::unsetenv("KEZ_SIM_SCENARIO");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string folder;
    std::filesystem::path previous;
};

}  // namespace

TEST_F(PageModes, TheDefaultScannerScansThroughTheTool) {
    const struct {
        std::vector<std::string> options;
        const char* says;
        int files;
    } cases[] = {
        {{}, "1 page scanned, 1 page written, simplex, colour, 300 dpi, memory transfer", 1},
        {{"--duplex"}, "2 pages scanned, 2 pages written, duplex, colour, 300 dpi, memory transfer", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const std::string out = folder + "/out" + std::to_string(c.files);
        std::vector<std::string> args = {std::to_string(kScanLimitSeconds), TWAIN_HOST_TOOL, "--scan", out,
                                         "--dir",  HALVO_BUNDLE};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto start = std::chrono::steady_clock::now();
        const KezTest::ToolRun run = KezTest::runTool(folder, "timeout", args);
        const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        ASSERT_NE(run.status, 124) << "no end after " << took.count() << " s";
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("2480 x 3507, 24 bits, 300 dpi"), std::string::npos) << run.out;
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(out)) files += entry.file_size() > 0 ? 1 : 0;
        EXPECT_EQ(files, c.files);
    }
}

// Each page mode's two printed sheets in gray memory transfers: simplex the
// fronts, duplex each sheet's front and back, every image as large as the
// page asked for and printed (dark print and light paper: no flat page a
// side without data decodes to, no half of a wider picture). A duplex
// front is the simplex page of the same sheet, within the loss of the
// scanner's two encodings.
TEST_F(PageModes, EveryPageModeGivesWholeSidesInMemory) {
    for (const char* mode : {"", "page feeder\n", "page interleaved\n"}) {
        SCOPED_TRACE(*mode != 0 ? mode : "no page line");
        std::ofstream(folder + "/scenario") << mode << "sheets 2\nprinted 1\n";
        ::setenv("KEZ_SIM_SCENARIO", (folder + "/scenario").c_str(), 1);
        std::vector<ScannedImage> simplex;
        for (bool duplex : {false, true}) {
            SCOPED_TRACE(duplex ? "duplex" : "simplex");
            Host host;
            std::string error;
            ASSERT_TRUE(host.OpenSource(kSourceExecutable, nullptr, &error)) << error;
            ScanSettings settings;
            settings.duplex = duplex;
            settings.pixelType = 1;
            settings.resolution = 100;
            std::vector<ScannedImage> images;
            ASSERT_TRUE(host.Scan(settings, [&](const ScannedImage& image) {
                images.push_back(image);
                return true;
            }, &error)) << error;
            EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
            ASSERT_EQ(images.size(), duplex ? 4u : 2u);
            for (const ScannedImage& image : images) {
                EXPECT_EQ(image.info.BitsPerPixel, 8);
                EXPECT_EQ(image.info.ImageWidth, 826);  // A4 at 100 dpi
                EXPECT_EQ(image.info.ImageLength, 1169);
                ASSERT_EQ(image.rows.size(), static_cast<std::size_t>(image.info.ImageLength) * image.bytesPerRow);
                const auto [low, high] = std::minmax_element(image.rows.begin(), image.rows.end());
                EXPECT_LT(*low, 64);
                EXPECT_GT(*high, 192);
            }
            if (!duplex) {
                simplex = images;
            } else {
                for (std::size_t sheet = 0; sheet < 2; ++sheet) {
                    const std::vector<std::uint8_t>& front = images[2 * sheet].rows;
                    ASSERT_EQ(front.size(), simplex[sheet].rows.size());
                    double difference = 0;
                    for (std::size_t i = 0; i < front.size(); ++i)
                        difference += std::abs(int{front[i]} - int{simplex[sheet].rows[i]});
                    EXPECT_LT(difference / static_cast<double>(front.size()), 2.0) << "sheet " << sheet + 1 << "'s front";
                }
            }
        }
    }
}
