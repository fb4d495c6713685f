/*
 * Adjusts the corner points, bounding rectangle and slant vector of a detected page, and asks the
 * shared trim test whether its corners need trimming. Points can be rotated by a slant or rescaled
 * from one resolution to another, and a rectangle is rotated through its four corners and then
 * rebuilt around them. Nothing is kept between calls; results go into the caller's record,
 * rectangle or point.
 */
#include "KezIp/OneRadiateExGeometry.h"

#include <algorithm>
#include <cmath>

#include "KezIp/DetectSize3Detail.h"
#include "KezIp/FourPoint.h"
#include "KezIp/OneRadiateExImage.h"

namespace {

using SizeDetector3::absWide;
using SizeDetector3::clampLong;
using SizeDetector3::Wide;

constexpr long kMicronsPerInch = 25400;

// v · num / den, when den is not 0 and num differs from it.
void rescale(std::int64_t& v, long num, long den) {
    // Multiplying before dividing keeps the fraction: 100 at 300/200 gives 150. A zero denominator
    // leaves the value unchanged.
    if (den != 0 && num != den) v = clampLong(Wide{v} * num / den);
}

}  // namespace

int NeedTrimFourPointD(const CDetectSizeWithDuplex2::tagDETECTSIZEINFO& info) {
    return NeedTrimFourPoint(info.ptCorner, info.slant, info.lLeft, info.lTop, info.lRight, info.lBottom);
}

int NeedTrimFourPoint_BlackBack(const Kez::tagRECT* rect, const Kez::tagPOINT* slant, const Kez::tagPOINT corners[4]) {
    if (rect == nullptr || slant == nullptr || corners == nullptr) return 0;
    // Which of the two fields holds the top does not matter: every pairing
    // of a side with the top or the bottom is tested.
    return NeedTrimFourPoint(corners, *slant, rect->left, rect->bottom, rect->right, rect->top);
}

namespace OneRadiateExKit {

// Only the four corners turn; the record's rectangle and slant vector keep their values.
void RotateFourPoint(tagDETECTSLANTSIZEEXBASIC* record, Kez::tagPOINT slant) {
    if (record == nullptr) return;
    RotateFourPoint(record->leftTop, record->leftBottom, record->rightTop, record->rightBottom, slant);
}

void RotateRect(Kez::tagRECT& rect, Kez::tagPOINT slant) {
    // A vector along either axis counts as no rotation.
    if (slant.x == 0 || slant.y == 0) return;
    Kez::tagPOINT p[4] = {{rect.left, rect.top}, {rect.left, rect.bottom}, {rect.right, rect.top},
                          {rect.right, rect.bottom}};
    RotateFourPoint(p[0], p[1], p[2], p[3], slant);
    // The result is the upright box around the turned corners, not a tilted rectangle.
    get_rect_from_points(rect, p, 4);
}

void rescon_four_point(tagDETECTSLANTSIZEEXBASIC* record, long xnum, long xden, long ynum, long yden) {
    if (record == nullptr) return;
    for (Kez::tagPOINT* p : {&record->leftTop, &record->leftBottom, &record->rightTop, &record->rightBottom}) {
        rescale(p->x, xnum, xden);
        rescale(p->y, ynum, yden);
    }
}

void rescon_rect(Kez::tagRECT* rect, long xnum, long xden, long ynum, long yden) {
    if (rect == nullptr) return;
    rescale(rect->left, xnum, xden);
    rescale(rect->right, xnum, xden);
    rescale(rect->top, ynum, yden);
    rescale(rect->bottom, ynum, yden);
}

void get_rect_from_points(Kez::tagRECT& rect, const Kez::tagPOINT* points, long count) {
    if (points == nullptr || count <= 0) {
        rect = {0, 0, 0, 0};
        return;
    }
    // Seeding from the first point, not from zero, keeps the origin out of the box.
    rect = {points[0].x, points[0].y, points[0].x, points[0].y};
    for (long i = 1; i < count; ++i) {
        rect.left = std::min(rect.left, points[i].x);
        rect.top = std::min(rect.top, points[i].y);
        rect.right = std::max(rect.right, points[i].x);
        rect.bottom = std::max(rect.bottom, points[i].y);
    }
}

bool is_cross_line(const Kez::tagPOINT& a, const Kez::tagPOINT& b, const Kez::tagPOINT& c, const Kez::tagPOINT& d,
                   Kez::tagPOINT& out) {
    const Wide dx = Wide{b.x} - a.x, dy = Wide{b.y} - a.y;
    const Wide ex = Wide{d.x} - c.x, ey = Wide{d.y} - c.y;
    const Wide den = ey * dx - ex * dy;
    const Wide num = ey * (Wide{d.x} - a.x) - ex * (Wide{d.y} - a.y);
    // num/den is the crossing's position along a-b, so one outside that segment is refused and out
    // stays untouched. c-d is not bounded. With a (0,0), b (10,0), c (4,-5), d (4,5), 40/100 gives
    // (4,0).
    if (den == 0 || (num >= 0) != (den >= 0) || absWide(num) > absWide(den)) return false;
    out = {clampLong(a.x + num * dx / den), clampLong(a.y + num * dy / den)};
    return true;
}

Kez::tagPOINT BuildSlant(Kez::tagPOINT slant, long xres, long yres, long length) {
    const long m = std::min(xres, yres);
    if (m == 0) return slant;
    // Both components are brought to the lower resolution, so the length is measured in square
    // pixels.
    const long a = clampLong(Wide{slant.x} * m / xres), b = clampLong(Wide{slant.y} * m / yres);
    const double Lm = std::trunc(static_cast<double>(m) * static_cast<double>(length) / kMicronsPerInch);
    const double d = std::sqrt(static_cast<double>(a) * a + static_cast<double>(b) * b);
    if (!(d > 0)) return slant;
    long vx = static_cast<long>(std::trunc(Lm * a / d)), vy = static_cast<long>(std::trunc(b * Lm / d));
    // A slant too small for one pixel over the length becomes a vector along y: at 300 dpi and
    // 25400 micrometres, (1000,1) gives (0,299), while (1000,10) gives (299,2).
    if (vy == 0) vx = 0, vy = static_cast<long>(std::trunc(Lm * a / d));
    return {clampLong(Wide{vx} * xres / m), clampLong(Wide{vy} * yres / m)};
}

}  // namespace OneRadiateExKit
