// Paper background painting: blank pages become uniform, strokes and the
// paper beside them stay, the paint modes, the histogram analysis, the
// background and edge masks bit for bit as their rules define them, and
// the commands' order; the paper level from the plain histograms and the
// painting of exactly the pixels both masks leave clear.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "KezIp/ColorSaturation.h"

namespace {

struct SaturationPage {
    std::vector<std::uint8_t> pixels;
    tagKEZIMAGEINFO d{};
    SaturationPage(std::int64_t w, std::int64_t h, std::int64_t spp) : pixels(static_cast<std::size_t>(w * h * spp)) {
        d.ulSize = 104;
        d.lpImage = pixels.data();
        d.lWidth = w;
        d.lHeight = h;
        d.lSync = w * spp;
        d.tImageSize = pixels.size();
        d.lBps = 8;
        d.lSpp = spp;
        // Paper around 220 with a small deterministic noise.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(218 + (i * 7 % 5));
    }
    std::uint8_t& at(std::int64_t x, std::int64_t y, std::int64_t k = 0) { return pixels[y * d.lSync + x * d.lSpp + k]; }
};

tagCOLOR_SATURATION_INFO oneShot(std::int32_t mode = 0) {
    tagCOLOR_SATURATION_INFO r{};
    r.ulSize = sizeof r;
    r.lCommand = 4;
    r.lLevel = -1;
    r.lEdgeLevel = 18;
    r.lPaintMode = mode;
    return r;
}

TEST(ColorSaturation, BlankPageBecomesUniformAndAStrokeStays) {
    for (const std::int64_t spp : {1, 3}) {
        SaturationPage page(64, 48, spp);
        tagCOLOR_SATURATION_INFO r = oneShot();
        ASSERT_EQ(ColorSaturation(&page.d, &r), 0);
        ASSERT_NE(r.lBackground, -1);
        for (std::size_t i = 0; i < page.pixels.size(); ++i) ASSERT_EQ(page.pixels[i], page.pixels[i % spp]) << i;
        EXPECT_GE(page.pixels[0], 218);

        SaturationPage stroked(64, 48, spp);
        for (std::int64_t y = 10; y < 40; ++y)
            for (std::int64_t k = 0; k < spp; ++k) stroked.at(30, y, k) = 30;
        const std::vector<std::uint8_t> before = stroked.pixels;
        r = oneShot();
        ASSERT_EQ(ColorSaturation(&stroked.d, &r), 0);
        for (std::int64_t y = 10; y < 40; ++y) {
            EXPECT_EQ(stroked.at(30, y), 30);
            // The paper beside the stroke is an edge and keeps its values.
            EXPECT_EQ(stroked.at(29, y), before[y * stroked.d.lSync + 29 * spp]);
        }
        EXPECT_EQ(stroked.at(5, 5), static_cast<std::uint8_t>(r.lBackground));
    }
}

TEST(ColorSaturation, PaintModes) {
    // Paper of 160 paints black in mode 1, of 161 white.
    const struct {
        std::uint8_t paper;
        std::int32_t mode;
        std::uint32_t paint;
        std::uint8_t expect[3];
    } cases[] = {{160, 1, 0, {0, 0, 0}},          {161, 1, 0, {255, 255, 255}}, {200, 2, 0x030201, {1, 2, 3}},
                 {200, 7, 0x030201, {0, 0, 0}}, {200, 0, 0, {200, 200, 200}}};
    for (const auto& c : cases) {
        SaturationPage page(16, 16, 3);
        std::fill(page.pixels.begin(), page.pixels.end(), c.paper);
        tagCOLOR_SATURATION_INFO r = oneShot(c.mode);
        r.ulPaintColor = c.paint;
        ASSERT_EQ(ColorSaturation(&page.d, &r), 0);
        EXPECT_EQ(page.at(7, 7, 0), c.expect[0]) << int(c.paper) << " mode " << c.mode;
        EXPECT_EQ(page.at(7, 7, 1), c.expect[1]);
        EXPECT_EQ(page.at(7, 7, 2), c.expect[2]);
    }
}

TEST(ColorSaturation, HistogramAnalysis) {
    std::uint64_t hist[256] = {};
    std::int64_t peak = -1, low = -1, high = -1;
    ASSERT_EQ(CColorSaturation::DetectBrightnessHistgram(hist, &peak, &low, &high), 0);
    EXPECT_EQ(peak, 0);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 255);
    EXPECT_EQ(CColorSaturation::DetectBrightnessHistgram(nullptr, &peak, &low, &high), 13);
    // A peak at 200 on a spread of 195 to 205.
    for (int v = 195; v <= 205; ++v) hist[v] = 100 - 5 * std::abs(v - 200);
    ASSERT_EQ(CColorSaturation::DetectBrightnessHistgram(hist, &peak, &low, &high), 0);
    EXPECT_EQ(peak, 200);
    EXPECT_LE(low, 195);
    EXPECT_GE(high, 205);
}

// The masks the row-wise loops make, against their rules pixel by pixel on
// pages of widths around a byte's eight pixels, gray and colour, with
// paper, noise and specks: the background mask sets a pixel with any
// sample outside the detected range widened by 8; the edge marks set both
// pixels of every vertical or horizontal pair whose summed difference
// exceeds the level.
TEST(ColorSaturation, MasksFollowTheirRulesBitForBit) {
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const auto bit = [](const std::vector<std::uint8_t>& m, std::int64_t rowBytes, std::int64_t x, std::int64_t y) {
        return (m[static_cast<std::size_t>(y * rowBytes + (x >> 3))] >> (7 - (x & 7))) & 1;
    };
    int detected = 0;
    for (std::int64_t spp : {1, 3})
        for (std::int64_t w : {1, 2, 7, 8, 9, 17, 64, 131})
            for (std::int64_t h : {1, 2, 6}) {
                SCOPED_TRACE(testing::Message() << spp << " samples, " << w << " x " << h);
                SaturationPage page(w, h, spp);
                for (auto& b : page.pixels) {
                    const std::uint32_t r = next() % 100;
                    if (r < 10) b = static_cast<std::uint8_t>(next());          // specks of any level
                    else if (r < 30) b = static_cast<std::uint8_t>(b + next() % 24 - 12);  // noise
                }
                const std::int64_t rowBytes = (w + 7) / 8;
                for (std::uint32_t level : {0u, 12u, 36u}) {
                    const std::vector<std::uint8_t> edges = COLOR_SATURATION_FUNC::GetEdgeImage(&page.d, level);
                    ASSERT_EQ(edges.size(), static_cast<std::size_t>(rowBytes * h));
                    std::vector<std::uint8_t> want(edges.size(), 0);
                    const auto set = [&](std::int64_t x, std::int64_t y) {
                        want[static_cast<std::size_t>(y * rowBytes + (x >> 3))] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                    };
                    for (std::int64_t y = 0; y + 1 < h; ++y)
                        for (std::int64_t x = 0; x + 1 < w; ++x) {
                            std::uint32_t dv = 0, dh = 0;
                            for (std::int64_t k = 0; k < spp; ++k) {
                                dv += static_cast<std::uint32_t>(std::abs(page.at(x, y, k) - page.at(x, y + 1, k)));
                                dh += static_cast<std::uint32_t>(std::abs(page.at(x, y, k) - page.at(x + 1, y, k)));
                            }
                            if (dv > level) set(x, y), set(x, y + 1);
                            if (dh > level) set(x, y), set(x + 1, y);
                        }
                    EXPECT_EQ(edges, want) << "level " << level;
                }
                CColorSaturation cs;
                tagCOLOR_SATURATION_INFO info = oneShot();
                cs.Init(&info);
                ASSERT_EQ(cs.DetectBackGround(&page.d, &info), 0);
                if (!cs.Detected()) continue;
                ++detected;
                const std::vector<std::uint8_t> background = cs.GetBackGround(&page.d);
                ASSERT_EQ(background.size(), static_cast<std::size_t>(rowBytes * h));
                for (std::int64_t y = 0; y < h; ++y)
                    for (std::int64_t x = 0; x < w; ++x) {
                        int outside = 0;
                        for (std::int64_t k = 0; k < spp; ++k) {
                            const int v = page.at(x, y, k);
                            const int lo = static_cast<int>((cs.LowColor() >> (8 * k)) & 0xFF) - 8;
                            const int hi = static_cast<int>((cs.HighColor() >> (8 * k)) & 0xFF) + 8;
                            outside |= v < lo || v > hi;
                        }
                        ASSERT_EQ(bit(background, rowBytes, x, y), outside) << x << ", " << y;
                    }
                // The paper level is the analysis of the page's plain
                // per-channel histograms.
                std::uint32_t paper = 0;
                for (std::int64_t k = 0; k < spp; ++k) {
                    std::uint64_t hist[256] = {};
                    for (std::int64_t y = 0; y < h; ++y)
                        for (std::int64_t x = 0; x < w; ++x) ++hist[page.at(x, y, k)];
                    std::int64_t peak = 0, low = 0, high = 0;
                    ASSERT_EQ(CColorSaturation::DetectBrightnessHistgram(hist, &peak, &low, &high), 0);
                    for (std::int64_t c = k; c < (spp == 3 ? k + 1 : 3); ++c) paper |= static_cast<std::uint32_t>(peak) << (8 * c);
                }
                EXPECT_EQ(cs.PaperColor(), paper);
                // Erasing isolated points: a set bit of an inner byte stays
                // with a set horizontal neighbour, then a set bit of an
                // inner row with a set vertical neighbour.
                std::vector<std::uint8_t> erased = background;
                COLOR_SATURATION_FUNC::EraseIsolatedPoint(erased.data(), rowBytes, h);
                std::vector<std::uint8_t> across = background;
                for (std::int64_t y = 0; y < h; ++y)
                    for (std::int64_t x = 8; rowBytes >= 3 && x < 8 * (rowBytes - 1); ++x)
                        if (!bit(background, rowBytes, x - 1, y) && !bit(background, rowBytes, x + 1, y))
                            across[static_cast<std::size_t>(y * rowBytes + (x >> 3))] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
                for (std::int64_t y = 0; y < h; ++y)
                    for (std::int64_t x = 0; x < 8 * rowBytes; ++x) {
                        const bool inner = y > 0 && y + 1 < h;
                        const unsigned want = bit(across, rowBytes, x, y) &
                                              (inner ? bit(across, rowBytes, x, y - 1) | bit(across, rowBytes, x, y + 1) : 1u);
                        ASSERT_EQ(bit(erased, rowBytes, x, y), want) << "erased " << x << ", " << y;
                    }
                // Painting changes exactly the pixels clear in the background
                // mask (isolated points erased) and in the edge marks.
                std::vector<std::uint8_t> keep = background;
                COLOR_SATURATION_FUNC::EraseIsolatedPoint(keep.data(), rowBytes, h);
                COLOR_SATURATION_FUNC::GetEdgeImage(keep.data(), &page.d, static_cast<std::uint32_t>(spp * 18));
                const std::vector<std::uint8_t> before = page.pixels;
                ASSERT_EQ(cs.PaintBackGround(&page.d, &info), 0);
                for (std::int64_t y = 0; y < h; ++y)
                    for (std::int64_t x = 0; x < w; ++x)
                        for (std::int64_t k = 0; k < spp; ++k) {
                            const std::size_t i = static_cast<std::size_t>(y * page.d.lSync + x * spp + k);
                            const auto painted = static_cast<std::uint8_t>(cs.PaperColor() >> (8 * k));
                            ASSERT_EQ(page.pixels[i], bit(keep, rowBytes, x, y) ? before[i] : painted) << x << ", " << y;
                        }
            }
    EXPECT_GT(detected, 20) << "pages whose paper was found";
}

TEST(ColorSaturation, IsolatedPointsAreErasedFromTheMask) {
    // 24 pixels by 5 rows: a lone bit goes, a pair stays.
    std::vector<std::uint8_t> mask(15, 0);
    mask[2 * 3 + 1] = 0x10;        // lone pixel in the middle byte
    mask[1 * 3 + 1] = 0x0C;        // a horizontal pair
    mask[3 * 3 + 1] = 0x0C;
    COLOR_SATURATION_FUNC::EraseIsolatedPoint(mask.data(), 3, 5);
    EXPECT_EQ(mask[2 * 3 + 1], 0);
    EXPECT_EQ(COLOR_SATURATION_FUNC::EraseIsolatedPoint(nullptr, 3, 5), 0);
}

TEST(ColorSaturation, QuadrilateralLimitsThePaintedRows) {
    SaturationPage page(40, 40, 1);
    const std::vector<std::uint8_t> before = page.pixels;
    tagCOLOR_SATURATION_INFO r = oneShot(2);
    r.ulPaintColor = 0x070707;
    // Corners reaching far outside the page are cut to it.
    r.ptCorner[0] = {10, 10};
    r.ptCorner[1] = {30, 10};
    r.ptCorner[2] = {10, INT64_MAX / 2};
    r.ptCorner[3] = {30, INT64_MAX / 2};
    ASSERT_EQ(ColorSaturation(&page.d, &r), 0);
    EXPECT_EQ(page.at(5, 5), before[5 * 40 + 5]);
    EXPECT_EQ(page.at(35, 20), before[20 * 40 + 35]);
    EXPECT_EQ(page.at(20, 20), 7);
    EXPECT_EQ(page.at(20, 39), 7);
}

// A slanted quadrilateral on a noisy page with specks and strokes: the
// painted pixels are exactly those inside the row spans whose bits are
// clear in the whole-page masks (background with isolated points erased,
// edge marks), row by row from the quadrilateral's first row.
TEST(ColorSaturation, PaintingInsideTheSpansFollowsTheWholePageMasks) {
    std::uint32_t seed = 99;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (std::int64_t spp : {1, 3}) {
        SCOPED_TRACE(testing::Message() << spp << " samples");
        const std::int64_t w = 77, h = 41, rowBytes = (w + 7) / 8;
        SaturationPage page(w, h, spp);
        for (auto& b : page.pixels)
            if (next() % 100 < 8) b = static_cast<std::uint8_t>(next());
        for (std::int64_t y = 5; y < 35; ++y)
            for (std::int64_t k = 0; k < spp; ++k) page.at(20 + y / 3, y, k) = 40;
        CColorSaturation cs;
        tagCOLOR_SATURATION_INFO info = oneShot(2);
        info.ulPaintColor = 0x030201;
        info.ptCorner[0] = {9, 3};
        info.ptCorner[1] = {70, 7};
        info.ptCorner[2] = {5, 30};
        info.ptCorner[3] = {66, 38};
        cs.Init(&info);
        ASSERT_EQ(cs.DetectBackGround(&page.d, &info), 0);
        ASSERT_TRUE(cs.Detected());
        std::vector<std::uint8_t> keep = cs.GetBackGround(&page.d);
        COLOR_SATURATION_FUNC::EraseIsolatedPoint(keep.data(), rowBytes, h);
        COLOR_SATURATION_FUNC::GetEdgeImage(keep.data(), &page.d, static_cast<std::uint32_t>(spp * 18));
        const CColorSaturation::Spans spans = cs.RowSpans(page.d);
        ASSERT_GT(spans.firstRow, 0);
        const std::vector<std::uint8_t> before = page.pixels;
        ASSERT_EQ(cs.PaintBackGround(&page.d, &info), 0);
        int painted = 0;
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                const std::int64_t i = y - spans.firstRow;
                const bool inside = i >= 0 && i < static_cast<std::int64_t>(spans.left.size()) &&
                                    x >= spans.left[static_cast<std::size_t>(i)] && x < spans.right[static_cast<std::size_t>(i)];
                const bool paint = inside && ((keep[static_cast<std::size_t>(y * rowBytes + (x >> 3))] >> (7 - (x & 7))) & 1) == 0;
                painted += paint;
                for (std::int64_t k = 0; k < spp; ++k) {
                    const std::size_t at = static_cast<std::size_t>(y * page.d.lSync + x * spp + k);
                    ASSERT_EQ(page.pixels[at], paint ? static_cast<std::uint8_t>(k + 1) : before[at]) << x << ", " << y;
                }
            }
        EXPECT_GT(painted, w * h / 5);
    }
}

TEST(ColorSaturation, CommandsInSequence) {
    SaturationPage page(32, 32, 1);
    tagCOLOR_SATURATION_INFO r = oneShot();
    r.ulSize = 99;
    EXPECT_EQ(ColorSaturation(&page.d, &r), 13);
    EXPECT_EQ(ColorSaturation(&page.d, nullptr), 13);
    r.ulSize = sizeof r;
    for (const std::int32_t cmd : {1, 2}) {
        r.lCommand = cmd;
        EXPECT_EQ(ColorSaturation(&page.d, &r), 13);  // no object
    }
    r.lCommand = 0;
    ASSERT_EQ(ColorSaturation(&page.d, &r), 0);
    ASSERT_NE(r.hSaturation, nullptr);
    EXPECT_EQ(ColorSaturation(&page.d, &r), 13);  // already created
    r.lCommand = 4;
    EXPECT_EQ(ColorSaturation(&page.d, &r), 13);
    r.lCommand = 2;
    EXPECT_EQ(ColorSaturation(&page.d, &r), 13);  // nothing detected yet
    r.lCommand = 1;
    EXPECT_EQ(ColorSaturation(nullptr, &r), 13);
    page.d.lBps = 16;
    EXPECT_EQ(ColorSaturation(&page.d, &r), 13);
    page.d.lBps = 8;
    EXPECT_EQ(ColorSaturation(&page.d, &r), 0);
    r.lCommand = 2;
    EXPECT_EQ(ColorSaturation(&page.d, &r), 0);
    r.lCommand = 9;
    EXPECT_EQ(ColorSaturation(&page.d, &r), 0);
    r.lCommand = 3;
    EXPECT_EQ(ColorSaturation(&page.d, &r), 0);
    EXPECT_EQ(r.hSaturation, nullptr);
    EXPECT_EQ(ColorSaturation(&page.d, &r), 0);
}

}  // namespace
