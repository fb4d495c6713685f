// The first-generation size detector: a scanned page's slant, four corners
// and bounding rectangle from the vertical brightness changes at the
// sheet's leading (top) and trailing (bottom) edges.
//
// A front end creates one CDetectSize per page, initialises it with the
// page geometry and an option record, feeds the page band by band and
// asks for the result once. Coordinates are pixels of the page: x to the
// right, y down from the first line fed; slant (1, 0) means no slant.
//
// Bands: unless OPTION_PROCESS_UNIFORM is set, a band whose first line is
// uniform is skipped whole, and its lines are not counted: every later
// line number, and so every corner, is short by its height, and the part
// of the sheet it held is not seen. Bands from a backing that can be
// uniform (a black one clipped at 0, a page without noise) must be fed
// with the flag set.
//
// The edges are the first and last strong vertical brightness changes in
// every column. On a sheet against a backing they are the sheet's top and
// bottom edges; on a page without a visible sheet edge (a page cut out of
// a larger scan, a page filling the scanned area) they are the first and
// last lines of print, and the slant and corners are those of the printed
// area's outline, with no bound on the angle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Kez/KezTypes.h"
#include "KezIp/Img.h"
#include "KezIp/slant_fnc.h"

// The edge searcher: compares every line with the line D - 1 lines above
// it, column by column, on one sample channel, and keeps per column where
// edges were first (or last) seen.
class CCalcEdge {
public:
    CCalcEdge() = default;
    ~CCalcEdge() = default;
    CCalcEdge(const CCalcEdge&) = delete;
    CCalcEdge& operator=(const CCalcEdge&) = delete;

    // thresholds: T0, T1. Returns 0, 0x80000002 or 0x80000003.
    int initialize(CImg::tagIMGSET& set, const unsigned char* thresholds, long D);
    int start() { return 0; }
    // Feeds the first line of `line` (8-bit, interleaved 24-bit at its
    // second byte, or planar 24-bit in its second plane).
    void search(CImg::tagIMGSET& line, long** arrays);
    // Feeds one line of sampled bytes, one per column.
    void searchSamples(const unsigned char* samples, long** arrays);
    // Feeds one line of the sampled channel, every `step`-th byte (1 or 3:
    // the green of pixel-order colour, `src` at the first pixel's green)
    // from `src`. A gray line is read where it is, until end(); a colour
    // line's greens go to the searcher's own ring as they are read.
    void searchChannel(const unsigned char* src, long step, long** arrays);
    // Copies the sampled channel of the lines the next comparisons read
    // that are still in the caller's band into the searcher's own ring, so
    // that nothing is left pointing into the band. Call before the band
    // goes away.
    int end();

    long count() const { return m_k; }
    long distance() const { return m_D; }

private:
    unsigned char m_T0 = 0;
    unsigned char m_T1 = 0;
    long m_D = 0;
    long m_k = 0;                  // compared line pairs; upper line of the next pair
    CImg::tagIMGSET m_buffer{};    // the lines held: one sample channel, D lines
    long m_run = 1;                // lines a run must exceed (0.25 mm)
    long m_fed = 0;                // lines fed so far
    // A line of the window: its samples, every `step`-th byte from
    // `samples`, in the caller's band or in the line's ring slot (step 1).
    struct Line {
        const unsigned char* samples;
        long step;
    };
    unsigned char* ringSlot(long slot);
    // Compares the line in `slot` with the oldest of the window; its
    // samples are kept at `keep` (a ring slot) when that is not null.
    void compareWithOldest(long slot, long** arrays, unsigned char* keep);
    std::vector<unsigned char> m_ring;     // D slots of width bytes
    std::vector<Line> m_lines;             // the D lines of the window, by slot
    std::vector<unsigned char> m_counter;  // run counter per column
};

class CDetectSize {
public:
    struct tagOPTION {
        std::uint32_t cbSize;  // 120
        std::uint32_t reserved0;
        Kez::tagPOINT sensorPos[2];  // the sensor check runs when all four are >= 0
        std::int64_t lPaperWidth;
        std::int64_t lPaperLength;  // lines at ydpi; 0 = unknown
        std::int64_t lBottomMargin;
        std::int64_t lTopMargin;
        std::int64_t lLeftMargin;
        std::int64_t lRightMargin;
        std::int32_t iEdgeTh0;       // T0; negative = 10
        std::int32_t iEdgeTh1;       // T1; negative = 50
        std::int64_t lCornerMargin;  // negative = 1 mm
        std::int64_t lDistance;      // D in lines; < 1 = 1 mm
        std::uint32_t dwFlags;       // OPTION_PROCESS_UNIFORM
        std::uint32_t reserved1;
    };

    // Corner order of ptCorner, by the slant (sx, sy) at the page's
    // resolutions (the comparison holds at the common resolution the
    // corners were made at):
    // - sx * ydpi > sy * xdpi, or sx or sy 0 (the top edge falls to the
    //   right, or no slant): bottom-left, bottom-right, top-right, top-left;
    // - otherwise (the top edge falls to the left, the slant runs down the
    //   left edge): top-left, bottom-left, bottom-right, top-right.
    // namedCorners names them.
    struct tagDETECTSIZEINFO {
        std::uint32_t cbSize;  // 120
        std::uint32_t reserved0;
        Kez::tagPOINT ptCorner[4];
        Kez::tagPOINT slant;  // sx >= 0, sy >= 0; (1, 0) = no slant
        std::int64_t lLeft;
        std::int64_t lBottom;
        std::int64_t lRight;
        std::int64_t lTop;
    };

    static constexpr std::uint32_t OPTION_PROCESS_UNIFORM = 0x00010000;  // also feed bands whose first line is uniform

    CDetectSize() = default;
    CDetectSize(const CDetectSize&) = delete;
    CDetectSize& operator=(const CDetectSize&) = delete;
    virtual ~CDetectSize();

    // Always 0 after Initialize. The corners are replaced by the margin
    // rectangle with the slant (1, 0) when no edge point was found, when
    // they do not form a quadrilateral in the order below, when fewer than
    // half the top edge's columns lie within 10 mm of the corner lines,
    // when both paper sensors (if given) lie more than 10 mm off the top
    // corner line, or when the page fed is shorter than the expected paper
    // length. Nothing else is checked: a result that passes may still be
    // turned by any angle or cut a page short (see the note on pages
    // without a sheet edge above).
    virtual int result(tagDETECTSIZEINFO& info, tagOPTION& option);
    // Initialize, one band, result.
    virtual int result(CImg::tagIMGSET& set, tagDETECTSIZEINFO& info, tagOPTION& option);

    int Initialize(CImg::tagIMGSET& set, tagOPTION& option);
    int first(CImg::tagIMGSET& band) { return piece(band); }
    int mid(CImg::tagIMGSET& band) { return piece(band); }
    int last(CImg::tagIMGSET& band);
    int piece(CImg::tagIMGSET& band);
    bool IsTooLongPaper() const;

    // Read access for callers built on the detector.
    const long* edge(int index) const { return m_EdgePoints[index].data(); }
    long edgeCount(int index) const { return static_cast<long>(m_EdgePoints[index].size()); }
    long lineCount() const { return m_calc.count(); }
    long distance() const { return m_D; }

protected:
    void revise_resolution();
    void revise_edge_data();
    void remove_noize();
    void calc_slant();
    void calc_rect();
    void calc_points();
    void make_result(tagDETECTSIZEINFO& info);
    void revise_datas();
    void revise_result(tagDETECTSIZEINFO& info);
    void roll_back_result(tagDETECTSIZEINFO& info);

    // Debug writers; they do nothing.
    void write_original_image() {}
    void dump_edge() {}
    void dump_edge2() {}
    void write_side_edge() {}
    void write_side_edge2() {}
    void write_rct() {}
    void write_original_image_with_result() {}
    void write_result() {}

    bool m_bInitialized = false;
    bool m_bResultDone = false;
    long m_len10mm = 0;       // 10 mm at the working resolution
    long m_cornerMargin = 0;  // m
    long m_D = 0;
    unsigned char m_T0 = 10;
    unsigned char m_T1 = 50;
    CImg::tagIMGSET m_geometry{};  // the page (no pixels)
    CImg::tagIMGSET m_working{};   // at the common resolution while the result is made
    std::vector<long> m_EdgePoints[4];
    long* m_pEdgePoints[4] = {};
    Kez::tagPOINT m_slant{1, 0};
    long m_left = 0, m_bottom = 0, m_right = 0, m_top = 0;
    Kez::tagPOINT m_pt[4]{};
    Kez::tagPOINT m_ptKeep[3]{};  // unmoved first, fourth and third corners
    bool m_bPointsValid = true;
    tagOPTION m_option{};
    bool m_bProcessUniform = false;
    CCalcEdge m_calc;
    tagDETECTSIZEINFO m_lastResult{};
};

// Reports only the extreme edge positions, without a slant.
class CDetectSize2 : public CDetectSize {
public:
    using CDetectSize::result;
    int result(tagDETECTSIZEINFO& info, tagOPTION& option) override;
};

using tagDETECTSIZEINFO = CDetectSize::tagDETECTSIZEINFO;

// A result's corners by name.
struct tagNAMEDCORNERS {
    Kez::tagPOINT leftTop;
    Kez::tagPOINT rightTop;
    Kez::tagPOINT leftBottom;
    Kez::tagPOINT rightBottom;
};

// The corners of a result made for a page of these resolutions, named by
// the order described at tagDETECTSIZEINFO.
tagNAMEDCORNERS namedCorners(const tagDETECTSIZEINFO& info, long xdpi, long ydpi);

static_assert(std::is_standard_layout_v<CDetectSize::tagOPTION> && sizeof(CDetectSize::tagOPTION) == 120);
static_assert(offsetof(CDetectSize::tagOPTION, sensorPos) == 8);
static_assert(offsetof(CDetectSize::tagOPTION, lPaperWidth) == 40);
static_assert(offsetof(CDetectSize::tagOPTION, lTopMargin) == 64);
static_assert(offsetof(CDetectSize::tagOPTION, iEdgeTh0) == 88);
static_assert(offsetof(CDetectSize::tagOPTION, lCornerMargin) == 96);
static_assert(offsetof(CDetectSize::tagOPTION, lDistance) == 104);
static_assert(offsetof(CDetectSize::tagOPTION, dwFlags) == 112);
static_assert(std::is_standard_layout_v<tagDETECTSIZEINFO> && sizeof(tagDETECTSIZEINFO) == 120);
static_assert(offsetof(tagDETECTSIZEINFO, ptCorner) == 8);
static_assert(offsetof(tagDETECTSIZEINFO, slant) == 72);
static_assert(offsetof(tagDETECTSIZEINFO, lLeft) == 88);
static_assert(offsetof(tagDETECTSIZEINFO, lTop) == 112);

// Helpers of the size detectors.
namespace SizeDetector {
// Sizes, margins, distances and resolutions beyond any page are refused,
// which keeps every sum and product of them far inside 64 bits.
inline constexpr std::int64_t kMaxLength = std::int64_t{1} << 30;
inline constexpr std::int64_t kMaxWidth = std::int64_t{1} << 20;
inline bool inRange(std::int64_t v) { return v > -kMaxLength && v < kMaxLength; }

// Byte offset of the sampled (green) channel in a line of `sync` bytes and
// the step between pixels; false for a depth the detectors do not read.
bool sampledChannel(const CImg::tagIMGSET& set, long sync, long& offset, long& step);
// Index of the first (last) entry other than -1; -1 when there is none.
long firstDefined(const long* v, long n);
long lastDefined(const long* v, long n);
inline long firstDefined(const std::vector<long>& v) { return firstDefined(v.data(), static_cast<long>(v.size())); }
inline long lastDefined(const std::vector<long>& v) { return lastDefined(v.data(), static_cast<long>(v.size())); }
}  // namespace SizeDetector

// True when the first line of the set is uniform (or the width is <= 0).
bool is_artful_image(CImg::tagIMGSET& set);
bool is_artful_image_gray(CImg::tagIMGSET& set);
bool is_artful_image_color(CImg::tagIMGSET& set);

// Splits an outline at its first and last lowest point (smallest v):
// parts[0] runs forward to the first, parts[1] backward to the last.
void get_sep_xvec(const long* v, const Outline& outline, Outline* parts);
// The same at the smallest v (lowest true) or the largest v.
void get_sep_xvec_ex(const long* v, const Outline& outline, Outline* parts, bool lowest);
// (|j - i|, |v[j] - v[i]|) for every neighbouring pair of the outline.
void get_pvec(const long* v, const Outline& outline, std::vector<Kez::tagPOINT>& points);

// Debug writers; they do nothing.
inline void dump_xvec(const Outline&, const char*) {}
inline void dump_pvec(const std::vector<Kez::tagPOINT>&, const char*) {}
inline void dump_median(const long*, long, const char*) {}
