/*
 * Checks that a 1-bit image is halved by keeping the pixels at even columns of even lines, with no
 * averaging. The tests build a source and a destination over known bytes, call HalveResolution
 * with the destination first, then compare the result code and the destination's contents. The
 * destination's width and height set how much is produced; the source only has to be large enough
 * to supply it. A refusal returns -1, and a non-zero fill in the destination shows whether
 * anything was written.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KezIp/HalveResolution.h"
#include "support/RawImage.h"

using KezTest::RawImage;

TEST(HalveResolution, AlternatingBytesKeepTheirEvenPixels) {
    // Two source bytes make one halved byte. 0xF0 is 11110000; its pixels 0, 2, 4 and 6 are 1, 1,
    // 0, 0, so two such bytes give 11001100, or 0xCC.
    struct Case {
        std::uint8_t fill, halved;
    } cases[] = {{0xAA, 0xFF}, {0x55, 0x00}, {0xF0, 0xCC}, {0x80, 0x88}};
    for (const Case& c : cases) {
        RawImage src(32, 8, 4, 1, 1, c.fill);
        RawImage dst(16, 4, 2, 1, 1, 0x3C);
        ASSERT_EQ(HalveResolution(dst.desc(), src.desc()), 0);
        EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(8, c.halved)) << int(c.fill);
    }
}

TEST(HalveResolution, PartialLastByteAndEverySecondLine) {
    // Source 28 x 5 (4 bytes a line); source lines 1 and 3 are all black and
    // must not be read into the result.
    RawImage src(28, 5, 4, 1, 1, 0xAA);
    for (int y : {1, 3}) std::fill(src.row(y), src.row(y) + 4, 0xFF);
    for (std::int64_t width : {12, 14}) {
        RawImage dst(width, 3, 2, 1, 1, 0x00);
        ASSERT_EQ(HalveResolution(dst.desc(), src.desc()), 0);
        for (int y = 0; y < 3; ++y) {
            EXPECT_EQ(dst.row(y)[0], 0xFF) << width;
            // 12: four pixels in the high nibble, 0 below; 14: both nibbles.
            EXPECT_EQ(dst.row(y)[1], width == 12 ? 0xF0 : 0xFF) << width;
        }
    }
}

TEST(HalveResolution, PixelsComeFromEvenColumnsOfEvenLines) {
    RawImage src(20, 6, 3, 1, 1);
    const std::uint8_t bytes[] = {0b10010011, 0b01101100, 0b10110000, 0xFF, 0xFF, 0xFF,
                                  0b00111100, 0b11000011, 0b01010000, 0xFF, 0xFF, 0xFF,
                                  0b11111111, 0b00000000, 0b10000000, 0xFF, 0xFF, 0xFF};
    std::copy(std::begin(bytes), std::end(bytes), src.bytes.begin());
    RawImage dst(10, 3, 2, 1, 1);
    ASSERT_EQ(HalveResolution(dst.desc(), src.desc()), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(dst.bit(x, y), src.bit(2 * x, 2 * y)) << x << "," << y;
}

TEST(HalveResolution, RefusedSourcesAndUnsafeGeometry) {
    for (std::int64_t bps : {2, 8}) {
        RawImage src(16, 4, 16, bps, 1, 0xAA);
        RawImage dst(8, 2, 1, 1, 1, 0x11);
        EXPECT_EQ(HalveResolution(dst.desc(), src.desc()), -1) << bps;
        EXPECT_EQ(dst.bytes[0], 0x11);
    }
    RawImage colour(16, 4, 6, 1, 3);
    RawImage dst(8, 2, 1, 1, 1, 0x11);
    EXPECT_EQ(HalveResolution(dst.desc(), colour.desc()), -1);

    struct Case {
        const char* what;
        void (*spoil)(RawImage& d, RawImage& s);
    } cases[] = {
        {"source too short for the destination height", [](RawImage& d, RawImage&) { d.info.lHeight = 3; }},
        {"source line shorter than the destination needs", [](RawImage&, RawImage& s) { s.info.lSync = 1; }},
        {"destination line too short", [](RawImage& d, RawImage&) { d.info.lSync = 0; }},
        {"destination buffer too small", [](RawImage& d, RawImage&) { d.info.tImageSize = 1; }},
        {"missing buffer", [](RawImage&, RawImage& s) { s.info.lpImage = nullptr; }},
    };
    for (const Case& c : cases) {
        RawImage src(16, 4, 2, 1, 1, 0xAA);
        RawImage d(8, 2, 1, 1, 1, 0x11);
        c.spoil(d, src);
        EXPECT_EQ(HalveResolution(d.desc(), src.desc()), -1) << c.what;
        EXPECT_EQ(d.bytes, std::vector<std::uint8_t>(2, 0x11)) << c.what;
    }
    EXPECT_EQ(HalveResolution(nullptr, colour.desc()), -1);
}

TEST(HalveResolution, EmptyDestinationTouchesNothing) {
    // No lines, or lines of no pixels however many the destination claims
    // (walking them would take forever).
    struct Case {
        // Doubling INT64_MAX overflows while doubling INT64_MAX / 2 just fits, so the heights
        // cover both sides of that limit.
        std::int64_t width, height;
    } cases[] = {{8, 0}, {0, INT64_MAX}, {0, INT64_MAX / 2}};
    for (const Case& c : cases) {
        RawImage src(16, 4, 2, 1, 1, 0xAA);
        RawImage dst(8, 2, 1, 1, 1, 0x11);
        dst.info.lWidth = c.width;
        dst.info.lHeight = c.height;
        EXPECT_EQ(HalveResolution(dst.desc(), src.desc()), 0) << c.width << "x" << c.height;
        EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(2, 0x11));
    }
}
