// Resolution detection: how much resolution does a page's content need?
//
// Along every line and between every line and the next, steps between
// neighbouring 8-bit levels (a rise or fall of more than the threshold)
// are counted, and how closely opposite steps follow each other: a stroke
// one pixel wide makes pairs within 1, two pixels pairs within 2. Per block
// of the page (60 mm by default) the counts decide 150 dpi, two thirds,
// half or all of the scan resolution; the page needs the most of its
// blocks. Colour pages are read as Y = (307 R + 604 G + 113 B) >> 10.
//
// The page goes whole (command 4) or in strips (create, strips, result,
// release); the engine lives in the record's slot in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Kez/KezTypes.h"

namespace Kez::Morvi {
class CDetectResolution;
}

// Commands (lCommand).
enum : std::int32_t {
    DETECTRES_CREATE = 0,
    DETECTRES_STRIP = 1,
    DETECTRES_RESULT = 2,
    DETECTRES_RELEASE = 3,
    DETECTRES_PAGE = 4,
};

inline constexpr std::uint32_t kDetectResolutionInfoSize = 128;

// Fields from lMarginLeft on are read only from records of 128 bytes; a
// shorter record is read as if zero-filled to 128.
struct tagDETECT_RESOLUTION_INFO {
    std::uint32_t cbSize;
    std::int32_t lCommand;  // DETECTRES_*
    Kez::Morvi::CDetectResolution* pObject;
    std::int64_t lReserved;
    std::int64_t lWidth;
    std::int64_t lHeight;
    std::int64_t lXResolution;
    std::int64_t lYResolution;
    std::int64_t lEdgeThreshold;  // gray levels; <= 0: 30
    std::int64_t lPairRatio;      // 1/512; <= 0: 1536
    std::int64_t lBlockSize;      // millimetres; <= 0: 60
    std::int64_t lResolution;     // out: dpi needed
    std::uint32_t dwHorzEdges;    // out: steps along the lines
    std::uint32_t dwVertEdges;    // out: steps between lines
    std::int64_t lMarginLeft;     // negative counts as 0
    std::int64_t lMarginRight;
    std::int64_t lMarginTop;
    std::int64_t lMarginBottom;
};

static_assert(std::is_standard_layout_v<tagDETECT_RESOLUTION_INFO> && std::is_trivial_v<tagDETECT_RESOLUTION_INFO>);
static_assert(sizeof(tagDETECT_RESOLUTION_INFO) == 128);
static_assert(offsetof(tagDETECT_RESOLUTION_INFO, pObject) == 8);
static_assert(offsetof(tagDETECT_RESOLUTION_INFO, lWidth) == 24);
static_assert(offsetof(tagDETECT_RESOLUTION_INFO, lEdgeThreshold) == 56);
static_assert(offsetof(tagDETECT_RESOLUTION_INFO, lResolution) == 80);
static_assert(offsetof(tagDETECT_RESOLUTION_INFO, dwHorzEdges) == 88);
static_assert(offsetof(tagDETECT_RESOLUTION_INFO, dwVertEdges) == 92);
static_assert(offsetof(tagDETECT_RESOLUTION_INFO, lMarginLeft) == 96);
static_assert(offsetof(tagDETECT_RESOLUTION_INFO, lMarginBottom) == 120);

namespace Kez::Morvi {

class CDetectResolution {
public:
    // The counters of one block.
    enum Counter { kSteps, kPairs1, kPairs2, kPairs3, kCounters };

    // 0, or 13 for margins that leave nothing, a zero resolution, a block
    // below one pixel or sizes out of reach. Throws std::bad_alloc.
    int Init(const tagDETECT_RESOLUTION_INFO& info);
    // One strip, continuing the last: 0; 13 for no image or one that is
    // not 8-bit gray or 8-bit colour in pixel order, narrower than the
    // margins and the width, or with rows past its buffer; 8 without pixels.
    int Process(const tagKEZIMAGEINFO* strip);
    // Frees everything the engine holds and forgets its page: it is a new
    // engine again, which gives no result until Init and its lines.
    void UnInit();
    bool AllLinesSeen() const { return m_h > 0 && m_remaining == 0; }
    void CalcResult();
    // The fine-detail test of CalcResult: whether a block with `pairs1`
    // pairs within one position and `pairs2` within two holds detail finer
    // than two thirds of the resolution: pairs2 - pairs1 at least
    // (pairs1 · ratio) >> 9 rounded down to an even number.
    static bool CompareEdgeCount(__int128 pairs1, __int128 pairs2, std::int64_t ratio);
    // 13 before the last line was fed; else the results into `info`.
    int GetResult(tagDETECT_RESOLUTION_INFO& info);

    std::int64_t blockWidth() const { return m_bw; }
    std::int64_t blockHeight() const { return m_bh; }
    std::int64_t blocksAcross() const { return m_nx; }
    std::int64_t blocksDown() const { return m_ny; }
    std::int64_t result() const { return m_result; }

private:
    // The blocks of Init: their size from lBlockSize at the resolutions,
    // their number, the counters zeroed. 0, or 13 for a block below one
    // pixel or too many blocks.
    int UnitInit(const tagDETECT_RESOLUTION_INFO& info);
    // The end of a strip: the next strip continues from a copy of its last line.
    void LineProcEnd();
    void LineProc(const std::uint8_t* line);
    void LineProcV(const std::uint8_t* line);
    void LineProcS(const std::uint8_t* line);
    std::uint64_t* blockCounters(bool between, std::int64_t bx) {
        return m_counters.data() + ((m_blockRow * m_nx + bx) * 2 + (between ? 1 : 0)) * kCounters;
    }

    std::int64_t m_left = 0, m_w = 0, m_h = 0, m_xres = 0, m_yres = 0;
    std::int64_t m_threshold = 30, m_ratio = 1536;
    std::int64_t m_processed = 0, m_remaining = 0, m_skipTop = 0;
    std::int64_t m_bw = 0, m_bh = 0, m_nx = 0, m_ny = 0, m_blockRow = 0, m_lineInBlock = 0;
    std::vector<std::uint64_t> m_counters;  // per block: along the lines, then between lines
    std::uint64_t m_horz = 0, m_vert = 0;
    std::int64_t m_result = 0;
    // Per column between lines: positions since the last counted step (4
    // meaning more) and the last direction (1 rising, -1 falling, 0 none).
    std::vector<std::uint8_t> m_runs;
    std::vector<std::int8_t> m_dirs;
    std::vector<std::int8_t> m_steps;  // the current line's step directions
    std::vector<std::uint8_t> m_prevLine, m_gray[2];
    const std::uint8_t* m_prev = nullptr;
    int m_grayIndex = 0;
};

}  // namespace Kez::Morvi

// 0, 13 (no record, a command out of order, bad parameters) or 8 (a strip
// without pixels, or no memory). Any other command returns 0 and does
// nothing. The library's last error is not touched.
extern "C" int DetectResolution(tagKEZIMAGEINFO* image, tagDETECT_RESOLUTION_INFO* info);
