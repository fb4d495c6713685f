// The text-slant measurement of the geometry code: its record and entry.
//
// The page is binarised (a set bit is black), halved when its resolution is
// at least twice the record's limit, and then sheared by each slope of a
// fixed table: slope d moves a row down (or up) by one line every d pixels,
// an angle of atan(1 / d). Each sheared row's black pixels are counted; on
// a slope that runs along the text lines the counts jump from row to row
// (line, gap, line), so the slope whose row-to-row changes are strongest is
// the text's slope. Score of a slope: with diff[r] = |count(r-1) - count(r)|
// over the n sheared rows and mean = sum(diff) / n, the average of the
// diffs at or above the mean. When the unsheared page has any black at all,
// the search goes on over the page turned a quarter right, keeping the same
// running best; equal scores keep the earlier slope.
//
// The rotation entries reach the measurement through a replaceable pointer
// (SetTextSlantDetector), so that tests can stand in a detector reporting a
// chosen angle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Kez/KezTypes.h"
#include "KezIp/BinInfo.h"

class CImageInfoPtr;

struct tagDETECTTEXTSLANTINFO {
    std::uint32_t cbsize;           // at least 40
    std::uint32_t dwReserved1;
    tagBINFUNCINFO* pBinFuncInfo;   // binarises a gray or colour page
    std::int64_t lHalveAbove;       // dpi: halve when the x resolution is at least twice this (0: never)
    std::uint32_t dwReserved2;      // set to 0 by callers, not read
    std::uint32_t dwReserved3;
    double dAngle;                  // result: slant of the text lines in radians
};

inline constexpr std::uint32_t kDetectTextSlantInfoSize = 40;

static_assert(std::is_standard_layout_v<tagDETECTTEXTSLANTINFO> && std::is_trivial_v<tagDETECTTEXTSLANTINFO>);
static_assert(sizeof(tagDETECTTEXTSLANTINFO) == 40);
static_assert(offsetof(tagDETECTTEXTSLANTINFO, pBinFuncInfo) == 8);
static_assert(offsetof(tagDETECTTEXTSLANTINFO, lHalveAbove) == 16);
static_assert(offsetof(tagDETECTTEXTSLANTINFO, dwReserved2) == 24);
static_assert(offsetof(tagDETECTTEXTSLANTINFO, dAngle) == 32);

extern "C" {

// Measures the slant of the text lines of a gray, colour or 1-bit page into
// info->dAngle. 0 on success; 87 for a missing or short record, a missing
// page, one whose rows pass its buffer, one of another format (1-bit, 8-bit
// gray and 8-bit colour are measured) or a page to binarise without a
// binarisation record; 8 when a working page cannot be had.
int DetectTextSlant(tagKEZIMAGEINFO* image, tagDETECTTEXTSLANTINFO* info) noexcept;

}  // extern "C"

using PFN_DETECTTEXTSLANT = int (*)(tagKEZIMAGEINFO*, tagDETECTTEXTSLANTINFO*);

// The detector the rotation entries call; DetectTextSlant unless replaced.
PFN_DETECTTEXTSLANT GetTextSlantDetector();
// Replaces the detector (null restores DetectTextSlant); answers the previous one.
PFN_DETECTTEXTSLANT SetTextSlantDetector(PFN_DETECTTEXTSLANT detector);

// The search behind DetectTextSlant, open to tests.
namespace TextSlant {

// The slope of the unsheared page.
inline constexpr std::int32_t kUnsheared = 0x7fffffff;

// Pixels after which a sheared row moves one line: about 0.1 to 3.0 degrees
// in steps of about 0.1 degree.
inline constexpr std::array<std::int32_t, 29> dx_table = {565, 281, 192, 144, 114, 96, 82, 72, 64, 57,
                                                          52,  48,  44,  41,  38,  36, 34, 32, 30, 29,
                                                          27,  26,  25,  24,  23,  22, 21, 20, 19};

// The running best of the search.
struct ACCURACYINFO {
    double dAccuracy = 0.0;
    std::int32_t lSlope = kUnsheared;
};

// Black pixels along one sheared row of a 1-bit page: W / 8 whole bytes
// from the first byte of line `row`, a line further down (Dir 1) or up
// (Dir -1) after every dx pixels. The caller keeps the row inside the page.
template <int Dir>
unsigned CountBlackPixels(const tagKEZIMAGEINFO* page, std::int64_t row, std::int32_t dx);

// Each line's running bit counts, stored column by column:
// at(b)[line] = black pixels in bytes 0 .. b-1 of the line. Sheared rows
// are then summed a run of bytes at a time, rows side by side, with the
// same counts as CountBlackPixels.
class CLineBitSums {
public:
    // False when the table cannot be had (the search counts byte by byte then).
    bool Build(const tagKEZIMAGEINFO& page);
    const std::uint32_t* at(std::int64_t b) const { return m_sums.data() + b * m_lines; }
    std::int64_t Bytes() const { return m_bytes; }

private:
    std::vector<std::uint32_t> m_sums;
    std::int64_t m_bytes = 0;
    std::int64_t m_lines = 0;
};

// Score of one slope (kUnsheared for the unsheared page); `counts` receives
// each sheared row's count, indexed by its first line (H entries). With
// `sums` built from the same page the rows are counted from it.
template <int Dir>
double GetAccuracy(const tagKEZIMAGEINFO* page, std::int32_t dx, unsigned* counts, const CLineBitSums* sums = nullptr);

// Scores the unsheared page and, unless that is 0 (answered with 1), every
// slope of the table both ways into `best` (answer 0).
int GetMaxAccuracy(const tagKEZIMAGEINFO* page, ACCURACYINFO* best);

// The gray step of the measurement's binarisation: a colour page as a new
// 8-bit gray page of its size through the line-to-gray filter's default
// weights. 0, or GEOERR_NOMEM when the page cannot be had.
int togray(CImageInfoPtr& dst, tagKEZIMAGEINFO* src);

}  // namespace TextSlant
