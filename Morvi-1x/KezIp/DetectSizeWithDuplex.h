// The duplex size detector: slant, four corners and rectangle of one sheet
// from its two sides scanned together.
//
// One image of the pair (A) shows a dark shadow band along the sheet's
// trailing (bottom) edge, the other (B) one along its leading (top) edge.
// While the band pairs stream past, a bottom-shadow filter on A and a
// top-shadow filter on B keep per column where the paper ends above or
// begins below its shadow, looking back through the last 10 lines at 300
// dpi (5 at 150 dpi); no page image is kept. At the first result the two
// edges are cleaned (noise gate, trimming of the ends, median), each is
// mirrored left to right into the other image and shifted by the line
// offset between the sides, so that each side has a top and a bottom
// edge, and all four are brought to the smaller of the resolutions. A side
// is then measured like the first-generation detector does it (DetectSize.h):
// the slant from the convex outline of its top edge, the rectangle, the
// corners from two pairs of parallel lines along and across the slant,
// moved inwards by the corner margin. A side without two edge points on
// each edge, a page shorter than the expected paper or corners out of
// order give the margin rectangle with the slant (1, 0).
//
// A is the first image given to Initialize and B the second, unless the
// swap flag exchanges them; bFrontSide always selects the first image.
// When the offset makes one side lag (offset >= 1 and the second image
// asked for, or offset < 0 and the first), that side's corners move up by
// |offset| and its page is |offset| lines shorter.
//
// Calling order: Initialize, first, mid..., last with band pairs of the
// page's geometry and equal height (each band may be freed once its call
// returns), then result for each side in either order. Codes: 0;
// 0x80000003 for a wrong option size, resolutions, sizes or margins beyond
// any page, sides of different geometry, or a band pair that does not
// match them; 13 from last for one band with lines and one without;
// 0x80000002 when memory runs out. result always answers 0 once
// initialised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/KezTypes.h"
#include "KezIp/DetectSize.h"
#include "KezIp/DetectSizeWithDuplex2.h"
#include "KezIp/Img.h"

class CDetectSizeWithDuplex {
public:
    struct tagOPTION {
        std::uint32_t cbSize;  // 160
        std::uint32_t reserved0;
        Kez::tagPOINT sensorPos[2];  // carried
        std::int64_t lPaperWidth;    // carried
        std::int64_t lPaperLength;   // lines; 0 = unknown
        std::int64_t lBottomMargin;  // carried
        std::int64_t lTopMargin;
        std::int64_t lLeftMargin;
        std::int64_t lRightMargin;
        std::int32_t iEdgeTh0, iEdgeTh1;  // carried
        std::int64_t lCornerMargin;       // negative = 1 mm
        std::int64_t lTrimLength;         // mm; negative = 5
        std::int64_t lDuplexOffset;       // B's top edge moves by -offset into A, A's bottom edge by +offset into B
        std::uint8_t bFrontSide;          // given to result: the first image's side
        std::uint8_t reserved1[7];
        std::int64_t lTopJump;          // brightness rise behind the top shadow; negative = 40
        std::int64_t lBottomJump;       // the same for the bottom shadow
        std::int64_t lTopDarkLevel;     // the top shadow is darker than this; negative = 100
        std::int64_t lBottomDarkLevel;  // the same for the bottom shadow
    };

    // The result: the fields of the first-generation detector's record.
    using tagDETECTSIZEINFO = CDetectSize::tagDETECTSIZEINFO;

    // The line queues and edge arrays are the two-side detector's.
    using CImgLineBuffer = CDetectSizeWithDuplex2::CImgLineBuffer;
    using CEdge = CDetectSizeWithDuplex2::CEdge;

    // The shadow filters: the two-side detector's, except that their ends
    // are trimmed holding back flat steps on a bottom edge as on a top one.
    class CEdgeFlt_TopShadowEdge : public CDetectSizeWithDuplex2::CEdgeFlt_TopShadowEdge {
    public:
        CEdgeFlt_TopShadowEdge() { m_bHoldFlatBottom = true; }
    };
    class CEdgeFlt_BtmShadowEdge : public CDetectSizeWithDuplex2::CEdgeFlt_BtmShadowEdge {
    public:
        CEdgeFlt_BtmShadowEdge() { m_bHoldFlatBottom = true; }
    };

    // The top-shadow filter on B, the bottom-shadow filter on A (kept as
    // the base runner's m_fltB and m_fltF), the edges lent between them,
    // both line queues.
    class CEdgeFltRunner : public CDetectSizeWithDuplex2::CEdgeFltRunner {
    public:
        void init(const CImg::tagIMGSET& A, const CImg::tagIMGSET& B, const tagOPTION& option);
        // Once: clean, lend and bring every edge to the smaller resolution.
        void fixEdge();
    };

    CDetectSizeWithDuplex() = default;
    CDetectSizeWithDuplex(const CDetectSizeWithDuplex&) = delete;
    CDetectSizeWithDuplex& operator=(const CDetectSizeWithDuplex&) = delete;
    virtual ~CDetectSizeWithDuplex();

    int Initialize(const CImg::tagIMGSET& imgF, const CImg::tagIMGSET& imgB, tagOPTION& option, bool swap);
    int first(const CImg::tagIMGSET& imgF, const CImg::tagIMGSET& imgB) { return piece(imgF, imgB); }
    int mid(const CImg::tagIMGSET& imgF, const CImg::tagIMGSET& imgB) { return piece(imgF, imgB); }
    int last(const CImg::tagIMGSET& imgF, const CImg::tagIMGSET& imgB);
    int piece(const CImg::tagIMGSET& imgF, const CImg::tagIMGSET& imgB);
    // The side option.bFrontSide names; the page fields and the side
    // replace the kept ones.
    int result(tagDETECTSIZEINFO& out, tagOPTION& option);

    // The resolutions of the pages (both sides share them).
    long xdpi() const { return m_geoF.xdpi; }
    long ydpi() const { return m_geoF.ydpi; }

protected:
    void calc_slant(tagDETECTSIZEINFO* record, const CEdge* top, const CImg::tagIMGSET& geo);
    void calc_rect(tagDETECTSIZEINFO* record, const CEdge* top, const CEdge* bottom);
    void calc_points(tagDETECTSIZEINFO* record, const CEdge* top, const CEdge* bottom, const CImg::tagIMGSET& geo);
    void make_result(tagDETECTSIZEINFO& out, tagDETECTSIZEINFO* side, const CImg::tagIMGSET& geo);
    void revise_datas(tagDETECTSIZEINFO* side, const CImg::tagIMGSET& geo);
    void revise_result(tagDETECTSIZEINFO& out, const CImg::tagIMGSET& geo);
    void roll_back_result(tagDETECTSIZEINFO& out, const CImg::tagIMGSET& geo);
    bool lagging() const;
    long pageLength() const;
    int resultCore(tagDETECTSIZEINFO& out);

    bool m_bInitialized = false;
    bool m_bSwap = false;
    tagOPTION m_option{};
    tagDETECTSIZEINFO m_record[2]{};  // A, B
    CEdgeFltRunner m_runner;
    long m_L5 = 0;
    long m_cornerMargin = 0;
    CImg::tagIMGSET m_geoF{};
};

static_assert(std::is_standard_layout_v<CDetectSizeWithDuplex::tagOPTION> &&
              sizeof(CDetectSizeWithDuplex::tagOPTION) == 160);
static_assert(offsetof(CDetectSizeWithDuplex::tagOPTION, lPaperLength) == 48);
static_assert(offsetof(CDetectSizeWithDuplex::tagOPTION, iEdgeTh0) == 88);
static_assert(offsetof(CDetectSizeWithDuplex::tagOPTION, lCornerMargin) == 96);
static_assert(offsetof(CDetectSizeWithDuplex::tagOPTION, lDuplexOffset) == 112);
static_assert(offsetof(CDetectSizeWithDuplex::tagOPTION, bFrontSide) == 120);
static_assert(offsetof(CDetectSizeWithDuplex::tagOPTION, lTopJump) == 128);
static_assert(offsetof(CDetectSizeWithDuplex::tagOPTION, lBottomDarkLevel) == 152);
