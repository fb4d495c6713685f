/*
 * Checks that a page pushed through CEmphasisEdge in bands gives the same bytes as the page
 * filtered in one go, and that CEPubFilter takes whole one-bit pages only. The helpers build a
 * reproducible random page, cut it into bands, and collect both results as byte vectors for
 * comparison. A stage is first configured by setInfo with a record and then run, either by IP on a
 * whole page or by the first, middle and last steps on bands. Between band steps the edge stage
 * keeps a line back, so the output heights are checked along with the bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "KezIp/CBinFilter.h"
#include "KezIp/EdgeFunc.h"
#include "MorviZeddik/EPubFilter.h"
#include "MorviZeddik/EmphasisEdge.h"
#include "MorviZeddik/NormalFilter.h"
#include "support/ImageFixture.h"

using namespace Kez::Morvi;
using KezTest::allBytes;

namespace {

using Controller = CIPController<CIPBase>;

// Everything but the size and level stays zero, so bUseParameter is off. setInfo compares ulSize,
// so a record without it would be refused.
CEmphasisEdge::tagINFO edgeRecord(std::uint64_t level) {
    CEmphasisEdge::tagINFO r{};
    r.ulSize = sizeof(r);
    r.ulLevel = level;
    return r;
}

// The six values go in as raw 64-bit integers, 48 bytes in all, so lCoefficient must keep that
// element width and order. The level still counts: the cases below pair these coefficients with
// levels 2 and 3.
CEmphasisEdge::tagINFO coefficientRecord(std::uint64_t level) {
    CEmphasisEdge::tagINFO r = edgeRecord(level);
    r.bUseParameter = 1;
    const std::int64_t c[6] = {100, 3, 2, 20, 1, 4};
    std::memcpy(r.lCoefficient, c, sizeof(c));
    return r;
}

// The same seed gives the same page on every platform, because mt19937's sequence is fixed by the
// standard. About a third of the bytes are arbitrary and the rest are 0 or 255, which gives the
// filters many hard edges as well as middle tones. In LINE_ORDER each sample has its own row, so
// 200 lines of 3 samples need 600 rows.
CImg randomPage(std::int64_t w, std::int64_t h, std::int64_t spp, std::uint64_t order, std::uint32_t seed) {
    const std::int64_t rows = order == Kez::LINE_ORDER ? h * spp : h;
    const std::int64_t sync = CImg::calcMinSync(w, 8, spp, order);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rows * sync));
    std::mt19937 rng(seed);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : (rng() % 2) * 255);
    return KezTest::makeImage(w, h, 8, spp, order, bytes);
}

// The page cut into bands of the given heights (0: an empty band).
std::vector<CImg> bandsOf(const CImg& page, const std::vector<std::int64_t>& heights) {
    const Kez::tagIMAGEINFO& p = page.info();
    const std::int64_t rowsPerLine = p.ulRGBOrder == Kez::LINE_ORDER ? p.lSpp : 1;
    std::vector<CImg> bands;
    std::int64_t row = 0;
    for (std::int64_t h : heights) {
        CImg b;
        if (h > 0) {
            b.createImg(p.lWidth, h, p.lSync, 8, p.lSpp, p.ulRGBOrder, 300, 300);
            std::memcpy(static_cast<Kez::tagIMAGEINFO*>(b)->lpImage,
                        static_cast<const std::uint8_t*>(p.lpImage) + row * rowsPerLine * p.lSync,
                        b.info().tImageSize);
        }
        // A height of 0 adds a default-constructed image, so the band still takes its turn in the
        // sequence although it has no pixels.
        bands.push_back(b);
        row += h;
    }
    return bands;
}

// Runs the bands through a kind-3 controller; the output heights, and
// the concatenated output.
std::vector<std::uint8_t> runBands(std::vector<CImg>& bands, void* rec, std::vector<std::int64_t>& heights) {
    Controller c;
    c.setStage(std::make_unique<CEmphasisEdge>(), Controller::KIND_STREAM_FLUSH);
    std::vector<std::uint8_t> out;
    // The first-band test comes before the last-band test, so a single band would be sent as FIRST
    // and the sequence would never be closed. Callers therefore pass at least two bands.
    for (std::size_t k = 0; k < bands.size(); ++k) {
        const auto state = k == 0 ? CNormalFilter::IMAGESTATE_FIRST
                                  : k + 1 == bands.size() ? CNormalFilter::IMAGESTATE_LAST
                                                          : CNormalFilter::IMAGESTATE_MIDDLE;
        EXPECT_EQ(CNormalFilter::execIP(&c, bands[k], rec, state), RTN_OK) << "band " << k;
        // The stage replaces each band by its output, which may have no lines at all; such a band
        // is null and counts as height 0. Heights are appended, so a caller that reuses the vector
        // has to clear it first.
        heights.push_back(bands[k].isNull() ? 0 : bands[k].info().lHeight);
        const std::vector<std::uint8_t> b = allBytes(bands[k]);
        out.insert(out.end(), b.begin(), b.end());
    }
    // After the last band the stage must have let go of its filter and handed out the held line;
    // otherwise the next page would begin with leftovers of this one.
    auto* stage = static_cast<CEmphasisEdge*>(c.m_pIP.get());
    EXPECT_FALSE(stage->holdsFilter());
    EXPECT_EQ(stage->pendingLines(), 0);
    return out;
}

// Gives the reference result for the band tests. IP writes its result into the image it is given,
// and the callers go on to cut bands from their own page, so the work is done on the parameter.
std::vector<std::uint8_t> wholePage(CImg page, void* rec) {
    CEmphasisEdge stage;
    EXPECT_EQ(stage.setInfo(page, rec), RTN_OK);
    EXPECT_EQ(stage.IP(page), RTN_OK);
    return allBytes(page);
}

}  // namespace

TEST(EmphasisEdge, RecordChecks) {
    CImg page = randomPage(20, 10, 1, 0, 1);
    CEmphasisEdge stage;
    EXPECT_STREQ(stage.getName(), "EmphasisEdge");
    CEmphasisEdge::tagINFO rec = edgeRecord(0);
    EXPECT_EQ(stage.setInfo(page, &rec), RTN_PAR);  // level 0
    // The record is rebuilt with a valid level, so the wrong size is the only reason left for the
    // refusal.
    rec = edgeRecord(2);
    rec.ulSize = 16;
    EXPECT_EQ(stage.setInfo(page, &rec), RTN_PAR);
    EXPECT_EQ(stage.setInfo(page, nullptr), RTN_PAR);
    rec = edgeRecord(2);
    EXPECT_EQ(stage.setInfo(page, &rec), RTN_OK);
    EXPECT_TRUE(stage.holdsFilter());
    // A level without a filter is accepted; pages pass unchanged.
    rec = edgeRecord(11);
    EXPECT_EQ(stage.setInfo(page, &rec), RTN_OK);
    // The stage held a filter for level 2 just before. Unchanged bytes show that setting level 11
    // really dropped it.
    const std::vector<std::uint8_t> before = allBytes(page);
    EXPECT_EQ(stage.IP(page), RTN_OK);
    EXPECT_EQ(allBytes(page), before);
    // Formats the filters cannot take.
    CImg bits = KezTest::makeImage(16, 4, 1, 1, 0, std::vector<std::uint8_t>(8, 0x55));
    rec = edgeRecord(2);
    EXPECT_EQ(stage.setInfo(bits, &rec), RTN_PAR);
}

TEST(EmphasisEdge, BandsHoldOneLineAndKeepThePage) {
    struct Case {
        const char* what;
        std::int64_t spp;
        std::uint64_t order;
        CEmphasisEdge::tagINFO rec;
    };
    const Case cases[] = {
        {"gray type 2", 1, Kez::PIXEL_ORDER, edgeRecord(2)},
        {"gray 3x5", 1, Kez::PIXEL_ORDER, edgeRecord(1027)},
        {"gray coefficients", 1, Kez::PIXEL_ORDER, coefficientRecord(2)},
        {"colour softening (2 + 512)", 3, Kez::PIXEL_ORDER, edgeRecord(2)},
        {"colour coefficients", 3, Kez::PIXEL_ORDER, coefficientRecord(3)},
        {"planar colour type 3", 3, Kez::LINE_ORDER, edgeRecord(3)},
    };
    // The case is copied because the record travels as a plain void pointer, which cannot be taken
    // from the const table.
    for (Case c : cases) {
        const CImg page = randomPage(31, 200, c.spp, c.order, 5);
        const std::vector<std::uint8_t> want = wholePage(page, &c.rec);
        std::vector<std::int64_t> heights;
        // Each step adds the held line and keeps back a new one: 100 - 1 = 99, then 1 + 50 - 1 =
        // 50, and the last step keeps nothing, 1 + 50 = 51. The heights still add up to 200.
        std::vector<CImg> bands = bandsOf(page, {100, 50, 50});
        EXPECT_EQ(runBands(bands, &c.rec, heights), want) << c.what;
        EXPECT_EQ(heights, (std::vector<std::int64_t>{99, 50, 51})) << c.what;
        // An empty last band still delivers the held line.
        heights.clear();
        bands = bandsOf(page, {100, 100, 0});
        EXPECT_EQ(runBands(bands, &c.rec, heights), want) << c.what;
        EXPECT_EQ(heights, (std::vector<std::int64_t>{99, 100, 1})) << c.what;
        // A first band of one line comes out empty; the middle band then starts the sequence.
        heights.clear();
        bands = bandsOf(page, {1, 150, 49});
        EXPECT_EQ(runBands(bands, &c.rec, heights), want) << c.what;
        EXPECT_EQ(heights, (std::vector<std::int64_t>{0, 150, 50})) << c.what;
    }
}

TEST(EmphasisEdge, ColourLevelWithoutPixelOrderFilterPassesBandsUnchanged) {
    // Level 6 + 512 has no pixel-order filter: every band passes as it is.
    CEmphasisEdge::tagINFO rec = edgeRecord(6);
    const CImg page = randomPage(17, 60, 3, Kez::PIXEL_ORDER, 9);
    // With no filter there is nothing to hold a line for, so the joined output must equal the
    // source page itself rather than a filtered reference.
    std::vector<CImg> bands = bandsOf(page, {20, 20, 20});
    Controller c;
    c.setStage(std::make_unique<CEmphasisEdge>(), Controller::KIND_STREAM_FLUSH);
    const CNormalFilter::tagIMAGESTATE states[] = {CNormalFilter::IMAGESTATE_FIRST, CNormalFilter::IMAGESTATE_MIDDLE,
                                                   CNormalFilter::IMAGESTATE_LAST};
    std::vector<std::uint8_t> out;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(CNormalFilter::execIP(&c, bands[k], &rec, states[k]), RTN_OK);
        const std::vector<std::uint8_t> b = allBytes(bands[k]);
        out.insert(out.end(), b.begin(), b.end());
    }
    EXPECT_EQ(out, allBytes(page));
}

TEST(EmphasisEdge, MiddleStepWithoutAStartedSequenceStartsOne) {
    CEmphasisEdge::tagINFO rec = edgeRecord(2);
    CImg page = randomPage(25, 40, 1, 0, 3);
    const std::vector<std::uint8_t> want = wholePage(page, &rec);
    std::vector<CImg> bands = bandsOf(page, {20, 20});
    CEmphasisEdge stage;
    // The steps are called on the stage directly, so that the first step can be left out. One
    // setInfo serves both bands, since the filter and the held line live in the stage until
    // IPLast.
    ASSERT_EQ(stage.setInfo(bands[0], &rec), RTN_OK);
    EXPECT_EQ(stage.IPMiddle(bands[0]), RTN_OK);  // no first step: starts the page
    EXPECT_EQ(bands[0].info().lHeight, 19);
    EXPECT_EQ(stage.IPLast(bands[1]), RTN_OK);
    // The held line joins the 20 new ones, 1 + 20 = 21, and together with the 19 before that makes
    // the 40 lines of the page.
    EXPECT_EQ(bands[1].info().lHeight, 21);
    std::vector<std::uint8_t> out = allBytes(bands[0]);
    const std::vector<std::uint8_t> tail = allBytes(bands[1]);
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_EQ(out, want);
}

TEST(EPubFilter, WholePagesOfOneBitOnly) {
    CEPubFilter stage;
    EXPECT_STREQ(stage.getName(), "EPubFilter");
    // 16 pixels of one bit take 2 bytes a line, for 12 lines.
    std::vector<std::uint8_t> bits(2 * 12);
    std::mt19937 rng(4);
    for (auto& b : bits) b = static_cast<std::uint8_t>(rng());
    CImg page = KezTest::makeImage(16, 12, 1, 1, 0, bits);
    tagEPUBFILTERINFO rec{16, 3};
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
    // Bands are not its business.
    EXPECT_EQ(stage.IPFirst(page), RTN_NOSPT);
    EXPECT_EQ(stage.IPMiddle(page), RTN_NOSPT);
    EXPECT_EQ(stage.IPLast(page), RTN_NOSPT);
    EXPECT_EQ(allBytes(page), bits);
    // The page goes through the graded pattern filter of its level.
    CImg expected = KezTest::makeImage(16, 12, 1, 1, 0, bits);
    tagBINFILTERINFO direct{kBinFilterInfoSize, 3 | BINFILTER_LEVEL, 0, nullptr, nullptr};
    ASSERT_EQ(BinFilter(Kez::asKezImageInfo(expected), Kez::asKezImageInfo(expected), &direct), 0);
    EXPECT_EQ(stage.IP(page), RTN_OK);
    EXPECT_EQ(allBytes(page), allBytes(expected));
    // Guards the comparison above: if the filter left this pattern alone, a stage that did nothing
    // would pass as well.
    EXPECT_NE(allBytes(page), bits);
    // Level 0 has no filter; an 8-bit page is refused.
    tagEPUBFILTERINFO none{16, 0};
    // setInfo accepts level 0 and the refusal comes only when IP runs. The 8-bit page below
    // behaves the same way, so a caller must check the result of both calls.
    ASSERT_EQ(stage.setInfo(page, &none), RTN_OK);
    EXPECT_EQ(stage.IP(page), RTN_PAR);
    CImg gray = randomPage(8, 4, 1, 0, 1);
    EXPECT_EQ(stage.setInfo(gray, &rec), RTN_OK);
    EXPECT_EQ(stage.IP(gray), RTN_PAR);
    tagEPUBFILTERINFO wrong{8, 3};
    EXPECT_EQ(stage.setInfo(gray, &wrong), RTN_PAR);
}
