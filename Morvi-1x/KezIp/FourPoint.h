// Naming and trimming the four corners that a size detector reports.
//
// The size detectors give a page's corners P0..P3 in cyclic order around
// the page together with a slant vector (sx, sy); which corner is which
// depends on whether the page stands steep. Every slant-and-size detector
// turns them into the named corners of the request record by the one rule
// here, so that all detector types agree on it.
//
// Trimming moves the corners inward by per-side margins (top, left, right,
// bottom), along the page's own axes: a margin is measured along the
// slanted side, not along the image axes. The pixel form works on pixels
// directly; the resolution form works in micrometres so that the margins
// keep their length on pages with unequal resolutions. A trim that would
// turn the page inside out (top below bottom, left right of right) or
// leave no bottom corner below the first line is undone.
#pragma once

#include "Kez/KezTypes.h"
#include "KezIp/DetectSize3.h"
#include "KezIp/KezDetectSlantAndSize.h"

// The page is steep when yres * sx / xres < sy (integer division toward
// zero). Steep: leftTop = P0, leftBottom = P1, rightBottom = P2,
// rightTop = P3. Otherwise: leftBottom = P0, rightBottom = P1,
// rightTop = P2, leftTop = P3. A resolution of 0 or less compares sx with
// sy directly. Only the four corner fields of `out` are written.
void NameFourCorners(const Kez::tagPOINT corners[4], const Kez::tagPOINT& slant, long xres, long yres,
                     tagDETECTSLANTSIZEEXRESULT& out);

// Pixel form. corners: cyclic order as the size detectors give them (with
// sx < sy P0 is top-left, P1 bottom-left, P2 bottom-right, P3 top-right;
// otherwise P0 bottom-left, P1 bottom-right, P2 top-right, P3 top-left);
// margins: top, left, right, bottom in pixels. A slant of length 0 moves
// the corners by half the margins along the image axes.
void TrimFourPoint(Kez::tagPOINT corners[4], const long margins[4], const Kez::tagPOINT& slant);

// Resolution form: the same on a page of xres by yres dots per inch, the
// movement computed in micrometres. Nothing happens when a resolution is 0;
// a slant with a zero component moves by half the margins in pixels.
void TrimFourPoint(Kez::tagPOINT corners[4], const long margins[4], const Kez::tagPOINT& slant, long xres,
                   long yres);

// 1 when a size detector's result must be trimmed: always when its slant
// is not (0, 0); with slant (0, 0) only when some corner of its rectangle
// (left or right with top or bottom) is not one of the four corners. The
// detectors' no-slant vector (1, 0) is a slant here.
int NeedTrimFourPoint(const CDetectSize3::tagDETECTSIZEINFO& result);
// The same for a result given as its parts (the side-edge detector's).
int NeedTrimFourPoint(const Kez::tagPOINT corners[4], const Kez::tagPOINT& slant, long left, long top, long right,
                      long bottom);
