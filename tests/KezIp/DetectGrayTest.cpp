// Gray-page detection: the verdicts of IsGrayImage on typical pages, the
// speck removal of the flag image and the smoothing weights.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/DetectColorKernels.h"
#include "KezIp/DetectGray.h"
#include "support/RawImage.h"
#include "support/VectorPaths.h"

using KezTest::RawImage;

namespace {

// Zeroes every field not set here. IsGrayImage writes bGray and lGrayCount back into the record,
// so the tests mostly take a new one for each page. The size of 120 is accepted, while 74 is
// refused further down.
tagDETECT_GRAY_INFO grayRecord(std::int64_t intensity = 2) {
    tagDETECT_GRAY_INFO r{};
    r.ulSize = 120;
    r.byBinarizeLevel = 128;
    r.lIntensity = intensity;
    r.byWhiteLevel = 230;
    r.byGrayLevel1 = 80;
    r.byGrayLevel2 = 190;
    return r;
}

// The line length equals the width, so rows have no padding. The resolution has to be set, because
// a page with lXResolution 0 gets no examination at all.
RawImage grayPage(std::int64_t w, std::int64_t h, std::uint8_t fill) {
    RawImage img(w, h, w, 8, 1, fill);
    img.info.lXResolution = img.info.lYResolution = 150;
    return img;
}

// Nothing is clipped: the rectangle must lie inside the page, or the writes run past the row or
// the buffer.
void fillRect(RawImage& img, std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h, std::uint8_t v) {
    for (std::int64_t y = y0; y < y0 + h; ++y)
        for (std::int64_t x = x0; x < x0 + w; ++x) img.row(y)[x] = v;
}

// Text-like strokes: short black bars on white paper.
RawImage textPage() {
    RawImage img = grayPage(400, 400, 245);
    // The bars are 5 x 3 pixels with gaps of 4 columns and 9 rows. The last one starts at x 371, y
    // 368 and ends at 375, 370, well inside the 400 x 400 page.
    for (std::int64_t y = 20; y < 380; y += 12)
        for (std::int64_t x = 20; x < 380; x += 9) fillRect(img, x, y, 5, 3, 15);
    return img;
}

// 1-bit images of `rows` rows of 2 bytes, with one w x h block set.
std::vector<std::uint8_t> bitBlock(std::int64_t rows, std::int64_t x0, std::int64_t y0, std::int64_t w,
                                   std::int64_t h) {
    // Two bytes a row give 16 columns, so x0 + w must stay at or below 16; beyond that the bits
    // would land in the next row. The leftmost pixel is the highest bit: x = 5 sets 0x80 >> 5 =
    // 0x04 in the first byte.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(rows * 2), 0);
    for (std::int64_t y = y0; y < y0 + h; ++y)
        for (std::int64_t x = x0; x < x0 + w; ++x) bits[static_cast<std::size_t>(y * 2 + x / 8)] |= 0x80 >> (x % 8);
    return bits;
}

}  // namespace

TEST(IsGrayImage, VerdictsOfTypicalPages) {
    RawImage white = grayPage(300, 300, 250);
    RawImage photo = grayPage(256, 300, 0);
    // With 256 columns each row holds every tone from 0 to 255 exactly once, shifted by one from
    // the row above.
    for (std::int64_t y = 0; y < 300; ++y)
        for (std::int64_t x = 0; x < 256; ++x) photo.row(y)[x] = static_cast<std::uint8_t>((x + y) % 256);
    RawImage text = textPage();
    RawImage shaded = textPage();
    // The tone 140 lies between the record's two gray levels, 80 and 190, whereas the paper (245)
    // and the bars (15) lie outside them.
    fillRect(shaded, 100, 100, 200, 150, 140);  // a gray area among the text

    const struct {
        const char* name;
        RawImage* page;
        std::uint32_t gray;
        // -1 is a real result, the count of a page where no gray was found, so the marker for an
        // unchecked count has to be another value.
        std::int32_t count;  // -2: any
    } cases[] = {
        {"white page", &white, 0, -1},
        {"photograph", &photo, 1, 256 * 300},
        {"text", &text, 0, -2},
        {"text with a gray area", &shaded, 1, -2},
    };
    for (const auto& c : cases) {
        tagDETECT_GRAY_INFO r = grayRecord();
        ASSERT_EQ(IsGrayImage(c.page->desc(), &r), 0u) << c.name;
        EXPECT_EQ(r.bGray, c.gray) << c.name;
        if (c.count != -2) {
            EXPECT_EQ(r.lGrayCount, c.count) << c.name;
        }
    }
}

TEST(IsGrayImage, ColourPagesAreReadByLuminance) {
    RawImage text = textPage();
    RawImage colour(400, 400, 1200, 8, 3);
    colour.info.lXResolution = colour.info.lYResolution = 150;
    // Equal samples make the comparison exact: the luminance weights 307 + 604 + 113 add up to
    // 1024, so (1024 v) >> 10 gives v back and both pages show the same tones.
    for (std::int64_t y = 0; y < 400; ++y)
        for (std::int64_t x = 0; x < 400; ++x)
            for (int c = 0; c < 3; ++c) colour.row(y)[3 * x + c] = text.row(y)[x];
    tagDETECT_GRAY_INFO a = grayRecord(), b = grayRecord();
    ASSERT_EQ(IsGrayImage(text.desc(), &a), 0u);
    ASSERT_EQ(IsGrayImage(colour.desc(), &b), 0u);
    EXPECT_EQ(a.bGray, b.bGray);
    EXPECT_EQ(a.lGrayCount, b.lGrayCount);
}

TEST(IsGrayImage, OutOfRangeIntensityActsAsTwo) {
    RawImage shaded = textPage();
    fillRect(shaded, 50, 50, 60, 60, 150);
    // Both records start out alike except for lIntensity, so any difference in the results could
    // only come from it.
    tagDETECT_GRAY_INFO two = grayRecord(2), nine = grayRecord(9);
    ASSERT_EQ(IsGrayImage(shaded.desc(), &two), 0u);
    ASSERT_EQ(IsGrayImage(shaded.desc(), &nine), 0u);
    EXPECT_EQ(two.bGray, nine.bGray);
    EXPECT_EQ(two.lGrayCount, nine.lGrayCount);
}

TEST(IsGrayImage, BinaryPagesAndRefusals) {
    RawImage bits(64, 8, 8, 1, 1, 0x55);
    tagDETECT_GRAY_INFO r = grayRecord();
    // A value no verdict uses, so that the 0 expected below must have been written by the call.
    r.bGray = 7;
    EXPECT_EQ(IsGrayImage(bits.desc(), &r), 0u);
    EXPECT_EQ(r.bGray, 0u);

    RawImage page = grayPage(10, 10, 200);
    EXPECT_EQ(IsGrayImage(nullptr, &r), Kez::IPERR_PARAM);
    EXPECT_EQ(IsGrayImage(page.desc(), nullptr), Kez::IPERR_PARAM);
    tagDETECT_GRAY_INFO small = grayRecord();
    small.ulSize = 74;
    EXPECT_EQ(IsGrayImage(page.desc(), &small), Kez::IPERR_PARAM);
    RawImage planar(10, 10, 10, 8, 3, 0, 1);
    EXPECT_EQ(IsGrayImage(planar.desc(), &r), Kez::IPERR_PARAM);
    // The declared size is now one byte short for the page's ten lines, although the buffer itself
    // has not changed.
    page.info.tImageSize -= 1;
    EXPECT_EQ(IsGrayImage(page.desc(), &r), Kez::IPERR_PARAM);
}

TEST(IsGrayImage, ZeroResolutionWithoutBorderExaminesNothing) {
    RawImage text = textPage();
    // Clearing the horizontal resolution alone is enough; the vertical one stays at 150. The
    // result then equals that of a white page: not gray, count -1.
    text.info.lXResolution = 0;
    tagDETECT_GRAY_INFO r = grayRecord();
    ASSERT_EQ(IsGrayImage(text.desc(), &r), 0u);
    EXPECT_EQ(r.bGray, 0u);
    EXPECT_EQ(r.lGrayCount, -1);
}

TEST(DetectGrayMorphology, SpecksBelowFiveByFiveVanish) {
    using namespace DetectGray_FunctionSpace;
    const struct {
        std::int64_t size;
        bool stays;
    } cases[] = {{4, false}, {5, true}, {6, true}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bits = bitBlock(16, 5, 5, c.size, c.size);
        const std::vector<std::uint8_t> before = bits;
        // Shrinking must come before growing. A reach of 2 on each side is a 5 x 5 window: a block
        // of 5 shrinks to its centre pixel and grows back to 5, one of 6 goes through 2 x 2, and
        // one of 4 has no pixel whose whole window is set. In the reverse order the small block
        // would not be removed.
        ASSERT_EQ(CompressWnd(bits.data(), 2, 16, 2, 2), 0u);
        ASSERT_EQ(ExtendWnd(bits.data(), 2, 16, 2, 2), 0u);
        if (c.stays)
            EXPECT_EQ(bits, before) << c.size;
        else
            EXPECT_EQ(bits, std::vector<std::uint8_t>(32, 0)) << c.size;
    }
    std::vector<std::uint8_t> bits(4, 0xFF);
    // A horizontal reach of 8 pixels is refused.
    EXPECT_EQ(CompressWnd(bits.data(), 2, 2, 8, 1), Kez::IPERR_PARAM);
}

TEST(DetectGrayMorphology, RowsWrapAround) {
    // A block on the first rows dilates into the last rows.
    std::vector<std::uint8_t> bits = bitBlock(10, 4, 0, 3, 1);
    // The reach is 0 sideways and 1 up and down, so the row pattern 0x0E is copied without
    // widening. Row 0 has row 9 as its upper neighbour, and row 2 is out of reach.
    ASSERT_EQ(DetectGray_FunctionSpace::ExtendWnd(bits.data(), 2, 10, 0, 1), 0u);
    EXPECT_EQ(bits[9 * 2], bits[0]);
    EXPECT_EQ(bits[1 * 2], bits[0]);
    EXPECT_EQ(bits[2 * 2], 0);
}

TEST(DetectGrayGaussian, WeightsOfTheVariances) {
    const struct {
        double variance;
        std::uint32_t w[5];
    } cases[] = {{0.6, {1054, 458, 37, 0, 0}}, {0.7, {976, 478, 56, 1, 0}},   {0.9, {861, 494, 93, 5, 0}},
                 {1.0, {817, 495, 110, 9, 0}}, {1.15, {761, 493, 133, 15, 0}}, {1.3, {716, 487, 153, 22, 1}}};
    for (const auto& c : cases) {
        std::vector<std::uint32_t> v(21, 0);
        // A single peak in a row of zeros makes the filter write out its own weights, scaled by
        // 2048. Ten entries on each side leave room for the four checked. For variance 1.0 the
        // normal density gives 0.39894 x 2048 = 817.03 and 0.24197 x 2048 = 495.56, stored as 817
        // and 495: fractions are dropped, not rounded.
        v[10] = 2048;
        DetectGray_FunctionSpace::GaussianFilter(v.data(), 21, c.variance);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(v[static_cast<std::size_t>(10 + k)], c.w[k]) << c.variance << " k " << k;
            EXPECT_EQ(v[static_cast<std::size_t>(10 - k)], c.w[k]) << c.variance << " k " << -k;
        }
    }
}

// The luminance of every colour, on both paths, is (307 R + 604 G + 113 B)
// >> 10; rows of every width up to two vector steps and a bit show the
// tails, each a vector of exactly its bytes so that a read past it shows
// under the address checker.
TEST(DetectGray, LuminanceOfEveryColourOnBothPaths) {
    KezTest::underBothPaths([](bool vector) {
        std::vector<std::uint8_t> luma(256);
        // Each line holds 256 pixels of one red and green value, with blue running from 0 to 255,
        // so the index into luma is also the blue value.
        KezTest::forEveryColourRow([&](const std::uint8_t* line, int r, int g) {
            DetectColorKernels::LumaRow(luma.data(), line, 256);
            for (int b = 0; b < 256; ++b)
                ASSERT_EQ(luma[static_cast<std::size_t>(b)], (307 * r + 604 * g + 113 * b) >> 10)
                    << r << "," << g << "," << b << (vector ? " vector" : " plain");
        });
        // The generator is seeded inside the callback, so each path gets the same bytes and a
        // failure can be repeated.
        std::mt19937 rng(4);
        // Width 0 belongs to the range: the kernel must accept empty rows.
        for (std::int64_t width = 0; width <= 40; ++width) {
            std::vector<std::uint8_t> src(static_cast<std::size_t>(3 * width)), out(static_cast<std::size_t>(width));
            for (auto& v : src) v = static_cast<std::uint8_t>(rng());
            DetectColorKernels::LumaRow(out.data(), src.data(), width);
            for (std::int64_t x = 0; x < width; ++x) {
                const auto* p = &src[static_cast<std::size_t>(3 * x)];
                ASSERT_EQ(out[static_cast<std::size_t>(x)], (307 * p[0] + 604 * p[1] + 113 * p[2]) >> 10)
                    << "width " << width << " x " << x;
            }
        }
    });
}
