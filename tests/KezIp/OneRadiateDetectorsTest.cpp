// Detector types 8 and 11 through the front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Kez/KezResult.h"
#include "KezIp/DetectSlantAndSize.h"
#include "KezIp/DetectSlantAndSizeEx_OneRadiate2.h"
#include "KezIp/KezDetectSlantAndSize.h"
#include "support/DetectSizeRun.h"
#include "support/SyntheticPage.h"

using KezTest::makeSyntheticPage;
using KezTest::SyntheticPage;
using KezTest::SyntheticPageSpec;
using OneRadiateRecord = tagDETECTSLANTSIZEEX_ONERADIATE_WITH_DUPLEX;

namespace {

constexpr int kSizeError = static_cast<int>(Kez::IPERR_SIZE);
// Preset in result fields, so that a test can tell a point the detector wrote from one it left
// alone.
constexpr Kez::tagPOINT kUnwritten{-7, -7};

// The buffer is the full duplex record whatever size is passed, and size goes only into cbsize.
// That lets the tests announce 136 or 383 bytes without a short buffer behind them. slantVector
// stays zero, so a test that watches it has to preset it.
OneRadiateRecord freshOneRadiateRecord(std::uint32_t type, std::uint32_t size) {
    OneRadiateRecord r{};
    r.oneRadiate.basic.cbsize = size;
    r.oneRadiate.basic.dwType = type;
    r.oneRadiate.basic.dwFlags = 7;
    r.oneRadiate.sensorPos[0] = r.oneRadiate.sensorPos[1] = {-1, -1};
    for (tagDETECTSLANTSIZEEXBASIC* b : {&r.oneRadiate.basic}) {
        b->leftTop = b->rightTop = b->leftBottom = b->rightBottom = kUnwritten;
    }
    r.backResult.leftTop = r.backResult.rightTop = r.backResult.leftBottom = r.backResult.rightBottom = kUnwritten;
    return r;
}

// One record serves every call of a run: only dwCommand changes here, while the detector pointer
// and the results stay in the record between calls. The result and release commands are sent
// without an image.
int send(OneRadiateRecord& r, std::uint32_t command, tagKEZIMAGEINFO* image = nullptr) {
    r.oneRadiate.basic.dwCommand = command;
    return DetectSlantAndSizeEx(image, &r.oneRadiate.basic);
}

using KezTest::bandInfo;

// Initialise with the page's geometry, the bands (the back's in pImg when
// given), an empty last band, the result.
int runOneRadiateBanded(OneRadiateRecord& r, SyntheticPage& front, SyntheticPage* back = nullptr, long bandLines = 64) {
    // The first code other than 0 ends the run and is returned with the detector still in the
    // record, so the caller has to send the release in either case.
    tagKEZIMAGEINFO geometry = front.info();
    if (int rc = send(r, SLANTSIZE_CMD_INIT, &geometry); rc != 0) return rc;
    // Declared outside the loop because r.pImg goes on pointing at it until the next band, or the
    // empty one at the end, takes its place.
    tagKEZIMAGEINFO backBand{};
    for (long y = 0; y < front.height; y += bandLines) {
        // The last band shrinks to what is left: a page of 200 lines goes in as 64, 64, 64 and 8.
        const long lines = std::min(bandLines, front.height - y);
        tagKEZIMAGEINFO band = bandInfo(front, y, lines);
        if (back != nullptr) {
            backBand = bandInfo(*back, y, lines);
            r.pImg = &backBand;
        }
        if (int rc = send(r, y == 0 ? SLANTSIZE_CMD_FIRST : SLANTSIZE_CMD_MIDDLE, &band); rc != 0) return rc;
    }
    // All page lines have gone in by now, so the last command only closes the page. With a back
    // side both images are empty together; a single empty one is a different case, tested further
    // down.
    tagKEZIMAGEINFO empty = bandInfo(front, 0, 0);
    r.pImg = back != nullptr ? &empty : nullptr;
    if (int rc = send(r, SLANTSIZE_CMD_LAST, &empty); rc != 0) return rc;
    return send(r, SLANTSIZE_CMD_RESULT);
}

// shiftUp is how far the corners are expected above their place in p: 0 for a front, the duplex
// offset for a back, whose results are given in the front's lines.
void expectOneRadiateCorners(const tagDETECTSLANTSIZEEXBASIC& got, const SyntheticPage& p, long shiftUp, const char* side) {
    const Kez::tagPOINT g[4] = {got.leftTop, got.rightTop, got.leftBottom, got.rightBottom};
    KezTest::expectCornersNear(g, p, shiftUp, 3, side);
}

// Copies the back's results over the basic record from rectXY onwards, so both sides can go
// through the same corner check. This relies on backResult having the layout of the fields that
// start at rectXY; the fields before it stay zero.
tagDETECTSLANTSIZEEXBASIC backAsBasic(const OneRadiateRecord& r) {
    tagDETECTSLANTSIZEEXBASIC b{};
    std::memcpy(&b.rectXY, &r.backResult, sizeof r.backResult);
    return b;
}

struct OneRadiateResolutions {
    long xdpi, ydpi;
    double angle;
};

class OneRadiatePages : public ::testing::TestWithParam<OneRadiateResolutions> {};

// The vertical resolution is above the horizontal one in the last two sets, which run with both
// directions of slant because that is where the corner names are in question.
INSTANTIATE_TEST_SUITE_P(Pages, OneRadiatePages,
                         ::testing::Values(OneRadiateResolutions{150, 150, 3}, OneRadiateResolutions{300, 150, -3},
                                           OneRadiateResolutions{150, 300, 3}, OneRadiateResolutions{150, 300, -3}));

}  // namespace

// Type 8 gives what the straight-line entry gives, with either shadowID;
// a vertical resolution above the horizontal one names the corners right.
TEST_P(OneRadiatePages, TypeEightIsTheStraightLineEntry) {
    const OneRadiateResolutions c = GetParam();
    SyntheticPageSpec spec;
    spec.xdpi = c.xdpi;
    spec.ydpi = c.ydpi;
    spec.angleDeg = c.angle;
    SyntheticPage page = makeSyntheticPage(spec);

    tagSLANTSIZEINFO first{};
    first.cbsize = sizeof first;
    first.sensorPos[0] = first.sensorPos[1] = {-1, -1};
    tagKEZIMAGEINFO whole = page.info();
    // The reference run: the same image goes in with each command, in this order, and the results
    // are left in first.
    for (std::uint32_t command : {0u, 1u, 5u, 4u}) {
        first.dwCommand = command;
        ASSERT_EQ(DetectSlantAndSize(&whole, &first), 0) << command;
    }
    for (std::uint32_t shadow : {0u, 1u}) {
        OneRadiateRecord r = freshOneRadiateRecord(SLANTSIZE_TYPE_ONERADIATE, 224);
        r.oneRadiate.shadowID = shadow;
        ASSERT_EQ(runOneRadiateBanded(r, page), 0);
        const tagDETECTSLANTSIZEEXBASIC& b = r.oneRadiate.basic;
        EXPECT_EQ(b.rectXY.cx, first.rcPaper.left);
        EXPECT_EQ(b.rectXY.cy, first.rcPaper.top);
        EXPECT_EQ(b.rectSize.cx, first.rcPaper.right - first.rcPaper.left);
        EXPECT_EQ(b.rectSize.cy, first.rcPaper.bottom - first.rcPaper.top);
        // Compares the four corners as one block, which needs them side by side and in the same
        // order in both records.
        EXPECT_EQ(std::memcmp(&b.leftTop, &first.leftTop, 4 * sizeof(Kez::tagPOINT)), 0);
        EXPECT_EQ(b.slantVector.y, first.slantVector.y);
        expectOneRadiateCorners(b, page, 0, "type 8");
        // The fetch released the first-generation detector: a second one
        // fails and writes nothing.
        const OneRadiateRecord before = r;
        EXPECT_EQ(send(r, SLANTSIZE_CMD_RESULT), kSizeError);
        // b refers into r, so this sets the results from before the failed fetch against those
        // after it. The 112 bytes start at rectXY.
        EXPECT_EQ(std::memcmp(&before.oneRadiate.basic.rectXY, &b.rectXY, 112), 0);
        EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);
    }
}

// Type 11 with DuplexScan measures both sides; the back's corners move up
// by the offset into the front's lines.
TEST_P(OneRadiatePages, TypeElevenMeasuresBothSides) {
    const OneRadiateResolutions c = GetParam();
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    spec.xdpi = c.xdpi;
    spec.ydpi = c.ydpi;
    spec.angleDeg = c.angle;
    SyntheticPage front = makeSyntheticPage(spec);
    // backSide comes after the resolution and the angle are set, so the back is derived from the
    // finished front spec. Its 8 is the same offset that duplex_offset gives the detector below.
    SyntheticPage back = makeSyntheticPage(spec.backSide(8));
    OneRadiateRecord r = freshOneRadiateRecord(SLANTSIZE_TYPE_ONERADIATE_WITH_DUPLEX, 384);
    r.DuplexScan = 1;
    r.duplex_offset = 8;
    ASSERT_EQ(runOneRadiateBanded(r, front, &back), 0);
    expectOneRadiateCorners(r.oneRadiate.basic, front, 0, "front");
    expectOneRadiateCorners(backAsBasic(r), back, 8, "back");
    // slantVector.y is expected to be positive for both sides whether the page leans by 3 or by -3
    // degrees.
    EXPECT_GT(r.oneRadiate.basic.slantVector.y, 0);
    EXPECT_GT(r.backResult.slantVector.y, 0);
    // Two-sided results are recomputed on every fetch.
    const OneRadiateRecord before = r;
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RESULT), 0);
    // The whole record can be compared because the run already ended with the result command, so
    // even dwCommand is unchanged by the second fetch.
    EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);
}

TEST(OneRadiateDetectors, RecordsAndShadowIds) {
    SyntheticPageSpec spec;
    SyntheticPage page = makeSyntheticPage(spec);
    tagKEZIMAGEINFO geometry = page.info();
    struct Case {
        std::uint32_t type, size, shadow;
        int code;
    };
    // Type 8 takes exactly 224 bytes here: the larger duplex size is refused just like 136. A
    // shadowID of 2 is refused with a different code, although the size is right.
    const Case cases[] = {
        {SLANTSIZE_TYPE_ONERADIATE, 224, 0, 0},
        {SLANTSIZE_TYPE_ONERADIATE, 224, 1, 0},
        {SLANTSIZE_TYPE_ONERADIATE, 224, 2, Kez::GEOERR_UNSUPPORTED},
        {SLANTSIZE_TYPE_ONERADIATE, 384, 0, Kez::GEOERR_PARAM},
        {SLANTSIZE_TYPE_ONERADIATE, 136, 0, Kez::GEOERR_PARAM},
        {SLANTSIZE_TYPE_ONERADIATE_WITH_DUPLEX, 383, 0, Kez::GEOERR_PARAM},
        {SLANTSIZE_TYPE_ONERADIATE_WITH_DUPLEX, 384, 2, Kez::GEOERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        OneRadiateRecord r = freshOneRadiateRecord(c.type, c.size);
        r.oneRadiate.shadowID = c.shadow;
        EXPECT_EQ(send(r, SLANTSIZE_CMD_INIT, &geometry), c.code) << c.type << "/" << c.size << "/" << c.shadow;
        // The detector stays for the caller to release.
        EXPECT_NE(r.oneRadiate.basic.pDetector, nullptr);
        EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);
    }
    // Without DuplexScan type 11 is type 8, and says so in the record.
    OneRadiateRecord r = freshOneRadiateRecord(SLANTSIZE_TYPE_ONERADIATE_WITH_DUPLEX, 384);
    ASSERT_EQ(runOneRadiateBanded(r, page), 0);
    // The record went in with 384 and comes back with type 8's size. The second fetch fails as it
    // does for type 8, while two-sided results can be fetched again.
    EXPECT_EQ(r.oneRadiate.basic.cbsize, 224u);
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RESULT), kSizeError);
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);
    // Bands and no result: released all the same (the sanitizer build sees
    // a leak otherwise).
    OneRadiateRecord unfinished = freshOneRadiateRecord(SLANTSIZE_TYPE_ONERADIATE, 224);
    tagKEZIMAGEINFO band = bandInfo(page, 0, 40);
    EXPECT_EQ(send(unfinished, SLANTSIZE_CMD_INIT, &geometry), 0);
    EXPECT_EQ(send(unfinished, SLANTSIZE_CMD_FIRST, &band), 0);
    // Called directly instead of through the release command, while the detector still holds a
    // page that has had only its first 40 lines.
    EXPECT_EQ(ReleaseSlantSizeExHandle(&unfinished.oneRadiate.basic), 0);
}

TEST(OneRadiateDetectors, TwoSidedFlagsCodesAndResolutions) {
    SyntheticPageSpec spec = SyntheticPageSpec::oneSideLit(false);
    spec.angleDeg = 2;
    SyntheticPage front = makeSyntheticPage(spec);
    SyntheticPage back = makeSyntheticPage(spec.backSide(0));
    // Only the rectangles when dwFlags asks only for them.
    OneRadiateRecord r = freshOneRadiateRecord(SLANTSIZE_TYPE_ONERADIATE_WITH_DUPLEX, 384);
    r.DuplexScan = 1;
    r.oneRadiate.basic.dwFlags = 1;
    // Preset by hand because the fresh record leaves this field zero, which would not show whether
    // it was written.
    r.oneRadiate.basic.slantVector = kUnwritten;
    ASSERT_EQ(runOneRadiateBanded(r, front, &back), 0);
    EXPECT_GT(r.oneRadiate.basic.rectSize.cx, 0);
    EXPECT_GT(r.backResult.rectSize.cx, 0);
    EXPECT_EQ(r.oneRadiate.basic.leftTop.x, kUnwritten.x);
    EXPECT_EQ(r.oneRadiate.basic.slantVector.x, kUnwritten.x);
    EXPECT_EQ(r.backResult.rightBottom.x, kUnwritten.x);
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);

    // A page without a resolution is refused at the start, a band pair of
    // another geometry later; the duplex detector's codes arrive as 8.
    tagKEZIMAGEINFO geometry = front.info();
    geometry.lXResolution = 0;
    OneRadiateRecord noRes = freshOneRadiateRecord(SLANTSIZE_TYPE_ONERADIATE_WITH_DUPLEX, 384);
    noRes.DuplexScan = 1;
    EXPECT_EQ(send(noRes, SLANTSIZE_CMD_INIT, &geometry), Kez::GEOERR_NOMEM);
    EXPECT_EQ(send(noRes, SLANTSIZE_CMD_RELEASE), 0);
    OneRadiateRecord mismatched = freshOneRadiateRecord(SLANTSIZE_TYPE_ONERADIATE_WITH_DUPLEX, 384);
    mismatched.DuplexScan = 1;
    tagKEZIMAGEINFO page = front.info();
    EXPECT_EQ(send(mismatched, SLANTSIZE_CMD_INIT, &page), 0);
    tagKEZIMAGEINFO band = bandInfo(front, 0, 20), narrow = bandInfo(back, 0, 20);
    // One pixel narrower than the front is enough for the pair to be refused. The start had
    // passed, as it saw only the front's geometry.
    narrow.lWidth -= 1;
    mismatched.pImg = &narrow;
    EXPECT_EQ(send(mismatched, SLANTSIZE_CMD_FIRST, &band), Kez::GEOERR_NOMEM);
    // One empty band of two is the duplex detector's 13, which the front
    // end answers as success.
    tagKEZIMAGEINFO empty = bandInfo(back, 0, 0);
    mismatched.pImg = &empty;
    // The same record goes on after the refused pair: a failed band leaves the detector in place
    // until the release.
    EXPECT_EQ(send(mismatched, SLANTSIZE_CMD_LAST, &band), 0);
    EXPECT_EQ(send(mismatched, SLANTSIZE_CMD_RELEASE), 0);

    using Main = CDetectSlantAndSize_OneRadiate_With_Duplex_Main;
    EXPECT_EQ(Main::ConvertCode(0), 0);
    EXPECT_EQ(Main::ConvertCode(13), 0);
    // The casts are needed because both constants are above the largest int. 0x80000003 becomes 8,
    // not its low part 3, while 0x80070057, the HRESULT form of Win32 error 87, becomes that error
    // number, 0x57.
    EXPECT_EQ(Main::ConvertCode(static_cast<int>(0x80000003u)), 8);
    EXPECT_EQ(Main::ConvertCode(static_cast<int>(0x80070057u)), 0x57);
}
