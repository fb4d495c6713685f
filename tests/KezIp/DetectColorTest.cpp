// Colour detection: the area-averaging reducers, the fringe window and its
// in-place form, and the run counting of IsColorImage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "KezIp/DetectColor.h"
#include "KezIp/DetectColorReducer.h"
#include "KezIp/DetectColorTables.h"
#include "KezIp/SpreadCountTable.h"
#include "support/RawImage.h"

using namespace Kez::Morvi;
using KezTest::RawImage;

namespace {

// Rows are packed at 3 * w bytes. The default fill of 230 in all three samples is a light neutral,
// so only what a test paints can count as colour.
RawImage rgbPage(std::int64_t w, std::int64_t h, std::int64_t dpi, std::uint8_t fill = 230) {
    RawImage img(w, h, w * 3, 8, 3, fill);
    img.info.lXResolution = img.info.lYResolution = dpi;
    return img;
}

// Nothing checks x and y, so callers must stay inside the page.
void paint(RawImage& img, std::int64_t x, std::int64_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = img.row(y) + 3 * x;
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

void paintRows(RawImage& img, std::int64_t first, std::int64_t count, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (std::int64_t y = first; y < first + count; ++y)
        for (std::int64_t x = 0; x < img.info.lWidth; ++x) paint(img, x, y, r, g, b);
}

// A fixed seed makes mt19937 yield the same sequence on each run, so a failing comparison can be
// repeated.
void fillRandom(RawImage& img, std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& b : img.bytes) b = static_cast<std::uint8_t>(rng());
}

// Value initialisation leaves hDetector null and the output resolutions zero, so a test can tell
// what the calls wrote. The width, height and resolutions must match the page whose strips follow.
tagDETECT_COLOR_INFO record(const RawImage& page, std::uint32_t size = 424, std::uint32_t flags = 0) {
    tagDETECT_COLOR_INFO r{};
    r.ulSize = size;
    r.lWidth = page.info.lWidth;
    r.lHeight = page.info.lHeight;
    r.lXResolution = page.info.lXResolution;
    r.lYResolution = page.info.lYResolution;
    r.ulFlags = flags;
    return r;
}

// The detector handle lives in the record between calls, so one sequence of commands must keep
// using the same record.
int command(tagDETECT_COLOR_INFO& r, std::uint64_t cmd, tagKEZIMAGEINFO* image) {
    r.ulCommand = cmd;
    return IsColorImage(image, &r);
}

// Whole page through create, page and release; the record keeps the verdict.
int detectWhole(RawImage& page, tagDETECT_COLOR_INFO& r) {
    int res = command(r, DETECTCOLOR_CREATE, nullptr);
    if (res == 0) res = command(r, DETECTCOLOR_PAGE, page.desc());
    // Release runs even after a failure, and its own result is dropped so that the caller sees the
    // first error.
    command(r, DETECTCOLOR_RELEASE, nullptr);
    return res;
}

// The reference average: per block sums of the spread tables' blocks.
std::vector<std::uint8_t> referenceReduce(RawImage& page, std::int64_t outW, std::int64_t outH) {
    std::vector<std::uint16_t> ht, vt;
    // EXPECT is used because the ASSERT macros return without a value and cannot appear in a
    // function that returns a vector.
    EXPECT_EQ(MakeSpreadCountTable(ht, outW, page.info.lWidth), 0);
    EXPECT_EQ(MakeSpreadCountTable(vt, outH, page.info.lHeight), 0);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outW * outH * 3), 0);
    std::int64_t y0 = 0, oy = 0;
    for (std::int64_t y = 0; y < page.info.lHeight; ++y) {
        // A zero entry means the block goes on; a nonzero entry marks its last line. The same
        // reading applies to the columns below.
        if (!vt[static_cast<std::size_t>(y)]) continue;
        std::int64_t x0 = 0, ox = 0;
        for (std::int64_t x = 0; x < page.info.lWidth; ++x) {
            if (!ht[static_cast<std::size_t>(x)]) continue;
            for (int c = 0; c < 3; ++c) {
                std::uint64_t sum = 0;
                for (std::int64_t yy = y0; yy <= y; ++yy)
                    for (std::int64_t xx = x0; xx <= x; ++xx) sum += page.row(yy)[3 * xx + c];
                // The division truncates, so a reducer that rounds would differ. With 64 pixels
                // summing to 16319 the average is 254, although the exact quotient is about
                // 254.98.
                out[static_cast<std::size_t>((oy * outW + ox) * 3 + c)] =
                    static_cast<std::uint8_t>(sum / static_cast<std::uint64_t>((y - y0 + 1) * (x - x0 + 1)));
            }
            x0 = x + 1;
            ++ox;
        }
        y0 = y + 1;
        ++oy;
    }
    return out;
}

// Feeds the page from top to bottom and asks for the result only after the last strip. With 75
// lines and strips of 7, ten full strips are followed by one of 5, which the min keeps inside the
// page.
std::vector<std::uint8_t> reduce(CKezResCon& r, RawImage& page, std::int64_t strip) {
    for (std::int64_t y = 0; y < page.info.lHeight; y += strip) {
        tagKEZIMAGEINFO band = page.band(y, std::min(strip, page.info.lHeight - y));
        r.image(&band);
    }
    tagKEZIMAGEINFO info{};
    std::vector<std::uint8_t> out;
    r.getResultImage(info, out);
    return out;
}

}  // namespace

TEST(DetectColorReducer, AveragesTheSpreadTablesBlocks) {
    // 600 -> 75 dpi: blocks of mostly 8, now and then 9, the last of 2.
    RawImage page = rgbPage(139, 75, 600);
    fillRandom(page, 7);
    std::vector<std::uint16_t> ht;
    // The output width is truncated: 139 * 75 / 600 is 17.375, hence 17. The height of 75 gives 9
    // in the same way, the two sizes passed to the reference below.
    ASSERT_EQ(MakeSpreadCountTable(ht, 139 * 75 / 600, 139), 0);
    std::vector<std::int64_t> sizes;
    for (std::int64_t x = 0, start = 0; x < 139; ++x)
        if (ht[static_cast<std::size_t>(x)]) {
            sizes.push_back(x + 1 - start);
            start = x + 1;
        }
    EXPECT_EQ(sizes.back(), 2);
    for (std::size_t k = 0; k + 1 < sizes.size(); ++k) EXPECT_TRUE(sizes[k] == 8 || sizes[k] == 9) << k;
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), 9), sizes.end());

    // The whole page, single lines, and strips of 7 that end in the middle of blocks. In the last
    // two cases the reducer must carry partial sums from one call to the next.
    for (std::int64_t strip : {75, 1, 7}) {
        CKezResCon r;
        ASSERT_EQ(r.init(139, 75, 600, 600, 75, 75), 0);
        EXPECT_EQ(reduce(r, page, strip), referenceReduce(page, 17, 9)) << "strip " << strip;
    }
}

TEST(DetectColorReducer, BlocksBeyond128PixelsAverageCorrectly) {
    // 1200 -> 75 dpi makes 16 x 16 blocks of 256 pixels: white stays white.
    RawImage page = rgbPage(64, 32, 1200, 255);
    CKezResCon r;
    ASSERT_EQ(r.init(64, 32, 1200, 1200, 75, 75), 0);
    const std::vector<std::uint8_t> out = reduce(r, page, 32);
    ASSERT_EQ(out.size(), 4u * 2 * 3);
    // A white block sums to 256 * 255 = 65280, beyond a signed 16-bit value. 128 white pixels give
    // 32640 and still fit, 129 give 32895 and do not, so a narrow signed sum would show up here as
    // a wrong average.
    for (std::uint8_t v : out) EXPECT_EQ(v, 255);
}

TEST(DetectColorReducer, EnlargementFillsOnlyTheInputsShare) {
    RawImage page = rgbPage(3, 2, 75, 9);
    CKezResCon r;
    ASSERT_EQ(r.init(3, 2, 75, 75, 150, 150), 0);
    const std::vector<std::uint8_t> out = reduce(r, page, 2);
    ASSERT_EQ(out.size(), 6u * 4 * 3);
    // Doubling the resolution makes the output 6 x 4, but the input has only 3 x 2 pixels. They
    // land in the top left corner unscaled, and the rest stays zero.
    for (std::int64_t y = 0; y < 4; ++y)
        for (std::int64_t x = 0; x < 6; ++x)
            EXPECT_EQ(out[static_cast<std::size_t>((y * 6 + x) * 3)], (x < 3 && y < 2) ? 9 : 0) << x << "," << y;
}

TEST(DetectColorReducer, RefusesEmptyOrUnreachableSizes) {
    // Besides zero and negative values, a 2 x 2 page fails because 2 * 75 / 300 truncates to no
    // output pixel, and a width of 2^40 fails because it is too large. The shift is done on a
    // 64-bit one, since an int could not hold it.
    const struct {
        std::int64_t w, h, inRes, outRes;
    } cases[] = {{0, 10, 300, 75}, {10, 0, 300, 75}, {10, 10, 0, 75}, {10, 10, 300, 0},
                 {10, 10, 300, -75}, {2, 2, 300, 75}, {std::int64_t{1} << 40, 10, 300, 75}};
    for (const auto& c : cases) {
        CKezResCon r;
        EXPECT_EQ(r.init(c.w, c.h, c.inRes, c.inRes, c.outRes, c.outRes), -2) << c.w << "x" << c.h;
    }
}

TEST(ReviseColorGap, PaintsFringesTwoLinesFromDarkAndKeepsTheLastRows) {
    RawImage img = rgbPage(4, 10, 300, 200);
    paintRows(img, 6, 1, 0, 0, 0);     // a black line
    paint(img, 1, 4, 255, 0, 0);       // two lines above it: painted
    paint(img, 2, 3, 255, 0, 0);       // three lines above: kept
    paint(img, 3, 8, 0, 0, 255);       // two below, in the last rows the window never reaches: kept
    paint(img, 0, 9, 0, 200, 0);
    const std::vector<std::uint8_t> before = img.bytes;
    ASSERT_EQ(ReviseColorGap(img.desc()), 0);
    // Index 3 is the red sample of pixel 1, and index 6 below is that of pixel 2.
    EXPECT_EQ(img.row(4)[3], 0);
    EXPECT_EQ(img.row(3)[6], 255);
    for (std::int64_t y = 8; y < 10; ++y)
        EXPECT_TRUE(std::equal(img.row(y), img.row(y) + 12, before.begin() + y * 12)) << "row " << y;
    // Nothing else changed.
    img.row(4)[3] = 255;
    EXPECT_EQ(img.bytes, before);
}

TEST(ReviseColorGap, RefusesWhatItCannotRead) {
    RawImage gray(8, 4, 8, 8, 1);
    EXPECT_EQ(ReviseColorGap(nullptr), -1);
    EXPECT_EQ(ReviseColorGap(gray.desc()), -1);
    RawImage shortRows = rgbPage(8, 4, 300);
    // The declared size is one byte less than the rows need, so the last row would be read past
    // its end.
    shortRows.info.tImageSize -= 1;
    EXPECT_EQ(ReviseColorGap(shortRows.desc()), -1);
}

TEST(IsColorImage, CountsRunsOfColourLines) {
    // At 75 dpi the reduced page is the page. A band needs 6 lines (its
    // first line has no colour above it) for one run; two runs make colour.
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> bands;  // first line, lines
        std::uint32_t count;
        std::uint32_t colour;
    } cases[] = {
        {"neutral", {}, 0, 0},
        {"one 6-line band", {{5, 6}}, 1, 0},
        {"one 5-line band", {{5, 5}}, 0, 0},
        {"two 6-line bands", {{5, 6}, {20, 6}}, 2, 1},
        {"one 11-line band", {{5, 11}}, 2, 1},
    };
    // Five counted lines make a run, and the first line of a band does not count. Six lines
    // therefore give 5 and one run, five give 4 and none, and eleven give 10 and two runs, enough
    // for colour without a second band.
    for (const auto& c : cases) {
        RawImage page = rgbPage(20, 40, 75);
        for (auto [first, lines] : c.bands) paintRows(page, first, lines, 220, 60, 60);
        tagDETECT_COLOR_INFO r = record(page, 360);
        ASSERT_EQ(detectWhole(page, r), 0) << c.name;
        EXPECT_EQ(r.ulColorCount, c.count) << c.name;
        EXPECT_EQ(r.bColor, c.colour) << c.name;
        EXPECT_EQ(r.hDetector, nullptr);
    }
}

TEST(IsColorImage, DarkPixelsAreNeverColour) {
    RawImage page = rgbPage(20, 40, 75);
    paintRows(page, 5, 20, 60, 0, 0);  // the largest sample 60: neutral by the built-in table
    tagDETECT_COLOR_INFO r = record(page, 360);
    ASSERT_EQ(detectWhole(page, r), 0);
    EXPECT_EQ(r.ulColorCount, 0u);
    // One level brighter in red is enough to leave the neutral range. The record can be reused
    // because detectWhole released its detector, and the earlier count of 0 means a positive one
    // must come from this pass.
    paintRows(page, 5, 20, 61, 0, 0);
    ASSERT_EQ(detectWhole(page, r), 0);
    EXPECT_GT(r.ulColorCount, 0u);
}

TEST(IsColorImage, ResolutionFromThePageShortensTheLineRun) {
    // Bit 28 at 200 dpi: 50 dpi both ways, written back, and a run of 4
    // lines: a band of 5 reduced lines (20 page lines) makes one run.
    RawImage page = rgbPage(80, 160, 200);
    paintRows(page, 20, 20, 220, 60, 60);
    paintRows(page, 80, 20, 220, 60, 60);
    tagDETECT_COLOR_INFO r = record(page, 400, DETECTCOLOR_FLAG_RESOLUTION);
    ASSERT_EQ(detectWhole(page, r), 0);
    // The record left both output resolutions at zero, so the 50 was written by the detector.
    EXPECT_EQ(r.lOutXResolution, 50);
    EXPECT_EQ(r.lOutYResolution, 50);
    EXPECT_EQ(r.ulColorCount, 2u);
    EXPECT_EQ(r.bColor, 1u);
}

TEST(IsColorImage, StripsGiveTheWholePagesResult) {
    RawImage page = rgbPage(90, 120, 150);
    fillRandom(page, 11);
    paintRows(page, 30, 3, 0, 0, 0);
    // The result must not depend on the strip heights for any of these flag sets; the last is 0x5
    // with the resolution bit 28 added.
    for (std::uint32_t flags : {0u, 0x1u, 0x5u, 0x10000005u}) {
        tagDETECT_COLOR_INFO whole = record(page, 424, flags);
        ASSERT_EQ(command(whole, DETECTCOLOR_CREATE, nullptr), 0);
        ASSERT_EQ(command(whole, DETECTCOLOR_PAGE, page.desc()), 0);
        const tagKEZIMAGEINFO reduced = whole.hDetector->reducedImage();
        const auto* p = static_cast<const std::uint8_t*>(reduced.lpImage);
        // The reduced pixels are copied while the detector that supplied them is still held.
        const std::vector<std::uint8_t> expected(p, p + reduced.tImageSize);

        tagDETECT_COLOR_INFO strips = record(page, 424, flags);
        ASSERT_EQ(command(strips, DETECTCOLOR_CREATE, nullptr), 0);
        std::int64_t y = 0;
        // These strips cover 63 of the 120 lines. At 150 dpi two page lines make one reduced line,
        // so the odd heights split such pairs between calls.
        for (std::int64_t h : {1, 3, 17, 2, 40}) {
            tagKEZIMAGEINFO band = page.band(y, h);
            ASSERT_EQ(command(strips, y == 0 ? DETECTCOLOR_FIRST : DETECTCOLOR_NEXT, &band), 0);
            y += h;
        }
        tagKEZIMAGEINFO last = page.band(y, 120 - y);
        // The finishing command takes pixels too: the remaining 57 lines arrive with it, not in a
        // separate strip before it.
        ASSERT_EQ(command(strips, DETECTCOLOR_FINISH, &last), 0);
        const tagKEZIMAGEINFO got = strips.hDetector->reducedImage();
        const auto* q = static_cast<const std::uint8_t*>(got.lpImage);
        EXPECT_EQ(std::vector<std::uint8_t>(q, q + got.tImageSize), expected) << "flags " << flags;
        EXPECT_EQ(strips.ulColorCount, whole.ulColorCount);
        EXPECT_EQ(strips.bColor, whole.bColor);
        command(whole, DETECTCOLOR_RELEASE, nullptr);
        command(strips, DETECTCOLOR_RELEASE, nullptr);
    }
}

TEST(IsColorImage, RefusalsAndTheDetectorsLife) {
    RawImage page = rgbPage(20, 10, 75);
    RawImage gray(20, 10, 20, 8, 1);
    EXPECT_EQ(IsColorImage(page.desc(), nullptr), -1);
    tagDETECT_COLOR_INFO r = record(page, 424);
    r.ulSize = 100;
    EXPECT_EQ(command(r, DETECTCOLOR_CREATE, nullptr), -4);
    r.ulSize = 424;
    EXPECT_EQ(command(r, DETECTCOLOR_FIRST, page.desc()), -4);  // no detector
    EXPECT_EQ(command(r, DETECTCOLOR_FINISH, nullptr), -4);

    // Create twice: the first detector is released (the sanitizer build
    // sees a leak otherwise).
    ASSERT_EQ(command(r, DETECTCOLOR_CREATE, nullptr), 0);
    ASSERT_EQ(command(r, DETECTCOLOR_CREATE, nullptr), 0);
    // An unknown command is an error like the others here: it also drops the detector, leaving the
    // handle null so that the next create starts afresh.
    EXPECT_EQ(command(r, 6, page.desc()), -4);
    EXPECT_EQ(r.hDetector, nullptr);

    // A strip that is not 24-bit, or narrower than the page, is refused
    // and the detector goes.
    ASSERT_EQ(command(r, DETECTCOLOR_CREATE, nullptr), 0);
    EXPECT_EQ(command(r, DETECTCOLOR_FIRST, gray.desc()), -4);
    EXPECT_EQ(r.hDetector, nullptr);
    ASSERT_EQ(command(r, DETECTCOLOR_CREATE, nullptr), 0);
    RawImage narrow = rgbPage(19, 10, 75);
    EXPECT_EQ(command(r, DETECTCOLOR_FIRST, narrow.desc()), -4);
    EXPECT_EQ(r.hDetector, nullptr);

    // Finishing twice: -7, and the detector is gone.
    ASSERT_EQ(command(r, DETECTCOLOR_CREATE, nullptr), 0);
    ASSERT_EQ(command(r, DETECTCOLOR_FINISH, page.desc()), 0);
    // A successful finish keeps the detector so that its reduced image can still be read; release
    // remains the caller's task.
    EXPECT_NE(r.hDetector, nullptr);
    EXPECT_EQ(command(r, DETECTCOLOR_FINISH, nullptr), -7);
    EXPECT_EQ(r.hDetector, nullptr);

    // Sizes that leave the reduction empty.
    tagDETECT_COLOR_INFO empty = record(page, 424);
    // A zero resolution gives the reducer no output size, and create returns the same -2 as its
    // init, with no handle left in the record.
    empty.lXResolution = 0;
    EXPECT_EQ(command(empty, DETECTCOLOR_CREATE, nullptr), -2);
    EXPECT_EQ(empty.hDetector, nullptr);
}

TEST(IsColorImage, AOneLineReductionIsNotColour) {
    RawImage page = rgbPage(40, 4, 300, 0);
    // The page is saturated red, but 4 * 75 / 300 leaves one reduced line. That line has none
    // above it, so it cannot count.
    paintRows(page, 0, 4, 255, 0, 0);
    tagDETECT_COLOR_INFO r = record(page, 360);
    ASSERT_EQ(detectWhole(page, r), 0);
    EXPECT_EQ(r.ulColorCount, 0u);
    EXPECT_EQ(r.bColor, 0u);
}

TEST(DetectColorReducer, TheLineIteratorGivesTheWindowsLinesAcrossStrips) {
    RawImage page(16, 23, 48, 8, 3);
    fillRandom(page, 77);
    // The window keeps state from line to line, so the two passes need separate windows with
    // identical settings.
    auto windowOf = [] {
        auto w = std::make_unique<Kez::Morvi::CStoreLine>();
        w->setTable(BuiltInChromaTable());
        w->option_init(2, 50, 0x0000FF);
        EXPECT_TRUE(w->start(16));
        return w;
    };
    // Line by line through one window ...
    auto direct = windowOf();
    std::vector<std::vector<std::uint8_t>> want;
    for (std::int64_t y = 0; y < 23; ++y)
        if (const std::uint8_t* done = direct->feed(page.row(y))) want.emplace_back(done, done + 48);
    // ... and in strips of 7, 1, 0 and 15 lines through the iterator.
    auto iterated = windowOf();
    std::vector<std::vector<std::uint8_t>> got;
    std::int64_t y = 0;
    for (std::int64_t lines : {7, 1, 0, 15}) {
        tagKEZIMAGEINFO strip = page.band(y, lines);
        // A new iterator is made for each strip, but the window outlives it and carries the
        // pending lines across. The strip of 0 lines must end the loop without disturbing that
        // state.
        for (Kez::Morvi::CLineIterator it(*iterated, strip); it.IsNext(); it.Next()) {
            EXPECT_EQ(it.width(), 16);
            got.emplace_back(it.ptr(), it.ptr() + 48);
        }
        y += lines;
    }
    // Two empty lists would also compare equal, so this makes sure that lines did come out.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
}
