// A self-contained blank-page test over a caller's record: black pixels
// (or black-run edges) of a binary page, or of a gray or colour page
// binarised first, or the dark bytes of a gray or colour page, are
// counted among the pixels they are counted in, and the ratio is compared
// with the record's limit.
//
// The limit is a percentage up to 100, or a ratio: a larger value holds a
// 16-bit numerator in its low half and a 16-bit denominator above it; the
// measured ratio is then narrowed to 16 bits (ToSHORTRAT) and stored in
// the same form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/KezTypes.h"

struct tagISBLANKINFO {
    std::uint32_t cbSize;            // 116 (128 is rewritten to 116); 88+ frame, 104+ frame threshold, 108+ mode
    std::uint32_t dwReserved0;
    std::uint64_t ulCount;           // added to: black pixels or edges counted
    std::uint64_t ulTotal;           // added to: the pixels they are counted among
    std::uint32_t dwCut;             // binarisation slice and histogram cut of gray and colour pages
    std::uint32_t dwReserved1;
    std::uint64_t ulRatio;           // out: percentage, or a 16-bit ratio pair
    std::uint64_t ulLimit;           // percentage up to 100, or a 16-bit ratio pair
    std::uint32_t dwInvert;          // non-zero: a 0 bit is black in binary pages
    std::uint32_t dwReserved2;
    std::int64_t lFrame[4];          // left, top, then right and bottom (edges) or columns and lines (pixels)
    std::uint32_t dwDetectFrame;     // non-zero: find the content frame first
    std::uint32_t dwFrameLength1;    // erase lengths handed to DetectWidth
    std::uint32_t dwFrameLength2;
    std::uint32_t dwFrameThreshold;  // handed to DetectWidth
    std::uint16_t wMode;             // low byte 1: count edges; high byte 1: frame-aware
    std::uint16_t wReserved3;
    std::uint32_t dwXEdges;          // out: horizontal edges (size 116)
    std::uint32_t dwYEdges;          // out: vertical edges
    std::uint8_t reserved[12];
};
inline constexpr std::uint32_t kIsBlankInfoSize = 116;
inline constexpr std::uint32_t kIsBlankInfoMinSize = 52;  // through the invert word
static_assert(std::is_standard_layout_v<tagISBLANKINFO> && sizeof(tagISBLANKINFO) == 128);
static_assert(offsetof(tagISBLANKINFO, ulCount) == 8 && offsetof(tagISBLANKINFO, dwCut) == 24);
static_assert(offsetof(tagISBLANKINFO, ulRatio) == 32 && offsetof(tagISBLANKINFO, dwInvert) == 48);
static_assert(offsetof(tagISBLANKINFO, lFrame) == 56 && offsetof(tagISBLANKINFO, dwDetectFrame) == 88);
static_assert(offsetof(tagISBLANKINFO, dwFrameThreshold) == 100 && offsetof(tagISBLANKINFO, wMode) == 104);
static_assert(offsetof(tagISBLANKINFO, dwXEdges) == 108 && offsetof(tagISBLANKINFO, dwYEdges) == 112);

// The count/total pair at the start of the record as the pixel counter sees it.
struct tagBITNUMRATIOINFO {
    std::uint64_t ulCount;
    std::uint64_t ulTotal;
};

// One column of the edge counter.
struct tagEDGENUMCOUNTINFO {
    std::uint8_t bInTopRun;       // the column is still in its run from the top line
    std::uint32_t dwBorderRun;    // length of that run
    std::uint32_t dwRun;          // the current vertical run of black
};

// The counters of the test, over a 1-bit row whose columns run from the
// most significant bit of a byte:
// the bit of column x (0 or 1);
unsigned GetBitNumBit(const std::uint8_t* row, std::int64_t x);
// the set bits of columns [from, to), all within one byte;
unsigned GetBitNumBit(const std::uint8_t* row, std::int64_t from, std::int64_t to);
// the set bits of columns [left, right), whole bytes counted at once;
std::uint64_t GetBitNumByte(const std::uint8_t* row, std::int64_t left, std::int64_t right);
// one line counted frame-aware: the runs of the border value (0, or 1 with
// `invert`) touching column left or right - 1 are added to `border`, and
// to `count` the set bits (with `invert`, those outside such runs).
void GetBitNumFrame(const std::uint8_t* row, std::int64_t left, std::int64_t right, bool invert, std::uint64_t& count,
                    std::uint64_t& border);

// The edge counts of the lines so far.
struct tagEDGENUMLINES {
    std::uint64_t ulHorz;    // black runs ending at a white pixel along the lines
    std::uint64_t ulVert;    // the same down the columns
    std::uint64_t ulBorder;  // bits of runs at the frame (frame-aware counting)
};

// One line of the edge count over columns [left, right), black being the
// set bits (the clear ones with `invert`); `columns` holds a cell a column,
// {1, 0, 0} before the first line. Frame-aware, runs that start at the
// first column or the top line are not counted and their bits, with those
// of a run ending at the last column, are border bits.
void GetEdgeNumByteFrame(const std::uint8_t* row, std::int64_t left, std::int64_t right, bool invert,
                         tagEDGENUMCOUNTINFO* columns, tagEDGENUMLINES& n);
void GetEdgeNumByteNoFrame(const std::uint8_t* row, std::int64_t left, std::int64_t right, bool invert,
                           tagEDGENUMCOUNTINFO* columns, tagEDGENUMLINES& n);

extern "C" {

// 1 when the measured value is greater than the record's limit (less than
// it with the invert word), 0 otherwise. Failures answer 0 with the last
// error set: 8 for an image without pixels or when memory runs out, 87
// for a record under 52 bytes or an image whose rows pass its buffer.
// Pages other than 1-bit, 8-bit gray and 8-bit pixel-order colour count
// nothing.
int IsBlankPageEx2(tagKEZIMAGEINFO* image, tagISBLANKINFO* info);

}  // extern "C"
