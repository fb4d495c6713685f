// The single-side size detector of the one-radiate front end: one scanned
// side's slant, four corners and bounding rectangle from the vertical
// brightness changes at the sheet's leading (top) and trailing (bottom)
// edges, for a scanner that lights the sheet from one side.
//
// The lamp throws the sheet's shadow onto the backing at one edge only: that
// edge shows as a dark band, the other as a plain border where backing gives
// way to paper. `bLeadingShadow` says which: true, the shadow lies at the
// top and the border at the bottom; false, the other way round. The edge
// searcher CCalcEdge3 compares every line with the line D - 1 lines below it
// and keeps, per column, where runs of falling and rising steps and dark
// bands were seen. At the end the two edge profiles are smoothed, each gives
// a slant, the two are cross-checked, the edge lines are intersected into
// four corners, and four plausibility checks may replace the result by the
// scan-area rectangle (slant (1, 0)) or drop its slant.
//
// Calling order: Initialize, first, mid..., last (bands of the page's
// width and depth, in page order; the caller may free a band once the call
// that received it returns), result once. Coordinates: x to the right, y
// down from the first line fed; slant (1, 0) means no slant.
//
// Errors: 0x80000003 for a wrong record size, a resolution, size, margin,
// distance or sensor position beyond any page, a band of another width or
// depth than the page or with a line shorter than its pixels; 0x80000002
// when memory runs out (no exception leaves the detector).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Kez/KezTypes.h"
#include "KezIp/Img.h"

// Running median of odd width `range` over v[0 .. n-1], in place, the ends
// padded with the first and last value; -1 entries take part like others.
// An even range is a caller error (asserted; a release build makes it odd).
// When memory runs out v is left unchanged.
void revise_median_ex(long* v, long n, long range);
// Sets to -1 every entry greater than limit.
void edge_remove_from_bottom(long* v, long n, long limit);

// The edge searcher: compares every line with the line D - 1 lines below
// it on one sample per pixel and keeps per column the lines of falling and
// rising runs (arrays 0, 1) and of dark bands entered and left (2, 3).
class CCalcEdge3 {
public:
    CCalcEdge3() = default;
    ~CCalcEdge3() = default;
    CCalcEdge3(const CCalcEdge3&) = delete;
    CCalcEdge3& operator=(const CCalcEdge3&) = delete;

    // thresholds: T0, T1; mode: leading shadow. 0, 0x80000002 or 0x80000003.
    int initialize(CImg::tagIMGSET& set, const unsigned char* thresholds, long D, long darkLevel, bool mode,
                   long runCap);
    int start() { return 0; }
    // Feeds the first line of `line`: an 8-bit line, a 24-bit interleaved
    // line whose pointer is at its first pixel's middle byte, or one plane
    // (bpp 8) of a line-order colour line.
    void search(CImg::tagIMGSET& line, long** arrays);
    // Feeds one line of samples, one byte per column; the bytes must stay
    // valid until end() or until D - 1 further lines have been fed.
    void searchSamples(const unsigned char* samples, long** arrays);
    // Copies the lines still queued into the searcher's ring, so that the
    // caller may release its band.
    int end();

    long count() const { return m_k; }
    long distance() const { return m_D; }
    // A slot of the ring for one line of gathered samples: the slot the
    // next line fed would be copied into.
    unsigned char* nextSlot() { return m_ring.data() + (m_fed % m_D) * m_lineLength; }

private:
    template <bool kLeading>
    void compare(const unsigned char* upper, const unsigned char* lower, long** E);

    unsigned char m_T0 = 0;
    unsigned char m_T1 = 0;
    long m_D = 0;
    long m_k = 0;  // compared line pairs; the upper line of the next pair
    int m_dark = 0;
    long m_runCap = 0;
    long m_run = 1;  // R: lines a run must exceed (0.25 mm)
    bool m_bLeading = false;
    CImg::tagIMGSET m_buffer{};  // the lines held: one sample a pixel, D lines
    long m_lineLength = 0;       // bytes of a ring slot
    long m_fed = 0;              // lines fed so far
    // The last D - 1 lines fed, oldest first, as a circle of D entries:
    // line n sits at entry n % D.
    std::vector<const unsigned char*> m_queue;
    std::vector<unsigned char> m_ring;  // D slots of m_lineLength bytes
    // Run counter v and band counter q per column.
    std::vector<std::int16_t> m_v;
    std::vector<std::int16_t> m_q;
    // Trailing-shadow mode: per column, which first runs are still unfound,
    // and the arrays that state was read from.
    std::vector<unsigned char> m_open;
    const long* m_openFor[2] = {};
};

class CDetectSize3 {
public:
    struct tagOPTION {
        std::uint32_t cbSize;  // 136
        std::uint32_t reserved0;
        Kez::tagPOINT sensorPos[2];  // (column, line); a negative coordinate switches the check off
        std::int64_t lPaperWidth;
        std::int64_t lPaperLength;  // lines; 0 = unknown
        std::int64_t lBottomMargin;
        std::int64_t lTopMargin;
        std::int64_t lLeftMargin;
        std::int64_t lRightMargin;
        std::int32_t iEdgeTh0;  // negative = 10
        std::int32_t iEdgeTh1;  // negative = 50
        std::int64_t lCornerMargin;  // negative = 1 mm
        std::int64_t lDistance;      // D; < 1 = 1.5 mm
        std::int64_t lRunCap;        // longest dark band that counts; < 1 = 1.5 mm
        std::int64_t lDarkLevel;     // < 1 = 100
        std::uint32_t dwFlags;
        std::uint8_t bLeadingShadow;
        std::uint8_t bIsBaseBack;  // the slant from the bottom edge
        std::uint8_t reserved1[2];
    };

    // Corners: with slant.y < slant.x bottom-left, bottom-right, top-right,
    // top-left; otherwise the same positions numbered one on (corner 0 is
    // top-left).
    struct tagDETECTSIZEINFO {
        std::uint32_t cbSize;  // 120
        std::uint32_t reserved0;
        Kez::tagPOINT ptCorner[4];
        Kez::tagPOINT slant;
        std::int64_t lLeft;
        std::int64_t lBottom;
        std::int64_t lRight;
        std::int64_t lTop;
    };

    // Edge arrays.
    enum { kFalling = 0, kRising = 1, kBandBelow = 2, kBandAbove = 3, kBorder = 4, kShadow = 5, kArrays = 6 };

    CDetectSize3() = default;
    CDetectSize3(const CDetectSize3&) = delete;
    CDetectSize3& operator=(const CDetectSize3&) = delete;
    virtual ~CDetectSize3();

    // The page fields of `option` replace those given to Initialize. 0, or
    // 0x80000003 (not initialised, fields beyond any page), 0x80000002. A
    // second call gives the result already made.
    virtual int result(tagDETECTSIZEINFO& info, tagOPTION& option);
    // Initialize, one band, result; 0x80000003 when info.cbSize is not 120.
    virtual int result(CImg::tagIMGSET& set, tagDETECTSIZEINFO& info, tagOPTION& option);

    int Initialize(CImg::tagIMGSET& set, tagOPTION& option);
    int first(CImg::tagIMGSET& band) { return piece(band); }
    int mid(CImg::tagIMGSET& band) { return piece(band); }
    // A band without pixels or lines ends the page without work.
    int last(CImg::tagIMGSET& band);
    int piece(CImg::tagIMGSET& band);
    bool IsTooLongPaper() const;

    // Read access for tests and callers built on the detector.
    const std::vector<long>& edge(int index) const { return m_EdgePoints[index]; }
    long lineCount() const { return m_calc.count(); }
    long distance() const { return m_calc.distance(); }

protected:
    // result's steps, in order.
    void revise_resolution();
    void revise_edge_data();
    void revise_shadow_edge_data();
    void revise_border_edge_data();
    void remove_noize();
    void calc_slant_and_rect();
    bool calc_slant_and_width_core(int index, bool top, Kez::tagPOINT& slant, long& first, long& last);
    void calc_rect();
    void calc_points();
    void calc_intercept(long out[6]);
    void calc_4points_core(long out[6]);
    bool compare_points_result(const Kez::tagPOINT* A, const Kez::tagPOINT* B, long len, Kez::tagPOINT* dst);
    void make_result(tagDETECTSIZEINFO& info);
    void revise_datas();
    void revise_result(tagDETECTSIZEINFO& info);
    bool check_inner_error(tagDETECTSIZEINFO& info);
    bool check_image_length(tagDETECTSIZEINFO& info);
    bool check_sensor_pos(tagDETECTSIZEINFO& info);
    bool check_document_line(tagDETECTSIZEINFO& info);
    void roll_back_result(tagDETECTSIZEINFO& info);
    void roll_back_slant_result(tagDETECTSIZEINFO& info);

    int topArray() const { return m_option.bLeadingShadow ? kShadow : kBorder; }
    int bottomArray() const { return m_option.bLeadingShadow ? kBorder : kShadow; }
    void runChecks(tagDETECTSIZEINFO& info);

    bool m_bInitialized = false;
    bool m_bResultDone = false;
    long m_lLen10mm = 0;
    long m_lCornerMargin = 0;
    CImg::tagIMGSET m_geoIn{};    // the page (no pixels)
    CImg::tagIMGSET m_geoWork{};  // at the working resolution
    Kez::tagPOINT m_slant{1, 0};
    Kez::tagPOINT m_slantTop{1, 0};
    Kez::tagPOINT m_slantBottom{1, 0};
    long m_lLeft = 0, m_lRight = 0, m_lTop = 0, m_lBottom = 0;
    Kez::tagPOINT m_ptCorner[4]{};
    bool m_bSlantConfirmed = false;
    bool m_bTopReference = true;
    std::vector<long> m_EdgePoints[kArrays];
    long* m_pEdgePoints[kArrays] = {};
    Kez::tagPOINT m_ptDocLine[3]{};
    tagOPTION m_option{};
    CCalcEdge3 m_calc;
    tagDETECTSIZEINFO m_lastResult{};
};

static_assert(std::is_standard_layout_v<CDetectSize3::tagOPTION> && sizeof(CDetectSize3::tagOPTION) == 136);
static_assert(offsetof(CDetectSize3::tagOPTION, sensorPos) == 8);
static_assert(offsetof(CDetectSize3::tagOPTION, lPaperWidth) == 40);
static_assert(offsetof(CDetectSize3::tagOPTION, iEdgeTh0) == 88);
static_assert(offsetof(CDetectSize3::tagOPTION, lCornerMargin) == 96);
static_assert(offsetof(CDetectSize3::tagOPTION, lDistance) == 104);
static_assert(offsetof(CDetectSize3::tagOPTION, lRunCap) == 112);
static_assert(offsetof(CDetectSize3::tagOPTION, lDarkLevel) == 120);
static_assert(offsetof(CDetectSize3::tagOPTION, dwFlags) == 128);
static_assert(offsetof(CDetectSize3::tagOPTION, bLeadingShadow) == 132);
static_assert(offsetof(CDetectSize3::tagOPTION, bIsBaseBack) == 133);
static_assert(std::is_standard_layout_v<CDetectSize3::tagDETECTSIZEINFO> &&
              sizeof(CDetectSize3::tagDETECTSIZEINFO) == 120);
static_assert(offsetof(CDetectSize3::tagDETECTSIZEINFO, slant) == 72);
static_assert(offsetof(CDetectSize3::tagDETECTSIZEINFO, lTop) == 112);
