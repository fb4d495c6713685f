// The image and geometry toolkit of the type-13 detector's carrier-sheet
// path: page descriptors turned into gray, cut out or reduced along one
// axis by area averaging; corners turned by a slant and sorted; the box
// where a rectangle and a quadrilateral overlap.
//
// Images made here own a buffer from new[] (release_image frees it); a
// descriptor's header is copied as min(both sizes, 104) bytes. Codes: 0;
// -1 for a missing or unusable image or no memory (gray, allocation); 87
// and 14 as the cut-out and the reductions say.
#pragma once

#include "Kez/KezTypes.h"
#include "KezIp/Img.h"
#include "KezIp/KezDetectSlantAndSize.h"

namespace OneRadiateExKit {

// Copies the header's first min(both sizes, 104) bytes (a destination of
// size 0 counts as 104) and leaves the rest of the destination as it was;
// then ulSize 104 and no pixels (lpImage null, tImageSize 0).
void copy_image_info(tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src);
// A zero-or-`fill` buffer of height · sync bytes (sync computed when 0);
// -1 for a null descriptor, an empty size or a depth other than 1, 8, 24.
int alloc_image(tagKEZIMAGEINFO* desc, unsigned char fill);
void release_image(tagKEZIMAGEINFO* desc);
// 8-bit gray from the second sample of every pixel (pixel order) or the
// second plane (line order). -1 unless src has pixels and more than one
// sample, and dst has no pixels.
int to_gray_image(tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src);
// The detectors' page set of a descriptor: pixels, size, sync,
// resolutions, bits per pixel (spp · bps); line order (dwRGBOrder 1)
// gives a planar set whose sync covers the sample lines. A null
// descriptor leaves the set as it was.
void Convert_KEZIMAGEINFOtoIMGSET(const tagKEZIMAGEINFO* desc, CImg::tagIMGSET& set);
// 24-bit line-order colour interleaved into pixel order. -1 unless src is
// 24-bit line order with its rows in its buffer and dst has no pixels.
int to_lineorder_color_bitmap(const tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst);
// Lines x .. x + w, y .. y + h of an 8-bit-per-sample image.
int cutout_bitmap(const tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, long x, long y, long w, long h);
// Reduces across (x) or along (y) the lines by num / den (num < den) by
// area averaging: every source pixel weighs num, every output pixel
// collects den. num = den cuts out from x0 (y0) at most wmax (hmax).
int to_rescn_x_bitmap(const tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, long num, long den, long x0, long wmax);
int to_rescn_y_bitmap(const tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, long num, long den, long y0, long hmax);
// Fills `length` micrometres of lines at the top (or bottom) with `value`.
void FillImageUpside(tagKEZIMAGEINFO* image, long length, unsigned char value, bool top);

// Turns the four points by the slant (nothing when a component is 0) and
// sorts them into top-left, bottom-left, top-right, bottom-right.
void RotateFourPoint(Kez::tagPOINT& p0, Kez::tagPOINT& p1, Kez::tagPOINT& p2, Kez::tagPOINT& p3,
                     Kez::tagPOINT slant);
// The sort alone.
void CheckFourPoint(Kez::tagPOINT& p0, Kez::tagPOINT& p1, Kez::tagPOINT& p2, Kez::tagPOINT& p3);
// The bounding box of the overlap of a rectangle turned by `slant` and the
// quadrilateral q (top-left, bottom-left, top-right, bottom-right): the
// edges' crossings and the corners of each inside the other; the turned
// rectangle's box when nothing was collected.
Kez::tagRECT compare_rect_and_four_point(const Kez::tagRECT& rect, Kez::tagPOINT slant, const Kez::tagPOINT q[4]);

}  // namespace OneRadiateExKit
