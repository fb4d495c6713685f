/*
 * Drives the detector through its commands on drawn pages whose corners are known, and checks the
 * records it fills in. A request carries its sub-records and the detector from one command to the
 * next, so order counts: either initialise, send the bands from first to last and ask for the
 * result, or send the whole page and ask. Results of the two ways are compared bit for bit, while
 * corners are held to the drawn ones within a few pixels. The carrier sheet tests add a second
 * pass over a folder and use the plain duplex run as their reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/DetectSlantAndSizeEx_OneRadiateEx.h"
#include "KezIp/KezDetectSlantAndSize.h"
#include "SimFilter/SizeRequest.h"
#include "Kez/KezLogger.h"
#include "support/SyntheticPage.h"
#include "support/TempRoots.h"

using KezTest::makeSyntheticPage;
using KezTest::SyntheticPage;
using KezTest::SyntheticPageSpec;
using Detector = CDetectSlantAndSize_OneRadiateEx;

namespace {

constexpr int kBadRecord = static_cast<int>(Kez::IPERR_PARAM);
constexpr std::uint32_t kAllFlags = 31;

// A type-13 request with its three sub-records, as a model layer fills it.
struct Request : KezSim::OneRadiateExRequest {
    explicit Request(bool withSettings = true) : OneRadiateExRequest(kAllFlags, 1000) {
        if (!withSettings) rec.pSettingInfo = nullptr;
    }
    void noMargins() { margins(0); }
    // The cast is unchecked and the pointer is whatever the commands left in the record, so this
    // is for use after a command that answered 0.
    Detector* detector() const { return static_cast<Detector*>(rec.basic.pDetector); }
};

// The result fields of a record, to compare two runs.
tagDETECTSLANTSIZEEXRESULT resultOf(const tagDETECTSLANTSIZEEXBASIC& b) {
    // The initialiser is positional, so this order must stay that of the members of the result
    // type. The front record and the back block in the scan record share one type, which lets the
    // same comparison serve both sides.
    return {b.rectXY, b.rectSize, b.leftTop, b.rightTop, b.leftBottom, b.rightBottom, b.slantVector};
}

bool sameResult(const tagDETECTSLANTSIZEEXRESULT& a, const tagDETECTSLANTSIZEEXRESULT& b) {
    // Bytes are compared, so a difference of one pixel counts. That suits a struct of plain
    // coordinate pairs; padding between members could make equal results look different.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// `lines` lines of the page from line y0 as a band descriptor.
tagKEZIMAGEINFO bandOf(SyntheticPage& page, long y0, long lines) {
    // The descriptor points into the page's own pixels, so the page must outlive it. Width,
    // resolution and sync stay those of the page; only the start, height and size change.
    tagKEZIMAGEINFO d = page.info();
    d.lpImage = page.pixels.data() + y0 * page.sync;
    d.lHeight = lines;
    d.tImageSize = static_cast<std::uint64_t>(lines * page.sync);
    return d;
}

// Commands 0, 1, 2 ..., 3, 6 in bands of `lines` (the back side's bands in
// the scan record), as the simplex stages send them.
int runBanded(Request& q, SyntheticPage& front, SyntheticPage* back, long lines) {
    tagKEZIMAGEINFO geometry = front.info();
    geometry.lpImage = nullptr;
    geometry.tImageSize = 0;
    if (int rc = q.send(SLANTSIZE_CMD_INIT, &geometry); rc != 0) return rc;
    for (long y = 0; y < front.height; y += lines) {
        const long n = std::min(lines, front.height - y);
        tagKEZIMAGEINFO f = bandOf(front, y, n), b{};
        // The back band travels in the scan record, not as an argument of the command, so it has
        // to be set before the front band is sent.
        if (back) {
            b = bandOf(*back, y, n);
            q.scan.pImg = &b;
        }
        const bool last = y + n >= front.height;
        if (int rc = q.send(y == 0 ? SLANTSIZE_CMD_FIRST : last ? SLANTSIZE_CMD_LAST : SLANTSIZE_CMD_MIDDLE, &f);
            rc != 0)
            return rc;
        if (y == 0 && last) {
            // A one-band page still ends with an empty last band.
            tagKEZIMAGEINFO none = front.info();
            none.lpImage = nullptr;
            none.lHeight = 0;
            q.scan.pImg = back ? &none : nullptr;
            if (int rc = q.send(SLANTSIZE_CMD_LAST, &none); rc != 0) return rc;
        }
    }
    return q.send(SLANTSIZE_CMD_RESULT, nullptr);
}

// Commands 5 and 6 on the whole page.
int runWhole(Request& q, SyntheticPage& front, tagKEZIMAGEINFO* back = nullptr) {
    // No initialisation comes first: the whole-page command sets the detector up itself. The back
    // pointer is written even when there is no back page, which clears one left from an earlier
    // run.
    tagKEZIMAGEINFO f = front.info();
    q.scan.pImg = back;
    if (int rc = q.send(SLANTSIZE_CMD_PAGE, &f); rc != 0) return rc;
    return q.send(SLANTSIZE_CMD_RESULT, &f);
}

void expectCornersNear(const tagDETECTSLANTSIZEEXBASIC& r, const SyntheticPage& p, long tol, long shiftUp = 0) {
    const Kez::tagPOINT got[4] = {r.leftTop, r.rightTop, r.leftBottom, r.rightBottom};
    const Kez::tagPOINT truth[4] = {p.leftTop, p.rightTop, p.leftBottom, p.rightBottom};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i].x, truth[i].x, tol) << "corner " << i;
        EXPECT_NEAR(got[i].y, truth[i].y - shiftUp, tol) << "corner " << i;
    }
}

void expectSlant(const Kez::tagPOINT& s, double angleDeg) {
    if (angleDeg == 0) {
        EXPECT_EQ(s.y, 0);
        return;
    }
    // Dividing the smaller component by the larger gives the tangent whichever axis the vector
    // follows, so only the size of the tilt is checked, not its sense. For 2 degrees it is 0.035;
    // the tolerance of 0.006 is about a third of a degree.
    const double a = std::min(s.x, s.y), b = std::max(s.x, s.y);
    ASSERT_GT(b, 0);
    EXPECT_NEAR(a / b, std::tan(std::fabs(angleDeg) * M_PI / 180), 0.006);
}

// shadowID has two uses: it is told to the detector, and it picks how the page is lit when drawn,
// so that the request agrees with the picture.
struct SimplexCase {
    long dpi;
    double angle;
    bool colour;
    std::uint32_t shadowID;
};

class Type13Simplex : public ::testing::TestWithParam<SimplexCase> {};

INSTANTIATE_TEST_SUITE_P(Pages, Type13Simplex,
                         ::testing::Values(SimplexCase{300, 0, false, 0}, SimplexCase{300, 2, false, 0},
                                           SimplexCase{300, -3, true, 0}, SimplexCase{200, 2.5, false, 1},
                                           SimplexCase{300, -1.5, true, 1}));

TEST_P(Type13Simplex, BandedAndWholePageFindTheSameSlantAndCorners) {
    const SimplexCase c = GetParam();
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(c.shadowID == 1);
    spec.xdpi = spec.ydpi = c.dpi;
    spec.angleDeg = c.angle;
    spec.colour = c.colour;
    SyntheticPage page = makeSyntheticPage(spec);

    Request banded, whole;
    // A request keeps its detector, so each way of running gets its own. Margins are zero because
    // the drawn corners are those of the untrimmed sheet.
    for (Request* q : {&banded, &whole}) {
        q->scan.shadowID = c.shadowID;
        q->noMargins();
    }
    ASSERT_EQ(runBanded(banded, page, nullptr, 256), 0);
    ASSERT_EQ(runWhole(whole, page), 0);
    // Where the page is split into bands must not influence the outcome, not even by a pixel.
    EXPECT_TRUE(sameResult(resultOf(banded.rec.basic), resultOf(whole.rec.basic)));
    EXPECT_EQ(whole.detector()->path(), Detector::Path::kSimplex);

    const tagDETECTSLANTSIZEEXBASIC& r = whole.rec.basic;
    expectSlant(r.slantVector, c.angle);
    expectCornersNear(r, page, 3 + c.dpi / 100);
    // The rectangle is the corners' bounding box.
    EXPECT_NEAR(r.rectXY.cx, std::min(page.leftTop.x, page.leftBottom.x), 4);
    // rectXY holds a position although its members are cx and cy. Which of two corners lies
    // farther out depends on the sense of the tilt, hence the min and max.
    EXPECT_NEAR(r.rectXY.cy, std::min(page.leftTop.y, page.rightTop.y), 4);
    EXPECT_NEAR(r.rectXY.cx + r.rectSize.cx, std::max(page.rightTop.x, page.rightBottom.x), 4);
}

TEST(Type13, DefaultMarginsTrimOneMillimetreAndTwoOnTheShadowEdge) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(true);
    spec.xdpi = spec.ydpi = 254;  // 10 pixels a millimetre
    SyntheticPage page = makeSyntheticPage(spec);
    // The second request keeps the margins it starts with; the dump test shows one of these as -1,
    // and the detector puts its own 1 mm in their place.
    Request untrimmed, trimmed;
    untrimmed.noMargins();
    for (Request* q : {&untrimmed, &trimmed}) q->scan.shadowID = 1;
    ASSERT_EQ(runWhole(untrimmed, page), 0);
    ASSERT_EQ(runWhole(trimmed, page), 0);
    const long* front = trimmed.detector()->marginsFront();
    const long* back = trimmed.detector()->marginsBack();
    EXPECT_EQ(std::vector<long>(front, front + 4), (std::vector<long>{20, 10, 10, 10}));  // top, left, right, bottom
    EXPECT_EQ(std::vector<long>(back, back + 4), (std::vector<long>{10, 10, 10, 20}));
    // Upright page: the rectangle and corners move inward by the margins.
    const auto& u = untrimmed.rec.basic;
    const auto& t = trimmed.rec.basic;
    EXPECT_EQ(t.rectXY.cx, u.rectXY.cx + 10);
    EXPECT_EQ(t.rectXY.cy, u.rectXY.cy + 20);
    EXPECT_EQ(t.rectSize.cx, u.rectSize.cx - 20);
    EXPECT_EQ(t.rectSize.cy, u.rectSize.cy - 30);

    // Other shadow edge: the front bottom and the back top are doubled.
    Request other;
    // The page is still lit for the edge of the runs above. Only the margins are read from this
    // run, so its outline does not matter.
    ASSERT_EQ(runWhole(other, page), 0);
    const long* f0 = other.detector()->marginsFront();
    const long* b0 = other.detector()->marginsBack();
    EXPECT_EQ(std::vector<long>(f0, f0 + 4), (std::vector<long>{10, 10, 10, 20}));
    EXPECT_EQ(std::vector<long>(b0, b0 + 4), (std::vector<long>{20, 10, 10, 10}));
}

TEST(Type13, SettingsAreReadOnlyAsFarAsTheirSizeCovers) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    spec.xdpi = spec.ydpi = 300;
    SyntheticPage front = makeSyntheticPage(spec);
    SyntheticPage back = makeSyntheticPage(spec.backSide(0));
    // The size is what the settings record claims to cover. 152 is the first size in the table at
    // which the page-only flag takes effect; one byte less and the same flag goes unseen, so a
    // field counts only when it is covered to its end.
    struct Case {
        std::uint32_t size;
        int firstBand;  // command 1 with the page-only bit set
        long topMargin;
    } cases[] = {
        {128, 0, 7},  // margins read; bIsBaseBack and dwProcessFlag are not
        {151, 0, 7},
        {152, Kez::GEOERR_PARAM, 7},
        {200, Kez::GEOERR_PARAM, 7},
        {127, kBadRecord, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Request q;
        q.scan.DuplexScan = 1;
        q.setting.cbsize = c.size;
        // Margin and flag are written in all the cases; only cbsize decides whether the detector
        // sees them. The duplex mode set above matters too, since the flag is checked here by its
        // refusal of duplex bands.
        q.setting.revise_margin_front[0] = 7;
        q.setting.dwProcessFlag = SLANTSIZE_PROC_PAGE_ONLY;
        tagKEZIMAGEINFO f = front.info(), b = back.info();
        q.scan.pImg = &b;
        const int init = q.send(SLANTSIZE_CMD_INIT, &f);
        if (c.size < 128) {
            EXPECT_EQ(init, kBadRecord);
            continue;
        }
        ASSERT_EQ(init, 0);
        EXPECT_EQ(q.detector()->marginsFront()[0], c.topMargin);
        EXPECT_EQ(q.send(SLANTSIZE_CMD_FIRST, &f), c.firstBand);
    }
}

TEST(Type13, PageOnlyDuplexRefusesBandsButTakesTheWholePage) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    spec.xdpi = spec.ydpi = 300;
    spec.angleDeg = 2;
    SyntheticPage front = makeSyntheticPage(spec);
    SyntheticPage back = makeSyntheticPage(spec.backSide(0));
    tagKEZIMAGEINFO f = front.info(), b = back.info();
    Request q;
    q.scan.DuplexScan = 1;
    q.setting.dwProcessFlag = SLANTSIZE_PROC_PAGE_ONLY;
    q.scan.pImg = &b;
    ASSERT_EQ(q.send(SLANTSIZE_CMD_INIT, &f), 0);
    EXPECT_EQ(q.send(SLANTSIZE_CMD_FIRST, &f), Kez::GEOERR_PARAM);
    ASSERT_EQ(q.send(SLANTSIZE_CMD_RELEASE, nullptr), 0);
    ASSERT_EQ(runWhole(q, front, &b), 0);
    EXPECT_GT(q.rec.basic.slantVector.y, 0);
}

struct DuplexCase {
    long dpi;
    double angle;
    long offset;
    std::uint32_t shadowID;
};

class Type13Duplex : public ::testing::TestWithParam<DuplexCase> {};

INSTANTIATE_TEST_SUITE_P(Pairs, Type13Duplex,
                         ::testing::Values(DuplexCase{300, 0, 0, 0}, DuplexCase{300, 2, 0, 0},
                                           DuplexCase{300, -2, 20, 0}, DuplexCase{200, 1.5, 0, 1}));

TEST_P(Type13Duplex, BothSidesGoToTheRecordAndTheBackBlock) {
    const DuplexCase c = GetParam();
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(c.shadowID == 1);
    spec.xdpi = spec.ydpi = c.dpi;
    spec.angleDeg = c.angle;
    SyntheticPage front = makeSyntheticPage(spec);
    SyntheticPage back = makeSyntheticPage(spec.backSide(c.offset));
    Request banded, whole;
    for (Request* q : {&banded, &whole}) {
        q->scan.DuplexScan = 1;
        q->scan.shadowID = c.shadowID;
        q->scanner.duplex_offset = c.offset;
        q->noMargins();
    }
    tagKEZIMAGEINFO b = back.info();
    ASSERT_EQ(runWhole(whole, front, &b), 0);
    ASSERT_EQ(runBanded(banded, front, &back, 256), 0);
    EXPECT_EQ(whole.detector()->path(), Detector::Path::kDuplex);
    EXPECT_TRUE(sameResult(resultOf(banded.rec.basic), resultOf(whole.rec.basic)));
    EXPECT_TRUE(sameResult(resultOf(banded.scan.backResult), resultOf(whole.scan.backResult)));

    const long tol = 3 + c.dpi / 100;
    expectSlant(whole.rec.basic.slantVector, c.angle);
    expectSlant(whole.scan.backResult.slantVector, c.angle);
    expectCornersNear(whole.rec.basic, front, tol, c.offset < 0 ? -c.offset : 0);
    // A positive offset is taken off the back side: at 20 the back corners are expected 20 lines
    // above where they are drawn, and the front ones in place. The front's own shift would serve a
    // negative offset, which no case here has.
    expectCornersNear(whole.scan.backResult, back, tol, c.offset > 0 ? c.offset : 0);
    // The back block's own fields are left alone.
    EXPECT_EQ(whole.scan.backResult.cbsize, 0u);
}

struct BlackCase {
    long dpi;
    double angle;
    bool colour;
};

class Type13BlackBacking : public ::testing::TestWithParam<BlackCase> {};

INSTANTIATE_TEST_SUITE_P(Sheets, Type13BlackBacking,
                         ::testing::Values(BlackCase{300, 0, false}, BlackCase{300, 3, false},
                                           BlackCase{200, -2, true}));

TEST_P(Type13BlackBacking, SideEdgesGiveTheSlantAndCorners) {
    const BlackCase c = GetParam();
    SyntheticPageSpec spec = SyntheticPageSpec::blackBacking();
    spec.xdpi = spec.ydpi = c.dpi;
    spec.angleDeg = c.angle;
    spec.colour = c.colour;
    SyntheticPage page = makeSyntheticPage(spec);
    Request banded, whole;
    for (Request* q : {&banded, &whole}) {
        q->scanner.bIsBackBlack = 1;
        q->noMargins();
    }
    ASSERT_EQ(runBanded(banded, page, nullptr, 256), 0);
    ASSERT_EQ(runWhole(whole, page), 0);
    EXPECT_EQ(whole.detector()->path(), Detector::Path::kBlackBack);
    EXPECT_TRUE(sameResult(resultOf(banded.rec.basic), resultOf(whole.rec.basic)));
    expectSlant(whole.rec.basic.slantVector, c.angle);
    expectCornersNear(whole.rec.basic, page, 3 + c.dpi / 100);
}

TEST(Type13, BlackBackingNeedsSettingsAndStopsAfter65536Lines) {
    SyntheticPageSpec spec = SyntheticPageSpec::blackBacking();
    SyntheticPage page = makeSyntheticPage(spec);
    tagKEZIMAGEINFO f = page.info();
    {
        // The two refusals differ: no settings record at all gives the general parameter error,
        // while one that is too short gives the bad-record code.
        Request q(false);
        q.scanner.bIsBackBlack = 1;
        EXPECT_EQ(q.send(SLANTSIZE_CMD_INIT, &f), Kez::GEOERR_PARAM);
    }
    {
        Request q;
        q.scanner.bIsBackBlack = 1;
        q.setting.cbsize = 100;
        EXPECT_EQ(q.send(SLANTSIZE_CMD_INIT, &f), kBadRecord);
    }
    // A narrow, very long page: the 65,537th line is refused.
    std::vector<std::uint8_t> lines(16 * 4096, 200);
    tagKEZIMAGEINFO strip = page.info();
    strip.lWidth = strip.lSync = 16;
    strip.lHeight = 4096;
    strip.lpImage = lines.data();
    strip.tImageSize = lines.size();
    Request q;
    q.scanner.bIsBackBlack = 1;
    ASSERT_EQ(q.send(SLANTSIZE_CMD_INIT, &strip), 0);
    // 16 bands of 4096 lines make exactly 65536, and all are accepted although initialisation
    // named a height of 4096: the limit concerns the lines received, not the height announced.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(q.send(i == 0 ? SLANTSIZE_CMD_FIRST : SLANTSIZE_CMD_MIDDLE, &strip), 0);
    tagKEZIMAGEINFO one = strip;
    one.lHeight = 1;
    EXPECT_EQ(q.send(SLANTSIZE_CMD_LAST, &one), kBadRecord);
}

TEST(Type13, BlackBackingMarginOfHalfTheWidthGivesTheWholeImage) {
    SyntheticPageSpec spec = SyntheticPageSpec::blackBacking();
    spec.angleDeg = 2;
    SyntheticPage page = makeSyntheticPage(spec);
    for (long margin : {page.width / 2, page.width}) {
        Request q;
        q.scanner.bIsBackBlack = 1;
        // Index 1 is the left margin and 2 the right. Together they take up the width and leave
        // nothing to search, so the answer is the whole image, level, even though the sheet is
        // drawn at 2 degrees.
        q.setting.revise_margin_front[1] = q.setting.revise_margin_front[2] = margin;  // pixels
        ASSERT_EQ(runWhole(q, page), 0);
        const auto& r = q.rec.basic;
        EXPECT_EQ(r.slantVector.x, 1);
        EXPECT_EQ(r.slantVector.y, 0);
        EXPECT_EQ(r.rectXY.cx, 0);
        EXPECT_EQ(r.rectXY.cy, 0);
        EXPECT_EQ(r.rectSize.cx, page.width);
    }
}

TEST(Type13, RequestsWithoutTheirSubRecordsAreRefused) {
    SyntheticPage page = makeSyntheticPage(SyntheticPageSpec::oneSideLit(false));
    tagKEZIMAGEINFO f = page.info();
    struct Case {
        const char* name;
        void (*spoil)(Request&);
        int code;
    } cases[] = {
        {"record of 136 bytes", [](Request& q) { q.rec.basic.cbsize = 136; }, Kez::GEOERR_PARAM},
        {"no scanner record", [](Request& q) { q.rec.pScannerInfo = nullptr; }, Kez::GEOERR_PARAM},
        {"no scan record", [](Request& q) { q.rec.pScanInfo = nullptr; }, Kez::GEOERR_PARAM},
        {"short scanner record", [](Request& q) { q.scanner.cbsize = 40; }, Kez::GEOERR_PARAM},
        {"short scan record", [](Request& q) { q.scan.cbsize = 200; }, Kez::GEOERR_PARAM},
        {"offset beyond any page", [](Request& q) { q.scanner.duplex_offset = INT64_MIN; }, Kez::GEOERR_PARAM},
        {"margin beyond any page", [](Request& q) { q.setting.revise_margin_back[2] = INT64_MAX; }, kBadRecord},
        {"short settings", [](Request& q) { q.setting.cbsize = 127; }, kBadRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request q;
        // INT64_MIN has no positive counterpart in 64 bits, so the offset's range has to be
        // checked before its sign is changed. The refusals are expected at initialisation, before
        // a line is sent.
        c.spoil(q);
        EXPECT_EQ(q.send(SLANTSIZE_CMD_INIT, &f), c.code);
        EXPECT_NE(q.send(SLANTSIZE_CMD_RESULT, &f), 0);
    }
    // No page at initialisation: its resolutions are needed.
    Request q;
    EXPECT_EQ(q.send(SLANTSIZE_CMD_INIT, nullptr), Kez::GEOERR_PARAM);
    EXPECT_EQ(q.send(SLANTSIZE_CMD_FIRST, &f), Kez::GEOERR_PARAM);
}

}  // namespace

namespace {

// A carrier sheet scanned on both sides: a folder with a gray band across
// it near its leading edge and, inside it, a smaller sheet with its own
// shadow. The inner sheet's true corners on the front are kept.
struct CarrierScan {
    SyntheticPage front, back;
    Kez::tagPOINT inner[4]{};  // left-top, right-top, left-bottom, right-bottom on the front
    long dpi = 200;
};

constexpr std::uint8_t kBand = 110;  // darker than the band threshold, lighter than a shadow

// The band runs level across the folder from 3 to 12 mm below its highest
// top corner, so that a folder tilted a little still shows it 5 to 8 mm
// below its top edge everywhere.
void paintBand(SyntheticPage& p) {
    const long top = std::min(p.leftTop.y, p.rightTop.y);
    // Taking the inner of the two left corners and of the two right ones, then going in by 3 mm,
    // keeps the band inside a tilted folder with a rim of the folder's colour at both ends.
    const long left = std::max(p.leftTop.x, p.leftBottom.x) + p.mmToX(3);
    const long right = std::min(p.rightTop.x, p.rightBottom.x) - p.mmToX(3);
    for (long y = top + p.mmToY(3); y < top + p.mmToY(12); ++y)
        std::fill(p.pixels.begin() + y * p.sync + left, p.pixels.begin() + y * p.sync + right, kBand);
}

// Whole rows are copied without clipping, so the piece must fit at (x0, y0). The width is used as
// a byte count, which holds for pages of one byte a pixel.
void paste(SyntheticPage& to, const SyntheticPage& piece, long x0, long y0) {
    for (long y = 0; y < piece.height; ++y)
        std::copy_n(piece.pixels.begin() + y * piece.sync, piece.width, to.pixels.begin() + (y0 + y) * to.sync + x0);
}

CarrierScan makeCarrierScan(bool withInnerSheet, double folderAngle = 0) {
    CarrierScan c;
    // On the 130 x 190 mm page the folder of 110 x 160 mm, centred at (65, 95), has its left edge
    // at 65 - 55 = 10 mm and its top at 95 - 80 = 15 mm. The band test builds its outline from
    // these figures.
    SyntheticPageSpec folder = SyntheticPageSpec::oneSideLit(false);
    folder.xdpi = folder.ydpi = c.dpi;
    folder.pageWidthMm = 130;
    folder.pageHeightMm = 190;
    folder.sheetWidthMm = 110;
    folder.sheetHeightMm = 160;
    folder.sheetCentreXMm = 65;
    folder.sheetCentreYMm = 95;
    folder.angleDeg = folderAngle;
    c.front = makeSyntheticPage(folder);
    const SyntheticPageSpec folderBack = folder.backSide(0);
    c.back = makeSyntheticPage(folderBack);
    paintBand(c.front);
    paintBand(c.back);
    if (!withInnerSheet) return c;
    // The inner sheet on the folder's colour, 20 mm below its top.
    SyntheticPageSpec sheet = SyntheticPageSpec::oneSideLit(false);
    sheet.xdpi = sheet.ydpi = c.dpi;
    // The piece's background is the folder's own colour, so its border does not show where it is
    // pasted, and only the sheet and its shadow stand out.
    sheet.background = folder.sheet;
    sheet.sheet = 175;
    sheet.pageWidthMm = 90;
    sheet.pageHeightMm = 120;
    sheet.sheetWidthMm = 60;
    sheet.sheetHeightMm = 80;
    sheet.sheetCentreXMm = 45;
    sheet.sheetCentreYMm = 60;
    sheet.angleDeg = 2;
    const SyntheticPage f = makeSyntheticPage(sheet), b = makeSyntheticPage(sheet.backSide(0));
    const long x0 = c.front.mmToX(20), y0 = c.front.mmToY(15 + 20);
    paste(c.front, f, x0, y0);
    // Seen from behind, the folder is mirrored, so the piece is placed by its distance from the
    // right edge. Here that is 130 - 20 - 90 = 20 mm, the same as on the front.
    paste(c.back, b, c.back.width - x0 - b.width, y0);
    const Kez::tagPOINT t[4] = {f.leftTop, f.rightTop, f.leftBottom, f.rightBottom};
    for (int i = 0; i < 4; ++i) c.inner[i] = {t[i].x + x0, t[i].y + y0};
    return c;
}

tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO carrierInfo(std::uint32_t tag) {
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO s{};
    s.cbsize = sizeof s;
    s.dwTag = tag;
    s.th_br[0] = s.th_br[1] = 0x808080;
    // The band as the first pass's (trimmed) outline sees it.
    s.len_ignore = 5000;
    s.len_belt = 8000;
    // Read against 0x10000, 0xE000 is 7/8 of the span looked at. The painted band, 104 mm under an
    // outline of 110 mm, covers about 0.95 and passes.
    s.dwTh_black = 0xE000;
    s.SheetSize = {110000, 160000};
    return s;
}

struct CarrierRun {
    Request q;
    Request plain;  // the same pages on the plain duplex path
};

// Both kinds of run are duplex with zero margins, so the carrier mode is the only thing set
// differently here and their results can be compared directly.
void setUpCarrier(Request& q, bool carrierMode) {
    q.scan.DuplexScan = 1;
    q.scan.bCarrierSheetMode = carrierMode;
    q.noMargins();
}

}  // namespace

TEST(Type13CarrierSheet, AFolderWithoutAKnownBandGivesThePlainDuplexResult) {
    CarrierScan c = makeCarrierScan(false);
    tagKEZIMAGEINFO b = c.back.info();
    Request plain;
    setUpCarrier(plain, false);
    ASSERT_EQ(runWhole(plain, c.front, &b), 0);
    // No descriptor, a descriptor that is never recognised (bit 1 alone),
    // one whose band lies elsewhere, one whose sheet is far longer.
    auto elsewhere = carrierInfo(1);
    elsewhere.len_ignore = 60000, elsewhere.len_belt = 70000;
    auto longer = carrierInfo(3);
    longer.SheetSize.cy = 300000;
    const std::vector<std::vector<tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO>> lists = {
        {}, {carrierInfo(2)}, {elsewhere}, {longer}, {carrierInfo(2), elsewhere}};
    for (const auto& list : lists) {
        SCOPED_TRACE(list.size());
        Request q;
        setUpCarrier(q, true);
        // The request stores a plain pointer, so the copy must live until the run is over. An
        // empty list is passed as null with a count of 0.
        auto copy = list;
        q.setting.pCSInfo = copy.empty() ? nullptr : copy.data();
        q.setting.csinfo_count = static_cast<std::int64_t>(copy.size());
        ASSERT_EQ(runWhole(q, c.front, &b), 0);
        // The path follows the requested mode, not whether a folder is recognised. Failing to
        // recognise one is no error: the first pass's result stands.
        EXPECT_EQ(q.detector()->path(), Detector::Path::kCarrierSheet);
        EXPECT_FALSE(q.detector()->carrierSecondPassRan());
        EXPECT_TRUE(sameResult(resultOf(q.rec.basic), resultOf(plain.rec.basic)));
        EXPECT_TRUE(sameResult(resultOf(q.scan.backResult), resultOf(plain.scan.backResult)));
    }
}

TEST(Type13CarrierSheet, TheBandTestFindsTheBandOnBothSides) {
    CarrierScan c = makeCarrierScan(false);
    tagKEZIMAGEINFO f = c.front.info();
    // The folder's top edge at 15 mm (line 118 at 200 dpi), 110 mm wide.
    const Kez::tagPOINT lt{c.front.mmToX(10), c.front.mmToY(15)}, rt{c.front.mmToX(120), c.front.mmToY(15)};
    // The outline's top edge runs from lt to rt, and the search goes from one depth to the other
    // in micrometres below it. The painted shade is 110, so a threshold of 0x80 = 128 takes it as
    // dark and 0x60 = 96 does not. The narrow outline fails even with a fraction of 0, because it
    // has no columns to count.
    struct Case {
        const char* name;
        Kez::tagPOINT lt, rt;
        std::int64_t from, to;
        std::uint32_t th;
        std::uint32_t fraction;
        bool found;
    } cases[] = {
        {"band", lt, rt, 5000, 8000, 0x808080, 0xE000, true},
        {"band below the threshold", lt, rt, 5000, 8000, 0x606060, 0xE000, false},
        {"no band", lt, rt, 40000, 50000, 0x808080, 0xE000, false},
        // Outline narrower than 2 mm: no columns.
        {"narrow outline", lt, {lt.x + 10, lt.y}, 5000, 8000, 0x808080, 0, false},
        // An outline starting left of the image is clamped, not read
        // before the line; the band covers 104 of its 118 mm.
        {"outline left of the image", {-500, lt.y}, rt, 5000, 8000, 0x808080, 0xC000, true},
        {"outline left of the image, too little band", {-500, lt.y}, rt, 5000, 8000, 0x808080, 0xF000, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto s = carrierInfo(1);
        s.len_ignore = k.from, s.len_belt = k.to;
        s.th_br[0] = k.th;
        s.dwTh_black = k.fraction;
        // Preset to the wrong answer, so a call that returns without deciding fails. A band that
        // is not there still answers 0, as that is a finding and not an error.
        bool found = !k.found;
        EXPECT_EQ(Detector::PageProc_CarrierSheet_DetectBlackBelt(&f, k.lt, k.rt, {1, 0}, s, true, 0, found), 0);
        EXPECT_EQ(found, k.found);
    }
    bool found = false;
    EXPECT_EQ(Detector::PageProc_CarrierSheet_DetectBlackBelt(nullptr, lt, rt, {1, 0}, carrierInfo(1), true, 0, found), Kez::GEOERR_PARAM);
}

TEST(Type13CarrierSheet, ARecognisedFolderIsCutOutAndTheInnerSheetMappedBack) {
    CarrierScan c = makeCarrierScan(true);
    tagKEZIMAGEINFO b = c.back.info();
    for (std::uint32_t tag : {0u, 1u, 3u}) {
        SCOPED_TRACE(tag);
        Request q;
        setUpCarrier(q, true);
        auto sheet = carrierInfo(tag);
        q.setting.pCSInfo = &sheet;
        q.setting.csinfo_count = 1;
        // The length test compares the paper length with the sheet's; the
        // second pass then finds the cut shorter than that paper and
        // answers its whole area.
        if (tag == 3) q.scan.paperSize.cy = c.front.mmToY(160);
        ASSERT_EQ(runWhole(q, c.front, &b), 0);
        ASSERT_TRUE(q.detector()->carrierSecondPassRan());
        if (tag == 3) continue;
        const auto& r = q.rec.basic;
        // Corners are compared in the coordinates of the input image. The folder starts 10 mm in
        // and 15 mm down, about 79 and 118 pixels, so corners left in the cut's own coordinates
        // would miss by far more than the 6 pixels allowed.
        const Kez::tagPOINT got[4] = {r.leftTop, r.rightTop, r.leftBottom, r.rightBottom};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i].x, c.inner[i].x, 6) << i;
            EXPECT_NEAR(got[i].y, c.inner[i].y, 6) << i;
        }
        expectSlant(r.slantVector, 2);
        // A second result command gives the same.
        const auto first = resultOf(r);
        // The first result is a copy while r refers to the record itself, so the comparison sees
        // what this command writes. Mapping the corners back a second time would move them.
        ASSERT_EQ(q.send(SLANTSIZE_CMD_RESULT, nullptr), 0);
        EXPECT_TRUE(sameResult(first, resultOf(r)));
    }
}

TEST(Type13CarrierSheet, BandCommandsRunOnlyTheFirstPass) {
    CarrierScan c = makeCarrierScan(true);
    tagKEZIMAGEINFO b = c.back.info();
    Request plain, q;
    setUpCarrier(plain, false);
    setUpCarrier(q, true);
    auto sheet = carrierInfo(0);
    q.setting.pCSInfo = &sheet;
    q.setting.csinfo_count = 1;
    ASSERT_EQ(runWhole(plain, c.front, &b), 0);
    // The same kind of descriptor leads to a second pass on whole pages in the test above. Sent in
    // bands, the pages get the first pass only, and the result is that of the plain duplex run.
    ASSERT_EQ(runBanded(q, c.front, &c.back, 256), 0);
    EXPECT_FALSE(q.detector()->carrierSecondPassRan());
    EXPECT_TRUE(sameResult(resultOf(q.rec.basic), resultOf(plain.rec.basic)));
}

TEST(Type13CarrierSheet, ADeskewedFolderGivesTheInnerSheetInTheInputImage) {
    CarrierScan c = makeCarrierScan(true, 1.5);
    tagKEZIMAGEINFO b = c.back.info();
    Request q;
    setUpCarrier(q, true);
    auto sheet = carrierInfo(1);
    q.setting.pCSInfo = &sheet;
    q.setting.csinfo_count = 1;
    q.setting.dwProcessFlag = SLANTSIZE_PROC_CS_DESKEW;
    ASSERT_EQ(runWhole(q, c.front, &b), 0);
    ASSERT_TRUE(q.detector()->carrierSecondPassRan());
    const auto& r = q.rec.basic;
    const Kez::tagPOINT got[4] = {r.leftTop, r.rightTop, r.leftBottom, r.rightBottom};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i].x, c.inner[i].x, 8) << i;
        EXPECT_NEAR(got[i].y, c.inner[i].y, 8) << i;
    }
    // The slant must be the one in the input image. Against the deskewed folder the sheet tilts by
    // only 2 - 1.5 = 0.5 degrees, a tangent of 0.009, which this check against 0.035 would reject.
    expectSlant(r.slantVector, 2);
}

TEST(Type13CarrierSheet, ASecondPassThatCannotBePreparedLeavesTheFirstPassResult) {
    CarrierScan c = makeCarrierScan(true);
    tagKEZIMAGEINFO b = c.back.info();
    Request plain, q;
    setUpCarrier(plain, false);
    setUpCarrier(q, true);
    ASSERT_EQ(runWhole(plain, c.front, &b), 0);
    // Fitting to a sheet of 1 mm: the cut's corner correction refuses it.
    auto sheet = carrierInfo(0);
    // 1000 µm is under 8 lines at 200 dpi, far above where the folder's top edge lies. The fit
    // flag set below is what brings this length into the cut.
    sheet.SheetSize.cy = 1000;
    q.setting.pCSInfo = &sheet;
    q.setting.csinfo_count = 1;
    q.setting.dwProcessFlag = SLANTSIZE_PROC_CS_FIT_LENGTH;
    ASSERT_EQ(runWhole(q, c.front, &b), 0);
    EXPECT_FALSE(q.detector()->carrierSecondPassRan());
    // The result command again delivers the first pass's result, not one
    // mapped through unfilled cut records.
    std::memset(&q.rec.basic.rectXY, 0, 112);
    // The front result was zeroed just above, so a match shows that this command wrote it again.
    // The back block was not cleared.
    ASSERT_EQ(q.send(SLANTSIZE_CMD_RESULT, nullptr), 0);
    EXPECT_TRUE(sameResult(resultOf(q.rec.basic), resultOf(plain.rec.basic)));
    EXPECT_TRUE(sameResult(resultOf(q.scan.backResult), resultOf(plain.scan.backResult)));
}

TEST(Type13, DumpsWriteTheFieldsTheSubRecordsCover) {
    KezTest::TempRoots roots;
    roots.touchTmp("Morvi.log");
    Kez::KezLogger::createGlobalLogger("Morvi.log");
    Request q;
    q.scanner.cbsize = 48;    // no bIsBackBlack
    q.setting.cbsize = 151;   // no dwProcessFlag, no carrier fields
    q.scanner.duplex_offset = -12;
    q.scan.DuplexScan = 1;
    q.scan.backResult.slantVector = {7, 1};
    DumpInfo(&q.rec);
    DumpResult(&q.rec);
    DumpInfo(nullptr);
    Kez::KezLogger::releaseGlobalLogger();
    const std::string text = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");
    // A size of 151 still covers bIsBaseBack[1], and 48 covers the duplex offset, so both are
    // written. The margin of -1 is the value a new request holds.
    for (const char* want : {"[pScannerInfo]\ncbsize=48\n", "duplex_offset=-12\n", "[pSettingInfo]\ncbsize=151\n",
                             "revise_margin_back[3]=-1\n", "bIsBaseBack[1]=0\n", "[Result]\n",
                             "slantVector(Back).x=7\n", "[invalid request]\n"})
        EXPECT_NE(text.find(want), std::string::npos) << want;
    // Fields beyond the stated size must be missing altogether rather than printed as 0, which a
    // reader of the log would take for a real setting.
    for (const char* absent : {"bIsBackBlack", "dwProcessFlag", "csinfo_count"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

// A sheet lighter than a gray backing with shadows at both edges is found
// alike whichever edge the shadow is said to lie at; told a paper length
// no shorter than the lines scanned, the detector rolls either side back
// to the whole page (the length a scanner reports of a sheet that fills
// its window).
TEST(Type13, APaperLengthAsLongAsThePageRollsEitherSideBack) {
    SyntheticPageSpec spec;
    spec.xdpi = spec.ydpi = 300;
    // Millimetres worked back from pixels: 2552 · 25.4 / 300 is about 216 mm. The centred sheet
    // takes 80 per cent of the page both ways, which leaves a tenth of it free at each side.
    spec.pageWidthMm = 2552 * 25.4 / 300;
    spec.pageHeightMm = 4107 * 25.4 / 300;
    spec.sheetWidthMm = spec.pageWidthMm * 0.8;
    spec.sheetHeightMm = spec.pageHeightMm * 0.8;
    spec.sheetCentreXMm = spec.pageWidthMm / 2;
    spec.sheetCentreYMm = spec.pageHeightMm / 2;
    SyntheticPage page = makeSyntheticPage(spec);
    for (const bool paperLength : {false, true}) {
        for (const std::uint32_t shadow : {1u, 0u}) {
            SCOPED_TRACE(std::string(paperLength ? "the page's length" : "no length") + ", shadowID " +
                         std::to_string(shadow));
            Request q;
            q.noMargins();
            q.scan.shadowID = shadow;
            // The paper size is given in pixels and equals the page's own. The sheet covers only
            // 80 per cent of that, so the stated length overrides an outline that the run without
            // one does find.
            if (paperLength) q.scan.paperSize = {page.width, page.height};
            ASSERT_EQ(runWhole(q, page), 0);
            const tagDETECTSLANTSIZEEXBASIC& r = q.rec.basic;
            if (paperLength) {
                EXPECT_EQ(r.rectXY.cx, 0);
                EXPECT_EQ(r.rectXY.cy, 0);
                EXPECT_EQ(r.rectSize.cx, page.width);
            } else {
                EXPECT_NEAR(r.rectXY.cx, page.leftTop.x, 2);
                EXPECT_NEAR(r.rectXY.cy, page.leftTop.y, 8) << "at most the shadow band above the sheet";
                EXPECT_NEAR(r.rectSize.cx, page.rightBottom.x - page.leftTop.x, 2);
                EXPECT_NEAR(r.rectSize.cy, page.rightBottom.y - page.leftTop.y, 8);
            }
        }
    }
}
