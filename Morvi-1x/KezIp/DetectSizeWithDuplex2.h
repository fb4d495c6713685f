// The two-side size detector: slant, four corners and bounding rectangle of
// both sides of a sheet scanned in one pass.
//
// Each side is lit from one direction, so the sheet's shadow shows at the
// top edge in one side's image and at the bottom edge in the other's. The
// detector calls the sides F and B: B is searched for a shadow at its top
// edge, F at its bottom edge (or, when F's lines come last to first, at its
// top edge too). While the bands stream past, a shadow-edge filter per side
// keeps, per column, the first paper line below a top shadow or the last
// paper line above a bottom shadow, looking back and ahead through a small
// line buffer; no page image is kept. At the first result the edges are
// cleaned (noise gate, trimming of the ends, median), and each side is lent
// the edge the other side saw, mirrored left to right and shifted by the
// line offset between the two sensors. A side's result combines its own
// edge with the lent one: the slants of both must agree within about
// 6 degrees; a side with too little edge, implausible corners or, unless
// switched off, a scan shorter than the paper gets the scan-area rectangle.
//
// Calling order: Initialize, first, mid..., last with band pairs of equal
// geometry in page order (each band may be freed once its call returns),
// then result for the front and for the back side. Coordinates as in
// CDetectSize3. Errors: 0x80000003 for a wrong record size, resolutions,
// sizes, margins or offsets beyond any page, sides or bands of different
// geometry, bands of another width or depth than the page; 13 from last for
// a pair of one band and one empty band; 0x80000002 when memory runs out.
//
// The slant log: when "detectslant.log" exists in the library's temporary
// folder (and is a file of the current user, not a link) at the first
// slant a process finds, the top slant of every second side (the first of
// each sheet) is appended to it; the test is made once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <type_traits>
#include <vector>

#include "Kez/KezTypes.h"
#include "KezIp/DetectSize3.h"
#include "KezIp/Img.h"

class CDetectSizeWithDuplex2 {
public:
    struct tagOPTION {
        std::uint32_t cbSize;  // 176
        std::uint32_t reserved0;
        Kez::tagPOINT sensorPos[2];  // carried
        std::int64_t lPaperWidth;    // carried
        std::int64_t lPaperLength;   // lines; 0 = unknown
        std::int64_t lBottomMargin;
        std::int64_t lTopMargin;
        std::int64_t lLeftMargin;
        std::int64_t lRightMargin;
        std::int32_t iEdgeTh0, iEdgeTh1;  // carried
        std::int64_t lCornerMargin;       // negative = 1 mm
        std::int64_t lTrimLength;         // mm; negative = 5
        std::int64_t lDuplexOffset;       // a sheet line at front line v is at back line v + offset
        std::uint8_t bFrontSide;          // given to result: the front side's result
        std::uint8_t reserved1[7];
        std::int64_t lEdgeTh[2];  // (F, B) contrast of a shadow line; negative = 40
        std::int64_t lBrTh[2];    // (F, B) dark level; negative = 100
        std::uint8_t bIsBaseBack[2];  // (front, back) slant from the bottom edge
        std::uint8_t bReverseF;       // F's lines come from a band's last line to its first
        std::uint8_t reserved2;
        std::uint32_t dwFilterFlags;  // FILTER_SHORT, FILTER_NO_LENGTH_CHECK
        std::int64_t lMedianMicrons;  // < 1 = 1000
    };
    static constexpr std::uint32_t FILTER_SHORT = 1;
    static constexpr std::uint32_t FILTER_NO_LENGTH_CHECK = 2;

    using tagDETECTSIZEINFO = CDetectSize3::tagDETECTSIZEINFO;

    // One side's lines as the filters look at them: the few lines a filter
    // must see before and after the line it examines, by line number.
    class CImgLineBuffer {
    public:
        CImgLineBuffer() = default;
        CImgLineBuffer(const CImgLineBuffer&) = delete;
        CImgLineBuffer& operator=(const CImgLineBuffer&) = delete;
        ~CImgLineBuffer() = default;

        void init(const CImg::tagIMGSET& set);
        long getQueLine() const { return static_cast<long>(m_lines.size()); }
        void push_back(const unsigned char* line) { m_lines.push_back({line, nullptr}); }
        void pop_front();
        // Replaces every queued line that points into a band by a copy.
        void stackRemainImg();
        // Line number `line` (queued); its samples lie step() bytes apart.
        const unsigned char* line(long n) const { return m_lines[static_cast<std::size_t>(n - m_dropped)].p; }
        long step() const { return m_step; }
        long dropped() const { return m_dropped; }
        long fed() const { return m_dropped + getQueLine(); }

        std::int64_t width = 0, height = 0, sync = 0, xdpi = 0, ydpi = 0, bpp = 0, pixelorder = 0;

    private:
        struct Line {
            const unsigned char* p;
            std::unique_ptr<unsigned char[]> own;
        };
        long m_step = 1;
        long m_dropped = 0;
        long m_owned = 0;  // the oldest m_owned lines are copies
        std::deque<Line> m_lines;
    };

    // An edge array (one line number per column, -1 undefined) and a
    // counter per column.
    class CEdge {
    public:
        virtual ~CEdge() = default;
        virtual void init(const CImg::tagIMGSET& set);
        // Resamples the columns from one resolution to another.
        virtual void normalize(long from, long to);
        long getLeftEdge() const;
        long getRightEdge() const;
        long size() const { return static_cast<long>(m_edge.size()); }

        std::vector<long> m_edge;
        std::vector<long> m_count;
    };

    class CEdgeFlt : public CEdge {
    public:
        void init(const CImg::tagIMGSET& set) override;
        virtual void filterLine(CImgLineBuffer& buffer, long width, long line, long dark, long contrast) = 0;
        virtual void noizegate(long xdpi, long ydpi);
        virtual long getFltTrgDPI() const = 0;
        virtual long getFltTopTrgDPI() const = 0;
        virtual long getFltBottomTrgDPI() const = 0;
        virtual long getFltLeftTrgDPI() const = 0;
        virtual long getFltRightTrgDPI() const = 0;
        // Every defined entry v becomes c - v.
        void inverse(long c);

        long m_fx = 0, m_fy = 0;
        long m_top = 0, m_bottom = 0, m_left = 0, m_right = 0;  // reaches
        long m_trim = 0;            // columns
        long m_medianMicrons = 1000;
    };

    class CEdgeFlt_ShadowEdge : public CEdgeFlt {
    public:
        using CEdgeFlt::init;
        void init(const CImg::tagIMGSET& set, long millimetres);
        void trim(bool top);
        // A flat step is held back on a bottom edge too, as on a top edge,
        // instead of ending the walk.
        bool m_bHoldFlatBottom = false;
        long getFltTrgDPI() const override { return 150; }
        long getFltLeftTrgDPI() const override { return 0; }
        long getFltRightTrgDPI() const override { return 0; }

    protected:
        void gateTrimMedian(long xdpi, long ydpi, bool top);
    };

    // The first paper line below a dark run with brighter backing T lines
    // above it, on the mean of two lines.
    class CEdgeFlt_TopShadowEdge : public CEdgeFlt_ShadowEdge {
    public:
        void filterLine(CImgLineBuffer& buffer, long width, long line, long dark, long contrast) override;
        void noizegate(long xdpi, long ydpi) override { gateTrimMedian(xdpi, ydpi, true); }
        long getFltTopTrgDPI() const override { return 5; }
        long getFltBottomTrgDPI() const override { return 0; }
    };
    // The same on single lines with a short reach.
    class CEdgeFlt_TopShadowEdge2 : public CEdgeFlt_TopShadowEdge {
    public:
        void filterLine(CImgLineBuffer& buffer, long width, long line, long dark, long contrast) override;
        long getFltTopTrgDPI() const override { return 1; }
    };
    // The last paper line above the last dark run with brighter backing Bt
    // lines below it, on the mean of two lines.
    class CEdgeFlt_BtmShadowEdge : public CEdgeFlt_ShadowEdge {
    public:
        void filterLine(CImgLineBuffer& buffer, long width, long line, long dark, long contrast) override;
        void noizegate(long xdpi, long ydpi) override { gateTrimMedian(xdpi, ydpi, false); }
        long getFltTopTrgDPI() const override { return 0; }
        long getFltBottomTrgDPI() const override { return 5; }
    };
    class CEdgeFlt_BtmShadowEdge2 : public CEdgeFlt_BtmShadowEdge {
    public:
        void filterLine(CImgLineBuffer& buffer, long width, long line, long dark, long contrast) override;
        long getFltBottomTrgDPI() const override { return 1; }
    };

    // Drives both sides' buffers and filters in step and lends the edges.
    class CEdgeFltRunner {
    public:
        bool init(const CImg::tagIMGSET& F, const CImg::tagIMGSET& B, const tagOPTION& option);
        void runLine(const CImg::tagIMGSET& lineF, const CImg::tagIMGSET& lineB);
        // The h lines of a band pair (F's last to first when reversed), at
        // the sampled channel, then the queued lines copied.
        void runBand(const CImg::tagIMGSET& bandF, const CImg::tagIMGSET& bandB, long h, long sync, long offset,
                     bool reverseF);
        // Each side's edge lent to the other, mirrored and shifted.
        void lendEdges();
        void fixEdge();
        void stackRemainImg();
        long linesFed() const { return m_bufF.fed(); }

        std::unique_ptr<CEdgeFlt_ShadowEdge> m_fltF, m_fltB;
        CEdge m_edgeFtoB, m_edgeBtoF;
        CImg::tagIMGSET m_geoF{}, m_geoB{};
        CImgLineBuffer m_bufF, m_bufB;
        long m_offset = 0;
        long m_darkF = 100, m_contrastF = 40, m_darkB = 100, m_contrastB = 40;
        long m_W = 1;
        bool m_bFixed = false;
        bool m_bFIsTop = false;
    };

    CDetectSizeWithDuplex2() = default;
    CDetectSizeWithDuplex2(const CDetectSizeWithDuplex2&) = delete;
    CDetectSizeWithDuplex2& operator=(const CDetectSizeWithDuplex2&) = delete;
    virtual ~CDetectSizeWithDuplex2();

    // exchange: the back page is side F and the front page side B.
    int Initialize(const CImg::tagIMGSET& front, const CImg::tagIMGSET& back, tagOPTION& option, bool exchange);
    int get_current_option(tagOPTION& option) const;
    int first(const CImg::tagIMGSET& front, const CImg::tagIMGSET& back) { return piece(front, back); }
    int mid(const CImg::tagIMGSET& front, const CImg::tagIMGSET& back) { return piece(front, back); }
    // Two empty bands end the page without work; one empty band is 13.
    int last(const CImg::tagIMGSET& front, const CImg::tagIMGSET& back);
    int piece(const CImg::tagIMGSET& front, const CImg::tagIMGSET& back);
    // The side named by option.bFrontSide; the page fields of `option`
    // replace those given to Initialize.
    int result(tagDETECTSIZEINFO& info, tagOPTION& option);

protected:
    void calc_slant_and_rect(tagDETECTSIZEINFO& record, const CEdge& top, const CEdge& bottom, bool preferBottom);
    bool calc_slant_core(const long* values, long n, bool top, Kez::tagPOINT& slant, long from, long to);
    void calc_points(tagDETECTSIZEINFO& record, const CEdge& top, const CEdge& bottom, const CImg::tagIMGSET& geo);
    void make_result(tagDETECTSIZEINFO& info, tagDETECTSIZEINFO& record, const CImg::tagIMGSET& geo,
                     bool preferBottom);
    void revise_datas(tagDETECTSIZEINFO& record, const CImg::tagIMGSET& geo);
    void revise_result(tagDETECTSIZEINFO& info, const CImg::tagIMGSET& geo);
    void roll_back_result(tagDETECTSIZEINFO& info, const CImg::tagIMGSET& geo);
    bool shifted() const;
    int resultCore(tagDETECTSIZEINFO& info);

    bool m_bInitialized = false;
    bool m_bExchange = false;
    tagOPTION m_option{};
    tagDETECTSIZEINFO m_record[2]{};  // front, back
    CEdgeFltRunner m_runner;
    long m_L5 = 0;
    long m_cornerMargin = 0;
    CImg::tagIMGSET m_geoFront{};
};

static_assert(std::is_standard_layout_v<CDetectSizeWithDuplex2::tagOPTION> &&
              sizeof(CDetectSizeWithDuplex2::tagOPTION) == 176);
static_assert(offsetof(CDetectSizeWithDuplex2::tagOPTION, lCornerMargin) == 96);
static_assert(offsetof(CDetectSizeWithDuplex2::tagOPTION, lTrimLength) == 104);
static_assert(offsetof(CDetectSizeWithDuplex2::tagOPTION, lDuplexOffset) == 112);
static_assert(offsetof(CDetectSizeWithDuplex2::tagOPTION, bFrontSide) == 120);
static_assert(offsetof(CDetectSizeWithDuplex2::tagOPTION, lEdgeTh) == 128);
static_assert(offsetof(CDetectSizeWithDuplex2::tagOPTION, lBrTh) == 144);
static_assert(offsetof(CDetectSizeWithDuplex2::tagOPTION, bIsBaseBack) == 160);
static_assert(offsetof(CDetectSizeWithDuplex2::tagOPTION, bReverseF) == 162);
static_assert(offsetof(CDetectSizeWithDuplex2::tagOPTION, dwFilterFlags) == 164);
static_assert(offsetof(CDetectSizeWithDuplex2::tagOPTION, lMedianMicrons) == 168);

// The slant log. IsOutputSlantLog makes its test once per process;
// ResetSlantLog closes the log and forgets the test (for tests).
bool IsOutputSlantLog();
void OutputSlantData_ForDebug(Kez::tagPOINT& slant);
void OutputSlantData_ForDebugDuplex(Kez::tagPOINT& slant);
void ResetSlantLog();
