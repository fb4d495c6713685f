// The Brenik family's cutting, direction, shadow and colour stages: the
// sensor-offset cut band by band, the window and card cut-out with its
// clipping, the 180-degree correction and the records that follow it, and
// the sRGB matrix.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Kez/PageMemory.h"
#include "MorviZeddik/CutStages.h"
#include "MorviZeddik/DirectionColorStages.h"
#include "MorviZeddik/ModelProfiles.h"
#include "support/FakePlatenHook.h"
#include "support/ImageFixture.h"
#include "support/PageFixtures.h"
#include "support/TestProfile.h"
#include "support/VectorPaths.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;
using KezTest::makeImage;
using KezTest::rowBytes;

namespace {

// A gray band of `lines` lines, 4 pixels wide, whose every byte is the
// page line number (mod 256) it stands for.
CImg grayBand(std::int64_t lines, std::int64_t firstLine) {
    std::vector<std::uint8_t> bytes;
    for (std::int64_t y = 0; y < lines; ++y) bytes.insert(bytes.end(), 4, static_cast<std::uint8_t>(firstLine + y));
    return makeImage(4, lines, 8, 1, Kez::PIXEL_ORDER, bytes);
}

// The page line numbers a band holds, from each row's first byte.
std::vector<int> lineNumbers(const CImg& img) {
    std::vector<int> out;
    if (img.isNull()) return out;
    for (std::int64_t y = 0; y < img.info().lHeight; ++y) out.push_back(rowBytes(img, y, 1)[0]);
    return out;
}

std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i & 255);
    return v;
}

// Runs an offset cut over bands of `band` lines of a `total`-line page and
// gives the line numbers each band kept.
std::vector<std::vector<int>> cutBands(tagCUTOFFSETINFO rec, std::int64_t total, std::int64_t band) {
    CCutOffset stage;
    std::vector<std::vector<int>> kept;
    for (std::int64_t first = 0; first < total; first += band) {
        CImg b = grayBand(std::min(band, total - first), first);
        const tagRTN setRtn = first == 0 ? stage.setInfoFirst(b, &rec) : stage.setInfoMiddle(b, &rec);
        EXPECT_EQ(setRtn, RTN_OK);
        EXPECT_EQ(first == 0 ? stage.IPFirst(b) : stage.IPMiddle(b), RTN_OK);
        kept.push_back(lineNumbers(b));
    }
    return kept;
}

}  // namespace

TEST(CutOffset, FrontTopCutDropsTheOffsetAcrossBands) {
    // -187 lines on the front: the first band goes, the second keeps 13.
    const auto kept = cutBands({32, -187, 0, 0, 1000}, 400, 100);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_TRUE(kept[0].empty());
    EXPECT_EQ(kept[1], range(187, 200));
    EXPECT_EQ(kept[2], range(200, 300));
    EXPECT_EQ(kept[3], range(300, 400));
}

TEST(CutOffset, BackBottomCutKeepsThePageHeight) {
    const auto kept = cutBands({32, -187, 1, 0, 1000}, 1500, 300);
    ASSERT_EQ(kept.size(), 5u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kept[i], range(300 * i, 300 * i + 300)) << i;
    EXPECT_EQ(kept[3], range(900, 1000));
    EXPECT_TRUE(kept[4].empty());
}

TEST(CutOffset, SidesSwapWithTheSignAndZeroCutsNothing) {
    // A positive offset cuts the back's top and the front's bottom.
    EXPECT_EQ(cutBands({32, 150, 1, 0, 1000}, 300, 100), (std::vector<std::vector<int>>{{}, range(150, 200), range(200, 300)}));
    EXPECT_EQ(cutBands({32, 150, 0, 0, 250}, 300, 100),
              (std::vector<std::vector<int>>{range(0, 100), range(100, 200), range(200, 250)}));
    EXPECT_EQ(cutBands({32, 0, 0, 0, 10}, 300, 100),
              (std::vector<std::vector<int>>{range(0, 100), range(100, 200), range(200, 300)}));
}

TEST(CutOffset, SetInfoRestartsTheCountersAndRefusesOtherSizes) {
    CCutOffset stage;
    tagCUTOFFSETINFO rec{32, -50, 0, 0, 1000};
    CImg page = grayBand(100, 0);
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(page), RTN_OK);
    EXPECT_EQ(lineNumbers(page), range(50, 100));
    CImg next = grayBand(100, 0);
    ASSERT_EQ(stage.setInfo(next, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(next), RTN_OK);
    EXPECT_EQ(lineNumbers(next), range(50, 100));

    rec.ulSize = 24;
    EXPECT_EQ(stage.setInfo(next, &rec), RTN_PAR);
    EXPECT_EQ(stage.setInfo(next, nullptr), RTN_PAR);
}

TEST(CutOffset, LineOrderColourKeepsAllThreePlanesOfALine) {
    // Line y's planes hold 10y + 1, 10y + 2, 10y + 3.
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < 4; ++y)
        for (int p = 1; p <= 3; ++p) bytes.insert(bytes.end(), 2, static_cast<std::uint8_t>(10 * y + p));
    CImg img = makeImage(2, 4, 8, 3, Kez::LINE_ORDER, bytes);
    ASSERT_EQ(CCutOffset::CutOutHorizontal(img, 1, 2), RTN_OK);
    ASSERT_EQ(img.info().lHeight, 2);
    EXPECT_EQ(img.info().tImageSize, 12u);
    EXPECT_EQ(KezTest::allBytes(img), (std::vector<std::uint8_t>{11, 11, 12, 12, 13, 13, 21, 21, 22, 22, 23, 23}));
    // Lines the image does not hold are refused, the image kept.
    EXPECT_EQ(CCutOffset::CutOutHorizontal(img, 1, 2), RTN_PAR);
    EXPECT_EQ(img.info().lHeight, 2);
}

TEST(CutOut, ClippingOnEveryEdge) {
    struct Case {
        const char* what;
        tagCUTOUTINFO rec;  // the new size in the record; page 10 x 8
        CCutOut::Span want;
    } cases[] = {
        {"window inside the page", {80, 2, 1, 5, 4, 0, 0, 5, 4, nullptr}, {2, 1, 0, 0, 5, 4}},
        {"window larger than the page", {80, 0, 0, 10, 8, 0, 0, 14, 12, nullptr}, {0, 0, 0, 0, 10, 8}},
        {"window reaching past the page", {80, 7, 6, 6, 6, 0, 0, 6, 6, nullptr}, {7, 6, 0, 0, 3, 2}},
        {"card centred", {80, 3, 2, 4, 3, 3, 1, 10, 8, nullptr}, {3, 2, 3, 1, 4, 3}},
        {"negative destination", {80, 0, 0, 10, 8, -2, -3, 6, 6, nullptr}, {2, 3, 0, 0, 6, 5}},
        {"card left of and above the page", {80, -2, -1, 5, 4, 0, 0, 6, 6, nullptr}, {0, 0, 2, 1, 3, 3}},
        {"card left of the page, destination negative", {80, -2, 0, 5, 4, -1, 0, 6, 6, nullptr}, {0, 0, 1, 0, 3, 4}},
        {"negative width", {80, 5, 5, -3, 2, 0, 0, 6, 6, nullptr}, {0, 0, 0, 0, 0, 0}},
        {"source past the page", {80, 12, 0, 4, 4, 0, 0, 6, 6, nullptr}, {0, 0, 0, 0, 0, 0}},
        {"destination past the window", {80, 0, 0, 4, 4, 6, 0, 6, 6, nullptr}, {0, 0, 0, 0, 0, 0}},
        {"extreme values", {80, INT64_MIN, INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN, INT64_MAX, 6, 6, nullptr},
         {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const CCutOut::Span s = CCutOut::clip(c.rec, 10, 8, c.rec.lNewWidth, c.rec.lNewHeight);
        EXPECT_EQ((std::vector<std::int64_t>{s.srcX, s.srcY, s.dstX, s.dstY, s.cols, s.rows}),
                  (std::vector<std::int64_t>{c.want.srcX, c.want.srcY, c.want.dstX, c.want.dstY, c.want.cols,
                                             c.want.rows}))
            << c.what;
    }
}

TEST(CutOut, WindowLargerThanThePageGetsPlatenBordersRightAndBelow) {
    // A 3 x 2 colour page whose pixels are (10 i, 10 i + 1, 10 i + 2).
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 3; ++c) bytes.push_back(static_cast<std::uint8_t>(10 * i + c));
    CImg page = makeImage(3, 2, 8, 3, Kez::PIXEL_ORDER, bytes);
    KezTest::FakePlatenHook platen(Kez::tagRGBQUAD{7, 8, 9, 0}, true);  // blue, green, red
    tagCUTOUTINFO rec{80, 0, 0, 3, 2, 0, 0, 4, 3, &platen};
    CCutOut stage;
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(page), RTN_OK);
    ASSERT_EQ(page.info().lWidth, 4);
    ASSERT_EQ(page.info().lHeight, 3);
    EXPECT_EQ(rowBytes(page, 0, 12), (std::vector<std::uint8_t>{0, 1, 2, 10, 11, 12, 20, 21, 22, 9, 8, 7}));
    EXPECT_EQ(rowBytes(page, 1, 12), (std::vector<std::uint8_t>{30, 31, 32, 40, 41, 42, 50, 51, 52, 9, 8, 7}));
    EXPECT_EQ(rowBytes(page, 2, 12), (std::vector<std::uint8_t>{9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7}));
}

TEST(CutOut, CardLeftOfThePageLandsMovedRight) {
    CImg page = makeImage(4, 2, 8, 1, Kez::PIXEL_ORDER, {1, 2, 3, 4, 5, 6, 7, 8});
    KezTest::FakePlatenHook platen(Kez::tagRGBQUAD{0, 0, 0, 99}, false);
    tagCUTOUTINFO rec{80, -1, 0, 3, 2, 0, 0, 4, 2, &platen};
    CCutOut stage;
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(page), RTN_OK);
    EXPECT_EQ(KezTest::allBytes(page), (std::vector<std::uint8_t>{99, 1, 2, 99, 99, 5, 6, 99}));
}

// The cut image is made in a recycled buffer without clearing it: around
// the copied page it holds the platen colour, or zeros when there is no
// platen colour or the hook refuses the page, never the bytes another page
// left in the buffer. A window larger than the page on every side.
TEST(CutOut, RecycledBuffersKeepNothingOfTheLastPage) {
    const std::int64_t width = 1000, height = 1100, newWidth = 1040, newHeight = 1150;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width * height));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(1 + i % 251);
    KezTest::FakePlatenHook gray(Kez::tagRGBQUAD{0, 0, 0, 99}, false), refusing(Kez::tagRGBQUAD{7, 8, 9, 0}, true);
    const struct {
        const char* name;
        IPlatenHook* platen;
        std::uint8_t border;
    } cases[] = {{"platen", &gray, 99}, {"refusing platen", &refusing, 0}, {"no platen", nullptr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kez::PageMemory::trimPool();
        CImg page = makeImage(width, height, 8, 1, Kez::PIXEL_ORDER, bytes);
        KezTest::leaveRecycledBuffers({static_cast<std::size_t>(newWidth * newHeight)}, 0x5A);
        tagCUTOUTINFO rec{80, -20, -30, width + 40, height + 50, 0, 0, newWidth, newHeight, c.platen};
        CCutOut stage;
        ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(page), RTN_OK);
        ASSERT_EQ(page.info().tImageSize, static_cast<std::uint64_t>(newWidth * newHeight));
        const auto* out = static_cast<const std::uint8_t*>(page.info().lpImage);
        for (std::int64_t y = 0; y < newHeight; ++y)
            for (std::int64_t x = 0; x < newWidth; ++x) {
                const bool inside = x >= 20 && x < 20 + width && y >= 30 && y < 30 + height;
                const std::uint8_t want = inside ? bytes[static_cast<std::size_t>((y - 30) * width + x - 20)] : c.border;
                ASSERT_EQ(out[y * newWidth + x], want) << x << "," << y;
            }
    }
}

TEST(CutOut, RefusalsAndTheZeroHeightWindow) {
    CCutOut stage;
    CImg page = makeImage(2, 2, 8, 1, Kez::PIXEL_ORDER, {1, 2, 3, 4});
    tagCUTOUTINFO rec{80, 0, 0, 2, 2, 0, 0, 5, 0, nullptr};
    EXPECT_EQ(stage.setInfo(page, nullptr), RTN_PAR);
    tagCUTOUTINFO shortRec = rec;
    shortRec.ulSize = 72;
    EXPECT_EQ(stage.setInfo(page, &shortRec), RTN_PAR);
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(page), RTN_OK);  // new height 0: the page stays
    EXPECT_EQ(KezTest::allBytes(page), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(stage.IPFirst(page), RTN_NOSPT);
    EXPECT_EQ(stage.IPLast(page), RTN_NOSPT);

    rec.lNewHeight = 2;
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
    CImg deep = makeImage(2, 2, 16, 1, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(8, 1));
    EXPECT_EQ(stage.IP(deep), RTN_PAR);
    CImg planes = makeImage(2, 2, 8, 3, Kez::LINE_ORDER, std::vector<std::uint8_t>(12, 1));
    EXPECT_EQ(stage.IP(planes), RTN_PAR);
    EXPECT_EQ(planes.info().ulRGBOrder, Kez::LINE_ORDER);
}

namespace {

CImg numberedGray(std::int64_t width, std::int64_t height) {
    std::vector<std::uint8_t> bytes;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) bytes.push_back(static_cast<std::uint8_t>(y * 7 + x));
    return makeImage(width, height, 8, 1, Kez::PIXEL_ORDER, bytes);
}

}  // namespace

TEST(CorrectUnusualScanningDirection, CutsToTheDocumentAndTurnsWithItsRecords) {
    CImg page = numberedGray(5, 1000);
    tagDETECT4POINTSINFO corners{};
    corners.ulSize = 216;
    corners.LeftTop = {1, 60};
    corners.RightTop = {4, 62};
    corners.LeftBottom = {0, 850};
    corners.RightBottom = {3, 852};
    corners.rectDoc = {0, 60, 4, 852};
    corners.vectorSlant = {3, 1};
    corners.lTopMargin = 11;
    corners.lBottomMargin = 22;
    corners.lLeftMargin = 33;
    corners.lRightMargin = 44;
    tagRMVSHADOWINFO shadow{32, 800, 50, 40};
    tagCORRECTUNUSUALINFO rec{2, 0, 800, 50, 40, &corners, &shadow, 0, {}};
    CCorrectUnusualScanningDirection stage;
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(page), RTN_OK);

    ASSERT_EQ(page.info().lHeight, 890);
    // Turned: row 0 is old row 889 reversed.
    for (std::int64_t y : {0, 445, 889})
        for (std::int64_t x = 0; x < 5; ++x)
            EXPECT_EQ(rowBytes(page, y, 5)[x], static_cast<std::uint8_t>((889 - y) * 7 + (4 - x))) << y << "," << x;
    EXPECT_EQ(corners.LeftTop.x, 2);
    EXPECT_EQ(corners.LeftTop.y, 38);  // (5, 890) - right-bottom
    EXPECT_EQ(corners.RightTop.x, 5);
    EXPECT_EQ(corners.RightTop.y, 40);  // - left-bottom
    EXPECT_EQ(corners.LeftBottom.x, 1);
    EXPECT_EQ(corners.LeftBottom.y, 828);  // - right-top
    EXPECT_EQ(corners.RightBottom.x, 4);
    EXPECT_EQ(corners.RightBottom.y, 830);  // - left-top
    EXPECT_EQ(corners.rectDoc.left, 1);
    EXPECT_EQ(corners.rectDoc.top, 38);
    EXPECT_EQ(corners.rectDoc.right, 5);
    EXPECT_EQ(corners.rectDoc.bottom, 830);
    EXPECT_EQ(corners.vectorSlant.x, 3);
    EXPECT_EQ(corners.vectorSlant.y, 1);
    EXPECT_EQ(corners.lTopMargin, 22);
    EXPECT_EQ(corners.lBottomMargin, 11);
    EXPECT_EQ(corners.lLeftMargin, 44);
    EXPECT_EQ(corners.lRightMargin, 33);
    EXPECT_EQ(shadow.lScannerTopMargin, 40);
    EXPECT_EQ(shadow.lScannerBottomMargin, 50);
}

TEST(CorrectUnusualScanningDirection, ModesShortPagesAndTheMirror) {
    CCorrectUnusualScanningDirection stage;
    CImg page = numberedGray(3, 100);
    EXPECT_EQ(stage.setInfo(page, nullptr), RTN_PAR);

    // A page shorter than the document keeps its height (and is turned).
    tagCORRECTUNUSUALINFO rec{2, 0, 800, 50, 40, nullptr, nullptr, 0, {}};
    ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
    ASSERT_EQ(stage.IP(page), RTN_OK);
    EXPECT_EQ(page.info().lHeight, 100);
    EXPECT_EQ(rowBytes(page, 0, 3), (std::vector<std::uint8_t>{(99 * 7 + 2) & 255, (99 * 7 + 1) & 255, (99 * 7) & 255}));

    // Modes 0 and 4 leave the page; 6 only shortens it; band calls are refused.
    for (std::int32_t mode : {0, 4, 6}) {
        CImg p = numberedGray(3, 10);
        tagCORRECTUNUSUALINFO r{mode, 0, 4, 1, 1, nullptr, nullptr, 0, {}};
        ASSERT_EQ(stage.setInfo(p, &r), RTN_OK);
        EXPECT_EQ(stage.IP(p), mode == 6 ? RTN_NOSPT : RTN_OK) << mode;
        EXPECT_EQ(p.info().lHeight, mode == 6 ? 6 : 10) << mode;
        EXPECT_EQ(rowBytes(p, 0, 3), (std::vector<std::uint8_t>{0, 1, 2})) << mode;
        EXPECT_EQ(stage.IPFirst(p), RTN_NOSPT);
    }

    // Mode 8 mirrors colour pixel by pixel, and the corners with it.
    CImg colour = makeImage(3, 1, 8, 3, Kez::PIXEL_ORDER, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    tagDETECT4POINTSINFO corners{};
    corners.LeftTop = {0, 1};
    corners.RightTop = {2, 3};
    corners.rectDoc = {0, 1, 2, 3};
    corners.lLeftMargin = 5;
    tagCORRECTUNUSUALINFO mirror{8, 0, 0, 0, 0, &corners, nullptr, 0, {}};
    ASSERT_EQ(stage.setInfo(colour, &mirror), RTN_OK);
    ASSERT_EQ(stage.IP(colour), RTN_OK);
    EXPECT_EQ(KezTest::allBytes(colour), (std::vector<std::uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
    EXPECT_EQ(corners.LeftTop.x, 1);
    EXPECT_EQ(corners.LeftTop.y, 3);
    EXPECT_EQ(corners.RightTop.x, 3);
    EXPECT_EQ(corners.rectDoc.left, 1);
    EXPECT_EQ(corners.rectDoc.right, 3);
    EXPECT_EQ(corners.lRightMargin, 5);
    CImg planes = makeImage(3, 1, 8, 3, Kez::LINE_ORDER, std::vector<std::uint8_t>(9, 1));
    EXPECT_EQ(stage.IP(planes), RTN_NOSPT);
}

TEST(SRGBConversion, MatrixRoundingAndClamping) {
    struct Case {
        std::uint8_t in[3], out[3];
    } cases[] = {
        {{255, 255, 255}, {255, 255, 255}},  // row sums 1022, 1023, 1023 reach 254.5
        {{0, 0, 0}, {0, 0, 0}},
        {{100, 50, 200}, {92, 29, 229}},
        {{0, 255, 0}, {0, 255, 0}},  // blue's sum is negative
    };
    CSRGBConversion stage;
    tagSRGBCONVERSIONINFO rec{88, 0, 0, {}};
    CImg none;
    ASSERT_EQ(stage.setInfo(none, &rec), RTN_OK);
    for (const Case& c : cases) {
        CImg px = makeImage(1, 1, 8, 3, Kez::PIXEL_ORDER, {c.in[0], c.in[1], c.in[2]});
        ASSERT_EQ(stage.IPMiddle(px), RTN_OK);
        EXPECT_EQ(KezTest::allBytes(px), (std::vector<std::uint8_t>{c.out[0], c.out[1], c.out[2]}))
            << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
    }

    // Type 2 takes the record's matrix: here red and blue exchanged.
    tagSRGBCONVERSIONINFO swap{88, 2, 0, {{0, 0, 1024}, {0, 1024, 0}, {1024, 0, 0}}};
    ASSERT_EQ(stage.setInfo(none, &swap), RTN_OK);
    CImg px = makeImage(2, 1, 8, 3, Kez::PIXEL_ORDER, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(stage.IP(px), RTN_OK);
    EXPECT_EQ(KezTest::allBytes(px), (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));

    // Gray and line-order pages pass unchanged; an unknown Type is refused.
    CImg gray = makeImage(3, 1, 8, 1, Kez::PIXEL_ORDER, {10, 20, 30});
    ASSERT_EQ(stage.IP(gray), RTN_OK);
    EXPECT_EQ(KezTest::allBytes(gray), (std::vector<std::uint8_t>{10, 20, 30}));
    tagSRGBCONVERSIONINFO bad{88, 3, 0, {}};
    ASSERT_EQ(stage.setInfo(none, &bad), RTN_OK);
    EXPECT_EQ(stage.IP(px), RTN_PAR);
    bad.ulSize = 80;
    EXPECT_EQ(stage.setInfo(none, &bad), RTN_PAR);
}

// Lines of noise through the vector path at the level in force and through
// the plain loop: widths around the 8-pixel groups and 32-pixel steps,
// matrices from a sensor's, through ones whose sums come near 2^25 in magnitude
// (every 16-bit extreme), to one just outside 16 bits that stays plain. The
// bytes past the width must keep their values.
TEST(SRGBConversion, VectorAndPlainPathsWriteTheSameBytes) {
    const std::int64_t matrices[][3][3] = {
        {{1062, 99, -138}, {99, 1244, -320}, {208, -469, 1284}},
        {{32767, 32767, 32767}, {-32768, -32768, -32768}, {32767, -32768, 512}},
        {{-32768, 32767, 1}, {1023, 0, 0}, {0, 0, 1022}},  // sums either side of 254.5 x 1024
        {{32768, 0, 0}, {0, 1024, 0}, {0, 0, 1024}},
    };
    std::mt19937 rng(7);
    std::vector<std::uint8_t> noise(3 * 2480);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    constexpr std::size_t kGuard = 40;
    for (const auto& m : matrices) {
        for (std::int64_t width : {1, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40, 63, 64, 65, 97, 2480}) {
            std::vector<std::uint8_t> out[2];
            KezTest::underBothPaths([&](bool vector) {
                std::vector<std::uint8_t> line(noise.begin(), noise.begin() + 3 * width);
                line.resize(line.size() + kGuard, 0xA5);
                CSRGBConversion::SRGBConversionLine(line.data(), width, m);
                out[vector ? 0 : 1] = line;
            });
            EXPECT_EQ(out[0], out[1]) << "width " << width << " matrix row " << m[0][0] << "," << m[0][1] << ","
                                      << m[0][2];
            EXPECT_EQ(std::vector<std::uint8_t>(out[0].end() - kGuard, out[0].end()),
                      std::vector<std::uint8_t>(kGuard, 0xA5))
                << "width " << width;
        }
    }
}

TEST(ShadowAndSaturationStages, RecordsAndDepths) {
    CRmvShadow shadow;
    CImg page = numberedGray(8, 40);
    tagRMVSHADOWSTAGEINFO rec{40, 0, 5, 1, {}, 5};
    EXPECT_EQ(shadow.setInfo(page, &rec), RTN_PAR);  // a length of 0
    rec.lLength = 30;
    EXPECT_EQ(shadow.setInfo(page, &rec), RTN_OK);
    EXPECT_EQ(shadow.IP(page), RTN_OK);  // whatever the routine finds
    EXPECT_EQ(shadow.IPFirst(page), RTN_NOSPT);
    rec.ulSize = 32;
    EXPECT_EQ(shadow.setInfo(page, &rec), RTN_PAR);

    CColorSaturate saturate;
    CImg deep = makeImage(2, 2, 16, 1, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(8, 1));
    EXPECT_EQ(saturate.setInfo(deep, nullptr), RTN_OK);
    EXPECT_EQ(saturate.IP(deep), RTN_PAR);
    EXPECT_EQ(saturate.IPLast(deep), RTN_NOSPT);
}

TEST(ShadowAndSaturationStages, SaturationTakesTheModelsParameter) {
    // 18 in the Brenik build, 15 in the Pavik and Halvo builds. Striped
    // paper with a darker block: a step of 16 a channel (48 in all) is an
    // edge at 3 x 15 and none at 3 x 18, so only the Brenik build paints
    // the paper along the block.
    const CImg page = KezTest::makePage(64, 48, 3, 300, 300, [](std::int64_t x, std::int64_t y, int) {
        const int speck = static_cast<int>((y * 13) % 5) - 2;  // by row: no edge across
        return static_cast<std::uint8_t>(230 + speck - (x >= 32 ? 16 : 0));
    });
    std::vector<std::vector<std::uint8_t>> out;
    for (const ModelProfile& (*profile)() : {brenikProfile, pavikProfile, halvoProfile}) {
        KezTest::ScopedModelProfile use(profile());
        CImg img = page;
        CColorSaturate saturate;
        ASSERT_EQ(saturate.setInfo(img, nullptr), RTN_OK);
        ASSERT_EQ(saturate.IP(img), RTN_OK) << profile().modelName;
        out.push_back(KezTest::rows(img));
    }
    EXPECT_NE(out[0], KezTest::rows(page));
    EXPECT_NE(out[0], out[1]);
    EXPECT_EQ(out[1], out[2]);
}
