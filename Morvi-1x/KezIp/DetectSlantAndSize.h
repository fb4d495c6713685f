// The straight-line slant and size routines: three plain C entries over the
// first-generation size detector and a whole-page edge finder.
//
// DetectSlantAndSize drives a CDetectSize (DetectSize.h) through a small
// command protocol over a caller-owned record: 0 initialise with the page
// geometry, 1/2/3 feed the first, middle and last band, 5 fetch the four
// corners, rectangle and slant, 4 release. The detector lives in the
// record's pDetector from command 0 (also when its initialisation failed)
// until command 4; the caller releases it. DetectSlantAndSize2 is the same
// protocol over the longer record that also carries the detector's
// thresholds, margins and window. DetectSlantAndSize3 takes a whole page in
// one call: each paper edge is a straight line through the first paper
// pixels (brighter than 128) of two probe columns or lines, and the corners
// are where the lines meet.
//
// Codes: 0 success; 0x80000008 for a null record, a wrong size, a command
// outside 0-5 or a band or result command without a detector; the
// detector's own 0x80000002 / 0x80000003 (a band of another width or
// depth, or whose rows pass its buffer, is 0x80000003); DetectSlantAndSize3
// answers 0x80000002 for a page it cannot read (1-bit, 16-bit, rows past
// its buffer), 1 when an edge is found on none of its probes, 5 when both
// probes of an edge meet in one point, 3 or 4 when two edges do not cross.
// Nothing is thrown out of an entry; out of memory is 0x80000002.
//
// Corners are named from the detector's corner order and slant at the
// page's own resolutions (namedCorners in DetectSize.h), so they are right
// for any pair of resolutions the detector accepts, also when the vertical
// one exceeds the horizontal one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/KezTypes.h"
#include "KezIp/Img.h"

// The record of DetectSlantAndSize (216 bytes).
struct tagSLANTSIZEINFO {
    std::uint32_t cbsize;  // 216
    std::uint32_t reserved0;
    void* pDetector;  // made by command 0; null before the first command
    std::uint32_t dwCommand;
    std::uint32_t reserved1;
    // Results of command 5.
    Kez::tagPOINT leftTop;
    Kez::tagPOINT rightTop;
    Kez::tagPOINT leftBottom;
    Kez::tagPOINT rightBottom;
    Kez::tagRECT rcPaper;  // left, top, right, bottom
    Kez::tagPOINT slantVector;
    // Parameters: sensors at command 0, the page fields at command 5.
    Kez::tagPOINT sensorPos[2];
    Kez::tagSIZE paperSize;  // width, length
    std::int64_t topMargin;  // DetectSlantAndSize2 reads this slot as the bottom margin
    std::int64_t bottomMargin;  // ... and this one as the top margin
    std::int64_t leftMargin;
    std::int64_t rightMargin;
};

// The record of DetectSlantAndSize2 (280 bytes); DetectSlantAndSize3 uses
// only its size and writes only its four corners.
struct tagSLANTSIZEINFO2 {
    tagSLANTSIZEINFO info;
    std::uint32_t iEdgeTh0;  // taken as signed: negative keeps the detector's default
    std::uint32_t reserved2;
    std::uint32_t iEdgeTh1;
    std::uint32_t reserved3;
    std::int64_t lCornerMargin;  // negative: default
    std::int64_t lDistance;      // below 1: default
    std::int64_t lUniformBands;  // non-zero: bands whose first line is uniform are searched too
    std::uint8_t reserved4[24];
};

enum : std::uint32_t {
    SLANTSIZE1_CMD_INIT = 0,
    SLANTSIZE1_CMD_FIRST = 1,
    SLANTSIZE1_CMD_MIDDLE = 2,
    SLANTSIZE1_CMD_LAST = 3,
    SLANTSIZE1_CMD_RELEASE = 4,
    SLANTSIZE1_CMD_RESULT = 5,
};

static_assert(std::is_standard_layout_v<tagSLANTSIZEINFO> && sizeof(tagSLANTSIZEINFO) == 216);
static_assert(offsetof(tagSLANTSIZEINFO, pDetector) == 8);
static_assert(offsetof(tagSLANTSIZEINFO, dwCommand) == 16);
static_assert(offsetof(tagSLANTSIZEINFO, leftTop) == 24);
static_assert(offsetof(tagSLANTSIZEINFO, rightBottom) == 72);
static_assert(offsetof(tagSLANTSIZEINFO, rcPaper) == 88);
static_assert(offsetof(tagSLANTSIZEINFO, slantVector) == 120);
static_assert(offsetof(tagSLANTSIZEINFO, sensorPos) == 136);
static_assert(offsetof(tagSLANTSIZEINFO, paperSize) == 168);
static_assert(offsetof(tagSLANTSIZEINFO, topMargin) == 184);
static_assert(offsetof(tagSLANTSIZEINFO, rightMargin) == 208);
static_assert(std::is_standard_layout_v<tagSLANTSIZEINFO2> && sizeof(tagSLANTSIZEINFO2) == 280);
static_assert(offsetof(tagSLANTSIZEINFO2, iEdgeTh0) == 216);
static_assert(offsetof(tagSLANTSIZEINFO2, iEdgeTh1) == 224);
static_assert(offsetof(tagSLANTSIZEINFO2, lCornerMargin) == 232);
static_assert(offsetof(tagSLANTSIZEINFO2, lDistance) == 240);
static_assert(offsetof(tagSLANTSIZEINFO2, lUniformBands) == 248);

// A straight line: sloped (y = a x + b), vertical at x or horizontal at y.
// The kind is carried explicitly, so a vertical line at x = 0 or a
// horizontal one at y = 0 stays what it is. A new line is the sloped line
// y = 0.
struct tagSTRAIGHT {
    enum Kind : std::int32_t { SLOPED = 0, VERTICAL = 1, HORIZONTAL = 2 };
    double a = 0;
    double b = 0;
    double x = 0;
    double y = 0;
    Kind kind = SLOPED;
};

// The line through two points: 0, or 5 when they coincide.
int CalcStraight(tagSTRAIGHT& line, Kez::tagPOINT& p1, Kez::tagPOINT& p2);
// a x + b, truncated toward zero.
long SetXGetY(tagSTRAIGHT& line, long x);

// The first paper pixel (get() > 128) scanning inwards from the named
// edge of the image along column (top, bottom) or line (left, right)
// `position`: 0, or 1 when there is none (or the position lies outside).
int GetTopPoint(CImg* img, Kez::tagPOINT& pt, long position);
int GetBottomPoint(CImg* img, Kez::tagPOINT& pt, long position);
int GetLeftPoint(CImg* img, Kez::tagPOINT& pt, long position);
int GetRightPoint(CImg* img, Kez::tagPOINT& pt, long position);

// An edge line through the edge points of two probes, columns W/2 -+ (W/8
// + offset) for the top and bottom, lines H/2 -+ (H/8 + offset) for the
// left and right: 0, 1 (a probe found no paper) or 5 (one point).
int GetTopStraight(tagSTRAIGHT& line, CImg* img, int offset);
int GetBottomStraight(tagSTRAIGHT& line, CImg* img, int offset);
int GetLeftStraight(tagSTRAIGHT& line, CImg* img, int offset);
int GetRightStraight(tagSTRAIGHT& line, CImg* img, int offset);
// The four edges in this order, each with the first of the offsets 0..9
// that gives a line; an edge without one ends it with the tenth code.
int GetPaperLine(tagSTRAIGHT& top, tagSTRAIGHT& bottom, tagSTRAIGHT& left, tagSTRAIGHT& right, CImg* img);

// Where two lines meet, truncated toward zero: 0; 3 for two vertical or
// two horizontal lines; 4 for parallel sloped lines (or a horizontal line
// and a sloped one of slope 0).
int CalcPointFrom2Straights(tagSTRAIGHT& l1, tagSTRAIGHT& l2, Kez::tagPOINT& pt);
// Its cases on their own: a sloped line and a line parallel to the x axis
// (horizontal), a sloped line and one parallel to the y axis (vertical),
// a horizontal and a vertical line.
int CalcPointStraightandXParallel(tagSTRAIGHT& sloped, tagSTRAIGHT& horizontal, Kez::tagPOINT& pt);
int CalcPointStraightandYParallel(tagSTRAIGHT& sloped, tagSTRAIGHT& vertical, Kez::tagPOINT& pt);
int CalcPointXParallelandYParallel(tagSTRAIGHT& horizontal, tagSTRAIGHT& vertical, Kez::tagPOINT& pt);
// The corner step of DetectSlantAndSize3: left-bottom, left-top,
// right-bottom, right-top, stopping at the first that fails.
int CalcSlantFrom4Straight(tagSTRAIGHT& top, tagSTRAIGHT& bottom, tagSTRAIGHT& left, tagSTRAIGHT& right,
                           tagSLANTSIZEINFO2* record);
// Draws the line in value 0xff: a column, a line, or for every x the pixel
// at y = a x + b.
void DebugDrawStraight(CImg* img, tagSTRAIGHT& line);

extern "C" int DetectSlantAndSize(tagKEZIMAGEINFO* band, tagSLANTSIZEINFO* record) noexcept;
extern "C" int DetectSlantAndSize2(tagKEZIMAGEINFO* band, tagSLANTSIZEINFO2* record) noexcept;
extern "C" int DetectSlantAndSize3(tagKEZIMAGEINFO* page, tagSLANTSIZEINFO2* record) noexcept;
