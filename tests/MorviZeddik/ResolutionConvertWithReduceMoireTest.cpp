/*
 * Checks the resolution stage that filters moire while it reduces a page, comparing it with direct
 * calls of ReduceMoire and comparing banded runs with whole-page runs. The stage keeps a filter
 * record whose engine is set up by setInfo and freed by IPLast or deleteHandle, so several tests
 * watch that pointer. Bands need one stage object from first to last, because lines are held back
 * and come out only with the last step. Other cases separate pages left alone, pages refused and
 * bad records.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Kez/Img.h"
#include "KezIp/ReduceMoireFilter.h"
#include "MorviZeddik/IPController.h"
#include "MorviZeddik/NormalFilter.h"
#include "MorviZeddik/ResolutionConvertWithReduceMoire.h"
#include "support/PageFixtures.h"

using Kez::Morvi::CImg;
using Kez::Morvi::CIPBase;
using Kez::Morvi::CIPController;
using Kez::Morvi::CNormalFilter;
using Kez::Morvi::CResolutionConvertWithReduceMoire;
using Kez::Morvi::RTN_NOSPT;
using Kez::Morvi::RTN_OK;
using Kez::Morvi::RTN_PAR;
using KezTest::flatPage;
using KezTest::noisePage;
using KezTest::resolutionRecord;
using KezTest::rows;

namespace {

// A new stage for each page and a by-value record keep the calls independent. IP runs only after
// setInfo has accepted the record, so the code returned is that of the first step that failed.
Kez::Morvi::tagRTN convertMoirePage(CImg& page, tagRESOLUTIONCONVERTINFO rec) {
    CResolutionConvertWithReduceMoire stage;
    Kez::Morvi::tagRTN r = stage.setInfo(page, &rec);
    if (r == RTN_OK) r = stage.IP(page);
    return r;
}

}  // namespace

TEST(ResolutionConvertWithReduceMoire, WholePageAt600To300) {
    CImg page = noisePage(40, 31, 1, 600, 600, 8);
    const auto rec = resolutionRecord(40, 31, 600, 600, 300, 300);
    // The same page straight through the filter.
    CImg copy = page;
    tagREDUCEMOIREFILTERINFO f{};
    f.cbSize = 136;
    f.lOutXResolution = f.lOutYResolution = 300;
    f.lInXResolution = f.lInYResolution = 600;
    f.lOutWidth = rec.lOutWidth;
    f.lOutHeight = rec.lOutHeight;
    f.lInWidth = 40;
    f.lInHeight = 31;
    // The filter is driven in three steps: this call without images sets up the engine in f, the
    // PAGE call converts, and the RELEASE call frees it. The same f has to go through all three.
    ASSERT_EQ(ReduceMoire(nullptr, nullptr, &f), 0);
    CImg expected;
    // The destination is made five lines taller than the expected output, and its height is
    // corrected after the call.
    expected.createImg(rec.lOutWidth, rec.lOutHeight + 5, 8, 1, Kez::PIXEL_ORDER, 300, 300);
    tagKEZIMAGEINFO d = *Kez::asKezImageInfo(expected);
    tagKEZIMAGEINFO s = *Kez::asKezImageInfo(copy);
    f.dwType = REDUCEMOIRE_PAGE;
    ASSERT_EQ(ReduceMoire(&d, &s, &f), 0);
    f.dwType = REDUCEMOIRE_RELEASE;
    ReduceMoire(nullptr, nullptr, &f);
    // The filter reports the lines it wrote in d, which is a copy of the descriptor, so the height
    // is carried back before rows reads the image.
    static_cast<Kez::tagIMAGEINFO*>(expected)->lHeight = d.lHeight;

    ASSERT_EQ(convertMoirePage(page, rec), RTN_OK);
    EXPECT_EQ(page.info().lWidth, 20);
    EXPECT_EQ(page.info().lHeight, 15);
    EXPECT_EQ(page.info().lXResolution, 300);
    EXPECT_EQ(page.info().lYResolution, 300);
    EXPECT_EQ(rows(page), rows(expected));
}

// The conversion member runs the type the filter record holds: a whole
// page as IP converts it (keeping the engine for the caller to release),
// and the pages it leaves alone or refuses.
TEST(ResolutionConvertWithReduceMoire, ConversionMemberRunsTheRecordsType) {
    const auto rec = resolutionRecord(40, 31, 600, 600, 300, 300);
    CImg page = noisePage(40, 31, 1, 600, 600, 8), expected = page;
    ASSERT_EQ(convertMoirePage(expected, rec), RTN_OK);

    struct Case {
        const char* name;
        CImg page;
        Kez::Morvi::tagRTN result;
        bool converted;
    };
    Case cases[] = {
        {"600 dpi gray", page, RTN_OK, true},
        {"already 300 dpi", noisePage(20, 15, 1, 300, 300, 8), RTN_OK, false},
        {"binary", flatPage(40, 31, 1, 600, 600, 0), RTN_NOSPT, false},
        {"empty", CImg(), RTN_OK, false},
    };
    // Only the depth in the descriptor is changed to 1 bit; the buffer is still that of the 8-bit
    // page.
    static_cast<Kez::tagIMAGEINFO*>(cases[2].page)->lBps = 1;
    for (Case& c : cases) {
        CResolutionConvertWithReduceMoire stage;
        // All cases share one 600 to 300 record, so the page already at 300 dpi is left alone
        // because of its own resolution and not because of the record's.
        auto r = rec;
        ASSERT_EQ(stage.setInfo(c.page, &r), RTN_OK) << c.name;
        const CImg before = c.page;
        // The type is set by hand because the conversion member is called directly here, without
        // IP. The engine then survives the call, and deleteHandle below releases it.
        stage.setFilterType(REDUCEMOIRE_PAGE);
        EXPECT_EQ(stage.ResolutionConvertWithReduceMoire(c.page), c.result) << c.name;
        EXPECT_EQ(rows(c.page), rows(c.converted ? expected : before)) << c.name;
        EXPECT_NE(stage.filterRecord().lpEngine, nullptr) << c.name;
        EXPECT_EQ(stage.deleteHandle(), 0) << c.name;
    }
}

// Horizontal then vertical: a white page loses two levels at 600 to 100.
TEST(ResolutionConvertWithReduceMoire, WhitePageAt600To100Gives253) {
    // At 6:1 the 60 x 42 page becomes 10 x 7. The loop covers the samples at the borders as well,
    // so they must lose the same two levels as the middle.
    CImg page = flatPage(60, 42, 3, 600, 600, 255);
    ASSERT_EQ(convertMoirePage(page, resolutionRecord(60, 42, 600, 600, 100, 100)), RTN_OK);
    ASSERT_EQ(page.info().lWidth, 10);
    ASSERT_EQ(page.info().lHeight, 7);
    for (auto v : rows(page)) ASSERT_EQ(v, 253);
}

TEST(ResolutionConvertWithReduceMoire, PagesItDoesNotConvert) {
    CImg page = noisePage(10, 10, 3, 300, 300, 1);
    const auto before = rows(page);
    EXPECT_EQ(convertMoirePage(page, resolutionRecord(10, 10, 300, 300, 300, 300)), RTN_OK);
    EXPECT_EQ(rows(page), before);

    CImg binary;
    binary.createImg(16, 8, 1, 1, Kez::PIXEL_ORDER, 600, 600);
    // This stage answers RTN_NOSPT for a 1-bit page, a different code from the RTN_PAR given for a
    // ratio without a mask, while an empty image counts as success.
    EXPECT_EQ(convertMoirePage(binary, resolutionRecord(16, 8, 600, 600, 300, 300)), RTN_NOSPT);
    CImg empty;
    EXPECT_EQ(convertMoirePage(empty, resolutionRecord(16, 8, 600, 600, 300, 300)), RTN_OK);

    // 400 to 200 has no mask: the record is taken, the page is refused.
    CImg odd = noisePage(10, 10, 1, 400, 400, 1);
    EXPECT_EQ(convertMoirePage(odd, resolutionRecord(10, 10, 400, 400, 200, 200)), RTN_PAR);
}

TEST(ResolutionConvertWithReduceMoire, BadRecordKeepsTheEngine) {
    CResolutionConvertWithReduceMoire stage;
    CImg page = noisePage(20, 20, 1, 600, 600, 1);
    auto rec = resolutionRecord(20, 20, 600, 600, 300, 300);
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
    // The pointer is remembered to show that a refused record neither frees nor replaces the
    // engine an earlier good record set up.
    void* engine = stage.filterRecord().lpEngine;
    ASSERT_NE(engine, nullptr);
    rec.lSize = 71;
    EXPECT_EQ(stage.setInfo(page, &rec), RTN_PAR);
    EXPECT_EQ(stage.filterRecord().lpEngine, engine);
    EXPECT_EQ(stage.setInfo(page, nullptr), RTN_PAR);
    EXPECT_EQ(stage.deleteHandle(), 0);
    EXPECT_EQ(stage.filterRecord().lpEngine, nullptr);
}

// 600 to 100 (mask of 9): the last band releases the held lines through
// eight black lines, and the bands give the whole page.
TEST(ResolutionConvertWithReduceMoire, BandsGiveTheWholePage) {
    CImg page = noisePage(36, 97, 3, 600, 600, 12);
    const auto rec = resolutionRecord(36, 97, 600, 600, 100, 100);
    CImg whole = page;
    ASSERT_EQ(convertMoirePage(whole, rec), RTN_OK);
    ASSERT_EQ(whole.info().lHeight, 16);

    CResolutionConvertWithReduceMoire stage;
    // The heights add up to the 97 lines. The second band has a single line, fewer than the eight
    // the filter holds back.
    auto bands = KezTest::splitBands(page, {13, 1, 40, 43});
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        Kez::Morvi::tagRTN r;
        if (i == 0) {
            auto copy = rec;
            ASSERT_EQ(stage.setInfoFirst(bands[i], &copy), RTN_OK);
            r = stage.IPFirst(bands[i]);
            // A mask of 9 lines needs 8 more lines after the first before it is full, which is the
            // delay.
            EXPECT_EQ(stage.filterRecord().lDelay, 8);
        } else if (i + 1 < bands.size()) {
            r = stage.IPMiddle(bands[i]);
        } else {
            r = stage.IPLast(bands[i]);
        }
        ASSERT_EQ(r, RTN_OK) << i;
        const auto part = rows(bands[i]);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, rows(whole));
    // IPLast has released the engine itself, so no deleteHandle call follows.
    EXPECT_EQ(stage.filterRecord().lpEngine, nullptr);
}

// Through the filter driver's band protocol, registered as a stage that
// holds lines back (its last step also runs on an empty last band).
TEST(ResolutionConvertWithReduceMoire, DriverBandsWithAnEmptyLastBand) {
    CImg page = noisePage(30, 50, 1, 600, 600, 3);
    auto rec = resolutionRecord(30, 50, 600, 600, 200, 200);
    CImg whole = page;
    ASSERT_EQ(convertMoirePage(whole, rec), RTN_OK);

    CIPController<CIPBase> c;
    c.setStage(std::make_unique<CResolutionConvertWithReduceMoire>(), CIPController<CIPBase>::KIND_STREAM_FLUSH);
    auto bands = KezTest::splitBands(page, {20, 30});
    // The bands of 20 and 30 lines already hold the whole page, so the lines still held back can
    // come out only with this empty last band.
    bands.emplace_back();
    std::vector<std::uint8_t> joined;
    const CNormalFilter::tagIMAGESTATE states[3] = {CNormalFilter::IMAGESTATE_FIRST, CNormalFilter::IMAGESTATE_MIDDLE,
                                                    CNormalFilter::IMAGESTATE_LAST};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(CNormalFilter::execIP(&c, bands[i], &rec, states[i]), RTN_OK) << i;
        const auto part = rows(bands[i]);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, rows(whole));
}
