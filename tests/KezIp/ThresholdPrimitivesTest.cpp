// Smoothing, scaling, gradient and range filters of the threshold-image
// binarisation: the worked numbers, and the fast row loops against plain
// per-pixel references on random images of awkward sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/ThresholdGradient.h"
#include "KezIp/ThresholdScaling.h"
#include "support/RawImage.h"

using KezTest::RawImage;

namespace {

// The stride equals the width, so there is no row padding. Tests that compare whole rows or
// contiguous buffers rely on this.
RawImage flatGray(std::int64_t w, std::int64_t h, std::uint8_t fill = 0) { return RawImage(w, h, w, 8, 1, fill); }

// The noise also fills the pad bytes after each row, so a filter that reads past the width instead
// of repeating the last pixel gives a visibly different result. The same arguments give the same
// image again, which the ImageCompare test uses to get two equal images.
RawImage noiseGray(std::int64_t w, std::int64_t h, unsigned seed, std::int64_t pad = 0) {
    RawImage img(w, h, w + pad, 8, 1);
    std::mt19937 rng(seed);
    for (auto& b : img.bytes) b = static_cast<std::uint8_t>(rng());
    return img;
}

// Coordinates outside the image take the nearest edge pixel: x = -2 reads column 0. All the
// windowed references below get their border rule from here.
std::uint8_t px(RawImage& img, std::int64_t x, std::int64_t y) {
    x = std::clamp<std::int64_t>(x, 0, img.info.lWidth - 1);
    y = std::clamp<std::int64_t>(y, 0, img.info.lHeight - 1);
    return img.row(y)[x];
}

// Copies only the first lWidth bytes of each row, so images with different strides can be compared
// and padding never decides a result.
std::vector<std::uint8_t> pixels(RawImage& img) {
    std::vector<std::uint8_t> v;
    for (std::int64_t y = 0; y < img.info.lHeight; ++y) v.insert(v.end(), img.row(y), img.row(y) + img.info.lWidth);
    return v;
}

std::vector<std::uint32_t> table(std::int32_t width) {
    std::vector<std::uint32_t> t(25);
    build_5x5_table_for_gaussian(t.data(), width);
    return t;
}

// The 25-tap sum with clamped neighbours, pixel by pixel.
std::vector<std::uint8_t> referenceGaussian(RawImage& in, const std::uint32_t* w) {
    // Weights are in 1/256, and the shift drops the fraction. The cast keeps only the low byte, so
    // a table whose weights add up to more than 256 wraps around instead of stopping at 255, and
    // the row loops must wrap the same way.
    std::vector<std::uint8_t> out;
    for (std::int64_t y = 0; y < in.info.lHeight; ++y)
        for (std::int64_t x = 0; x < in.info.lWidth; ++x) {
            std::uint32_t s = 0;
            for (int i = -2; i <= 2; ++i)
                for (int j = -2; j <= 2; ++j) s += w[(i + 2) * 5 + j + 2] * px(in, x + j, y + i);
            out.push_back(static_cast<std::uint8_t>(s >> 8));
        }
    return out;
}

}  // namespace

// The weights are stored row by row and need not add up to 256: they give 240 for width 332, 245
// for 256 and 254 for 100. Widths 32 and 0 leave 256 on the centre alone, which changes nothing.
TEST(ThresholdScaling, GaussianWeightTables) {
    struct Case {
        std::int32_t width;
        std::vector<std::uint32_t> weights;
    } const cases[] = {
        {332, {0, 2, 4, 2, 0, 2, 14, 26, 14, 2, 4, 26, 48, 26, 4, 2, 14, 26, 14, 2, 0, 2, 4, 2, 0}},
        {256, {0, 0, 1, 0, 0, 0, 11, 29, 11, 0, 1, 29, 81, 29, 1, 0, 11, 29, 11, 0, 0, 0, 1, 0, 0}},
        {512, {3, 6, 8, 6, 3, 6, 14, 18, 14, 6, 8, 18, 23, 18, 8, 6, 14, 18, 14, 6, 3, 6, 8, 6, 3}},
        {128, {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 238, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}},
        {100, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 254, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {32, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(table(c.width), c.weights) << c.width;
}

// A uniform area shows the sum of the weights: 255 * 240 >> 8 = 239 and 100 * 240 >> 8 = 93 for
// width 332. The value 1 at width -5 must survive, whereas a centre weight of 254 would turn it
// into 0.
TEST(ThresholdScaling, GaussianOfUniformAreasAndOfOneBrightPixel) {
    struct Case {
        std::int32_t width;
        std::uint8_t in, out;
    } const cases[] = {{332, 255, 239}, {332, 100, 93}, {100, 255, 253}, {32, 77, 77}, {0, 77, 77}, {-5, 1, 1}};
    for (const Case& c : cases) {
        RawImage src = flatGray(9, 6, c.in), dst = flatGray(9, 6);
        ASSERT_EQ(GaussianFilter(src.desc(), dst.desc(), c.width), 0u);
        EXPECT_EQ(pixels(dst), std::vector<std::uint8_t>(54, c.out)) << c.width << " " << int(c.in);
    }
    // One bright pixel in the middle reproduces the table, scaled.
    RawImage dot = flatGray(5, 5), out = flatGray(5, 5);
    dot.row(2)[2] = 200;
    ASSERT_EQ(GaussianFilter(dot.desc(), out.desc(), 332), 0u);
    const auto w = table(332);
    // The output pixel at column 4 - k % 5, row 4 - k / 5 sees the bright pixel through weight k,
    // hence the mirrored indices. In the centre, k = 12 gives 48 * 200 >> 8 = 37.
    for (int k = 0; k < 25; ++k) EXPECT_EQ(out.row(4 - k / 5)[4 - k % 5], (w[k] * 200) >> 8) << k;
}

TEST(ThresholdScaling, GaussianMatchesThePlainSumOnAnySizeAndTable) {
    // The row loops group products that share a weight; a table that is
    // not symmetric takes the general loop. Both must equal the plain sum,
    // borders and images narrower than the window included.
    std::vector<std::uint32_t> lopsided(25);
    // These weights add up to 925, so bright areas exceed 255 and the comparison also covers the
    // wrap to the low byte: 255 * 925 >> 8 = 921, stored as 153.
    for (int k = 0; k < 25; ++k) lopsided[k] = static_cast<std::uint32_t>(k * 3 + 1);
    const std::vector<std::vector<std::uint32_t>> tables = {table(332), table(256), table(512), table(900), lopsided};
    const std::int64_t sizes[][2] = {{37, 23}, {1, 1}, {2, 7}, {4, 3}, {6, 1}};
    unsigned seed = 1;
    for (const auto& t : tables)
        for (const auto& s : sizes) {
            // The destination starts as noise, so a pixel the filter fails to write shows up. The
            // two images have different strides, which catches a loop that uses one stride for
            // both.
            RawImage src = noiseGray(s[0], s[1], seed++, 3), dst = noiseGray(s[0], s[1], seed++, 1);
            GaussianFilterCore(src.desc(), dst.desc(), t.data());
            // The seed in the message has already moved on twice: the source was made with the
            // printed value minus 2.
            EXPECT_EQ(pixels(dst), referenceGaussian(src, t.data())) << s[0] << "x" << s[1] << " seed " << seed;
        }
    // In place.
    RawImage img = noiseGray(11, 9, 99), copy = img;
    // The copied descriptor must point at the copy's own bytes. Otherwise the reference could read
    // the pixels that the in-place call has overwritten.
    copy.info.lpImage = copy.bytes.data();
    ASSERT_EQ(GaussianFilter(img.desc(), img.desc(), 332), 0u);
    EXPECT_EQ(pixels(img), referenceGaussian(copy, table(332).data()));
}

TEST(ThresholdScaling, DescriptorHelpers) {
    tagKEZIMAGEINFO d{};
    EXPECT_FALSE(AllocateImageInfo(&d, 4, 4, 16, 300, 0));
    ASSERT_TRUE(AllocateImageInfo(&d, 9, 3, 1, 300, 0xAB));
    // Nine one-bit pixels round up to 2 bytes a row, and three rows make 6. Byte 5 is the last
    // one, so the check on it shows that the fill reaches the end of the buffer.
    EXPECT_EQ(d.lSync, 2);
    EXPECT_EQ(d.tImageSize, 6u);
    EXPECT_EQ(static_cast<std::uint8_t*>(d.lpImage)[5], 0xAB);
    void* const buffer = d.lpImage;
    EXPECT_FALSE(AllocateImageInfo(&d, 4, 4, 8, 300, 0));  // already has a buffer
    EXPECT_EQ(d.lpImage, buffer);
    DeleteImageInfo(&d);
    tagKEZIMAGEINFO zero{};
    zero.ulSize = 104;
    // The whole structure is compared, not just the pointer: after the delete every field is zero
    // except ulSize, so the descriptor can be allocated again at once.
    EXPECT_EQ(std::memcmp(&d, &zero, sizeof d), 0);
    ASSERT_TRUE(AllocateImageInfo(&d, 5, 2, 24, 200, 1));
    // Rows are rounded up to whole bytes only: 5 pixels of 24 bits take 15 bytes, not 16.
    EXPECT_EQ(d.lSync, 15);
    EXPECT_EQ(d.lXResolution, 200);
    DeleteImageInfo(&d);
}

TEST(ThresholdScaling, ImageCompareLooksOnlyAtPixels) {
    RawImage a(10, 3, 4, 1, 1, 0x00), b(10, 3, 2, 1, 1, 0x00);
    // With ten pixels a row, the second byte holds two pixels in its top bits, the leftmost pixel
    // highest. So 0x3F touches no pixel and 0x40 changes pixel 9.
    a.row(1)[1] = 0x3F;  // the six bits past the width
    EXPECT_TRUE(ImageCompare(a.desc(), b.desc()));
    a.row(1)[1] = 0x40;  // the second pixel of the last byte
    EXPECT_FALSE(ImageCompare(a.desc(), b.desc()));
    RawImage g = noiseGray(7, 4, 3, 2), h = noiseGray(7, 4, 3, 2);
    EXPECT_TRUE(ImageCompare(g.desc(), h.desc()));
    h.row(3)[6] ^= 1;
    EXPECT_FALSE(ImageCompare(g.desc(), h.desc()));
    EXPECT_FALSE(ImageCompare(g.desc(), nullptr));
    // Three rows of 2 bytes need 6 bytes. An image that claims only 5 is refused even when
    // compared with itself.
    b.info.tImageSize = 5;  // rows past the buffer
    EXPECT_FALSE(ImageCompare(b.desc(), b.desc()));
}

// Odd sizes round up, 5 x 3 to 3 x 2, and fractions are dropped. A full block gives (10 + 20 + 11
// + 21) / 4 = 15, the lone last column (50 + 51) / 2 = 50, the lone last row (100 + 103) / 2 =
// 101, and the corner 9 stays as it is.
TEST(ThresholdScaling, HalvingAveragesBlocksPairsAndTheLastPixel) {
    RawImage src = flatGray(5, 3);
    const std::uint8_t v[3][5] = {{10, 20, 30, 40, 50}, {11, 21, 31, 41, 51}, {100, 103, 7, 8, 9}};
    for (int y = 0; y < 3; ++y) std::memcpy(src.row(y), v[y], 5);
    src.info.lXResolution = 301;
    tagKEZIMAGEINFO half{};
    ASSERT_EQ(GetHalfImage(src.desc(), &half), 0u);
    ASSERT_EQ(half.lWidth, 3);
    ASSERT_EQ(half.lHeight, 2);
    EXPECT_EQ(half.lXResolution, 150);
    const auto* p = static_cast<const std::uint8_t*>(half.lpImage);
    EXPECT_EQ(std::vector<std::uint8_t>(p, p + 6), (std::vector<std::uint8_t>{15, 35, 50, 101, 7, 9}));
    EXPECT_EQ(GetHalfImage(src.desc(), &half), Kez::IPERR_PARAM);  // dst already has a buffer
    DeleteImageInfo(&half);
    tagKEZIMAGEINFO quarter{};
    ASSERT_EQ(GetQuarterImage(src.desc(), &quarter), 0u);
    EXPECT_EQ(quarter.lWidth, 2);
    EXPECT_EQ(quarter.lHeight, 1);
    // The quarter image equals two halvings in a row, so it averages values that were already
    // rounded down: 158 >> 2 = 39.
    EXPECT_EQ(static_cast<std::uint8_t*>(quarter.lpImage)[0], (15 + 35 + 101 + 7) >> 2);
    DeleteImageInfo(&quarter);
}

TEST(ThresholdScaling, DoublingWorkedExamples) {
    RawImage src = flatGray(2, 1);
    src.row(0)[0] = 10;
    src.row(0)[1] = 30;
    // Inner pixels weigh the nearer source pixel 3 to 1: (3 * 10 + 30) / 4 = 15 and (10 + 3 * 30)
    // / 4 = 25, while the outer ones copy the edge. An odd output width just leaves out the last
    // column. The source must be half the output rounded up, so 7 columns need 4 and a source of 3
    // is refused.
    RawImage four = flatGray(4, 2), three = flatGray(3, 1), seven = flatGray(7, 1);
    ASSERT_EQ(GetDoubleImage(src.desc(), four.desc()), 0u);
    EXPECT_EQ(pixels(four), (std::vector<std::uint8_t>{10, 15, 25, 30, 10, 15, 25, 30}));
    ASSERT_EQ(GetDoubleImage(src.desc(), three.desc()), 0u);
    EXPECT_EQ(pixels(three), (std::vector<std::uint8_t>{10, 15, 25}));
    RawImage wide = flatGray(3, 1);
    EXPECT_EQ(GetDoubleImage(wide.desc(), seven.desc()), Kez::IPERR_PARAM);
    RawImage one = flatGray(1, 1, 77), sixteen = flatGray(4, 4);
    ASSERT_EQ(GetQuadrupleImage(one.desc(), sixteen.desc()), 0u);
    EXPECT_EQ(pixels(sixteen), std::vector<std::uint8_t>(16, 77));
}

TEST(ThresholdScaling, DoublingMatchesTheBilinearFormulas) {
    // The 9:3:3:1 weights written out per output pixel, for even and odd
    // output sizes.
    for (const auto& size : {std::pair{9, 7}, std::pair{10, 8}, std::pair{9, 8}, std::pair{2, 2}}) {
        const std::int64_t ow = size.first, oh = size.second, w = (ow + 1) / 2, h = (oh + 1) / 2;
        RawImage src = noiseGray(w, h, static_cast<unsigned>(ow * oh), 2), dst = flatGray(ow, oh);
        ASSERT_EQ(GetDoubleImage(src.desc(), dst.desc()), 0u);
        for (std::int64_t Y = 0; Y < oh; ++Y)
            for (std::int64_t X = 0; X < ow; ++X) {
                // Source rows (a, b) and columns (c, d) around the output pixel,
                // with the weight 3 on the nearer one.
                const std::int64_t a = std::max<std::int64_t>((Y - 1) / 2, 0), b = std::min(a + 1, h - 1);
                // Output columns 3 and 4 both lie between source columns 1 and 2. Column 3 is
                // nearer to 1 and column 4 nearer to 2, so the odd one puts the weight 3 on c and
                // the even one puts it on d.
                const std::int64_t c = std::max<std::int64_t>((X - 1) / 2, 0), d = std::min(c + 1, w - 1);
                // The weight 4 puts everything on one source row at the outer edge. The last-row
                // case occurs only for even output heights: with 7 rows h is 4, and row 2 * h - 1
                // = 7 does not exist.
                const int wy = Y == 0 || Y == 2 * h - 1 ? 4 : (Y % 2 == 1 ? 3 : 1);
                const int wx = X == 0 || X == 2 * w - 1 ? 4 : (X % 2 == 1 ? 3 : 1);
                const int sum = wy * (wx * px(src, c, a) + (4 - wx) * px(src, d, a)) +
                                (4 - wy) * (wx * px(src, c, b) + (4 - wx) * px(src, d, b));
                ASSERT_EQ(dst.row(Y)[X], sum >> 4) << ow << "x" << oh << " at " << X << "," << Y;
            }
    }
}

TEST(ThresholdGradient, SobelOfFlatAndSteppedImages) {
    // The output starts at 1, so the zeros expected for a flat image must really have been
    // written.
    RawImage flat = flatGray(6, 4, 90), out = flatGray(6, 4, 1);
    ASSERT_EQ(SobelImage(flat.desc(), out.desc()), 0u);
    EXPECT_EQ(pixels(out), std::vector<std::uint8_t>(24, 0));
    RawImage step = flatGray(8, 3);
    // The step lies between columns 3 and 4. Both have it inside their 3-pixel window and get 127,
    // while the image's outer columns must stay 0 and not count as edges.
    for (int y = 0; y < 3; ++y) std::fill(step.row(y) + 4, step.row(y) + 8, 255);
    RawImage edge = flatGray(8, 3);
    ASSERT_EQ(SobelImage(step.desc(), edge.desc()), 0u);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::vector<std::uint8_t>(edge.row(y), edge.row(y) + 8),
                  (std::vector<std::uint8_t>{0, 0, 0, 127, 127, 0, 0, 0}));
    RawImage colour(6, 4, 18, 8, 3);
    EXPECT_EQ(SobelImage(colour.desc(), colour.desc()), Kez::IPERR_UNSUPPORTED);
}

TEST(ThresholdGradient, BoxSumsCountClampedEdgePixels) {
    RawImage dot = flatGray(9, 9);
    dot.row(4)[4] = 1;
    // The caller owns the returned array and frees it with delete[], which the unique_ptr does
    // here. It holds one 16-bit sum per pixel, row after row, without padding.
    std::unique_ptr<std::uint16_t[]> sums(GetSobelBuffer(dot.desc(), 5));
    ASSERT_NE(sums, nullptr);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(sums[y * 9 + x], (std::abs(x - 4) <= 2 && std::abs(y - 4) <= 2) ? 1 : 0) << x << "," << y;
    RawImage corner = flatGray(6, 5);
    corner.row(0)[0] = 100;
    sums.reset(GetSobelBuffer(corner.desc(), 5));
    ASSERT_NE(sums, nullptr);
    // At the corner, offsets -2 to 0 all clamp to pixel 0 in both directions, so it counts 3 x 3 =
    // 9 times. One step to the right or down leaves 2 x 3 = 6 copies, and one step both ways 2 x 2
    // = 4.
    EXPECT_EQ(sums[0], 900);
    EXPECT_EQ(sums[1], 600);
    EXPECT_EQ(sums[6], 600);
    EXPECT_EQ(sums[7], 400);
    // An even window has no centre pixel and gives no buffer.
    EXPECT_EQ(GetSobelBuffer(corner.desc(), 4), nullptr);
    // Against the plain sum, with windows wider than the image.
    for (int n : {3, 5, 7, 13}) {
        RawImage img = noiseGray(6, 4, static_cast<unsigned>(n), 1);
        sums.reset(GetSobelBuffer(img.desc(), n));
        ASSERT_NE(sums, nullptr);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                std::uint32_t s = 0;
                for (int i = -n / 2; i <= n / 2; ++i)
                    for (int j = -n / 2; j <= n / 2; ++j) s += px(img, x + j, y + i);
                // The cast loses nothing for these windows: the largest sum is 13 * 13 * 255 =
                // 43095, which fits in 16 bits.
                ASSERT_EQ(sums[y * 6 + x], static_cast<std::uint16_t>(s)) << n << " at " << x << "," << y;
            }
    }
    // One row from five clamped row pointers, which move along.
    RawImage img = noiseGray(7, 3, 5);
    // These are rows -2 to 2 around row 0 after clamping, so the line must equal the first row of
    // the full buffer.
    const std::uint8_t* rows[5] = {img.row(0), img.row(0), img.row(0), img.row(1), img.row(2)};
    std::uint16_t line[7];
    ASSERT_TRUE(SobelBufferLine(line, rows, 7, 5));
    sums.reset(GetSobelBuffer(img.desc(), 5));
    EXPECT_TRUE(std::equal(line, line + 7, sums.get()));
    EXPECT_EQ(rows[0], img.row(0) + 7);
    EXPECT_FALSE(SobelBufferLine(line, rows, 7, 0));
}

TEST(ThresholdGradient, RunningMaxMinAndMidRange) {
    RawImage r4 = flatGray(4, 1), mx = flatGray(4, 1), mn = flatGray(4, 1);
    const std::uint8_t v[4] = {5, 1, 9, 3};
    std::memcpy(r4.row(0), v, 4);
    // A window of 7 reaches 3 pixels to each side, so on a row of 4 every pixel sees the whole
    // row.
    ASSERT_EQ(HorizontalMaxMinImage(r4.desc(), mx.desc(), mn.desc(), 7), 0u);
    EXPECT_EQ(pixels(mx), std::vector<std::uint8_t>(4, 9));
    EXPECT_EQ(pixels(mn), std::vector<std::uint8_t>(4, 1));
    RawImage r9 = flatGray(9, 1), mx9 = flatGray(9, 1), mn9 = flatGray(9, 1);
    r9.row(0)[8] = 200;
    ASSERT_EQ(HorizontalMaxMinImage(r9.desc(), mx9.desc(), mn9.desc(), 7), 0u);
    EXPECT_EQ(pixels(mx9), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 200, 200, 200, 200}));

    RawImage page = flatGray(15, 12, 255), mid = flatGray(15, 12);
    // Within 3 pixels of the black dot the minimum is 0 and the maximum 255, so the middle is (0 +
    // 255 + 1) >> 1 = 128; rounding down would give 127.
    page.row(5)[6] = 0;
    ASSERT_EQ(MaxMinImage(page.desc(), mid.desc(), 7), 0u);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 15; ++x)
            EXPECT_EQ(mid.row(y)[x], (std::abs(x - 6) <= 3 && std::abs(y - 5) <= 3) ? 128 : 255) << x << "," << y;

    // All three filters refuse an even window. The unary plus turns each lambda into a plain
    // function pointer, which gives the list a single element type.
    for (auto call : {+[](RawImage& a, RawImage& b) { return HorizontalMaxMinImage(a.desc(), b.desc(), b.desc(), 6); },
                      +[](RawImage& a, RawImage& b) { return VerticalMaxMinImage(a.desc(), b.desc(), true, 6); },
                      +[](RawImage& a, RawImage& b) { return MaxMinImage(a.desc(), b.desc(), 6); }})
        EXPECT_EQ(call(page, mid), Kez::IPERR_PARAM);

    // Against the plain window, for windows wider and taller than the image.
    for (int len : {1, 3, 7, 21}) {
        RawImage src = noiseGray(9, 5, static_cast<unsigned>(len), 2), out = flatGray(9, 5), vmax = flatGray(9, 5);
        ASSERT_EQ(MaxMinImage(src.desc(), out.desc(), len), 0u);
        // With true the vertical filter returns the maximum of the pixel's own column, so colHi is
        // gathered outside the loop over j.
        ASSERT_EQ(VerticalMaxMinImage(src.desc(), vmax.desc(), true, len), 0u);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) {
                int lo = 255, hi = 0, colHi = 0;
                for (int i = -len / 2; i <= len / 2; ++i) {
                    colHi = std::max<int>(colHi, px(src, x, y + i));
                    for (int j = -len / 2; j <= len / 2; ++j) {
                        lo = std::min<int>(lo, px(src, x + j, y + i));
                        hi = std::max<int>(hi, px(src, x + j, y + i));
                    }
                }
                ASSERT_EQ(out.row(y)[x], (lo + hi + 1) >> 1) << len << " at " << x << "," << y;
                ASSERT_EQ(vmax.row(y)[x], colHi) << len << " at " << x << "," << y;
            }
    }
}

// The result replaces the second image. A half is rounded up: 0 and 255 give 128, 1 and 2 give 2.
TEST(ThresholdGradient, AverageRoundsUp) {
    RawImage a = flatGray(3, 2, 0), b = flatGray(3, 2, 255), c = flatGray(3, 2, 1), d = flatGray(3, 2, 2);
    ASSERT_EQ(AverageImage(a.desc(), b.desc()), 0u);
    EXPECT_EQ(pixels(b), std::vector<std::uint8_t>(6, 128));
    ASSERT_EQ(AverageImage(c.desc(), d.desc()), 0u);
    EXPECT_EQ(pixels(d), std::vector<std::uint8_t>(6, 2));
    RawImage bits(3, 2, 1, 1, 1);
    EXPECT_EQ(AverageImage(bits.desc(), bits.desc()), Kez::IPERR_PARAM);
    EXPECT_EQ(AverageImage(nullptr, d.desc()), 0xFFFFFFFFu);
}
