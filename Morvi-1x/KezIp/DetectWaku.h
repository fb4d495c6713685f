// Block frame detection: the frame of a light sheet on a dark backing in an
// 8-bit gray page, found on a coarse copy of it.
//
// The page is reduced to blocks of about 0.16 inch (the mean of each g x g
// block, g from the x resolution), the blocks are binarised (light set),
// dark gaps and light specks of one or two blocks are closed and opened
// away, and the frame is narrowed to the longest band of light lines, then
// of light columns within it, then of lines again, until it no longer
// shrinks. A band counts the lines (columns) with at least six light blocks;
// up to three bands join when each is longer than 3/4 of the longest. The
// frame runs from the centre of the first light block to the centre of the
// last, in page pixels.
#pragma once

#include <cstdint>

#include "Kez/KezTypes.h"
#include "KezIp/DetectWidth.h"
#include "KezIp/ImgInf.h"

// One run of consecutive lines or columns.
struct CBlockLen {
    std::int64_t lStart = 0;
    std::int64_t lLength = 0;
};

// The coarse 1-bit block image (light set) with its clean-up and narrowing.
// Rectangles are Kez::tagRECT read as left, top, width, height in blocks.
class CImageInfoDetect : public CImageInfo {
public:
    using CImageInfo::CImageInfo;
    ~CImageInfoDetect() override;

    // Closing, then opening, with gaps of 2 and then 3 blocks (see the unit).
    void Filter();
    // Lines (columns) in which anything changed.
    std::int64_t HFilter(std::int64_t n, int flag);
    std::int64_t VFilter(std::int64_t n, int flag);
    // Windows of n + 1 pixels changed along one line (column): flag 0 fills
    // a window whose ends are set, flag 1 clears one whose ends are clear.
    std::int64_t HFilter(std::int64_t line, std::int64_t n, int flag);
    std::int64_t VFilter(std::int64_t column, std::int64_t n, int flag);

    // Narrows rect by lines first (DetectH) or by columns first (DetectV),
    // alternating until it no longer shrinks; returns rect.
    Kez::tagRECT* DetectH(Kez::tagRECT* rect);
    Kez::tagRECT* DetectV(Kez::tagRECT* rect);
    Kez::tagRECT* GetRect(Kez::tagRECT* rect) { return DetectH(rect); }

    // The `entries` longest runs of light lines (columns) of rect, longest
    // first, an earlier run before an equal later one.
    void GetHBlockList(CBlockLen* list, std::int64_t entries, const Kez::tagRECT* rect) const;
    void GetVBlockList(CBlockLen* list, std::int64_t entries, const Kez::tagRECT* rect) const;
    // The longest run, joined with the second (and third) when they are
    // longer than 3/4 of it.
    static CBlockLen MargeBlockList(const CBlockLen* list, std::int64_t entries);

private:
    Kez::tagRECT* Narrow(Kez::tagRECT* rect, bool byLines);
    void GetBlockList(CBlockLen* list, std::int64_t entries, const Kez::tagRECT* rect, bool byLines) const;
    std::int64_t FilterRun(std::int64_t index, std::int64_t n, int flag, bool alongLine);

    std::int64_t m_lDepth = 0;  // nesting of the narrowing steps
};

// One pass from the end swapping neighbours whose later entry is longer.
void SortBlockLen(CBlockLen* list, std::int64_t entries);
// The block size at a resolution (0 counts as 300 dpi); throws 2 for one
// outside the table.
std::int64_t ReductionSize(std::int64_t dpi);
// Every pixel of the 8-bit dst becomes the rounded mean of the g x g block
// of src at (x g, y g), cut at src's edges.
void Reduct(CImageInfo& dst, CImageInfo& src, std::int64_t g);
// Copies the rectangle (left, top, width, height in the fields left, top,
// right, bottom) of src to the origin of dst through ClipView: 1 copied,
// 0 refused (also for a missing rectangle).
int Clip(CImageInfo& dst, CImageInfo& src, Kez::tagRECT* rect);

extern "C" {

// The frame of the sheet in an 8-bit gray page: a pointer to the record's
// lLeft with lLeft, lTop, lWidth, lHeight (and, for records of 48 bytes or
// more, lReserved 0) written; null with the same fields 0 when no frame is
// found (last error 0). Refusals leave the record alone and answer null
// with the last error: 87 for a record under 40 bytes or rows past the
// buffer, 8 for a missing page or buffer, an empty page or out of memory,
// 2 for a resolution outside the block table, -1 for other formats.
// ulThreshold is read from records of 60 bytes or more.
std::int64_t* DetectWaku(tagKEZIMAGEINFO* page, tagDETWAKUINFO* info);

}  // extern "C"
