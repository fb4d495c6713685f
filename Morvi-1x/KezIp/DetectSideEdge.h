// The side-edge detector: slant, bounding rectangle and four corners of a
// sheet scanned against a black backing, where the paper is the bright part
// of the picture.
//
// Lines are fed one by one (in strips or as one page); the image is never
// kept. For every line the detector records where the leftmost and
// rightmost long bright runs begin and end (the sheet's side edges on that
// line), and for every column where its first and last long vertical
// bright runs lie (the sheet's top and bottom there). Calc smooths the four
// profiles, takes the longest straight step of each profile's outer
// outline, picks the slant among those four vectors (a pair near a right
// angle wins), and intersects the outermost supporting lines of the edge
// points in that orientation into the corners.
//
// Lengths in the option record are micrometres, turned into pixels with the
// resolution of their own axis (pixels = micrometres x dpi / 25400). Results
// are pixels of the fed image; a rectangle is left, bottom (largest line),
// right, top. At most 65,536 lines are held.
//
// Errors: 0x80000003 for a missing or malformed record or image, a strip of
// another format than the page, a line past the 65,536th; 0x80000002 when
// memory runs out. Calc always answers 0: a page without a sheet gets the
// whole-image rectangle and the slant (1, 0).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "Kez/KezTypes.h"

class CDetectSlantAndSize_SideEdge {
public:
    struct tagOPTION {
        std::uint32_t cbsize;  // the front end sets 136; the kept copy says 128
        std::uint32_t reserved0;
        Kez::tagPOINT sensorPos[2];  // carried
        std::int64_t reserved1[6];
        std::int32_t iBlackLevel;  // a sample above it (gray) or at it (colour) is bright
        std::int32_t reserved2;
        std::int64_t reserved3;
        std::int64_t lMinRunMicrons;  // the shortest bright run that counts as paper
        std::int64_t lMarginMicrons;  // the strip at each end of a line that is not examined
        std::int64_t reserved4[2];
    };
    static constexpr std::size_t kKeptOption = 128;
    static constexpr long kMaxLines = 65536;
    // A squared cosine of 28156 / 2^20: an angle of about 80.6 degrees.
    static constexpr std::uint64_t THRESHOLD_VERTICAL_COSINE = 28156;

    CDetectSlantAndSize_SideEdge() = default;
    CDetectSlantAndSize_SideEdge(const CDetectSlantAndSize_SideEdge&) = delete;
    CDetectSlantAndSize_SideEdge& operator=(const CDetectSlantAndSize_SideEdge&) = delete;
    virtual ~CDetectSlantAndSize_SideEdge();

    // Starts afresh for a page of the descriptor's format (its pixels are
    // not read): 8-bit samples, 1 or 3 a pixel, resolutions of 1 or more.
    int Initialize(tagKEZIMAGEINFO* image, tagOPTION* option);
    // Feeds every line of a strip of the page's format.
    int Image(tagKEZIMAGEINFO* strip);
    // One line whose pointer is at the first pixel after the left margin;
    // planeStride is the distance between the sample planes of a
    // line-order line.
    int Line(unsigned char* pixels, long planeStride);
    int Calc(tagOPTION* option);
    int GetResult(Kez::tagRECT* rect, Kez::tagPOINT* slant, Kez::tagPOINT* points);
    void Release();

    int GetInformation(tagOPTION* option) const;

    using Block = std::unique_ptr<long[]>;
    // The left (true) or right (false) block table: line y's edge is entry
    // y % 1024 of block y / 1024 (-1 for no edge); blocks past the lines
    // fed are null.
    const Block* GetEdgePointCore(bool left) const;
    // The left (true) or right (false) edges of all lines fed, in line order.
    std::vector<long> CombineEdge(bool left) const;
    // Both edge lists into `left` and `right` (room for lineCount() entries
    // each); the line count, or 0x80000003 when a pointer is missing.
    long CompressLine(long* left, long* right) const;
    // Lines narrower than lMinRunMicrons are no sheet: both edges -1.
    void ReviseWorm(long* left, long* right, long count) const;
    // The outline of an edge list between its first and last defined
    // entries, each moved `shrink` inwards when that leaves a range; from
    // below (smaller) or above. Empty when the list has no range.
    static std::vector<long> calc_outline(const std::vector<long>& edges, long shrink, bool smaller);
    // One interleaved colour line judged by its second sample alone, as a
    // gray line is (Line's other rules apply).
    int ColorLine(unsigned char* pixels);
    long lineCount() const { return m_lLineCount; }
    long xres() const { return m_xres; }
    long yres() const { return m_yres; }

    // The slant among four side vectors (top, left, bottom, right): the
    // first vector of the pair nearest a right angle when one is nearer
    // than about 80.6 degrees; else by the signs of the pairs' scalar
    // products; false (slant unchanged) when none fits.
    static bool SelectSlantFromSquare(const Kez::tagPOINT q[4], Kez::tagPOINT* slant);
    // Turns a slant into the first quadrant: (x, y) with x < 0 becomes
    // (y, -x), then with y < 0 (-y, x), then (0, y) becomes (y, 0).
    static Kez::tagPOINT NormaliseSlant(Kez::tagPOINT slant);

private:
    int CalcSlant(std::vector<long>& left, std::vector<long>& right);
    void CalcRect(const std::vector<long>& left, const std::vector<long>& right);
    bool CalcFourPoint(const std::vector<long>& left, const std::vector<long>& right);
    void SetFourPointFromRect();
    void ScanGray(const unsigned char* p, long line);
    void ScanColour(const unsigned char* p0, const unsigned char* p1, const unsigned char* p2, long step, long line);
    template <class Bright>
    void ScanLine(Bright bright, long line, bool colour);

    // The block of line n, allocated (-1 filled) on its first line; false
    // when there is no room for more lines or no memory.
    int prepareLine(long n);

    std::array<Block, kMaxLines / 1024> m_ppLeftEdge;
    std::array<Block, kMaxLines / 1024> m_ppRightEdge;
    std::vector<long> m_pTop, m_pRunLength, m_pBottom;
    long m_lLineCount = 0;
    long m_width = 0, m_spp = 0, m_xres = 0, m_yres = 0;
    std::uint32_t m_order = 0;
    bool m_bInitialized = false;
    long m_lMargin = 0;
    tagOPTION m_tOption{};
    Kez::tagPOINT m_ptSlant{1, 0};
    Kez::tagRECT m_rcDocument{};  // left, top, right, bottom fields hold left, bottom, right, top
    Kez::tagPOINT m_ptFour[4]{};
};

static_assert(std::is_standard_layout_v<CDetectSlantAndSize_SideEdge::tagOPTION> &&
              sizeof(CDetectSlantAndSize_SideEdge::tagOPTION) == 136);
static_assert(offsetof(CDetectSlantAndSize_SideEdge::tagOPTION, iBlackLevel) == 88);
static_assert(offsetof(CDetectSlantAndSize_SideEdge::tagOPTION, lMinRunMicrons) == 104);
static_assert(offsetof(CDetectSlantAndSize_SideEdge::tagOPTION, lMarginMicrons) == 112);
