// Colour detection: does a 24-bit page hold colour, or only neutral content
// scanned in colour?
//
// The page is reduced to a low resolution (75 dpi unless the record says
// otherwise) by area averaging (DetectColorReducer.h), optionally after
// colour fringes beside dark strokes were painted over. A reduced pixel is
// a colour pixel when its chroma exceeds the chroma table's entry for its
// brightness, and it only counts together with the colour pixel above it.
// A line holding enough runs of such pixels is a colour line; enough
// consecutive colour lines make one colour run, and the page is colour when
// the runs reach a threshold. The first line of a band never counts (it has
// no colour pixel above it): at the defaults a band needs 6 reduced lines.
//
// IsColorImage takes the page whole (create, page, release) or in strips
// (create, strips, finish, release); the detector lives in the record's
// slot in between. Results are 0 or a negative code; after any negative
// code the detector is gone and the slot is clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "Kez/KezTypes.h"

namespace Kez::Morvi {
class CDetectColor;
class CKezResCon;
}  // namespace Kez::Morvi

// Commands (ulCommand).
enum : std::uint64_t {
    DETECTCOLOR_CREATE = 0,
    DETECTCOLOR_FIRST = 1,
    DETECTCOLOR_NEXT = 2,
    DETECTCOLOR_FINISH = 3,  // with the last strip, or none
    DETECTCOLOR_RELEASE = 4,
    DETECTCOLOR_PAGE = 5,
};

// Bits of ulFlags (records of 400 bytes or more).
enum : std::uint32_t {
    DETECTCOLOR_FLAG_FRINGE = 0x1,        // paint colour fringes with a line window first
    DETECTCOLOR_FLAG_HALFTONE = 0x4,      // blacken halftone hue swirls (pages below 300 dpi)
    DETECTCOLOR_FLAG_AREA = 0x10,         // count only lAreaOffset .. + lAreaLength (424 bytes)
    DETECTCOLOR_FLAG_RESOLUTION = 0x10000000,  // reduce to a quarter of the page's resolution, 75 at most
};

// Result codes of IsColorImage.
enum : int {
    DETECTCOLOR_ERR_RECORD = -1,    // no record
    DETECTCOLOR_ERR_NOMEM = -2,     // no memory, or the reduction's tables came out empty
    DETECTCOLOR_ERR_PARAM = -4,     // size, command, missing image or detector, unusable strip
    DETECTCOLOR_ERR_FINISHED = -7,  // a strip or finish after finishing
};

// The caller's record. ulSize selects the layout: 4 and 360 the base
// fields (below 360, read in both cases), 400 adds the fields from 360,
// 424 the area.
struct tagDETECT_COLOR_INFO {
    std::uint32_t ulSize;
    std::uint32_t bColor;          // out: 1 colour page
    std::uint32_t ulColorCount;    // out: colour runs found
    std::uint32_t dwReserved1;
    Kez::Morvi::CDetectColor* hDetector;
    std::uint64_t ulCommand;       // DETECTCOLOR_*
    std::int64_t lWidth;           // page, read by create
    std::int64_t lHeight;
    std::int64_t lXResolution;
    std::int64_t lYResolution;     // also read by finish and page
    std::uint64_t ulTableMode;     // 0 built in; 1 caller's parameters and table; 2 preset by
                                   // sensitivity; 3 caller's table, preset threshold
    std::uint32_t ulLineRun;       // mode 1
    std::uint32_t ulPixelRun;      // mode 1
    std::uint32_t ulRunsPerLine;   // mode 1
    std::uint8_t byChromaTable[256];  // modes 1 and 3
    std::uint32_t dwReserved2;
    std::int64_t lSensitivity;     // mode 2: 1 table B, 3 table C, else built in
    std::int64_t lIntensity;       // modes 2 and 3: the colour-run threshold
    std::uint32_t ulFlags;         // DETECTCOLOR_FLAG_*
    std::uint32_t dwReserved3;
    std::int64_t lHalfWindow;      // fringe window lines above and below; 0: 2
    std::uint8_t byDarkLevel;      // 0: 50
    std::uint8_t byReserved4[3];
    std::uint32_t ulFringeColor;   // red bits 0-7, green 8-15, blue 16-23
    std::int64_t lOutXResolution;  // 0: automatic; the value used is written back
    std::int64_t lOutYResolution;
    std::uint64_t ulReserved5;
    std::int64_t lAreaLength;      // page lines; 0: no area
    std::int64_t lAreaOffset;
};

static_assert(std::is_standard_layout_v<tagDETECT_COLOR_INFO> && std::is_trivial_v<tagDETECT_COLOR_INFO>);
static_assert(sizeof(tagDETECT_COLOR_INFO) == 424);
static_assert(offsetof(tagDETECT_COLOR_INFO, hDetector) == 16);
static_assert(offsetof(tagDETECT_COLOR_INFO, ulCommand) == 24);
static_assert(offsetof(tagDETECT_COLOR_INFO, lWidth) == 32);
static_assert(offsetof(tagDETECT_COLOR_INFO, lYResolution) == 56);
static_assert(offsetof(tagDETECT_COLOR_INFO, ulTableMode) == 64);
static_assert(offsetof(tagDETECT_COLOR_INFO, ulLineRun) == 72);
static_assert(offsetof(tagDETECT_COLOR_INFO, ulRunsPerLine) == 80);
static_assert(offsetof(tagDETECT_COLOR_INFO, byChromaTable) == 84);
static_assert(offsetof(tagDETECT_COLOR_INFO, lSensitivity) == 344);
static_assert(offsetof(tagDETECT_COLOR_INFO, lIntensity) == 352);
static_assert(offsetof(tagDETECT_COLOR_INFO, ulFlags) == 360);
static_assert(offsetof(tagDETECT_COLOR_INFO, lHalfWindow) == 368);
static_assert(offsetof(tagDETECT_COLOR_INFO, byDarkLevel) == 376);
static_assert(offsetof(tagDETECT_COLOR_INFO, ulFringeColor) == 380);
static_assert(offsetof(tagDETECT_COLOR_INFO, lOutXResolution) == 384);
static_assert(offsetof(tagDETECT_COLOR_INFO, lOutYResolution) == 392);
static_assert(offsetof(tagDETECT_COLOR_INFO, lAreaLength) == 408);
static_assert(offsetof(tagDETECT_COLOR_INFO, lAreaOffset) == 416);

namespace Kez::Morvi {

class CDetectColor {
public:
    CDetectColor();
    virtual ~CDetectColor();
    CDetectColor(const CDetectColor&) = delete;
    CDetectColor& operator=(const CDetectColor&) = delete;

    // Sets up from the record (see the header of IsColorImage): 0, or -2
    // when the reducer's tables or output would be empty. Throws
    // std::bad_alloc.
    int init(tagDETECT_COLOR_INFO* info);
    // One strip to the reducer: 0, or -7 when finished already.
    int image(const tagKEZIMAGEINFO* strip);
    // The last strip (may be null) and the finish; the verdict goes into
    // the record. 0 or -7.
    int end(const tagKEZIMAGEINFO* strip, tagDETECT_COLOR_INFO* info);
    int pageimage(const tagKEZIMAGEINFO* page, tagDETECT_COLOR_INFO* info) { return end(page, info); }

    bool hasReducer() const { return m_reducer != nullptr; }
    // The page width create was given; strips must be at least as wide.
    std::int64_t pageWidth() const { return m_pageWidth; }
    std::uint32_t colorCount() const { return m_count; }
    // The reduced image once finished (for tests and diagnosis).
    const tagKEZIMAGEINFO& reducedImage() const { return m_reduced; }

    // max - min > T[max] of the detector's chroma table.
    bool IsColor(const std::uint8_t* pixel) const;
    // Whether reduced line `line` (>= 1) is a colour line.
    bool IsOneLineColor(std::int64_t line) const;

    // The finishing passes over the reduced image, in the counting lines
    // the record gives (all lines from 1, or its area). Marking: each
    // colour run's last line gets every fourth pixel overwritten with pure
    // red; the runs. Counting: the reducer released, the runs counted
    // without marking, the count and the verdict written; the verdict.
    std::uint32_t PaintColorLineEx(tagDETECT_COLOR_INFO* info);
    std::uint32_t PaintColorLine();  // marking over lines 1 to H - 1
    int analyze(tagDETECT_COLOR_INFO* info);
    // Counting without marking over lines 1 to H - 1, or [first, end)
    // (first taken as 1 when it is not below the height, end clipped to
    // it); the count is kept. Whether the last line ended a run.
    bool ColorOrGray();
    bool ColorOrGrayEx(std::int64_t first, std::int64_t end);

private:
    // Colour runs over lines [first, end); with `paint` each run's last
    // line gets every fourth pixel overwritten with pure red.
    std::uint32_t countRuns(std::int64_t first, std::int64_t end, bool paint, bool* lastEnded);
    std::int64_t reducedHeight() const;
    void countingLines(const tagDETECT_COLOR_INFO* info, std::int64_t& first, std::int64_t& end) const;

    std::uint32_t m_lineRun = 5;
    std::uint32_t m_pixelRun = 2;
    std::uint32_t m_runsPerLine = 1;
    std::uint32_t m_count = 0;
    std::uint32_t m_threshold = 2;
    std::uint8_t m_table[256];
    std::uint32_t m_size = 0;   // the record size create saw
    std::uint32_t m_flags = 0;
    std::int64_t m_pageWidth = 0;
    std::vector<std::uint8_t> m_reducedBuffer;
    tagKEZIMAGEINFO m_reduced{};
    std::unique_ptr<CKezResCon> m_reducer;
};

// Blackens halftone hue swirls of a reduced 24-bit image in place: runs of
// chromatic pixels whose hue keeps turning one way through more than a full
// circle along a column or a line.
class CHalftoneColorGapFilter {
public:
    // 0 when nothing was done (no image, not 24 bits a pixel, no memory),
    // else 1.
    int FilterProcess(tagKEZIMAGEINFO* image);

private:
    int m_slope = 51;  // chroma table H[v] = min(255, 51 v / 1024)
};

}  // namespace Kez::Morvi

// The colour-detection entry. Commands, by ulCommand:
//   0 create (record)      a detector from the record into hDetector; one
//                          already there is released first
//   1, 2 strip (image)     the strip to the reducer
//   3 finish               the strip if any, then the verdict into bColor
//                          and ulColorCount
//   4 release              destroys hDetector and clears it
//   5 page (image)         the whole page, then the verdict
// Strips must be 8-bit, three samples a pixel in pixel order, at least the
// record's width wide, with rows inside their buffer (else -4).
extern "C" int IsColorImage(tagKEZIMAGEINFO* image, tagDETECT_COLOR_INFO* info);
