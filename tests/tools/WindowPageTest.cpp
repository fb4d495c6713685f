// halvo-window's --page reads a PNG's transparency as every tool does,
// laid over white paper: a page clear all over shows as a white page, not
// as the colour stored under its clear pixels (it once showed black).
#include <gtest/gtest.h>

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Kez/ImgFile.h"
#include "PageFile.h"
#include "support/TempRoots.h"
#include "support/ToolRun.h"

#ifdef HALVO_WINDOW

namespace {

// A page of one RGBA colour, no resolution stored.
void writeRgbaPng(const std::string& path, int width, int height, std::uint8_t grey, std::uint8_t alpha) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_init_io(p, f);
    png_set_IHDR(p, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    std::vector<png_byte> row;
    for (int x = 0; x < width; ++x) row.insert(row.end(), {grey, grey, grey, alpha});
    for (int y = 0; y < height; ++y) png_write_row(p, row.data());
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    std::fclose(f);
}

// The dark pixels (every sample below 64) of a picture the tool drew.
long darkPixels(const std::string& path) {
    Kez::Morvi::CImgFile shot;
    std::string why;
    if (!KezTools::readPage(path, shot, why)) {
        ADD_FAILURE() << path << ": " << why;
        return -1;
    }
    const Kez::tagIMAGEINFO& d = shot.info();
    long dark = 0;
    for (std::int64_t y = 0; y < d.lHeight; ++y) {
        const auto* line = static_cast<const std::uint8_t*>(d.lpImage) + y * d.lSync;
        for (std::int64_t x = 0; x < d.lWidth; ++x) {
            bool all = true;
            for (std::int64_t s = 0; s < d.lSpp; ++s) all = all && line[x * d.lSpp + s] < 64;
            dark += all ? 1 : 0;
        }
    }
    return dark;
}

}  // namespace

TEST(WindowPage, AClearPngShowsAsWhitePaper) {
    const KezTest::TempRoots roots;
    const std::string dir = roots.tmp();
    writeRgbaPng(dir + "white.png", 170, 220, 255, 255);
    writeRgbaPng(dir + "clear.png", 170, 220, 0, 0);  // black under every clear pixel
    writeRgbaPng(dir + "black.png", 170, 220, 0, 255);
    long dark[3] = {};
    const char* const pages[3] = {"white", "clear", "black"};
    for (int i = 0; i < 3; ++i) {
        const std::string page = std::string(pages[i]) + ".png", shot = std::string(pages[i]) + "-shown.png";
        // Drawn off screen, as without a display.
        const KezTest::ToolRun r = KezTest::runTool(dir, HALVO_WINDOW, {"--page", page, "--screenshot", shot},
                                                    "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM");
        ASSERT_EQ(r.status, 0) << page << ": " << r.err;
        dark[i] = darkPixels(dir + shot);
    }
    std::printf("dark pixels: white page %ld, clear page %ld, black page %ld\n", dark[0], dark[1], dark[2]);
    ASSERT_GT(dark[2] - dark[0], 1000) << "the black page shows in the preview";
    EXPECT_LT(dark[1] - dark[0], (dark[2] - dark[0]) / 20) << "the clear page shows as white paper";
}

#endif
