// The geometry helpers of the type-13 detector besides corner naming and
// trimming (FourPoint.h) and corner turning (OneRadiateExImage.h):
// rectangles and records turned by a slant or rescaled between
// resolutions, bounding boxes, segment crossings, a slant brought to a
// length, and the trimming tests of the two-side and black-background
// results.
//
// All coordinates are signed 64-bit pixels; products are formed wide and
// results saturate at the 64-bit range, so no input overflows.
#pragma once

#include "Kez/KezTypes.h"
#include "KezIp/DetectSizeWithDuplex2.h"
#include "KezIp/KezDetectSlantAndSize.h"

// 1 when the two-side detector's result must be trimmed: the rule of
// NeedTrimFourPoint (FourPoint.h) on its corners, slant and rectangle.
int NeedTrimFourPointD(const CDetectSizeWithDuplex2::tagDETECTSIZEINFO& info);
// The same for the side-edge detector's result: its rectangle as it gives
// it (left, bottom, right, top in the fields left, top, right, bottom),
// its slant and its four corners. 0 when an argument is missing.
int NeedTrimFourPoint_BlackBack(const Kez::tagRECT* rect, const Kez::tagPOINT* slant, const Kez::tagPOINT corners[4]);

namespace OneRadiateExKit {

// Turns leftTop, leftBottom, rightTop, rightBottom of a base record by the
// slant and sorts them back into those names (RotateFourPoint).
void RotateFourPoint(tagDETECTSLANTSIZEEXBASIC* record, Kez::tagPOINT slant);
// The rectangle's four corners turned by the slant; the rectangle becomes
// their bounding box. Nothing when a slant component is 0.
void RotateRect(Kez::tagRECT& rect, Kez::tagPOINT slant);
// Scales the record's four corners: x by xnum / xden (when xden is not 0
// and xnum differs from it), y by ynum / yden, truncating toward zero.
void rescon_four_point(tagDETECTSLANTSIZEEXBASIC* record, long xnum, long xden, long ynum, long yden);
// The same for left and right, top and bottom of a rectangle.
void rescon_rect(Kez::tagRECT* rect, long xnum, long xden, long ynum, long yden);
// The bounding box of `count` points (left = min x, top = min y, right =
// max x, bottom = max y); all zero without points.
void get_rect_from_points(Kez::tagRECT& rect, const Kez::tagPOINT* points, long count);
// Where segment a-b meets the line through c-d. With d = b - a, e = d - c,
// den = e.y·d.x - e.x·d.y and num = e.y·(d.x - a.x) - e.x·(d.y - a.y) the
// crossing lies on a-b when den != 0, |num| <= |den| and num and den have
// the same sign (0 counting as positive); then out = a + num·d / den
// (truncating) and the answer is true. Parallel lines never cross.
bool is_cross_line(const Kez::tagPOINT& a, const Kez::tagPOINT& b, const Kez::tagPOINT& c, const Kez::tagPOINT& d,
                   Kez::tagPOINT& out);
// The slant vector brought to `length` micrometres at the finer grid of the
// smaller resolution m: a = sx·m/xres, b = sy·m/yres, Lm = m·length/25400,
// (vx, vy) = Lm·(a, b)/|(a, b)| truncated, or (0, Lm·a/|(a, b)|) when vy is
// 0; the answer is (vx·xres/m, vy·yres/m). The slant comes back unchanged
// when m is 0 or (a, b) is (0, 0).
Kez::tagPOINT BuildSlant(Kez::tagPOINT slant, long xres, long yres, long length);

}  // namespace OneRadiateExKit
