/*
 * Checks the resolution stage against expectations the tests work out for themselves, either a
 * sample-by-sample rebuild from the spread tables or small pages whose results can be done by
 * hand. A page passes through setInfo and then IP on one stage object, and its contents are
 * replaced in place, so expected rows are taken beforehand. Banded pages pass through
 * setInfoFirst, IPFirst, IPMiddle and IPLast on one object that carries unfinished lines from call
 * to call, and the joined bands must equal the page converted whole. Other cases fix which records
 * and images are refused, and by which call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Kez/Img.h"
#include "KezIp/SpreadCountTable.h"
#include "MorviZeddik/ResolutionConvertNormal.h"
#include "support/PageFixtures.h"
#include "support/VectorPaths.h"

using Kez::Morvi::CImg;
using Kez::Morvi::CResolutionConvertNormal;
using Kez::Morvi::RTN_OK;
using Kez::Morvi::RTN_PAR;
using KezTest::flatPage;
using KezTest::makePage;
using KezTest::noisePage;
using KezTest::resolutionRecord;
using KezTest::rows;
using KezTest::sample;
using KezTest::splitBands;

namespace {

// The table has one entry per input sample or line. An entry of 0 holds that input back for the
// output a later entry completes, and a positive entry is the number of outputs produced there.
// For 3 to 4 the entries are 1, 1, 2, which add up to the 4 outputs.
std::vector<std::uint64_t> spread(std::int64_t out, std::int64_t in) {
    std::vector<std::uint64_t> t(static_cast<std::size_t>(in));
    Kez::Morvi::BuildSpreadCountTable(t.data(), out, in);
    return t;
}

// The area path written out sample by sample, with 64-bit sums: line sums
// along the X table, an output line when the Y table marks a line.
std::vector<std::uint8_t> referenceArea(const CImg& page, std::int64_t outW, std::int64_t outH) {
    const auto& d = page.info();
    const std::int64_t spp = d.lSpp;
    const auto xt = spread(outW, d.lWidth);
    const auto yt = spread(outH, d.lHeight);
    // Each output sample has three sums whatever spp is, so the index is k * 3 + c for gray as
    // well, while the page's own lines are indexed by spp.
    std::vector<std::int64_t> sums(static_cast<std::size_t>(outW * 3)), counts(static_cast<std::size_t>(outW + 1));
    std::vector<std::uint8_t> out;
    for (std::int64_t y = 0; y < d.lHeight; ++y) {
        const std::uint8_t* line = KezTest::row(page, y);
        // The held-back count r and the output index k start again on each line, but sums and
        // counts live on across lines until the Y table closes the block.
        std::int64_t r = 0, k = 0;
        std::int64_t s[3] = {};
        for (std::int64_t j = 0; j < d.lWidth; ++j) {
            if (xt[j] == 0) {
                for (int c = 0; c < spp; ++c) s[c] += line[j * spp + c];
                ++r;
            } else if (r > 0) {
                for (int c = 0; c < spp; ++c) sums[k * 3 + c] += s[c] + line[j * spp + c];
                // The closing sample belongs to the block too, hence r + 1. For 2:1 both ways a
                // line adds 2, two lines add 4, and 4 is the divisor.
                counts[k] += r + 1;
                ++k;
                r = 0;
                s[0] = s[1] = s[2] = 0;
            } else {
                // With nothing held back the sample is repeated, once for each output the entry
                // asks for, and weighs 1 in each of them.
                for (std::uint64_t n = 0; n < xt[j]; ++n, ++k) {
                    for (int c = 0; c < spp; ++c) sums[k * 3 + c] += line[j * spp + c];
                    counts[k] += 1;
                }
            }
        }
        // A marked line gives one output line even if its entry is above 1, so this reference fits
        // only heights that shrink.
        if (yt[y] != 0) {
            // Stopping at the first output sample without a count keeps the division below from
            // dividing by zero.
            for (std::int64_t q = 0; q < outW && counts[q] != 0; ++q)
                for (int c = 0; c < spp; ++c) out.push_back(static_cast<std::uint8_t>(sums[q * 3 + c] / counts[q]));
            // Both arrays are cleared together so that the next block starts from nothing; a
            // leftover count would pull its means down.
            std::fill(sums.begin(), sums.end(), 0);
            std::fill(counts.begin(), counts.end(), 0);
        }
    }
    return out;
}

// Runs a whole page through setInfo + IP.
Kez::Morvi::tagRTN convertNormalPage(CImg& page, tagRESOLUTIONCONVERTINFO rec) {
    // The stage is new for each page, so nothing is carried from an earlier conversion. The record
    // is a by-value copy because setInfo is handed a pointer to it, and the caller may use its own
    // again.
    CResolutionConvertNormal stage;
    Kez::Morvi::tagRTN r = stage.setInfo(page, &rec);
    if (r == RTN_OK) r = stage.IP(page);
    return r;
}

// Runs bands through one stage as the controller does and joins what comes
// out.
std::vector<std::uint8_t> convertBands(std::vector<CImg>& bands, tagRESOLUTIONCONVERTINFO rec,
                                       std::vector<std::int64_t>* heights = nullptr) {
    // One object must serve all the bands, since lines that do not yet complete an output wait in
    // it for the next band.
    CResolutionConvertNormal stage;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        Kez::Morvi::tagRTN r;
        // The first position is tested before the last, so a single band would get no IPLast call.
        // Callers pass at least two bands.
        if (i == 0) {
            r = stage.setInfoFirst(bands[i], &rec);
            if (r == RTN_OK) r = stage.IPFirst(bands[i]);
        } else if (i + 1 < bands.size()) {
            r = stage.IPMiddle(bands[i]);
        } else {
            r = stage.IPLast(bands[i]);
        }
        // An ASSERT macro returns from the function without a value and cannot be used here, so a
        // failed band is recorded and the remaining bands still run.
        EXPECT_EQ(r, RTN_OK) << "band " << i;
        if (heights != nullptr) heights->push_back(bands[i].isNull() ? 0 : bands[i].info().lHeight);
        const auto part = rows(bands[i]);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Width and height are in samples and lines, the in and out values are resolutions in dpi, and the
// output size comes from the record built from them.
struct Ratio {
    std::int64_t width, height, spp, inX, inY, outX, outY;
};

}  // namespace

// Every output sample is the truncated mean of the block the two tables
// give it, for reductions and for a width enlarged while the height shrinks.
TEST(ResolutionConvertNormal, AreaAveragingMatchesTheTablesBlockByBlock) {
    // Many sizes do not divide evenly, such as 41 x 31 at 600 to 300, so blocks at the right and
    // bottom edges are covered. The 3000 x 1000 page can reach 255 * 3,000,000 = 765,000,000 in
    // its single sum.
    const Ratio ratios[] = {
        {40, 30, 1, 600, 600, 300, 300}, {41, 31, 3, 600, 600, 300, 300}, {45, 36, 3, 300, 300, 200, 200},
        {47, 29, 1, 600, 600, 400, 400}, {35, 35, 3, 700, 700, 300, 300}, {30, 40, 1, 200, 300, 300, 200},
        {64, 64, 3, 600, 600, 75, 75},   {9, 50, 1, 300, 300, 300, 12},
        // One output sample of 3 million: the plain division path.
        {3000, 1000, 1, 3000, 1000, 1, 1},
        // Exact 2:1 and 4:1 blocks, with lines and columns left over for the
        // general path.
        {203, 37, 3, 600, 600, 150, 150}, {131, 22, 1, 600, 600, 150, 150}, {97, 18, 3, 600, 600, 300, 300},
        {250, 9, 1, 600, 600, 300, 300},  {128, 16, 3, 600, 600, 150, 150}, {120, 12, 1, 300, 600, 75, 150},
        // 3:2, the runs alternating one and two samples long but for a few
        // places where the table's phase turns; the height 3:2 as well, or
        // 3:1 where a run of lines is too long for the lines' own path.
        {130, 40, 3, 300, 300, 200, 200}, {200, 31, 1, 300, 300, 200, 200}, {104, 37, 3, 600, 600, 400, 400},
        {131, 30, 3, 300, 300, 200, 100},
    };
    for (const Ratio& q : ratios) {
        // The page is made anew inside the callback because the conversion overwrites it. A failed
        // ASSERT leaves only this callback, so the other ratios are still tried.
        KezTest::underBothPaths([&](bool vector) {
            CImg page = noisePage(q.width, q.height, q.spp, q.inX, q.inY, 7);
            const auto rec = resolutionRecord(q.width, q.height, q.inX, q.inY, q.outX, q.outY);
            // This has to come before the conversion, which replaces the samples the reference
            // reads.
            const auto expected = referenceArea(page, rec.lOutWidth, rec.lOutHeight);
            ASSERT_EQ(convertNormalPage(page, rec), RTN_OK);
            EXPECT_EQ(page.info().lWidth, rec.lOutWidth);
            EXPECT_EQ(page.info().lHeight, rec.lOutHeight);
            EXPECT_EQ(page.info().lXResolution, q.outX);
            EXPECT_EQ(page.info().lYResolution, q.outY);
            EXPECT_EQ(rows(page), expected) << q.width << "x" << q.height << " spp " << q.spp << " " << q.inX << "->"
                                            << q.outX << (vector ? " vector" : " plain");
        });
    }
}

// Heights kept or enlarged below 1.4 times: each line is averaged along the
// runs of the X table (or its samples repeated) and repeated as the Y table
// says.
TEST(ResolutionConvertNormal, RepetitionPathAveragesRunsAndRepeatsLines) {
    // The first ratio narrows lines while adding some, the second narrows them at an unchanged
    // height, and the third enlarges both ways, by 1.2 across and 1.33 down.
    const Ratio ratios[] = {{40, 30, 3, 400, 300, 300, 400}, {33, 20, 1, 300, 300, 250, 300},
                            {20, 21, 3, 300, 300, 360, 400}};
    for (const Ratio& q : ratios) {
        CImg page = noisePage(q.width, q.height, q.spp, q.inX, q.inY, 5);
        const auto rec = resolutionRecord(q.width, q.height, q.inX, q.inY, q.outX, q.outY);
        const auto xt = spread(rec.lOutWidth, q.width);
        const auto yt = spread(rec.lOutHeight, q.height);
        std::vector<std::uint8_t> expected;
        for (std::int64_t y = 0; y < q.height; ++y) {
            std::vector<std::uint8_t> line;
            std::int64_t r = 0, s[3] = {};
            for (std::int64_t j = 0; j < q.width; ++j) {
                if (xt[j] == 0) {
                    for (int c = 0; c < q.spp; ++c) s[c] += sample(page, j, y, c);
                    ++r;
                } else if (r > 0) {
                    // The mean is truncated per line, before any repetition, so the copies of a
                    // line are identical byte for byte.
                    for (int c = 0; c < q.spp; ++c)
                        line.push_back(static_cast<std::uint8_t>((s[c] + sample(page, j, y, c)) / (r + 1)));
                    r = 0;
                    s[0] = s[1] = s[2] = 0;
                } else {
                    for (std::uint64_t n = 0; n < xt[j]; ++n)
                        for (int c = 0; c < q.spp; ++c) line.push_back(sample(page, j, y, c));
                }
            }
            for (std::uint64_t n = 0; n < yt[y]; ++n) expected.insert(expected.end(), line.begin(), line.end());
        }
        CResolutionConvertNormal stage;
        auto copy = rec;
        ASSERT_EQ(stage.setInfo(page, &copy), RTN_OK);
        ASSERT_EQ(stage.IP(page), RTN_OK);
        EXPECT_EQ(page.info().lHeight, rec.lOutHeight);
        EXPECT_EQ(rows(page), expected) << q.inX << "->" << q.outX << ", " << q.inY << "->" << q.outY;
    }
}

TEST(ResolutionConvertNormal, HalvingIsTheTruncatedMeanOfTwoByTwo) {
    // The extra 1 at (1, 1) makes the first block sum to 27, and 27 / 4 = 6.75 tells truncation
    // (6) from rounding (7). The other checked block sums to 210, where 52.5 has to become 52.
    CImg page = makePage(6, 4, 1, 600, 600, [](std::int64_t x, std::int64_t y, int) {
        return static_cast<std::uint8_t>(x * 10 + y * 3 + (x == 1 && y == 1 ? 1 : 0));
    });
    ASSERT_EQ(convertNormalPage(page, resolutionRecord(6, 4, 600, 600, 300, 300)), RTN_OK);
    ASSERT_EQ(page.info().lWidth, 3);
    ASSERT_EQ(page.info().lHeight, 2);
    // Block of (0,0): 0, 10, 3, 14 -> 27 / 4 = 6.
    EXPECT_EQ(sample(page, 0, 0), 6);
    // Block (2,1): x 4-5, y 2-3: 46, 56, 49, 59 -> 52.
    EXPECT_EQ(sample(page, 2, 1), 52);
}

TEST(ResolutionConvertNormal, SmallHeightEnlargementRepeatsEveryThirdLine) {
    // 300 to 400 dpi both ways: X and Y tables run 1, 1, 2.
    CImg page = makePage(6, 6, 1, 300, 300, [](std::int64_t x, std::int64_t y, int) {
        // Each pixel has its own value, line * 40 + column, so a wrong source line or column shows
        // up in the result. The largest is 5 * 40 + 5 = 205, which fits a byte.
        return static_cast<std::uint8_t>(y * 40 + x);
    });
    ASSERT_EQ(convertNormalPage(page, resolutionRecord(6, 6, 300, 300, 400, 400)), RTN_OK);
    ASSERT_EQ(page.info().lHeight, 8);
    ASSERT_EQ(page.info().lWidth, 8);
    // Entries 1, 1, 2 applied twice take sources 2 and 5 two times, which turns 6 into 8 in both
    // directions.
    const std::int64_t source[8] = {0, 1, 2, 2, 3, 4, 5, 5};
    for (std::int64_t y = 0; y < 8; ++y)
        for (std::int64_t x = 0; x < 8; ++x)
            EXPECT_EQ(sample(page, x, y), source[y] * 40 + source[x]) << x << "," << y;
}

TEST(ResolutionConvertNormal, FixedTwoToThreeWidthReduction) {
    // 600 to 400 pixels wide, height kept: the fixed table for the bulk.
    CImg page = makePage(12, 2, 3, 300, 300, [](std::int64_t x, std::int64_t, int c) {
        return static_cast<std::uint8_t>(x * 20 + c);
    });
    auto rec = resolutionRecord(12, 2, 300, 300, 200, 300);
    CResolutionConvertNormal stage;
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
    // Checking the chosen stretch object first shows that the weights tested below come from the
    // fixed table and not from another rule that happens to agree.
    EXPECT_NE(dynamic_cast<const CResolutionConvertNormal::CStretchFix2_3RGBData*>(stage.stretch()), nullptr);
    ASSERT_EQ(stage.IP(page), RTN_OK);
    ASSERT_EQ(page.info().lWidth, 8);
    // Groups (a, b, c) = (0, 20, 40), (60, 80, 100), (120, 140, 160).
    for (int c = 0; c < 3; ++c) {
        // Three source samples a, b, c give two outputs, (2a + b) / 3 and (2c + b) / 3. For
        // channel 0 the first group gives 20 / 3 = 6 and 100 / 3 = 33. Outputs 0 to 5 come from
        // the three groups.
        EXPECT_EQ(sample(page, 0, 1, c), (2 * c + (20 + c)) / 3);
        EXPECT_EQ(sample(page, 1, 1, c), (2 * (40 + c) + (20 + c)) / 3);
        EXPECT_EQ(sample(page, 2, 1, c), (2 * (60 + c) + (80 + c)) / 3);
        EXPECT_EQ(sample(page, 5, 1, c), (2 * (160 + c) + (140 + c)) / 3);
        // The tail (180, 200, 220) onto 2 samples by the linear rule: the
        // first at position 0, the last the last source sample.
        EXPECT_EQ(sample(page, 6, 1, c), 180 + c);
        EXPECT_EQ(sample(page, 7, 1, c), 220 + c);
    }
}

TEST(ResolutionConvertNormal, TwoToThreeOnANarrowLineLeavesZeroLines) {
    // The source is 200 everywhere, so the zeros expected below can come neither from copying nor
    // from averaging it.
    CImg page = flatPage(3, 3, 1, 300, 300, 200);
    auto rec = resolutionRecord(3, 3, 300, 300, 200, 400);  // 3 -> 2 samples, 3 -> 4 lines
    ASSERT_EQ(convertNormalPage(page, rec), RTN_OK);
    ASSERT_EQ(page.info().lHeight, 4);
    ASSERT_EQ(page.info().lWidth, 2);
    for (std::int64_t y = 0; y < 4; ++y)
        for (std::int64_t x = 0; x < 2; ++x) EXPECT_EQ(sample(page, x, y), 0);
}

TEST(ResolutionConvertNormal, PageAtTheOutputResolutionIsLeftAlone) {
    CImg page = noisePage(10, 10, 3, 300, 300, 3);
    // The rows are saved first because the stage works on the page in place.
    const auto before = rows(page);
    auto rec = resolutionRecord(10, 10, 300, 300, 300, 300);
    rec.lOutWidth = 77;  // whatever the record's widths say
    ASSERT_EQ(convertNormalPage(page, rec), RTN_OK);
    EXPECT_EQ(page.info().lWidth, 10);
    EXPECT_EQ(rows(page), before);
}

TEST(ResolutionConvertNormal, BadRecordsAndImagesAreRefused) {
    CImg gray = flatPage(8, 8, 1, 600, 600, 9);
    CResolutionConvertNormal stage;
    EXPECT_EQ(stage.setInfo(gray, nullptr), RTN_PAR);
    auto rec = resolutionRecord(8, 8, 600, 600, 300, 300);
    rec.lSize = 71;
    EXPECT_EQ(stage.setInfo(gray, &rec), RTN_PAR);
    // The record is rebuilt before each case so that one wrong field alone causes the refusal. The
    // same stage object takes all these calls, so a refused record must not spoil the next one.
    rec = resolutionRecord(8, 8, 600, 600, 300, 300);
    rec.lOutHeight = 0;
    EXPECT_EQ(stage.setInfo(gray, &rec), RTN_PAR);
    rec = resolutionRecord(8, 8, 600, 600, 300, 300);
    rec.lOutWidth = 0;
    EXPECT_EQ(stage.setInfo(gray, &rec), RTN_PAR);

    // A 1-bit page passes setInfo but no conversion takes it.
    CImg binary;
    binary.createImg(16, 8, 1, 1, Kez::PIXEL_ORDER, 600, 600);
    rec = resolutionRecord(16, 8, 600, 600, 300, 300);
    EXPECT_EQ(stage.setInfo(binary, &rec), RTN_OK);
    EXPECT_EQ(stage.mode(), CResolutionConvertNormal::MODE_BINARY);
    EXPECT_EQ(stage.IP(binary), RTN_PAR);

    // Colour in line order.
    CImg planar;
    planar.createImg(8, 8, 8, 3, Kez::LINE_ORDER, 600, 600);
    rec = resolutionRecord(8, 8, 600, 600, 300, 300);
    EXPECT_EQ(stage.setInfo(planar, &rec), RTN_OK);
    EXPECT_EQ(stage.IP(planar), RTN_PAR);

    // A page of another width than the record's input width.
    CImg wide = noisePage(10, 8, 1, 600, 600, 1);
    const auto before = rows(wide);
    rec = resolutionRecord(8, 8, 600, 600, 300, 300);
    // The mismatch is found by IP and not by setInfo, and the refused page has to keep its
    // samples.
    ASSERT_EQ(stage.setInfo(wide, &rec), RTN_OK);
    EXPECT_EQ(stage.IP(wide), RTN_PAR);
    EXPECT_EQ(rows(wide), before);
}

TEST(ResolutionConvertNormal, OddBandAtHalfResolutionCarriesItsPendingLine) {
    CImg page = noisePage(8, 6, 1, 600, 600, 11);
    const auto rec = resolutionRecord(8, 6, 600, 600, 300, 300);
    CImg whole = page;
    ASSERT_EQ(convertNormalPage(whole, rec), RTN_OK);
    auto bands = splitBands(page, {3, 3});
    std::vector<std::int64_t> heights;
    EXPECT_EQ(convertBands(bands, rec, &heights), rows(whole));
    EXPECT_EQ(heights, (std::vector<std::int64_t>{1, 2}));
}

TEST(ResolutionConvertNormal, BandThatCompletesNoLineIsPassedOnEmpty) {
    CImg page = noisePage(12, 12, 3, 600, 600, 5);
    const auto rec = resolutionRecord(12, 12, 600, 600, 150, 150);  // one output line per 4 input lines
    CImg whole = page;
    ASSERT_EQ(convertNormalPage(whole, rec), RTN_OK);
    auto bands = splitBands(page, {1, 2, 5, 4});
    std::vector<std::int64_t> heights;
    EXPECT_EQ(convertBands(bands, rec, &heights), rows(whole));
    // The Y table for 12 -> 3 marks lines 4, 9 and 11.
    EXPECT_EQ(heights, (std::vector<std::int64_t>{0, 0, 1, 2}));
    EXPECT_TRUE(bands[0].isNull());
}

// 1754 to 2338 lines in bands of 3, 880 and 871: the middle band makes 1174
// lines, one more than (pending + band) x out / in + 1 would allow.
TEST(ResolutionConvertNormal, BandsSizedFromTheTableMatchTheWholePage) {
    CImg page = noisePage(4, 1754, 1, 300, 300, 9);
    auto rec = resolutionRecord(4, 1754, 300, 300, 300, 400);
    // 1754 * 4 / 3 is 2338.67, so the height is written out to fix the table this case depends on.
    rec.lOutHeight = 2338;
    CImg whole = page;
    ASSERT_EQ(convertNormalPage(whole, rec), RTN_OK);
    ASSERT_EQ(whole.info().lHeight, 2338);
    auto bands = splitBands(page, {3, 880, 871});
    std::vector<std::int64_t> heights;
    EXPECT_EQ(convertBands(bands, rec, &heights), rows(whole));
    // With nothing pending, 880 * 2338 / 1754 is just under 1173, so the estimate gives 1172 + 1 =
    // 1173 lines, one too few for this band.
    EXPECT_EQ(heights[1], 1174);
}

TEST(ResolutionConvertNormal, RandomBandHeightsGiveTheWholePage) {
    const Ratio ratios[] = {
        {23, 97, 3, 300, 300, 200, 200}, {30, 101, 1, 600, 600, 300, 300}, {17, 88, 3, 300, 300, 400, 400},
        {19, 93, 1, 300, 300, 360, 360}, {21, 90, 3, 400, 400, 300, 300},  {25, 77, 1, 600, 600, 75, 75},
        {70, 61, 3, 600, 600, 150, 150}, {66, 50, 1, 600, 600, 150, 150},  {40, 45, 3, 600, 600, 300, 300},
        {130, 61, 3, 300, 300, 200, 200}, {200, 47, 1, 600, 600, 400, 400},
    };
    // The sequence of mt19937 is fixed by the standard, and the plain remainder below adds nothing
    // that depends on the library, so the same bands are tried everywhere.
    std::mt19937 rng(42);
    for (const Ratio& q : ratios) {
        CImg page = noisePage(q.width, q.height, q.spp, q.inX, q.inY, 17);
        const auto rec = resolutionRecord(q.width, q.height, q.inX, q.inY, q.outX, q.outY);
        CImg whole = page;
        ASSERT_EQ(convertNormalPage(whole, rec), RTN_OK);
        for (int round = 0; round < 20; ++round) {
            std::vector<std::int64_t> heights;
            // Heights of 1 to 13 are drawn until they cover the page, so their sum may pass its
            // height by up to 12. The shortest page has 45 lines, which gives at least four bands.
            for (std::int64_t y = 0; y < q.height;) {
                const std::int64_t h = 1 + static_cast<std::int64_t>(rng() % 13);
                heights.push_back(h);
                y += h;
            }
            auto bands = splitBands(page, heights);
            ASSERT_EQ(convertBands(bands, rec), rows(whole)) << q.inY << "->" << q.outY << " round " << round;
        }
    }
}

TEST(ResolutionConvertNormal, AbsurdRecordSizesAreRefused) {
    CImg page = flatPage(8, 8, 1, 600, 600, 1);
    CResolutionConvertNormal stage;
    auto rec = resolutionRecord(8, 8, 600, 600, 300, 300);
    // A table of 8-byte counts for 2^61 lines would take 2^64 bytes, which wraps to 0 in 64-bit
    // arithmetic, so the size has to be refused before such a product is used.
    rec.lInHeight = std::int64_t(1) << 61;
    EXPECT_EQ(stage.setInfo(page, &rec), RTN_PAR);
    rec = resolutionRecord(8, 8, 600, 600, 300, 300);
    rec.lOutWidth = std::int64_t(1) << 40;
    EXPECT_EQ(stage.setInfo(page, &rec), RTN_PAR);
}
