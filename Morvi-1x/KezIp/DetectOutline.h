// The outline of a light sheet on a dark backing, its closed contour, and
// a mask that paints everything outside it white.
//
// Every line of the page is measured as the width detectors measure it
// (runs of dark and light, specks shorter than the erase length ignored):
// the first and the last light pixel give one point of the left and one of
// the right edge. Lines outside the band of light lines are dropped. The
// open outline keeps, of each edge, only its outer chain: the first and the
// last point and the contact points between them, that is the convex hull
// of the left edge seen from the left and of the right edge seen from the
// right. The closed contour joins both edges into one ring (left edge top
// to bottom, right edge bottom to top) and simplifies it to a tolerance
// (Douglas-Peucker from the two points farthest apart), repeating its first
// point at the end.
//
// Distances of the contour are in the units of the finer resolution: with
// s = max(xres, yres) a horizontal step dx counts dx * s / xres and a
// vertical one dy * s / yres.
//
// The point lists belong to the record: a trace allocates them and only
// ReleaseOutline frees them; a record holding an outline is refused by a
// second trace until it is released. Splitting and simplifying walk an
// explicit stack, so a tall page cannot exhaust the thread's stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "Kez/KezTypes.h"

// The record of the outline functions (64 bytes; at least 48, the lists
// ending there). The functions work on a zero-filled copy of its first
// min(cbSize, 64) bytes and write back as many.
struct tagDETOUTLINEINFO {
    std::uint32_t cbSize;
    std::uint32_t ulEraseLength1;  // micrometres, 0 means 2
    std::uint32_t ulEraseLength2;  // micrometres, 0 means 2
    std::uint32_t ulHasOutline;    // 0 on input; 1 once the lists hold an outline
    Kez::tagPOINT* pLeftPoints;    // left edge top to bottom (closed contour: the whole ring)
    std::int64_t lLeftCount;
    Kez::tagPOINT* pRightPoints;   // right edge top to bottom (closed contour: none)
    std::int64_t lRightCount;
    std::uint32_t ulThreshold;     // binarisation threshold of gray and colour pages
    std::int32_t iMargin;          // ImageMask: micrometres; a negative margin paints into the sheet
    std::uint8_t bMedian;          // bit 0: median-filter the edge points first
    std::uint8_t bReserved[3];
    std::uint32_t ulTolerance;     // contour tolerance in micrometres, 0 means 1000
};
inline constexpr std::uint32_t kDetOutlineInfoSize = 64;
inline constexpr std::uint32_t kDetOutlineInfoMinSize = 48;
static_assert(std::is_standard_layout_v<tagDETOUTLINEINFO> && sizeof(tagDETOUTLINEINFO) == 64);
static_assert(offsetof(tagDETOUTLINEINFO, ulHasOutline) == 12 && offsetof(tagDETOUTLINEINFO, pLeftPoints) == 16);
static_assert(offsetof(tagDETOUTLINEINFO, lRightCount) == 40 && offsetof(tagDETOUTLINEINFO, ulThreshold) == 48);
static_assert(offsetof(tagDETOUTLINEINFO, iMargin) == 52 && offsetof(tagDETOUTLINEINFO, bMedian) == 56);
static_assert(offsetof(tagDETOUTLINEINFO, ulTolerance) == 60);

// An owned array of T with its count.
template <class T>
class CBuffer {
public:
    CBuffer() = default;
    virtual ~CBuffer() = default;
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    T* Get() const { return m_data.get(); }
    std::int64_t Count() const { return m_count; }
    T& operator[](std::int64_t i) const { return m_data[static_cast<std::size_t>(i)]; }
    // Removes n entries at index (both not negative, index + n within the count).
    void Delete(std::int64_t index, std::int64_t n);
    // Sets the count; growing storage is zero-filled, old entries are kept.
    void Resize(std::int64_t n);
    // Gives up the array (null when empty); the buffer is empty afterwards.
    T* Detach();

private:
    std::unique_ptr<T[]> m_data;
    std::int64_t m_count = 0;
    std::int64_t m_capacity = 0;
};

// The tracers: replace the list by its outer chain (TraceOutline, side 0
// left edge, 1 right edge) or by its simplified closed ring (TraceContour);
// the new count. Fewer than three points stay as they are. Resolutions
// must be positive for the contour (it scales by them).
std::int64_t TraceOutline(CBuffer<Kez::tagPOINT>& points, int side, std::int64_t xres, std::int64_t yres,
                          std::uint32_t tolerance);
std::int64_t TraceContour(CBuffer<Kez::tagPOINT>& points, int side, std::int64_t xres, std::int64_t yres,
                          std::uint32_t tolerance);
// Median of windows of `width` points sorted by x, then y (see the unit).
void MedianOutline(CBuffer<Kez::tagPOINT>& points, int width, bool unused = false);
// Insertion sort of `count` points by x, then y.
void SortPointByX(Kez::tagPOINT* points, std::int64_t count);
// A point.
inline Kez::tagPOINT SETPOINT(std::int64_t x, std::int64_t y) { return {x, y}; }
// Whether the point lies on a page of width x height pixels.
bool IsInside(const Kez::tagPOINT& p, std::int64_t width, std::int64_t height);

extern "C" {

// The outline of a 1-bit page (set pixels dark): 0 with the record's lists
// filled and ulHasOutline 1, or -1 with the record unchanged and the reason
// as the last error: 87 for a missing or short record (under 48 bytes), a
// record still holding an outline, a page that is not 1-bit gray or whose
// rows pass its buffer or that is over 65535 pixels wide or high; 8 for an
// empty page or out of memory; 0 when no sheet is found.
int DetectOutlineBin(tagKEZIMAGEINFO* page, tagDETOUTLINEINFO* info);
// The same for 8-bit gray and pixel-order colour pages too (binarised at
// ulThreshold first; other depths 87); 8 (not -1) for a page without buffer.
int DetectOutline(tagKEZIMAGEINFO* page, tagDETOUTLINEINFO* info);
// The closed contour: as the two above, the ring in the left list.
// Resolutions must be 1 or more (87 otherwise).
int DetectContourBin(tagKEZIMAGEINFO* page, tagDETOUTLINEINFO* info);
int _DetectContour(tagKEZIMAGEINFO* page, tagDETOUTLINEINFO* info);
// Frees both lists and clears the fields from ulHasOutline to lRightCount.
// Records under 48 bytes are left alone.
void ReleaseOutline(tagDETOUTLINEINFO* info);
// Paints the page outside the record's outline (traced with DetectOutline
// when the record holds none) white: 0, or the tracing's failure. Pages of
// 1 bit, 8-bit gray and 8-bit colour in either order; others -1 (87).
int ImageMask(tagKEZIMAGEINFO* page, tagDETOUTLINEINFO* info);

}  // extern "C"
