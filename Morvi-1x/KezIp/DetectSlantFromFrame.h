// Detector type 10 of the slant-and-size front end: a document's slant,
// corners and bounding rectangle from a frame the caller has measured
// already, two edge profiles of the document (the left and right x of every
// line, or the top and bottom y of every column). No pixel is read; the
// page only lends its resolutions.
//
// The profiles are smoothed by a running median, each is reduced to the
// straight segments of its outer outline, the segments are grouped by
// direction and voted on between the two sides, and the winning direction
// fits the corners. Work is in frame coordinates (s, t): t the position
// along the frame (a line or column number), s the edge's coordinate across
// it; -1 marks a position without an edge. Values and positions are 16-bit
// (wider ones are truncated), so a frame holds at most 32767 entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "KezIp/KezDetectSlantAndSize.h"

enum : std::uint32_t {
    FRAMEKIND_LINES = 0x20,    // per line: low = left x, high = right x
    FRAMEKIND_COLUMNS = 0x21,  // per column: low = top y, high = bottom y
};

struct tagDETECTSLANTSIZEEX_FROMFRAME {
    tagDETECTSLANTSIZEEXBASIC basic;
    std::uint32_t dwFrameKind;  // FRAMEKIND_*
    std::uint32_t reserved0;
    std::int64_t lFrameCount;   // entries of each profile (low 32 bits)
    std::int64_t* pFrameLow;    // the smaller coordinate (left or top edge)
    std::int64_t* pFrameHigh;   // the larger coordinate (right or bottom edge)
};

inline constexpr std::uint32_t kFromFrameRecordSize = 168;
// Positions and values of a frame are 16-bit.
inline constexpr std::int64_t kMaxFrameCount = 32767;

static_assert(std::is_standard_layout_v<tagDETECTSLANTSIZEEX_FROMFRAME> &&
              sizeof(tagDETECTSLANTSIZEEX_FROMFRAME) == kFromFrameRecordSize);
static_assert(offsetof(tagDETECTSLANTSIZEEX_FROMFRAME, dwFrameKind) == 136);
static_assert(offsetof(tagDETECTSLANTSIZEEX_FROMFRAME, lFrameCount) == 144);
static_assert(offsetof(tagDETECTSLANTSIZEEX_FROMFRAME, pFrameLow) == 152);
static_assert(offsetof(tagDETECTSLANTSIZEEX_FROMFRAME, pFrameHigh) == 160);

// One straight segment of an outline: its extent, how far the profile lies
// inside it (area), its length and direction, and area / length as its
// confidence (lower is straighter; -1 marks a discarded or empty entry).
struct tagVECTOR_INFO {
    std::int64_t x;
    std::int64_t y;
    double area;
    double length;
    double degree;
    double confidence;
};

// The slant, four fitted corners and the four corners of the bounding
// rectangle of a frame, in image coordinates.
class CWhiteBkg4PtDetector {
public:
    explicit CWhiteBkg4PtDetector(bool swapXY = false) : m_bSwapXY(swapXY) {}

    // low and high hold `count` entries; a negative base becomes the
    // largest value of either profile. False for an empty frame.
    bool GetSlant(const long* low, const long* high, long count, long base, unsigned short xres,
                  unsigned short yres);

    Kez::tagPOINT m_slant{1, 0};
    Kez::tagPOINT m_corners[4]{};  // fitted: P0 .. P3
    Kez::tagPOINT m_rect[4]{};     // bounding rectangle

private:
    bool m_bSwapXY;
};

// Fills slant (one point), corners (four) and rect (four) from the low
// profile and the reversed high profile (outer side at the small values;
// base - value gives the high profile back). Does nothing when a pointer is
// null. The profiles are smoothed in place.
void get_slant_fromFrame(short* low, short* high, unsigned long count, short base, short xres, short yres,
                         Kez::tagPOINT* slant, Kez::tagPOINT* corners, Kez::tagPOINT* rect);

namespace FrameSlant {

// The slant of a chosen direction (x, y): reduced by the greatest common
// divisor and made positive, cut to at most five decimal digits; then
// (y, x), or (1, 0) when a component is 0.
Kez::tagPOINT SlantOfDirection(std::int64_t x, std::int64_t y);
// Its steps: the decimal digits of a non-negative value (1 for 0 to 9),
// and the cut of both components by 10 as often as the longer one has
// digits beyond five.
int CountSingleFigures(std::int64_t value);
void reduction(std::int64_t& x, std::int64_t& y);

// Key indices of a profile: i0 the first and i3 the last position with an
// edge (not -1; 0 and count - 1 when none has one); i1 and i2 the first and
// last position of its smallest non-negative value (count - 1 and 0 when
// there is none).
struct Indexes {
    long i0 = 0, i1 = 0, i2 = 0, i3 = 0;
};
Indexes get_4index(const std::vector<long>& profile);

// A segment of the same direction summed into `sum`: length, confidence and
// extent add up; a flat extent (y < x) meeting a steep one (x < y) is added
// turned, so that both count along one direction. The degree is left alone.
void add_same_dir_vec(tagVECTOR_INFO& sum, const tagVECTOR_INFO& segment);
// The longer of two candidates of one side: `second` when it is kept and at
// least as long as `first`, else `first`.
const tagVECTOR_INFO& max_vec_info(const tagVECTOR_INFO& first, const tagVECTOR_INFO& second);

// Debug writers of the frame-slant steps. dump_data writes the values,
// separated by ", ", to the file `name` in the library's temporary folder
// (through its safe open), and only while SetDebugDumps(true) is in force
// (off by default). The others write nothing.
void SetDebugDumps(bool on);
void dump_data(const char* name, const long* values, long count);
void dump_vector(const std::vector<tagVECTOR_INFO>& list);
void dump_degree(const std::vector<tagVECTOR_INFO>& list);
void dump_area(const std::vector<tagVECTOR_INFO>& list);
void dump_pvvec(const std::vector<tagVECTOR_INFO>& list);
void dump_confidence(const std::vector<tagVECTOR_INFO>& list);
void dump_length(const std::vector<tagVECTOR_INFO>& list);
void dump_xvec(const std::vector<long>& outline);
void dump_sort(const std::vector<tagVECTOR_INFO>& list);
void dump_sort2(const std::vector<tagVECTOR_INFO>& list);
void dump_candidate_left(const tagVECTOR_INFO* candidates);
void dump_candidate_right(const tagVECTOR_INFO* candidates);

}  // namespace FrameSlant

class CDetectSlantAndSize_FromFrame : public CDetectSlantAndSizeBase {
public:
    bool CanBandProcess() override { return false; }
    int InitProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int ResultProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;

private:
    void TakeResolutions(const tagKEZIMAGEINFO* image);

    std::int64_t m_lXResolution = 100;
    std::int64_t m_lYResolution = 100;
};

// The front end's factory of type 10.
CDetectSlantAndSizeBase* CreateSlantFromFrameDetector();
