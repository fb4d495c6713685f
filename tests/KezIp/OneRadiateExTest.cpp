#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/DetectSlantAndSizeEx_OneRadiateEx.h"
#include "KezIp/KezDetectSlantAndSize.h"
#include "support/SyntheticPage.h"

using KezTest::makeSyntheticPage;
using KezTest::SyntheticPage;
using KezTest::SyntheticPageSpec;
using Detector = CDetectSlantAndSize_OneRadiateEx;

namespace {

constexpr int kBadRecord = static_cast<int>(Kez::IPERR_PARAM);
constexpr std::uint32_t kAllFlags = 31;

// A type-13 request with its three sub-records, as a model layer fills it.
struct Request {
    tagDETECTSLANTSIZEEX_ONERADIATE_EX rec{};
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCANNER_INFO scanner{};
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO scan{};
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO setting{};

    explicit Request(bool withSettings = true) {
        rec.basic.cbsize = sizeof rec;
        rec.basic.dwType = SLANTSIZE_TYPE_ONERADIATE_EX;
        rec.basic.dwFlags = kAllFlags;
        rec.pScannerInfo = &scanner;
        rec.pScanInfo = &scan;
        rec.pSettingInfo = withSettings ? &setting : nullptr;
        scanner.cbsize = sizeof scanner;
        scanner.sensorPos[0] = scanner.sensorPos[1] = {-1, -1};
        scan.cbsize = sizeof scan;
        scan.bottomMargin = 1000;  // no bottom-margin fallback
        setting.cbsize = sizeof setting;
        setting.distance = -1;
        for (std::int64_t* v : {&setting.simplex_edge_th[0], &setting.simplex_edge_th[1], &setting.duplex_edge_th[0],
                                &setting.duplex_edge_th[1], &setting.duplex_br_th[0], &setting.duplex_br_th[1],
                                &setting.duplex_cs_edge_th[0], &setting.duplex_cs_edge_th[1],
                                &setting.duplex_cs_br_th[0], &setting.duplex_cs_br_th[1]})
            *v = -1;
        std::fill(std::begin(setting.revise_margin_front), std::end(setting.revise_margin_front), -1);
        std::fill(std::begin(setting.revise_margin_back), std::end(setting.revise_margin_back), -1);
    }
    Request(const Request&) = delete;
    ~Request() { ReleaseSlantSizeExHandle(&rec.basic); }

    void noMargins() {
        std::fill(std::begin(setting.revise_margin_front), std::end(setting.revise_margin_front), 0);
        std::fill(std::begin(setting.revise_margin_back), std::end(setting.revise_margin_back), 0);
    }
    int send(std::uint32_t command, tagKEZIMAGEINFO* image) {
        rec.basic.dwCommand = command;
        return DetectSlantAndSizeEx(image, &rec.basic);
    }
    Detector* detector() const { return static_cast<Detector*>(rec.basic.pDetector); }
};

// The result fields of a record, to compare two runs.
tagDETECTSLANTSIZEEXRESULT resultOf(const tagDETECTSLANTSIZEEXBASIC& b) {
    return {b.rectXY, b.rectSize, b.leftTop, b.rightTop, b.leftBottom, b.rightBottom, b.slantVector};
}

bool sameResult(const tagDETECTSLANTSIZEEXRESULT& a, const tagDETECTSLANTSIZEEXRESULT& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// `lines` lines of the page from line y0 as a band descriptor.
tagKEZIMAGEINFO bandOf(SyntheticPage& page, long y0, long lines) {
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
    const double a = std::min(s.x, s.y), b = std::max(s.x, s.y);
    ASSERT_GT(b, 0);
    EXPECT_NEAR(a / b, std::tan(std::fabs(angleDeg) * M_PI / 180), 0.006);
}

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
    for (Request* q : {&banded, &whole}) {
        q->scan.shadowID = c.shadowID;
        q->noMargins();
    }
    ASSERT_EQ(runBanded(banded, page, nullptr, 256), 0);
    ASSERT_EQ(runWhole(whole, page), 0);
    EXPECT_TRUE(sameResult(resultOf(banded.rec.basic), resultOf(whole.rec.basic)));
    EXPECT_EQ(whole.detector()->path(), Detector::Path::kSimplex);

    const tagDETECTSLANTSIZEEXBASIC& r = whole.rec.basic;
    expectSlant(r.slantVector, c.angle);
    expectCornersNear(r, page, 3 + c.dpi / 100);
    // The rectangle is the corners' bounding box.
    EXPECT_NEAR(r.rectXY.cx, std::min(page.leftTop.x, page.leftBottom.x), 4);
    EXPECT_NEAR(r.rectXY.cy, std::min(page.leftTop.y, page.rightTop.y), 4);
    EXPECT_NEAR(r.rectXY.cx + r.rectSize.cx, std::max(page.rightTop.x, page.rightBottom.x), 4);
}

TEST(Type13, DefaultMarginsTrimOneMillimetreAndTwoOnTheShadowEdge) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(true);
    spec.xdpi = spec.ydpi = 254;  // 10 pixels a millimetre
    SyntheticPage page = makeSyntheticPage(spec);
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
