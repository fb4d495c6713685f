/*
 * Checks the integer arithmetic under the detector with hand-worked inputs: turning, rescaling and
 * bounding corners, crossing a segment with a line, sizing a slant, interleaving colour planes,
 * and building and correcting the corner records a carrier sheet is cut by. Expected values are
 * exact, because truncation and corner order are part of what is checked. Many of the functions
 * edit their argument in place, so a test either starts from a fresh record or builds on what the
 * previous call left, and the order of calls within it matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "KezIp/DetectSlantAndSizeEx_OneRadiateEx.h"
#include "KezIp/OneRadiateExGeometry.h"
#include "KezIp/OneRadiateExImage.h"

namespace {

namespace Kit = OneRadiateExKit;
using Detector = CDetectSlantAndSize_OneRadiateEx;

void expectPoint(const Kez::tagPOINT& got, long x, long y, const char* what) {
    EXPECT_EQ(got.x, x) << what;
    EXPECT_EQ(got.y, y) << what;
}

void expectRect(const Kez::tagRECT& r, long l, long t, long rt, long b) {
    EXPECT_EQ(r.left, l);
    EXPECT_EQ(r.top, t);
    EXPECT_EQ(r.right, rt);
    EXPECT_EQ(r.bottom, b);
}

TEST(OneRadiateExGeometry, RotateRectGivesTheBoxOfTheTurnedCorners) {
    struct Case {
        Kez::tagPOINT slant;
        Kez::tagRECT want;
    } cases[] = {
        // Steep (3, 4): A = 4, B = -3, N = 5; x' = (4x + 3y) / 5,
        // y' = (-3x + 4y) / 5: (0,50) -> (30,40), (100,0) -> (80,-60),
        // (100,50) -> (110,-20).
        {{3, 4}, {0, -60, 110, 40}},
        // Flat (4, 3): A = 4, B = 3; (0,50) -> (-30,40), (100,0) -> (80,60),
        // (100,50) -> (50,100).
        {{4, 3}, {-30, 0, 80, 100}},
        // A zero component leaves the rectangle alone.
        {{1, 0}, {0, 0, 100, 50}},
        {{0, 7}, {0, 0, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slant " << c.slant.x << "," << c.slant.y);
        // RotateRect overwrites its rectangle, so the case starts from a new one. The corner at
        // the origin stays there under the turn and still counts towards the box: for (3, 4) the x
        // values 0, 30, 80, 110 and the y values 0, 40, -60, -20 give (0, -60, 110, 40).
        Kez::tagRECT r{0, 0, 100, 50};
        Kit::RotateRect(r, c.slant);
        expectRect(r, c.want.left, c.want.top, c.want.right, c.want.bottom);
    }
}

TEST(OneRadiateExGeometry, RotateFourPointRecordFormTurnsAndNamesTheCorners) {
    tagDETECTSLANTSIZEEXBASIC rec{};
    rec.leftTop = {0, 0}, rec.leftBottom = {0, 50}, rec.rightTop = {100, 0}, rec.rightBottom = {100, 50};
    Kit::RotateFourPoint(&rec, {3, 4});
    // (0,0), (30,40), (80,-60), (110,-20): the top pair is (80,-60) and
    // (110,-20), ordered by x.
    expectPoint(rec.leftTop, 80, -60, "leftTop");
    expectPoint(rec.rightTop, 110, -20, "rightTop");
    // The remaining points, (0,0) and (30,40), have the larger y and form the bottom pair. Names
    // follow the position after the turn: the point that went in as leftTop comes out as
    // leftBottom.
    expectPoint(rec.leftBottom, 0, 0, "leftBottom");
    expectPoint(rec.rightBottom, 30, 40, "rightBottom");
    Kit::RotateFourPoint(nullptr, {3, 4});  // no record: nothing to do
}

TEST(OneRadiateExGeometry, RescaleTruncatesTowardZeroAndSkipsEqualOrZeroDivisors) {
    Kez::tagRECT r{10, 20, -7, 41};
    // The x pair comes first, then the y pair, each as multiplier and divisor: 10·1/2 = 5, and
    // -7·1/2 = -3.5 becomes -3, not -4; 20·2/3 = 13.3 becomes 13 and 41·2/3 = 27.3 becomes 27.
    Kit::rescon_rect(&r, 1, 2, 2, 3);
    expectRect(r, 5, 13, -3, 27);
    Kez::tagRECT same{10, 20, 30, 40};
    Kit::rescon_rect(&same, 5, 5, 3, 0);  // equal and zero divisors: unchanged
    expectRect(same, 10, 20, 30, 40);

    tagDETECTSLANTSIZEEXBASIC rec{};
    rec.leftTop = {3, 5}, rec.rightTop = {9, 5}, rec.leftBottom = {3, 11}, rec.rightBottom = {9, -11};
    rec.slantVector = {7, 7};
    Kit::rescon_four_point(&rec, 4, 3, 1, 2);
    expectPoint(rec.leftTop, 4, 2, "leftTop");
    expectPoint(rec.rightTop, 12, 2, "rightTop");
    expectPoint(rec.leftBottom, 4, 5, "leftBottom");
    expectPoint(rec.rightBottom, 12, -5, "rightBottom");
    expectPoint(rec.slantVector, 7, 7, "the slant is not a corner");
}

TEST(OneRadiateExGeometry, BoundingBoxOfPoints) {
    const Kez::tagPOINT pts[] = {{5, -2}, {1, 7}, {3, 3}};
    Kez::tagRECT r{9, 9, 9, 9};
    Kit::get_rect_from_points(r, pts, 3);
    expectRect(r, 1, -2, 5, 7);
    Kit::get_rect_from_points(r, pts, 0);
    expectRect(r, 0, 0, 0, 0);
    // Nines again, so that the zeros checked below must come from the null call and not from the
    // empty one before it.
    r = {9, 9, 9, 9};
    Kit::get_rect_from_points(r, nullptr, 3);
    expectRect(r, 0, 0, 0, 0);
}

TEST(OneRadiateExGeometry, SegmentMeetsLine) {
    // The points a and b bound a segment, while c and d only fix a line. The crossing point is
    // compared only where one is expected, so its value in the other rows has no meaning.
    struct Case {
        const char* name;
        Kez::tagPOINT a, b, c, d;
        bool crosses;
        Kez::tagPOINT at;
    } cases[] = {
        {"middle", {0, 0}, {10, 0}, {5, -5}, {5, 5}, true, {5, 0}},
        // The second pair is a line, not a segment: met beyond c-d.
        {"line beyond c-d", {0, 0}, {10, 0}, {5, 1}, {5, 5}, true, {5, 0}},
        {"segment end", {0, 0}, {10, 0}, {10, -1}, {10, 1}, true, {10, 0}},
        {"segment start", {0, 0}, {10, 0}, {0, 3}, {0, 9}, true, {0, 0}},
        {"past the end", {0, 0}, {10, 0}, {15, -5}, {15, 5}, false, {}},
        {"behind the start", {0, 0}, {10, 0}, {-1, -1}, {-1, 1}, false, {}},
        {"parallel", {0, 0}, {10, 0}, {0, 1}, {10, 1}, false, {}},
        // y = 5 · 3 / 10 truncated.
        {"truncated", {0, 0}, {10, 3}, {5, 0}, {5, 1}, true, {5, 1}},
        {"negative coordinates", {-10, -10}, {10, 10}, {-4, 0}, {-4, 1}, true, {-4, -4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A start value that no row expects: a call that answers true without storing the point
        // fails the check below.
        Kez::tagPOINT at{-99, -99};
        EXPECT_EQ(Kit::is_cross_line(c.a, c.b, c.c, c.d, at), c.crosses);
        if (c.crosses) expectPoint(at, c.at.x, c.at.y, c.name);
    }
}

TEST(OneRadiateExGeometry, BuildSlantBringsTheSlantToALength) {
    // Lengths are in micrometres, so 25400 at 300 dpi is 300 pixels. For (3, 4), whose own length
    // is 5, that gives 300·3/5 = 180 and 300·4/5 = 240.
    struct Case {
        Kez::tagPOINT slant;
        long xres, yres, length;
        Kez::tagPOINT want;
    } cases[] = {
        // 1 inch at 300 dpi is 300 pixels along (3, 4).
        {{3, 4}, 300, 300, 25400, {180, 240}},
        // A flat slant has no y: the length goes down the side instead.
        {{1, 0}, 300, 300, 25400, {0, 300}},
        {{0, 1}, 300, 300, 25400, {0, 300}},
        // 600 x 300 dpi: worked at 300, (6, 4) is (3, 4) there; x back at 600.
        {{6, 4}, 600, 300, 25400, {360, 240}},
        // Half an inch, truncations: Lm = 150, (150·2/√5, 150·1/√5).
        {{2, 1}, 300, 300, 12700, {134, 67}},
        // Nothing to scale: the slant comes back.
        {{0, 0}, 300, 300, 25400, {0, 0}},
        {{3, 4}, 0, 300, 25400, {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slant " << c.slant.x << "," << c.slant.y << " res " << c.xres << "x"
                                        << c.yres << " length " << c.length);
        const Kez::tagPOINT got = Kit::BuildSlant(c.slant, c.xres, c.yres, c.length);
        expectPoint(got, c.want.x, c.want.y, "slant");
    }
}

TEST(OneRadiateExGeometry, TrimIsNeededUnlessAnUnslantedResultIsItsRectangle) {
    CDetectSizeWithDuplex2::tagDETECTSIZEINFO raw{};
    raw.lLeft = 10, raw.lTop = 5, raw.lRight = 50, raw.lBottom = 90;
    // The corners run left-bottom, right-bottom, right-top, left-top, which is not the order of
    // the named corners in the detector's records.
    raw.ptCorner[0] = {10, 90}, raw.ptCorner[1] = {50, 90}, raw.ptCorner[2] = {50, 5}, raw.ptCorner[3] = {10, 5};
    raw.slant = {0, 0};
    EXPECT_EQ(NeedTrimFourPointD(raw), 0);
    raw.slant = {1, 0};  // the detectors' no-slant vector still trims
    EXPECT_EQ(NeedTrimFourPointD(raw), 1);
    raw.slant = {0, 0};
    // One corner a single line off the rectangle is enough to need a trim, even with a zero slant.
    raw.ptCorner[2] = {50, 6};
    EXPECT_EQ(NeedTrimFourPointD(raw), 1);

    // The side-edge rectangle: left, bottom, right, top.
    const Kez::tagRECT side{10, 90, 50, 5};
    const Kez::tagPOINT corners[4] = {{10, 90}, {50, 90}, {50, 5}, {10, 5}};
    Kez::tagPOINT slant{0, 0};
    EXPECT_EQ(NeedTrimFourPoint_BlackBack(&side, &slant, corners), 0);
    slant = {3, 40};
    EXPECT_EQ(NeedTrimFourPoint_BlackBack(&side, &slant, corners), 1);
    EXPECT_EQ(NeedTrimFourPoint_BlackBack(nullptr, &slant, corners), 0);
}

TEST(OneRadiateExImage, LineOrderColourIsInterleavedAndSetsKeepTheirPlanes) {
    // 2 x 2, planes padded to 4 bytes a sample line.
    std::vector<unsigned char> planes = {
        1, 2, 0, 0, 11, 12, 0, 0, 21, 22, 0, 0,  // line 0: R, G, B
        3, 4, 0, 0, 13, 14, 0, 0, 23, 24, 0, 0,  // line 1
    };
    // lSync counts one plane's line: 4 bytes for 2 samples. A full line of the image is three of
    // these, 12 bytes, and the whole buffer 24.
    tagKEZIMAGEINFO src{};
    src.ulSize = Kez::kImageInfoSize;
    src.lpImage = planes.data();
    src.tImageSize = planes.size();
    src.lWidth = 2, src.lHeight = 2, src.lSync = 4, src.lBps = 8, src.lSpp = 3;
    src.dwRGBOrder = Kez::LINE_ORDER;
    src.lXResolution = 300, src.lYResolution = 200;

    tagKEZIMAGEINFO dst{};
    dst.ulSize = Kez::kImageInfoSize;
    ASSERT_EQ(Kit::to_lineorder_color_bitmap(&src, &dst), 0);
    EXPECT_EQ(dst.dwRGBOrder, Kez::PIXEL_ORDER);
    EXPECT_EQ(dst.lSync, 6);
    EXPECT_EQ(dst.lYResolution, 200);
    const auto* d = static_cast<const unsigned char*>(dst.lpImage);
    EXPECT_EQ(std::vector<unsigned char>(d, d + 12),
              (std::vector<unsigned char>{1, 11, 21, 2, 12, 22, 3, 13, 23, 4, 14, 24}));
    // dst already holds pixels; a pixel-order source is refused.
    EXPECT_EQ(Kit::to_lineorder_color_bitmap(&src, &dst), -1);
    // The release comes first so that a filled destination is not what makes the next call refuse;
    // only the source's order should differ from the accepted call.
    Kit::release_image(&dst);
    tagKEZIMAGEINFO interleaved = src;
    interleaved.dwRGBOrder = Kez::PIXEL_ORDER;
    EXPECT_EQ(Kit::to_lineorder_color_bitmap(&interleaved, &dst), -1);

    CImg::tagIMGSET set{};
    Kit::Convert_KEZIMAGEINFOtoIMGSET(&src, set);
    // Here the sync spans all three planes, 3·4 = 12 with their padding, and the depth is that of
    // a whole pixel, 3·8 = 24.
    EXPECT_EQ(set.pixelorder, 1);
    EXPECT_EQ(set.sync, 12);
    EXPECT_EQ(set.bpp, 24);
    set.width = 77;
    Kit::Convert_KEZIMAGEINFOtoIMGSET(nullptr, set);
    EXPECT_EQ(set.width, 77);  // no descriptor: the set stays
}

TEST(CarrierSheetCut, RotationRecordsFromTheFirstPass) {
    tagDETECTSLANTSIZEEXRESULT first{};
    first.rectXY = {10, 20}, first.rectSize = {100, 200};
    first.leftTop = {12, 21}, first.leftBottom = {9, 219}, first.rightTop = {111, 24}, first.rightBottom = {108, 222};
    first.slantVector = {3, 100};
    tagROTATEINFO rot{};
    // The cut-out uses the upright rectangle: right is 10 + 100 = 110 and bottom 20 + 200 = 220.
    // The tilted corners play no part, and the slant comes out level.
    Detector::Result2RotInfo_CutOut(first, rot);
    EXPECT_EQ(rot.ulSize, 296u);
    expectPoint(rot.ptTopLeft, 10, 20, "cut-out top-left");
    expectPoint(rot.ptBottomLeft, 10, 220, "cut-out bottom-left");
    expectPoint(rot.ptTopRight, 110, 20, "cut-out top-right");
    expectPoint(rot.ptBottomRight, 110, 220, "cut-out bottom-right");
    expectPoint(rot.ptSlant, 100, 0, "cut-out slant");

    // Deskewing takes the tilted corners and their slant instead, and moves the corners down by
    // the offset: 21 + 5 = 26 and 222 + 5 = 227.
    Detector::Result2RotInfo_Deskew(first, rot, 5);
    expectPoint(rot.ptTopLeft, 12, 26, "deskew top-left");
    expectPoint(rot.ptBottomRight, 108, 227, "deskew bottom-right");
    expectPoint(rot.ptSlant, 3, 100, "deskew slant");
    Detector::Result2RotInfo_Deskew(first, rot, -5);  // only a positive offset moves the corners
    expectPoint(rot.ptTopLeft, 12, 21, "deskew, negative offset");

    rot.nSrcWidth = 1000;
    rot.ptSlant = {1, 0};
    // The corners are still those of the call above. x goes from 300 to 150 dpi, so 12 becomes 6
    // and the source width 1000 becomes 500, while y keeps its 21. A slant of (1, 0) would
    // truncate to (0, 0), which has no direction, so it is kept as it was.
    rot_info_rescon(rot, 150, 300, 300, 300);
    expectPoint(rot.ptTopLeft, 6, 21, "rescaled top-left");
    expectPoint(rot.ptSlant, 1, 0, "a slant rescaled to nothing");
    EXPECT_EQ(rot.nSrcWidth, 500);
}

TEST(CarrierSheetCut, CornerCorrectionFitsTheSheetLengthAndTrimsItsMargins) {
    tagKEZIMAGEINFO image{};
    image.ulSize = Kez::kImageInfoSize;
    image.lWidth = 2400, image.lHeight = 3600, image.lXResolution = 300, image.lYResolution = 300;
    Detector::CARRIER sheet{};
    sheet.cbsize = sizeof sheet;
    sheet.SheetSize.cy = 254000;  // 10 inches: 3000 lines

    auto topEdge = [] {
        tagROTATEINFO rot{};
        rot.ptTopLeft = {100, 100}, rot.ptTopRight = {2100, 100};
        rot.ptBottomLeft = {100, 900}, rot.ptBottomRight = {2100, 900};
        rot.ptSlant = {1, 0};
        return rot;
    };
    tagROTATEINFO rot = topEdge();
    ASSERT_EQ(Detector::PageProc_CarrierSheet_FilterRotInfoCorrect(image, rot, sheet, true), 0);
    // Fitting replaces the 800 lines found by the sheet's 3000: 100 + 3000 = 3100, directly below
    // the top corners.
    expectPoint(rot.ptTopLeft, 100, 100, "fit top-left");
    expectPoint(rot.ptBottomLeft, 100, 3100, "fit bottom-left");
    expectPoint(rot.ptBottomRight, 2100, 3100, "fit bottom-right");

    // 2540 µm margins are 30 pixels a side at 300 dpi.
    for (std::int64_t& m : sheet.SheetMargin) m = 2540;
    rot = topEdge();
    ASSERT_EQ(Detector::PageProc_CarrierSheet_FilterRotInfoCorrect(image, rot, sheet, true), 0);
    // The margins come off the fitted outline: the bottom goes from 3100 to 3070 and the right
    // side from 2100 to 2070.
    expectPoint(rot.ptTopLeft, 130, 130, "trimmed top-left");
    expectPoint(rot.ptTopRight, 2070, 130, "trimmed top-right");
    expectPoint(rot.ptBottomLeft, 130, 3070, "trimmed bottom-left");
    expectPoint(rot.ptBottomRight, 2070, 3070, "trimmed bottom-right");

    // Without fit the bottom corners stay where the first pass put them.
    rot = topEdge();
    ASSERT_EQ(Detector::PageProc_CarrierSheet_FilterRotInfoCorrect(image, rot, sheet, false), 0);
    expectPoint(rot.ptBottomLeft, 130, 870, "unfitted bottom-left");

    // A sheet shorter than the top edge's depth, or a top edge of no width.
    sheet.SheetSize.cy = 2540;
    rot = topEdge();
    // 2540 µm is 30 lines, less than the 100 at which the top edge lies. The sheet length is put
    // back afterwards, so the last refusal comes from the zero width alone.
    EXPECT_EQ(Detector::PageProc_CarrierSheet_FilterRotInfoCorrect(image, rot, sheet, true), Kez::GEOERR_PARAM);
    sheet.SheetSize.cy = 254000;
    rot = topEdge();
    rot.ptTopRight.x = rot.ptTopLeft.x;
    EXPECT_EQ(Detector::PageProc_CarrierSheet_FilterRotInfoCorrect(image, rot, sheet, true), Kez::GEOERR_PARAM);
}

TEST(CarrierSheetCut, FilterRefusesMissingArguments) {
    tagKEZIMAGEINFO image{}, out{};
    tagROTATEINFO rot{};
    Detector::CARRIER sheet{};
    const tagDETECTSLANTSIZEEXRESULT first{};
    EXPECT_EQ(Detector::PageProc_CarrierSheet_FilterCore(nullptr, &out, &rot, &sheet, false), Kez::GEOERR_PARAM);
    EXPECT_EQ(Detector::PageProc_CarrierSheet_FilterCore(&image, &out, &rot, nullptr, false), Kez::GEOERR_PARAM);
    EXPECT_EQ(Detector::PageProc_CarrierSheet_Filter(&image, &out, nullptr, &rot, &sheet, 0, 0), Kez::GEOERR_PARAM);
    EXPECT_EQ(Detector::PageProc_CarrierSheet_Filter(&image, &out, &first, &rot, &sheet, 0, 0), -1);  // no pixels
}

}  // namespace
