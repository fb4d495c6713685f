// The blank-page test: a whole page is blank when the edges of its 1-bit
// rendering inside a frame 5 mm in from its border (CountEdge, through the
// edge-extraction binariser) are no more than a threshold that grows with
// the user's blank-skip level and depends on the page's depth and
// resolution (BlankSkipThresh). The stage writes its verdict through the
// record's result pointer: 1 blank, 0 not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

// Edge-count thresholds by blank-skip level. Per depth, for 100, 150, 200,
// 240, 300 and 400 dpi, a line through fixed values at levels 0 (0), 10,
// 20, 50 and 100, continued beyond 100; each segment is evaluated in
// doubles and truncated. Any other resolution r takes r/600 of the 600
// dpi line's value.
class BlankSkipThresh {
public:
    static std::int64_t GetThreshBin(long level, long resolution);
    static std::int64_t GetThreshGray(long level, long resolution);
    static std::int64_t GetThreshColor(long level, long resolution);
    // By depth (bits x samples): 1, 8 or 24; 0 for other depths.
    static std::int64_t GetThresh(long level, long depth, long resolution);
    // The straight line through (x1, y1) and (x2, y2), at x.
    static double GetThreshFrom2Point(double x1, double y1, double x2, double y2, double x);
};

class CIsBlankPage : public CIPBase {
public:
    // The stage's record (48 bytes).
    struct tagINFO {
        std::uint64_t ulSize;           // 48
        std::uint64_t ulLimit;          // binary variant: low 16 bits over 30000 is its limit
        std::int64_t lBlankSkipSlice;   // the blank-skip level; 0: no page is blank
        std::uint64_t ulDensityLimit;   // binary variant only
        std::uint8_t* pbResult;         // receives 1 blank, 0 not; cleared by setInfo
        std::uint8_t ucEdgeSlice1;      // the two slices of the edge count (128 and 128)
        std::uint8_t ucEdgeSlice2;
        std::uint8_t reserved[6];
    };
    static_assert(sizeof(tagINFO) == 48);
    static_assert(offsetof(tagINFO, pbResult) == 32 && offsetof(tagINFO, ucEdgeSlice1) == 40);

    CIsBlankPage();
    // The binary variant's mode word, its ten (resolution, factor) pairs
    // (null: the default table) and its invert flag.
    CIsBlankPage(unsigned long mode, const double* table, bool flag);

    const char* getName() const override { return "IsBlankPage"; }
    tagRTN IP(CImg& img) override { return IsBlankPage(img); }
    tagRTN IPFirst(CImg&) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg&) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg&) override { return RTN_NOSPT; }
    // A 48-byte record: kept, its result byte cleared; RTN_PAR otherwise.
    tagRTN setInfo(CImg& img, void* info) override;

    // RTN_PAR for an empty page or one whose rows pass its buffer; level 0
    // writes 0 (not blank). Otherwise the edge test: RTN_NOMEM when memory
    // runs out, RTN_PAR when the count fails. A page of a depth the test
    // cannot judge (not 1, 8 or 24 bits, or colour in line order) is not
    // blank.
    tagRTN IsBlankPage(CImg& img);
    tagRTN IsBlankPageForGray(CImg& img);
    // The black-pixel test over IsBlankPageEx2 (no caller in the library).
    tagRTN IsBlankPageForBin(CImg& img);

private:
    void writeResult(bool blank) const;

    tagINFO m_info{};
    bool m_bFlag = false;
    std::uint64_t m_ulMode = 257;
    double m_dTable[10][2] = {};
};

}  // namespace Kez::Morvi
