#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Kez/Img.h"
#include "KezIp/ReduceMoireFilter.h"
#include "KezIp/SpreadCountTable.h"
#include "support/PageFixtures.h"

using Kez::Morvi::CImg;
using KezTest::flatPage;
using KezTest::makePage;
using KezTest::noisePage;
using KezTest::rows;
using KezTest::sample;

namespace {

tagREDUCEMOIREFILTERINFO moireRecord(std::int64_t inW, std::int64_t inH, std::int64_t inRes, std::int64_t outRes,
                                     std::uint32_t type = REDUCEMOIRE_CREATE) {
    tagREDUCEMOIREFILTERINFO r{};
    r.cbSize = 136;
    r.dwType = type;
    r.lOutXResolution = r.lOutYResolution = outRes;
    r.lInXResolution = r.lInYResolution = inRes;
    r.lInWidth = inW;
    r.lInHeight = inH;
    r.lOutWidth = outRes * inW / inRes;
    r.lOutHeight = outRes * inH / inRes;
    return r;
}

tagKEZIMAGEINFO* desc(CImg& img) { return Kez::asKezImageInfo(img); }

// A destination of the record's output width with `lines` lines.
CImg destination(const tagREDUCEMOIREFILTERINFO& r, std::int64_t lines, std::int64_t spp) {
    CImg img;
    img.createImg(r.lOutWidth, lines, 8, spp, Kez::PIXEL_ORDER, r.lOutXResolution, r.lOutYResolution);
    return img;
}

// ReduceMoire over a whole page; the destination's height is what came out.
CImg reducePage(CImg page, tagREDUCEMOIREFILTERINFO r) {
    r.dwType = REDUCEMOIRE_CREATE;
    EXPECT_EQ(ReduceMoire(nullptr, nullptr, &r), 0);
    CImg out = destination(r, r.lOutHeight + 5, page.info().lSpp);
    tagKEZIMAGEINFO d = *desc(out);
    tagKEZIMAGEINFO s = *desc(page);
    r.dwType = REDUCEMOIRE_PAGE;
    EXPECT_EQ(ReduceMoire(&d, &s, &r), 0);
    r.dwType = REDUCEMOIRE_RELEASE;
    EXPECT_EQ(ReduceMoire(nullptr, nullptr, &r), 0);
    desc(out)->lHeight = d.lHeight;
    return out;
}

}  // namespace

TEST(ReduceMoireFilter, MaskRowsByResolutionPair) {
    EXPECT_EQ(Kez::Morvi::getIndex(100, 600), 0);
    EXPECT_EQ(Kez::Morvi::getIndex(300, 600), 4);
    EXPECT_EQ(Kez::Morvi::getIndex(240, 300), 8);
    EXPECT_EQ(Kez::Morvi::getIndex(300, 300), -1);
    EXPECT_EQ(Kez::Morvi::getIndex(200, 400), -1);
    for (const auto& row : Kez::Morvi::g_tbl) EXPECT_TRUE(row.lLength >= 3 && row.lLength <= 9);
}

// The mask 32, 64, 32 with scale 128 is (a + 2b + c) / 4 around each kept
// sample (every second one, from the second); the first pixel repeats on
// the left and the last on the right. A page that varies along one axis
// only shows each direction by itself, and shows that every output line is
// centred on the line the table keeps.
TEST(ReduceMoireFilter, HalvingIsAQuarterHalfQuarterMaskOnTheKeptSamples) {
    const std::uint8_t v[8] = {0, 40, 200, 120, 16, 255, 0, 90};
    CImg across = makePage(8, 4, 1, 600, 600, [&](std::int64_t x, std::int64_t, int) { return v[x]; });
    CImg out = reducePage(across, moireRecord(8, 4, 600, 300));
    ASSERT_EQ(out.info().lWidth, 4);
    ASSERT_EQ(out.info().lHeight, 2);
    for (int k = 0; k < 4; ++k) {
        const int b = 2 * k + 1;
        EXPECT_EQ(sample(out, k, 1), (v[b - 1] + 2 * v[b] + v[std::min(b + 1, 7)]) / 4) << k;
    }

    CImg down = makePage(4, 8, 3, 600, 600, [&](std::int64_t, std::int64_t y, int c) {
        return static_cast<std::uint8_t>(v[y] / (c + 1));
    });
    out = reducePage(down, moireRecord(4, 8, 600, 300));
    ASSERT_EQ(out.info().lHeight, 4);
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) {
            auto s = [&](int y) { return v[std::min(y, 7)] / (c + 1); };
            const int b = 2 * k + 1;
            EXPECT_EQ(sample(out, 1, k, c), (s(b - 1) + 2 * s(b) + s(b + 1)) / 4) << k;
        }
}

// The 600 to 100 mask sums to 125 x 131 = 16375 of 16384: one pass over a
// white page gives 254, the horizontal and then the vertical pass 253.
TEST(ReduceMoireFilter, WhitePageAt600To100) {
    CImg white = flatPage(60, 60, 1, 600, 600, 255);
    CImg out = reducePage(white, moireRecord(60, 60, 600, 100));
    ASSERT_EQ(out.info().lWidth, 10);
    ASSERT_EQ(out.info().lHeight, 10);
    for (auto v : rows(out)) ASSERT_EQ(v, 253);

    CImg src = flatPage(60, 2, 3, 600, 600, 255);
    CImg dst = flatPage(60, 2, 3, 600, 600, 0);
    auto r = moireRecord(60, 2, 600, 100);
    ASSERT_EQ(MaskFilterH(nullptr, nullptr, &r), 0);
    r.dwType = REDUCEMOIRE_FIRST;
    ASSERT_EQ(MaskFilterH(desc(dst), desc(src), &r), 0);
    for (auto v : rows(dst)) ASSERT_EQ(v, 254);
    r.dwType = REDUCEMOIRE_LAST;  // processes nothing and releases
    EXPECT_EQ(MaskFilterH(desc(dst), desc(src), &r), 0);
    EXPECT_EQ(r.lpMaskFilterH, nullptr);

    // 600 to 200 also loses one level per pass; 300 to 100 sums above 16384
    // and is clamped to white.
    CImg w2 = flatPage(30, 30, 1, 600, 600, 255);
    for (auto v : rows(reducePage(w2, moireRecord(30, 30, 600, 200)))) ASSERT_EQ(v, 253);
    CImg w3 = flatPage(30, 30, 3, 300, 300, 255);
    for (auto v : rows(reducePage(w3, moireRecord(30, 30, 300, 100)))) ASSERT_EQ(v, 255);
}

// Bands of any height give the lines of the whole page; the lines held at
// the end are released by a last band (here the black lines a stage feeds,
// which lie past the page and are not read).
TEST(ReduceMoireFilter, BandsGiveTheWholePage) {
    struct Case {
        std::int64_t w, h, spp, inRes, outRes;
        std::vector<std::int64_t> bands;
    } cases[] = {
        {30, 61, 1, 600, 100, {1, 4, 9, 2, 20, 25}},
        {25, 40, 3, 600, 300, {3, 3, 7, 27}},
        {31, 50, 3, 300, 150, {11, 2, 37}},
        {20, 33, 1, 600, 240, {33}},
    };
    for (const Case& c : cases) {
        CImg page = noisePage(c.w, c.h, c.spp, c.inRes, c.inRes, 4);
        const auto whole = rows(reducePage(page, moireRecord(c.w, c.h, c.inRes, c.outRes)));

        auto r = moireRecord(c.w, c.h, c.inRes, c.outRes);
        ASSERT_EQ(ReduceMoire(nullptr, nullptr, &r), 0);
        std::vector<std::uint8_t> joined;
        auto bands = KezTest::splitBands(page, c.bands);
        for (std::size_t i = 0; i <= bands.size(); ++i) {
            CImg flush;
            if (i == bands.size()) {
                flush.createImg(c.w, r.lDelay, 8, c.spp, Kez::PIXEL_ORDER, c.inRes, c.inRes);
            }
            CImg& band = i < bands.size() ? bands[i] : flush;
            CImg out = destination(r, r.lOutHeight + 5, c.spp);
            tagKEZIMAGEINFO d = *desc(out);
            tagKEZIMAGEINFO s = *desc(band);
            r.dwType = i == 0 ? REDUCEMOIRE_FIRST : (i < bands.size() ? REDUCEMOIRE_MIDDLE : REDUCEMOIRE_LAST);
            ASSERT_EQ(ReduceMoire(&d, &s, &r), 0);
            if (i == 0) {
                EXPECT_EQ(r.lDelay, Kez::Morvi::g_tbl[Kez::Morvi::getIndex(c.outRes, c.inRes)].lLength - 1);
            }
            desc(out)->lHeight = d.lHeight;
            const auto part = rows(out);
            joined.insert(joined.end(), part.begin(), part.end());
        }
        EXPECT_EQ(joined, whole) << c.inRes << "->" << c.outRes;
        r.dwType = REDUCEMOIRE_RELEASE;
        EXPECT_EQ(ReduceMoire(nullptr, nullptr, &r), 0);
    }
}

TEST(ReduceMoireFilter, RecordAndCallErrors) {
    CImg page = flatPage(20, 20, 1, 600, 600, 7);
    CImg out = flatPage(10, 10, 1, 300, 300, 0);
    EXPECT_EQ(ReduceMoire(desc(out), desc(page), nullptr), -1);

    auto r = moireRecord(20, 20, 600, 300);
    r.cbSize = 135;
    EXPECT_EQ(ReduceMoire(nullptr, nullptr, &r), -4);

    // No built-in mask for 400 to 200: nothing is made.
    r = moireRecord(20, 20, 400, 200);
    EXPECT_EQ(ReduceMoire(nullptr, nullptr, &r), -1);
    EXPECT_EQ(r.lpEngine, nullptr);

    // A user mask of length 0.
    r = moireRecord(20, 20, 400, 200);
    std::int16_t mask[3] = {1, 2, 1};
    r.dwUserMask = 1;
    r.lpUserMask = mask;
    EXPECT_EQ(ReduceMoire(nullptr, nullptr, &r), -2);
    // With coefficients it serves any pair.
    r.dwUserMaskLength = 3;
    r.lUserMaskScale = 4096;
    ASSERT_EQ(ReduceMoire(nullptr, nullptr, &r), 0);
    EXPECT_NE(r.lpEngine, nullptr);
    r.dwType = REDUCEMOIRE_RELEASE;
    EXPECT_EQ(ReduceMoire(nullptr, nullptr, &r), 0);
    EXPECT_EQ(r.lpEngine, nullptr);
    EXPECT_EQ(ReduceMoire(nullptr, nullptr, &r), 0);  // release of an empty slot

    // Band calls without an engine or without images; unknown types.
    r = moireRecord(20, 20, 600, 300, REDUCEMOIRE_PAGE);
    EXPECT_EQ(ReduceMoire(desc(out), desc(page), &r), -4);
    r.dwType = REDUCEMOIRE_CREATE;
    ASSERT_EQ(ReduceMoire(nullptr, nullptr, &r), 0);
    r.dwType = REDUCEMOIRE_PAGE;
    EXPECT_EQ(ReduceMoire(desc(out), nullptr, &r), -4);
    EXPECT_EQ(r.lpEngine, nullptr);  // a failure destroys the engine
    r.dwType = 6;
    EXPECT_EQ(ReduceMoire(desc(out), desc(page), &r), -4);

    // A page of another width than the record's: refused, not overrun.
    r = moireRecord(10, 20, 600, 300);
    ASSERT_EQ(ReduceMoire(nullptr, nullptr, &r), 0);
    r.dwType = REDUCEMOIRE_PAGE;
    CImg small = flatPage(5, 12, 1, 300, 300, 0);
    EXPECT_EQ(ReduceMoire(desc(small), desc(page), &r), -1);
    EXPECT_EQ(r.lpEngine, nullptr);

    // A destination whose line length no window can hold.
    r = moireRecord(20, 20, 600, 300);
    ASSERT_EQ(ReduceMoire(nullptr, nullptr, &r), 0);
    r.dwType = REDUCEMOIRE_FIRST;
    tagKEZIMAGEINFO huge = *desc(out);
    huge.lSync = std::int64_t(1) << 62;
    huge.lHeight = 1;
    huge.tImageSize = 0;
    EXPECT_EQ(ReduceMoire(&huge, desc(page), &r), -2);
    EXPECT_EQ(r.lpEngine, nullptr);

    // A middle band before any first band is refused before the source
    // pixels are touched.
    r = moireRecord(20, 20, 600, 300);
    ASSERT_EQ(ReduceMoire(nullptr, nullptr, &r), 0);
    r.dwType = REDUCEMOIRE_MIDDLE;
    CImg noisy = noisePage(20, 20, 1, 600, 600, 3);
    const auto before = rows(noisy);
    EXPECT_EQ(ReduceMoire(desc(out), desc(noisy), &r), -1);
    EXPECT_EQ(rows(noisy), before);
}

TEST(SingleDirectionFilters, MaskFilterHAtTheLineEnds) {
    CImg src = makePage(6, 1, 1, 600, 600, [](std::int64_t x, std::int64_t, int) {
        return static_cast<std::uint8_t>(10 + 30 * x + (x == 5 ? 7 : 0));
    });
    CImg dst = flatPage(6, 1, 1, 600, 600, 0);
    auto r = moireRecord(6, 1, 600, 300);
    ASSERT_EQ(MaskFilterH(nullptr, nullptr, &r), 0);
    r.dwType = REDUCEMOIRE_MIDDLE;
    ASSERT_EQ(MaskFilterH(desc(dst), desc(src), &r), 0);
    EXPECT_EQ(sample(dst, 0, 0), (3 * 10 + 40) / 4);
    EXPECT_EQ(sample(dst, 5, 0), (130 + 3 * 167) / 4);
    EXPECT_EQ(sample(dst, 2, 0), (40 + 2 * 70 + 100) / 4);
    r.dwType = 5;
    EXPECT_EQ(MaskFilterH(desc(dst), desc(src), &r), -4);
    EXPECT_EQ(r.lpMaskFilterH, nullptr);
}

TEST(SingleDirectionFilters, ResolutionConvertHKeepsTheMarkedPixels) {
    CImg src = makePage(600, 2, 3, 600, 600, [](std::int64_t x, std::int64_t y, int c) {
        return static_cast<std::uint8_t>((x + y + c) & 0xFF);
    });
    auto r = moireRecord(600, 2, 600, 400);
    ASSERT_EQ(r.lOutWidth, 400);
    ASSERT_EQ(ResolutionConvertH(nullptr, nullptr, &r), 0);
    CImg dst = destination(r, 2, 3);
    r.dwType = REDUCEMOIRE_FIRST;
    ASSERT_EQ(ResolutionConvertH(desc(dst), desc(src), &r), 0);
    const std::int64_t kept[6] = {0, 2, 3, 5, 6, 8};
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(sample(dst, i, 1, c), sample(src, kept[i], 1, c));
    CImg wide;
    wide.createImg(401, 2, 8, 3, Kez::PIXEL_ORDER, 400, 400);
    r.dwType = REDUCEMOIRE_MIDDLE;
    EXPECT_EQ(ResolutionConvertH(desc(wide), desc(src), &r), -4);
    EXPECT_EQ(r.lpResolutionConvH, nullptr);
    r.dwType = 7;
    EXPECT_EQ(ResolutionConvertH(desc(dst), desc(src), &r), -4);
}

TEST(SingleDirectionFilters, ResolutionConvertVKeepsLinesAcrossBands) {
    auto r = moireRecord(4, 6, 600, 300);
    ASSERT_EQ(ResolutionConvertV(nullptr, nullptr, &r), 0);
    CImg page = makePage(4, 6, 1, 600, 600, [](std::int64_t, std::int64_t y, int) {
        return static_cast<std::uint8_t>(y * 10);
    });
    auto bands = KezTest::splitBands(page, {3, 3});
    CImg out1 = flatPage(4, 3, 1, 300, 300, 0), out2 = flatPage(4, 3, 1, 300, 300, 0);
    r.dwType = REDUCEMOIRE_FIRST;
    ASSERT_EQ(ResolutionConvertV(desc(out1), desc(bands[0]), &r), 0);
    ASSERT_EQ(out1.info().lHeight, 1);
    EXPECT_EQ(sample(out1, 0, 0), 10);
    r.dwType = REDUCEMOIRE_MIDDLE;
    ASSERT_EQ(ResolutionConvertV(desc(out2), desc(bands[1]), &r), 0);
    ASSERT_EQ(out2.info().lHeight, 2);
    EXPECT_EQ(sample(out2, 0, 0), 30);
    EXPECT_EQ(sample(out2, 0, 1), 50);
    CImg last = flatPage(4, 5, 1, 300, 300, 0);
    r.dwType = REDUCEMOIRE_LAST;
    ASSERT_EQ(ResolutionConvertV(desc(last), desc(bands[1]), &r), 0);
    EXPECT_EQ(last.info().lHeight, 3);  // limited to the total kept
    EXPECT_EQ(r.lpResolutionConvV, nullptr);
    r.dwType = 5;
    EXPECT_EQ(ResolutionConvertV(desc(last), desc(bands[1]), &r), -4);
}

TEST(SingleDirectionFilters, MaskFilterVBands) {
    // 600 to 300: mask length 3, one line held back by the first band.
    CImg page = makePage(3, 8, 1, 600, 600, [](std::int64_t, std::int64_t y, int) {
        return static_cast<std::uint8_t>(y * 20);
    });
    auto r = moireRecord(3, 8, 600, 300);
    ASSERT_EQ(MaskFilterV(nullptr, nullptr, &r), 0);
    CImg out = flatPage(3, 8, 1, 600, 600, 0);
    auto bands = KezTest::splitBands(page, {5, 3});
    r.dwType = REDUCEMOIRE_FIRST;
    ASSERT_EQ(MaskFilterV(desc(out), desc(bands[0]), &r), 0);
    EXPECT_EQ(r.lDelay, 2);
    ASSERT_EQ(out.info().lHeight, 3);
    EXPECT_EQ(sample(out, 0, 0), (3 * 0 + 20) / 4);  // the first line repeated above
    EXPECT_EQ(sample(out, 0, 1), (0 + 2 * 20 + 40) / 4);
    EXPECT_EQ(sample(out, 0, 2), (20 + 2 * 40 + 60) / 4);
    CImg tail = flatPage(3, 8, 1, 600, 600, 0);
    r.dwType = REDUCEMOIRE_LAST;
    ASSERT_EQ(MaskFilterV(desc(tail), desc(bands[1]), &r), 0);
    EXPECT_EQ(tail.info().lHeight, 3);
    EXPECT_EQ(r.lpEngine, nullptr);

    // A first band shorter than the mask is refused (it would leave a
    // negative height) and the filter is destroyed.
    r = moireRecord(3, 8, 600, 100);  // mask length 9
    ASSERT_EQ(MaskFilterV(nullptr, nullptr, &r), 0);
    CImg shortBand = flatPage(3, 5, 1, 600, 600, 9);
    CImg dst = flatPage(3, 5, 1, 600, 600, 0);
    r.dwType = REDUCEMOIRE_FIRST;
    EXPECT_EQ(MaskFilterV(desc(dst), desc(shortBand), &r), -1);
    EXPECT_EQ(r.lpEngine, nullptr);
    EXPECT_EQ(dst.info().lHeight, 5);

    // The engine slot holds one kind of object at a time.
    r = moireRecord(3, 8, 600, 300);
    ASSERT_EQ(ReduceMoire(nullptr, nullptr, &r), 0);
    r.dwType = REDUCEMOIRE_FIRST;
    EXPECT_EQ(MaskFilterV(desc(out), desc(bands[0]), &r), -4);
    EXPECT_NE(r.lpEngine, nullptr);
    r.dwType = REDUCEMOIRE_RELEASE;
    EXPECT_EQ(MaskFilterV(nullptr, nullptr, &r), 0);
    EXPECT_EQ(r.lpEngine, nullptr);
}

namespace {

// The filter written out sample by sample: the mask sum S x scale / 16384
// (truncated towards zero, then clamped) along each line at the kept
// samples, then down each column centred on the kept lines, the first and
// last lines repeated beyond the page.
int maskSum(const std::vector<int>& samples, const Kez::Morvi::tagMOIREMASK& m) {
    long long s = 0;
    for (int k = 0; k < m.lLength; ++k) s += static_cast<long long>(m.sCoef[k]) * samples[static_cast<std::size_t>(k)];
    const long long q = s * m.lScale / 16384;
    return static_cast<int>(q < 0 ? 0 : (q > 255 ? 255 : q));
}

std::vector<std::uint8_t> referenceMoire(const CImg& page, std::int64_t outW, std::int64_t outH,
                                         const Kez::Morvi::tagMOIREMASK& m) {
    const auto& d = page.info();
    const std::int64_t spp = d.lSpp, h = m.lLength / 2;
    std::vector<std::uint16_t> xt, yt;
    Kez::Morvi::MakeSpreadCountTable(xt, outW, d.lWidth);
    Kez::Morvi::MakeSpreadCountTable(yt, outH, d.lHeight);
    auto clampIndex = [](std::int64_t i, std::int64_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
    // Horizontal pass at the kept samples of every line.
    std::vector<std::vector<int>> mid;
    for (std::int64_t y = 0; y < d.lHeight; ++y) {
        std::vector<int> line;
        for (std::int64_t x = 0; x < d.lWidth; ++x) {
            if (xt[static_cast<std::size_t>(x)] == 0) continue;
            for (int c = 0; c < spp; ++c) {
                std::vector<int> taps;
                for (std::int64_t k = 0; k < m.lLength; ++k) taps.push_back(sample(page, clampIndex(x - h + k, d.lWidth), y, c));
                line.push_back(maskSum(taps, m));
            }
        }
        mid.push_back(line);
    }
    std::vector<std::uint8_t> out;
    for (std::int64_t y = 0; y < d.lHeight; ++y) {
        if (yt[static_cast<std::size_t>(y)] == 0) continue;
        for (std::size_t i = 0; i < mid[0].size(); ++i) {
            std::vector<int> taps;
            for (std::int64_t k = 0; k < m.lLength; ++k)
                taps.push_back(mid[static_cast<std::size_t>(clampIndex(y - h + k, d.lHeight))][i]);
            out.push_back(static_cast<std::uint8_t>(maskSum(taps, m)));
        }
    }
    return out;
}

}  // namespace

TEST(ReduceMoireFilter, EveryBuiltInMaskMatchesTheSampleBySampleFilter) {
    const std::int64_t pairs[9][2] = {{600, 100}, {600, 150}, {600, 200}, {600, 240}, {600, 300},
                                      {300, 100}, {300, 150}, {300, 200}, {300, 240}};
    for (const auto& pr : pairs) {
        for (std::int64_t spp : {1, 3}) {
            CImg page = noisePage(47, 41, spp, pr[0], pr[0], static_cast<unsigned>(pr[1] + spp));
            const auto r = moireRecord(47, 41, pr[0], pr[1]);
            const auto& mask = Kez::Morvi::g_tbl[Kez::Morvi::getIndex(pr[1], pr[0])];
            const auto expected = referenceMoire(page, r.lOutWidth, r.lOutHeight, mask);
            CImg out = reducePage(page, r);
            EXPECT_EQ(out.info().lHeight, r.lOutHeight);
            EXPECT_EQ(rows(out), expected) << pr[0] << "->" << pr[1] << " spp " << spp;
        }
    }
}
