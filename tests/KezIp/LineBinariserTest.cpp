/*
 * Runs small synthetic gray and colour images through BinalizeRectEx and BinalizeLineEx and checks
 * the 1-bit output, the last error and the line counter against worked values or slow reference
 * versions. A full-size record keeps its own binariser in pBFunc, which carries error rows or the
 * median window from call to call, so the strips of a page go through one record in page order.
 * The line entry and the 20-byte record use a shared binariser instead. Many destinations are
 * prefilled with a pattern that shows which bytes a call left alone. A set bit is black.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/Binalize.h"
#include "KezIp/cbfunc_double.h"
#include "KezIp/cbfunc_line.h"
#include "support/RawImage.h"

using KezTest::RawImage;

namespace {

// Value-initialising leaves pBFunc null and lLineCount zero, which is how a new page starts. A
// negative slice2 means "same as slice1", so record32(BFUNC_ED, 128) holds 128 in both slices.
tagBINFUNCINFO record32(std::uint32_t type, std::int32_t slice1, std::int32_t slice2 = -1) {
    tagBINFUNCINFO r{};
    r.cbSize = kBinFuncInfoSize;
    r.dwType = type;
    r.lSlice1 = slice1;
    r.lSlice2 = slice2 < 0 ? slice1 : slice2;
    return r;
}

// Owns a record's binariser for the length of a test.
struct Record {
    tagBINFUNCINFO r;
    Record(std::uint32_t type, std::int32_t slice) : r(record32(type, slice)) {}
    ~Record() { ReleaseBinalizeHandle(&r); }
    // Lets a test pass &r straight to the entry points. In the destructor &r names the member, so
    // the built-in operator applies there.
    tagBINFUNCINFO* operator&() { return &r; }
};

std::string bits(const RawImage& img, std::int64_t y, std::int64_t n) {
    std::string s;
    for (std::int64_t x = 0; x < n; ++x) s += img.bit(x, y) ? '1' : '0';
    return s;
}

}  // namespace

// ---------------------------------------------------------------- error diffusion

TEST(ErrorDiffusion, MidGrayAtTheSliceGivesACheckerboard) {
    // Traced: 128 is not above the slice, so the first pixel is black with error 128 and passes 32
    // on; 160 is white with error -95; the third has 128 + 16 - 23 = 121 and is black again. The
    // error row ends with 36 under the first column, so the second line opens with 164, white, and
    // the pattern shifts by one.
    RawImage src(8, 2, 8, 8, 1, 128);
    RawImage dst(8, 2, 1, 1, 1, 0x33);
    Record r(BFUNC_ED, 128);
    ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
    EXPECT_EQ(dst.bytes[0], 0xAA);  // the first pixel equals the slice and is black
    EXPECT_EQ(dst.bytes[1], 0x55);
    EXPECT_EQ(r.r.lLineCount, 2);
}

namespace {

// Error diffusion written out cell by cell, for comparison.
std::vector<std::uint8_t> referenceDiffusion(const RawImage& src, std::int32_t T) {
    const std::int64_t w = src.info.lWidth, h = src.info.lHeight, pitch = (w + 7) / 8;
    // E is the error row kept between lines, W the working line. Shares reach from E[x - 2] to E[x
    // + 1] and up to W[x + 2], hence two spare cells before E and two after W's last pixel.
    std::vector<std::int32_t> store(static_cast<std::size_t>(w + 4)), work(static_cast<std::size_t>(w + 2));
    std::int32_t* E = store.data() + 2;
    std::int32_t* W = work.data();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(pitch * h));
    for (std::int64_t y = 0; y < h; ++y) {
        // The whole line has to be loaded before the diffusion starts, because the loop below
        // overwrites E with the errors for the next line while it still works on this one.
        for (std::int64_t x = 0; x < w; ++x) W[x] = src.bytes[static_cast<std::size_t>(y * src.info.lSync + x)] + E[x];
        for (std::int64_t x = 0; x < w; ++x) {
            const std::int32_t v = W[x];
            std::int32_t e = v - 255;
            if (v <= T) {
                out[static_cast<std::size_t>(y * pitch + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                e = v;
            }
            // Division truncates toward zero, so -95 gives -23 and -11. An error within 3 is
            // dropped and leaves E[x] as it stands; one of 4 to 7 passes on only the two quarter
            // shares.
            if (e < -3 || e > 3) {
                W[x + 1] += e / 4;
                // An assignment, not an addition: it replaces this column's old error together
                // with the eighth just added by the pixel to the left. The eighths from the two
                // pixels to the right come later and are kept.
                E[x] = e / 4;
                if (e < -7 || e > 7) {
                    W[x + 2] += e / 8;
                    E[x - 2] += e / 8;
                    E[x - 1] += e / 8;
                    E[x + 1] += e / 8;
                }
            }
        }
    }
    return out;
}

}  // namespace

TEST(ErrorDiffusion, MatchesTheCellByCellRule) {
    std::mt19937 rng(21);
    // Widths 1 and 2 push shares past the end of the line, 7, 8 and 9 lie around an output byte
    // boundary, and 33 needs a fifth byte for one pixel.
    for (std::int64_t w : {1, 2, 7, 8, 9, 33}) {
        RawImage src(w, 9, w + 3, 8, 1);
        for (auto& b : src.bytes) b = static_cast<std::uint8_t>(rng());
        RawImage dst(w, 9, (w + 7) / 8, 1, 1);
        Record r(BFUNC_ED, 100);
        ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
        EXPECT_EQ(dst.bytes, referenceDiffusion(src, 100)) << "width " << w;
    }
}

TEST(ErrorDiffusion, StripsOfOnePageCarryTheErrorRows) {
    // The same page in one call and in two strips gives the same bits.
    std::mt19937 rng(3);
    RawImage src(37, 12, 40, 8, 1);
    for (auto& b : src.bytes) b = static_cast<std::uint8_t>(rng());
    RawImage whole(37, 12, 5, 1, 1);
    Record a(BFUNC_ED, 128);
    ASSERT_EQ(BinalizeRectEx(whole.desc(), src.desc(), &a), 0);

    RawImage strips(37, 12, 5, 1, 1);
    Record b(BFUNC_ED, 128);
    for (int part = 0; part < 2; ++part) {
        tagKEZIMAGEINFO s = src.info, d = strips.info;
        s.lpImage = src.row(6 * part);
        d.lpImage = strips.row(6 * part);
        s.lHeight = d.lHeight = 6;
        s.tImageSize = 6 * 40;
        d.tImageSize = 6 * 5;
        ASSERT_EQ(BinalizeRectEx(&d, &s, &b), 0);
    }
    EXPECT_EQ(strips.bytes, whole.bytes);
}

TEST(ErrorDiffusion, LinesWiderThanTheRowsMakeThemGrow) {
    // A later strip wider than the page's first, and the line entry on a
    // line wider than the shared binariser's 200-pixel rows.
    Record r(BFUNC_ED, 128);
    RawImage narrow(8, 2, 8, 8, 1, 100), narrowDst(8, 2, 1, 1, 1);
    ASSERT_EQ(BinalizeRectEx(narrowDst.desc(), narrow.desc(), &r), 0);
    RawImage wide(700, 3, 700, 8, 1, 100), wideDst(700, 3, 88, 1, 1);
    ASSERT_EQ(BinalizeRectEx(wideDst.desc(), wide.desc(), &r), 0);
    EXPECT_GE(static_cast<CBFuncED*>(r.r.pBFunc)->Capacity(), 700);

    tagBINFUNCINFO line = record32(BFUNC_ED, 128);
    RawImage one(1000, 1, 1000, 8, 1, 255), oneDst(1000, 1, 125, 1, 1, 0xFF);
    ASSERT_EQ(BinalizeLineEx(oneDst.desc(), one.desc(), &line), 0);
    // The shared binariser outlives the call and an earlier call may have widened it, so only a
    // lower bound can be checked.
    EXPECT_GE(static_cast<CBFuncED*>(SharedBinalizeHandle(BFUNC_ED))->Capacity(), 1000);
}

// ---------------------------------------------------------------- colour binarisers

TEST(ColourBinarisers, PixelRulesOfTypesFourAndSix) {
    struct Case {
        std::uint32_t type;
        std::uint8_t rgb[3];
        int black;
    } const cases[] = {
        {BFUNC_TOMONOCHROME, {255, 0, 0}, 1},      // gray 74
        {BFUNC_TOMONOCHROME, {0, 255, 0}, 0},      // gray 150
        {BFUNC_TOMONOCHROME, {255, 255, 255}, 0},  // gray 253
        {BFUNC_TARVON, {100, 100, 200}, 0},        // blue not below
        {BFUNC_TARVON, {100, 100, 100}, 1},
    };
    for (const Case& c : cases) {
        RawImage src(1, 1, 3, 8, 3);
        std::memcpy(src.row(0), c.rgb, 3);
        // The prefill sets the seven bits past the one-pixel width. Expecting exactly 0x80 or 0x00
        // means these types clear them, whereas BFUNC_DOUBLE keeps such bits.
        RawImage dst(1, 1, 1, 1, 1, 0x7F);
        Record r(c.type, 128);
        ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
        EXPECT_EQ(dst.bytes[0], c.black ? 0x80 : 0x00) << "type " << c.type << " rgb " << int(c.rgb[0]) << ","
                                                       << int(c.rgb[1]) << "," << int(c.rgb[2]);
    }
}

TEST(ColourBinarisers, PlanarLinesGiveTheSameBitsAsInterleavedOnes) {
    std::mt19937 rng(11);
    const std::int64_t w = 13, h = 3;
    RawImage inter(w, h, 3 * w, 8, 3), planar(w, h, 16, 8, 3, 0, 1);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const auto v = static_cast<std::uint8_t>(rng());
                inter.row(y)[3 * x + c] = v;
                planar.bytes[static_cast<std::size_t>((3 * y + c) * 16 + x)] = v;
            }
    for (std::uint32_t type : {BFUNC_TOMONOCHROME, BFUNC_TARVON}) {
        RawImage a(w, h, 2, 1, 1), b(w, h, 2, 1, 1);
        Record ra(type, 128), rb(type, 128);
        ASSERT_EQ(BinalizeRectEx(a.desc(), inter.desc(), &ra), 0);
        ASSERT_EQ(BinalizeRectEx(b.desc(), planar.desc(), &rb), 0);
        EXPECT_EQ(a.bytes, b.bytes) << "type " << type;
        EXPECT_EQ(rb.r.lLineCount, h);
    }
}

TEST(ColourBinarisers, TheLineEntryRefusesAGrayLine) {
    for (std::uint32_t type : {BFUNC_TOMONOCHROME, BFUNC_TARVON}) {
        RawImage src(8, 1, 8, 8, 1, 0), dst(8, 1, 1, 1, 1, 0x5A);
        tagBINFUNCINFO r = record32(type, 128);
        EXPECT_EQ(BinalizeLineEx(dst.desc(), src.desc(), &r), -1);
        EXPECT_EQ(IpGetLastError(), static_cast<int>(Kez::IPERR_PARAM));
        EXPECT_EQ(dst.bytes[0], 0x5A);
    }
}

TEST(ColourBinarisers, GraySourceIsDeclined) {
    for (std::uint32_t type : {BFUNC_TOMONOCHROME, BFUNC_TARVON}) {
        RawImage src(8, 2, 8, 8, 1, 0), dst(8, 2, 1, 1, 1, 0x5A);
        Record r(type, 128);
        ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
        // Unlike the line entry, the rectangle entry reports no error here; the decline shows only
        // in the untouched destination and the counter still at 0.
        EXPECT_EQ(IpGetLastError(), 0);
        EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(2, 0x5A));
        EXPECT_EQ(r.r.lLineCount, 0);
    }
}

// ---------------------------------------------------------------- median

namespace {

// The median of the 9 x 9 block of the eight lines above y and line y,
// columns c - 4 .. c + 4, by sorting.
int referenceMedian(const RawImage& src, std::int64_t y, std::int64_t c) {
    // The block has 81 samples, so v[40] has 40 on either side after sorting. Callers must keep y
    // >= 8 and 4 <= c <= width - 5, because the block is not checked against the page.
    std::vector<std::int64_t> v;
    for (std::int64_t r = y - 8; r <= y; ++r)
        for (std::int64_t x = c - 4; x <= c + 4; ++x) v.push_back(src.bytes[static_cast<std::size_t>(r * src.info.lSync + x)]);
    CBFuncMedian::Sort(v.data(), static_cast<std::int64_t>(v.size()));
    return static_cast<int>(v[40]);
}

}  // namespace

TEST(Median, TwentyLinePageInOneCall) {
    // The centres run from 4 to 40, 37 in all: two blocks of sixteen and five left over.
    const std::int64_t w = 45, h = 20;  // centres both in blocks of sixteen and one by one
    std::mt19937 rng(5);
    RawImage src(w, h, 48, 8, 1);
    for (auto& b : src.bytes) b = static_cast<std::uint8_t>(rng() % 16);  // close levels: any wrong median shows
    RawImage dst(w, h, 6, 1, 1, 0xA5);
    Record r(BFUNC_MEDIAN, 128);
    ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
    // The eight lines that fill the window get the plain threshold; every
    // source line gives the destination line of its own number, the last
    // one included.
    for (std::int64_t y = 0; y < 8; ++y)
        for (std::int64_t x = 0; x < w; ++x) ASSERT_EQ(dst.bit(x, y), src.row(y)[x] < 128) << x << "," << y;
    for (std::int64_t y = 8; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            // Columns without a full block borrow the nearest centre's median: 0 to 3 use centre
            // 4, 41 to 44 use centre 40.
            const int t = referenceMedian(src, y, std::clamp<std::int64_t>(x, 4, w - 5));
            // Only a pixel strictly below the median is black; in error diffusion a pixel equal to
            // the slice is black too.
            ASSERT_EQ(dst.bit(x, y), src.row(y)[x] < t) << x << "," << y;
        }
    }
    EXPECT_EQ(r.r.lLineCount, 20);
}

TEST(Median, StripsAndSingleLinesContinueThePage) {
    const std::int64_t w = 40, h = 20;
    std::mt19937 rng(15);
    RawImage src(w, h, w, 8, 1);
    for (auto& b : src.bytes) b = static_cast<std::uint8_t>(rng() % 16);
    RawImage whole(w, h, 5, 1, 1);
    Record r(BFUNC_MEDIAN, 8);
    ASSERT_EQ(BinalizeRectEx(whole.desc(), src.desc(), &r), 0);

    auto part = [&](std::int64_t first, std::int64_t lines) {
        tagKEZIMAGEINFO s = src.info;
        s.lpImage = src.row(first);
        s.lHeight = lines;
        s.tImageSize = static_cast<std::uint64_t>(lines * w);
        return s;
    };
    // The page in strips through one record, the boundary on either side of
    // the line that completes the window: the strips give the whole page.
    for (std::int64_t split : {7, 8, 10}) {
        RawImage a(w, split, 5, 1, 1), b(w, h - split, 5, 1, 1);
        Record strips(BFUNC_MEDIAN, 8);
        tagKEZIMAGEINFO sa = part(0, split), sb = part(split, h - split);
        ASSERT_EQ(BinalizeRectEx(a.desc(), &sa, &strips), 0);
        ASSERT_EQ(BinalizeRectEx(b.desc(), &sb, &strips), 0);
        for (std::int64_t k = 0; k < h; ++k)
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(k < split ? a.row(k)[i] : b.row(k - split)[i], whole.row(k)[i]) << split << ": " << k;
    }

    // The shared binariser: a page started by a 20-byte rectangle call, then
    // line by line.
    tagBINFUNCINFO20 shortRec{kBinFuncInfoShortSize, BFUNC_MEDIAN, 8, 8, 0};
    RawImage c(w, 10, 5, 1, 1);
    tagKEZIMAGEINFO sc = part(0, 10);
    // The cast relies on cbSize telling the entry that only 20 bytes are there. The window this
    // call fills stays in the shared binariser, where the line calls below continue it.
    ASSERT_EQ(BinalizeRectEx(c.desc(), &sc, reinterpret_cast<tagBINFUNCINFO*>(&shortRec)), 0);
    tagBINFUNCINFO lineRec = record32(BFUNC_MEDIAN, 8);
    // The lines must come in page order with no other median call on the shared binariser in
    // between, as each result depends on the eight lines before it.
    for (std::int64_t k = 10; k < h; ++k) {
        RawImage out(w, 1, 5, 1, 1);
        tagKEZIMAGEINFO sl = part(k, 1);
        ASSERT_EQ(BinalizeLineEx(out.desc(), &sl, &lineRec), 0);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out.row(0)[i], whole.row(k)[i]) << k;
    }
}

TEST(Median, BlockMediansByCountingMatchTheSortedBlocks) {
    std::mt19937 rng(16);
    const std::int64_t w = 37;
    RawImage rows(w, 9, w, 8, 1);
    for (auto& b : rows.bytes) b = static_cast<std::uint8_t>(rng() % 24 + 100);
    const std::uint8_t* p[9];
    for (int r = 0; r < 9; ++r) p[r] = rows.row(r);
    std::vector<std::uint8_t> med(static_cast<std::size_t>(w));
    CBFuncMedian::BlockMedians(p, w, med.data());
    // Only centres 4 to 32 have a full block, so the other entries of med are not compared. The
    // reference sorts with the class's own Sort, which sets its two ways to a median against each
    // other.
    for (std::int64_t c = 4; c <= w - 5; ++c) EXPECT_EQ(med[static_cast<std::size_t>(c)], referenceMedian(rows, 8, c)) << c;
}

TEST(Median, LinesNarrowerThanTheWindowGetThePlainThreshold) {
    RawImage src(5, 12, 5, 8, 1);
    for (std::int64_t y = 0; y < 12; ++y)
        for (std::int64_t x = 0; x < 5; ++x) src.row(y)[x] = static_cast<std::uint8_t>(20 * (x + y));
    RawImage dst(5, 12, 1, 1, 1);
    Record r(BFUNC_MEDIAN, 128);
    ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
    for (std::int64_t y = 0; y < 12; ++y)
        for (std::int64_t x = 0; x < 5; ++x) EXPECT_EQ(dst.bit(x, y), src.row(y)[x] < 128) << x << "," << y;
}

TEST(Median, PitchFarAboveTheWidthAndWideLinesThroughTheLineEntry) {
    // A pitch far above 9/8 of the width gives the same bits as the tight one.
    std::mt19937 rng(8);
    RawImage tight(10, 12, 10, 8, 1), loose(10, 12, 64, 8, 1);
    for (std::int64_t y = 0; y < 12; ++y)
        for (std::int64_t x = 0; x < 10; ++x) tight.row(y)[x] = loose.row(y)[x] = static_cast<std::uint8_t>(rng() % 16);
    RawImage a(10, 12, 2, 1, 1), b(10, 12, 2, 1, 1);
    Record ra(BFUNC_MEDIAN, 8), rb(BFUNC_MEDIAN, 8);
    ASSERT_EQ(BinalizeRectEx(a.desc(), tight.desc(), &ra), 0);
    ASSERT_EQ(BinalizeRectEx(b.desc(), loose.desc(), &rb), 0);
    EXPECT_EQ(a.bytes, b.bytes);

    // The shared binariser's 400-byte window and a 900-pixel line.
    tagBINFUNCINFO line = record32(BFUNC_MEDIAN, 128);
    RawImage one(900, 1, 900, 8, 1, 10), oneDst(900, 1, 113, 1, 1);
    ASSERT_EQ(BinalizeLineEx(oneDst.desc(), one.desc(), &line), 0);
    EXPECT_GE(static_cast<CBFuncMedian*>(SharedBinalizeHandle(BFUNC_MEDIAN))->WindowStride(), 900);
}

// ---------------------------------------------------------------- doubled resolution

TEST(DoubleResolution, PixelRepetition) {
    RawImage src(2, 1, 2, 8, 1);
    src.row(0)[0] = 100;
    src.row(0)[1] = 200;
    RawImage dst(4, 2, 1, 1, 1, 0x0F);
    Record r(BFUNC_DOUBLE, 128);
    ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
    EXPECT_EQ(dst.bytes[0], 0xCF);  // 1100, the low bits past the width kept
    EXPECT_EQ(dst.bytes[1], 0xCF);
    // The counter follows source lines: one, although two destination lines were written.
    EXPECT_EQ(r.r.lLineCount, 1);
}

TEST(DoubleResolution, LinearInterpolationWorkedExample) {
    RawImage src(2, 2, 2, 8, 1);
    src.row(0)[0] = 100;
    src.row(0)[1] = 200;
    src.row(1)[0] = 200;
    src.row(1)[1] = 100;
    RawImage dst(4, 4, 1, 1, 1);
    Record r(BFUNC_DOUBLE_LINEAR, 128);
    ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
    EXPECT_EQ(bits(dst, 0, 4), "1000");
    EXPECT_EQ(bits(dst, 1, 4), "0000");
    EXPECT_EQ(bits(dst, 2, 4), "0011");
    EXPECT_EQ(bits(dst, 3, 4), "0011");
    EXPECT_EQ(r.r.lLineCount, 2);
}

TEST(DoubleResolution, CubicOnAUniformPageFollowsTheSlice) {
    // 127 and 128 lie on either side of the slice: a level equal to it comes out white.
    for (std::uint8_t v : {0, 127, 128, 200}) {
        RawImage src(7, 6, 8, 8, 1, v);
        RawImage dst(14, 12, 2, 1, 1);
        Record r(BFUNC_DOUBLE_CUBIC, 128);
        ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
        for (std::int64_t y = 0; y < 12; ++y) ASSERT_EQ(bits(dst, y, 14), std::string(14, v < 128 ? '1' : '0')) << int(v);
        EXPECT_EQ(r.r.lLineCount, 0);  // type 13 does not count lines
    }
}

TEST(DoubleResolution, CallsTooSmallOrDestinationsTooNarrowWriteNothing) {
    struct Case {
        std::uint32_t type;
        std::int64_t w, h, dstW;
        int lastError;
    } const cases[] = {
        {BFUNC_DOUBLE_LINEAR, 4, 1, 8, static_cast<int>(Kez::IPERR_PARAM)},
        {BFUNC_DOUBLE_CUBIC, 4, 3, 8, static_cast<int>(Kez::IPERR_PARAM)},
        {BFUNC_DOUBLE_CUBIC, 3, 4, 6, static_cast<int>(Kez::IPERR_PARAM)},
        {BFUNC_DOUBLE, 4, 2, 7, 0},  // declined: 2w - 1 pixels wide
        {BFUNC_DOUBLE_CUBIC, 4, 4, 7, 0},
    };
    for (const Case& c : cases) {
        // Level 0 would come out black, so a line written by mistake would not leave the 0x5A
        // prefill intact.
        RawImage src(c.w, c.h, c.w, 8, 1, 0);
        RawImage dst(c.dstW, 2 * c.h, 1, 1, 1, 0x5A);
        Record r(c.type, 128);
        // Neither is a refused record: both answer 0. A page too small for
        // the doubling pass says why through the last error; a plain decline
        // says nothing.
        ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
        EXPECT_EQ(IpGetLastError(), c.lastError) << c.type << " " << c.w << "x" << c.h;
        EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(dst.bytes.size(), 0x5A)) << c.type;
    }
}
