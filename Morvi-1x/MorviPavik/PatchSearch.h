// Patch-code search: finds which of six patch codes (patterns of wide and
// narrow black bars) a page carries.
//
// The page is scanned in parallel lines across the bars, one line every
// L = int(0.2 r) samples, r the resolution along the lines. Each sample is
// the majority of S = int(0.03 r) pixels taken across the line, so a speck
// does not break a bar; a change of colour counts only once it has held for
// G + 1 samples, G = int(0.02 r). Each finished run is classed by its width
// w (every limit truncated to a whole number first):
//
//   1  w <  int(0.05 r)                too thin
//   2  w <  int(0.11547344110854504 r) narrow (50/433 in)
//   3  w <  int(0.18 r)                neither
//   4  w <= int(0.2540415704387991 r)  wide (110/433 in)
//   5  larger                          quiet zone
//
// and nine consecutive runs (white, black, ..., white; the outer two any
// class from 2 up, the inner seven exactly a row of the code table) make a
// hit. A search stops at 20 hits; the code is the vote of all hits but the
// two lying first and last along the lines, and needs four hits.
//
// The routines below are the search's steps; the C entries
// (PatchSearchEntry.cpp) and the patch stage run it. Its records cross
// those entries, so their layout is fixed and checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Kez/KezTypes.h"

// Parameter and result of DetectPatchCode.
struct tagDETECTPATCHINFO {
    std::uint32_t ulSize;       // 56 (not checked)
    std::int32_t lThreshold;    // a gray or colour sample below this is black (the stage uses 128)
    std::int64_t lLeft;         // search rectangle in pixels; the low 32 bits are read
    std::int64_t lTop;
    std::int64_t lRight;
    std::int64_t lBottom;
    std::int32_t nOrientation;  // enumPatchOrientation: the direction of the scan lines
    std::uint32_t uiEnabled;    // bit k - 1 enables code k
    std::int32_t nDetected;     // written: 0 none, 1 to 6
    std::uint32_t uiPadding;
};
static_assert(sizeof(tagDETECTPATCHINFO) == 56);
static_assert(offsetof(tagDETECTPATCHINFO, lThreshold) == 4);
static_assert(offsetof(tagDETECTPATCHINFO, lLeft) == 8);
static_assert(offsetof(tagDETECTPATCHINFO, lTop) == 16);
static_assert(offsetof(tagDETECTPATCHINFO, lRight) == 24);
static_assert(offsetof(tagDETECTPATCHINFO, lBottom) == 32);
static_assert(offsetof(tagDETECTPATCHINFO, nOrientation) == 40);
static_assert(offsetof(tagDETECTPATCHINFO, uiEnabled) == 44);
static_assert(offsetof(tagDETECTPATCHINFO, nDetected) == 48);

extern "C" {
// 0 with the detected code written into `info`; 87 with the record
// unchanged for a missing descriptor or record, an orientation type outside
// 0 to 3, or a descriptor whose rows do not fit its buffer. The rectangle's
// low 32 bits are read and clipped to the image (points outside it read
// white anyway); below 5 dpi along the lines no line is laid (code 0).
int DetectPatchCode(const tagKEZIMAGEINFO* image, tagDETECTPATCHINFO* info);
// Writes int(3.75 b), int(0.22 a) and int(0.22 b) (clamped to the int
// range) through those of the three pointers that are not null; 0.
int GetPatchSearchArea(long a, long b, int* out1, int* out2, int* out3);
}

namespace Kez::Morvi::Pavik {

enum enumColor : std::int32_t { PATCH_BLACK = 1, PATCH_WHITE = 2 };

enum enumBarSize : std::int32_t {
    BAR_TOO_THIN = 1,
    BAR_NARROW = 2,
    BAR_NEITHER = 3,
    BAR_WIDE = 4,
    BAR_TOO_WIDE = 5,
};

enum enumPatchType : std::int32_t { PATCH_NONE = 0, PATCH_1 = 1, PATCH_2, PATCH_3, PATCH_4, PATCH_5, PATCH_6 };

// The direction of the scan lines: 0 down from the top-left (lines move
// right), 1 left from the top-right (lines move down), 2 up from the
// bottom-right (lines move left), 3 right from the bottom-left (lines move
// up).
enum enumPatchOrientation : std::int32_t { PATCH_DOWN = 0, PATCH_LEFT = 1, PATCH_UP = 2, PATCH_RIGHT = 3 };

// A line generator: start, step per sample and number of steps. As the
// line shift it holds the shift per line in (dx, dy) and the span the lines
// cover in count.
struct search_patch_info {
    std::int32_t x;
    std::int32_t y;
    std::int32_t dx;
    std::int32_t dy;
    std::int32_t count;
};
static_assert(sizeof(search_patch_info) == 20);
static_assert(offsetof(search_patch_info, dx) == 8 && offsetof(search_patch_info, count) == 16);

inline constexpr int kPatchRuns = 9;
inline constexpr int kPatchMaxHits = 20;

// The runs of the current candidate.
struct PATCH_HISTORY {
    std::int32_t count;                  // 0 to 9
    enumColor colours[kPatchRuns];
    enumBarSize classes[kPatchRuns];
    Kez::tagPOINT points[kPatchRuns];    // where each run was handed over
};
static_assert(offsetof(PATCH_HISTORY, colours) == 4 && offsetof(PATCH_HISTORY, classes) == 40);
static_assert(offsetof(PATCH_HISTORY, points) == 80 && sizeof(PATCH_HISTORY) == 224);

// The hits of one search.
struct PATCH_FOUND {
    std::int32_t count;
    Kez::tagPOINT points[kPatchMaxHits];  // the point of each hit's first run
    enumPatchType codes[kPatchMaxHits];
};
static_assert(offsetof(PATCH_FOUND, points) == 8 && offsetof(PATCH_FOUND, codes) == 328);
static_assert(sizeof(PATCH_FOUND) == 408);

// The class of a run of w samples at r dots per inch; `wide` tells whether
// it is sufficiently wide (w >= int(0.08 r)) to stand as a quiet zone.
enumBarSize IsWideOrNarrow(std::int64_t w, std::int64_t r, bool& wide);

// The code of `count` run classes: 0 unless there are nine, the outer two
// of class 2 or more and the inner seven a row of the table whose bit is
// set in `enabled`.
enumPatchType GetPatchCode(const enumBarSize* classes, int count, std::uint32_t enabled);

// The voted code of `count` hits, leaving out the first and last along the
// scan lines (by y for types 0 and 2, by x for 1 and 3); 0 below 4 hits.
enumPatchType SelectPatchCode(const enumPatchType* codes, const Kez::tagPOINT* points, int count, int type);

// The colour at (x, y): the majority of `count` pixels from it across the
// scan lines. The image is assumed to hold its rows (DetectPatchCode checks).
enumColor GetCurrentPixel(const tagKEZIMAGEINFO* image, std::int64_t x, std::int64_t y, std::int32_t threshold,
                          int type, std::int64_t count);

// Adds a finished run of `w` samples and colour `colour` handed over at
// (x, y); flips `colour` when the run joins the history. Answers the code
// of a hit it completes, else 0.
int AddHistory(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t r, enumColor& colour,
               PATCH_HISTORY& history, PATCH_FOUND& found, std::uint32_t enabled);

// The scan lines of an orientation type over a rectangle (l, t, r, b) and
// the resolution along them; -1 for a type outside 0 to 3, else 0.
int SetSearchPatchInfo(const tagKEZIMAGEINFO* image, int type, const Kez::tagRECT& rect, search_patch_info& scan,
                       search_patch_info& cross, std::int64_t& ref);

// The line search: fills `found` with the hits of the lines `scan` shifted
// by `cross`, at `r` dots per inch along them.
void SearchPatch(const tagKEZIMAGEINFO* image, const tagDETECTPATCHINFO& info, const search_patch_info& scan,
                 const search_patch_info& cross, std::int64_t r, PATCH_FOUND& found);

}  // namespace Kez::Morvi::Pavik
