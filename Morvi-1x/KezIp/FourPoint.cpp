/*
 * Gives names to the four cyclic corners of a detected page and pulls them inward by margins.
 * Whether the slant counts as steep decides which index is which corner. A trim saves the corners,
 * moves them along the slant or by half margins along the image axes, and ends in keepOrRestore,
 * which may put the saved ones back. NeedTrimFourPoint changes nothing and only answers whether a
 * trim is called for.
 */
#include "KezIp/FourPoint.h"

#include <cmath>

#include "KezIp/DetectSize3Detail.h"

namespace {

using SizeDetector3::clampLong;
using SizeDetector3::Wide;

enum { kTop = 0, kLeft = 1, kRight = 2, kBottom = 3 };

// Integer part of the single-precision length of a vector.
long lengthOf(long sx, long sy) {
    const Wide squares = Wide{sx} * sx + Wide{sy} * sy;
    // The fraction is cut off, so (1, 1) gives 1. Only (0, 0) gives 0, which callers test before
    // dividing by the length.
    return static_cast<long>(std::sqrt(static_cast<float>(squares)));
}

// The corners by position, for the order the slant gives them in.
struct Named {
    Kez::tagPOINT *topLeft, *bottomLeft, *bottomRight, *topRight;
};

// The result points into p, so moving a named corner changes the caller's array. When not steep,
// the names sit one place further on: P0 is bottom left and P3 top left.
Named named(Kez::tagPOINT p[4], bool steep) {
    if (steep) return {&p[0], &p[1], &p[2], &p[3]};
    return {&p[3], &p[0], &p[1], &p[2]};
}

void move(Kez::tagPOINT& p, Wide dx, Wide dy) {
    p.x = clampLong(Wide{p.x} + dx);
    p.y = clampLong(Wide{p.y} + dy);
}

// Half the margins along the image axes.
void trimHalf(Kez::tagPOINT p[4], const Wide m[4], bool steep) {
    const Named c = named(p, steep);
    // Halves drop the fraction alike on both sides: margins of 5 move the left by 2 and the right
    // by -2.
    move(*c.topLeft, m[kLeft] / 2, m[kTop] / 2);
    move(*c.topRight, -(m[kRight] / 2), m[kTop] / 2);
    move(*c.bottomLeft, m[kLeft] / 2, -(m[kBottom] / 2));
    move(*c.bottomRight, -(m[kRight] / 2), -(m[kBottom] / 2));
}

// The margins along the page's sides; (sx, sy) of length L.
void trimAlong(Kez::tagPOINT p[4], const Wide m[4], bool steep, Wide sx, Wide sy, Wide L) {
    const Named c = named(p, steep);
    // Steep: u = (sx, sy) runs down the side and n = (sy, -sx) across it,
    // a point moves by a·u + b·n. Otherwise r = (sx, sy) runs along the top
    // and d = (-sy, sx) down the side, a point moves by a·r + b·d.
    auto shift = [&](Kez::tagPOINT& q, Wide a, Wide b) {
        // L must not be 0. The products are summed before the division, so each movement is
        // truncated once. Steep with slant (3, 4), L = 5, a = 10, b = 20: x moves by (30 + 80) / 5
        // = 22, y by (40 - 60) / 5 = -4.
        if (steep)
            move(q, (a * sx + b * sy) / L, (a * sy - b * sx) / L);
        else
            move(q, (a * sx - b * sy) / L, (a * sy + b * sx) / L);
    };
    if (steep) {
        shift(*c.topLeft, m[kTop], m[kLeft]);
        shift(*c.topRight, m[kTop], -m[kRight]);
        shift(*c.bottomLeft, -m[kBottom], m[kLeft]);
        shift(*c.bottomRight, -m[kBottom], -m[kRight]);
    } else {
        shift(*c.topLeft, m[kLeft], m[kTop]);
        shift(*c.topRight, -m[kRight], m[kTop]);
        shift(*c.bottomLeft, m[kLeft], -m[kBottom]);
        shift(*c.bottomRight, -m[kRight], -m[kBottom]);
    }
}

// The trimmed corners still make an upright page with a bottom below the
// first line; otherwise the saved corners come back.
void keepOrRestore(Kez::tagPOINT p[4], const Kez::tagPOINT saved[4], bool steep) {
    const Named c = named(p, steep);
    // Equal coordinates pass, so a page trimmed to no width or height is kept.
    const bool upright = c.topLeft->x <= c.topRight->x && c.bottomLeft->x <= c.bottomRight->x &&
                         c.topLeft->y <= c.bottomLeft->y && c.topRight->y <= c.bottomRight->y;
    const bool belowFirstLine = c.bottomLeft->y > 0 || c.bottomRight->y > 0;
    if (!upright || !belowFirstLine)
        for (int i = 0; i < 4; ++i) p[i] = saved[i];
}

void toWide(const long margins[4], Wide m[4]) {
    for (int i = 0; i < 4; ++i) m[i] = margins[i];
}

}  // namespace

void NameFourCorners(const Kez::tagPOINT corners[4], const Kez::tagPOINT& slant, long xres, long yres,
                     tagDETECTSLANTSIZEEXRESULT& out) {
    // Scaling sx to the vertical resolution compares real lengths: at 200 by 100 dpi, slant (150,
    // 100) gives 75 < 100 and is steep. Equality counts as not steep.
    const bool steep = xres > 0 && yres > 0 ? Wide{yres} * slant.x / xres < slant.y : slant.x < slant.y;
    if (steep) {
        out.leftTop = corners[0];
        out.leftBottom = corners[1];
        out.rightBottom = corners[2];
        out.rightTop = corners[3];
    } else {
        out.leftBottom = corners[0];
        out.rightBottom = corners[1];
        out.rightTop = corners[2];
        out.leftTop = corners[3];
    }
}

void TrimFourPoint(Kez::tagPOINT corners[4], const long margins[4], const Kez::tagPOINT& slant) {
    Kez::tagPOINT saved[4] = {corners[0], corners[1], corners[2], corners[3]};
    Wide m[4];
    toWide(margins, m);
    const bool steep = slant.x < slant.y;
    const long L = lengthOf(slant.x, slant.y);
    if (L == 0)
        trimHalf(corners, m, steep);
    else
        trimAlong(corners, m, steep, slant.x, slant.y, L);
    keepOrRestore(corners, saved, steep);
}

void TrimFourPoint(Kez::tagPOINT corners[4], const long margins[4], const Kez::tagPOINT& slant, long xres,
                   long yres) {
    if (xres == 0 || yres == 0) return;
    Kez::tagPOINT saved[4] = {corners[0], corners[1], corners[2], corners[3]};
    // Judged on the slant as given, before the rescaling below, since the corner order is defined
    // by sx < sy in pixels.
    const bool steep = slant.x < slant.y;
    Wide m[4];
    toWide(margins, m);
    // Returns before any conversion, so these corners avoid the rounding of the trip to
    // micrometres and back.
    if (slant.x == 0 || slant.y == 0 || lengthOf(slant.x, slant.y) == 0) {
        trimHalf(corners, m, steep);
        keepOrRestore(corners, saved, steep);
        return;
    }
    constexpr Wide kMicronsPerInch = 25400;
    // Multiplying first keeps the loss under a micrometre: 30 pixels at 300 dpi become 2540.
    for (int i = 0; i < 4; ++i) {
        corners[i].x = clampLong(Wide{corners[i].x} * kMicronsPerInch / xres);
        corners[i].y = clampLong(Wide{corners[i].y} * kMicronsPerInch / yres);
    }
    m[kTop] = m[kTop] * kMicronsPerInch / yres;
    m[kBottom] = m[kBottom] * kMicronsPerInch / yres;
    m[kLeft] = m[kLeft] * kMicronsPerInch / xres;
    m[kRight] = m[kRight] * kMicronsPerInch / xres;
    // The slant at the finer of the two resolutions.
    long sx = slant.x, sy = slant.y;
    // The component on the coarser axis is scaled up so that both share one unit: (30, 40) at 200
    // by 100 dpi becomes (30, 80).
    if (yres < xres)
        sy = clampLong(Wide{sy} * xres / yres);
    else
        sx = clampLong(Wide{sx} * yres / xres);
    const long L = lengthOf(sx, sy);
    if (L > 0) trimAlong(corners, m, steep, sx, sy, L);
    for (int i = 0; i < 4; ++i) {
        corners[i].x = clampLong(Wide{corners[i].x} * xres / kMicronsPerInch);
        corners[i].y = clampLong(Wide{corners[i].y} * yres / kMicronsPerInch);
    }
    // The corners are pixels again here, as the saved ones are, so a restored page comes back
    // exactly.
    keepOrRestore(corners, saved, steep);
}

int NeedTrimFourPoint(const Kez::tagPOINT corners[4], const Kez::tagPOINT& slant, long left, long top, long right,
                      long bottom) {
    if (slant.x != 0 || slant.y != 0) return 1;
    const Kez::tagPOINT rectCorners[4] = {{left, top}, {left, bottom}, {right, top}, {right, bottom}};
    for (const Kez::tagPOINT& r : rectCorners) {
        bool found = false;
        // Both coordinates must match, but the order of the corners does not matter.
        for (int i = 0; i < 4; ++i) found = found || (corners[i].x == r.x && corners[i].y == r.y);
        if (!found) return 1;
    }
    return 0;
}

int NeedTrimFourPoint(const CDetectSize3::tagDETECTSIZEINFO& result) {
    return NeedTrimFourPoint(result.ptCorner, result.slant, result.lLeft, result.lTop, result.lRight, result.lBottom);
}
