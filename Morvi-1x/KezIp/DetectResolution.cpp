#include "KezIp/DetectResolution.h"

#include <algorithm>
#include <cstring>

#include "Kez/DescriptorCheck.h"
#include "Kez/KezResult.h"
#include "KezIp/DetectColorKernels.h"

namespace Kez::Morvi {

namespace {

constexpr std::int64_t kMaxSide = std::int64_t{1} << 24;
constexpr std::int64_t kMaxBlocks = std::int64_t{1} << 20;

// Step directions of n level pairs a[i] -> b[i]: 1 rise, -1 fall, 0 flat.
// (A plain loop the compiler vectorises; most pairs are flat.)
void stepDirections(std::int8_t* out, const std::uint8_t* a, const std::uint8_t* b, std::int64_t n, int threshold) {
    for (std::int64_t i = 0; i < n; ++i) {
        const int d = b[i] - a[i];
        out[i] = static_cast<std::int8_t>((d > threshold) - (d < -threshold));
    }
}

// The next position at or after i below `end` whose step is not flat.
std::int64_t nextStep(const std::int8_t* steps, std::int64_t i, std::int64_t end) {
    while (i + 8 <= end) {
        std::uint64_t word;
        std::memcpy(&word, steps + i, 8);
        if (word != 0) break;
        i += 8;
    }
    while (i < end && steps[i] == 0) ++i;
    return i;
}

// One step between levels a and b, counted into c[kSteps .. kPairs3].
//   flat: the run grows; the first step of a line or column is counted and
//   sets the direction; an opposite step is counted with a pair within 1,
//   2 and 3 after a run of 1, within 2 and 3 after 2, within 3 after 3; a
//   step in the same direction right after one (run 1) is the same ramp and
//   not counted, otherwise as the opposite step. Counted steps restart the
//   run at 1.
inline void classify(std::int8_t d, std::uint8_t& run, std::int8_t& dir, std::uint64_t* c) {
    if (d == 0) {
        if (run < 4) ++run;
        return;
    }
    if (dir == 0) {
        ++c[CDetectResolution::kSteps];
        dir = d;
        return;
    }
    if (d == dir && run == 1) return;
    ++c[CDetectResolution::kSteps];
    if (d != dir && run == 1) ++c[CDetectResolution::kPairs1];
    if (run == 1 || run == 2) ++c[CDetectResolution::kPairs2];
    if (run >= 1 && run <= 3) ++c[CDetectResolution::kPairs3];
    run = 1;
    dir = d;
}

std::int64_t nonNegative(std::int64_t v) { return v < 0 ? 0 : v; }

}  // namespace

void CDetectResolution::UnInit() { *this = CDetectResolution(); }

int CDetectResolution::Init(const tagDETECT_RESOLUTION_INFO& info) {
    UnInit();
    std::int64_t left = 0, right = 0, top = 0, bottom = 0;
    if (info.cbSize >= kDetectResolutionInfoSize) {
        left = nonNegative(info.lMarginLeft);
        right = nonNegative(info.lMarginRight);
        top = nonNegative(info.lMarginTop);
        bottom = nonNegative(info.lMarginBottom);
        if (static_cast<__int128>(left) + right >= info.lWidth || static_cast<__int128>(top) + bottom >= info.lHeight)
            return GEOERR_MISUSE;
    }
    const __int128 w = static_cast<__int128>(info.lWidth) - left - right;
    const __int128 h = static_cast<__int128>(info.lHeight) - top - bottom;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || info.lXResolution == 0 || info.lYResolution == 0)
        return GEOERR_MISUSE;
    m_left = left;
    m_w = static_cast<std::int64_t>(w);
    m_h = static_cast<std::int64_t>(h);
    m_xres = info.lXResolution;
    m_yres = info.lYResolution;
    m_threshold = info.lEdgeThreshold <= 0 ? 30 : info.lEdgeThreshold;
    m_ratio = info.lPairRatio <= 0 ? 1536 : info.lPairRatio;
    m_processed = 0;
    m_remaining = m_h;
    m_skipTop = top;
    m_horz = m_vert = 0;
    if (int rc = UnitInit(info); rc != 0) return rc;
    m_runs.assign(static_cast<std::size_t>(m_w), 0);
    m_dirs.assign(static_cast<std::size_t>(m_w), 0);
    m_steps.assign(static_cast<std::size_t>(m_w), 0);
    m_prevLine.assign(static_cast<std::size_t>(m_w), 0);
    m_prev = nullptr;
    return 0;
}

int CDetectResolution::UnitInit(const tagDETECT_RESOLUTION_INFO& info) {
    // Blocks of the nominal size in pixels; the page is split into whole
    // blocks, or is one block when smaller.
    const __int128 size = info.lBlockSize <= 0 ? 60 : info.lBlockSize;
    // (Sizes and resolutions past 2^40 make blocks far beyond any page.)
    constexpr std::int64_t kFar = std::int64_t{1} << 40;
    if (size > kFar || m_xres > kFar || m_yres > kFar || m_xres < -kFar || m_yres < -kFar) return GEOERR_MISUSE;
    const __int128 bx = size * 1000 * m_xres / 25400, by = size * 1000 * m_yres / 25400;
    if (bx <= 0 || by <= 0 || bx > kMaxSide || by > kMaxSide) return GEOERR_MISUSE;
    if (m_w >= bx) {
        m_nx = std::max<std::int64_t>(m_w / static_cast<std::int64_t>(bx), 1);
        m_bw = m_w / m_nx;
    } else {
        m_nx = 1;
        m_bw = static_cast<std::int64_t>(bx);
    }
    if (m_h >= by) {
        m_ny = std::max<std::int64_t>(m_h / static_cast<std::int64_t>(by), 1);
        m_bh = m_h / m_ny;
    } else {
        m_ny = 1;
        m_bh = static_cast<std::int64_t>(by);
    }
    if (m_nx * m_ny > kMaxBlocks) return GEOERR_MISUSE;
    m_blockRow = 0;
    m_lineInBlock = 0;
    m_counters.assign(static_cast<std::size_t>(m_nx * m_ny * 2 * kCounters), 0);
    return 0;
}

int CDetectResolution::Process(const tagKEZIMAGEINFO* strip) {
    if (strip == nullptr) return GEOERR_MISUSE;
    if (strip->lpImage == nullptr) return GEOERR_NOMEM;
    const bool colour = strip->lSpp == 3;
    const bool rows = strip->dwRGBOrder == PIXEL_ORDER || (strip->lSpp == 1 && strip->dwRGBOrder == LINE_ORDER);
    if (strip->lBps != 8 || (strip->lSpp != 1 && !colour) || !rows ||
        !descriptorHoldsRows(strip))
        return GEOERR_MISUSE;
    if (strip->lHeight == 0) return 0;
    if (strip->lWidth < m_left + m_w) return GEOERR_MISUSE;
    if (colour) {
        m_gray[0].resize(static_cast<std::size_t>(m_w));
        m_gray[1].resize(static_cast<std::size_t>(m_w));
    }
    const auto* row = static_cast<const std::uint8_t*>(strip->lpImage);
    for (std::int64_t y = 0; y < strip->lHeight; ++y, row += strip->lSync) {
        if (m_remaining == 0) break;  // the bottom margin
        if (!colour) {
            LineProc(row + m_left);
            continue;
        }
        std::uint8_t* gray = m_gray[m_grayIndex].data();
        m_grayIndex ^= 1;
        DetectColorKernels::LumaRow(gray, row + 3 * m_left, m_w);
        LineProc(gray);
    }
    LineProcEnd();
    return 0;
}

void CDetectResolution::LineProcEnd() {
    if (m_prev != nullptr && m_prev != m_prevLine.data()) {
        std::memcpy(m_prevLine.data(), m_prev, static_cast<std::size_t>(m_w));
        m_prev = m_prevLine.data();
    }
}

void CDetectResolution::LineProc(const std::uint8_t* line) {
    if (m_skipTop > 0) {
        --m_skipTop;
        return;
    }
    if (m_remaining == 0) return;
    LineProcV(line);
    if (m_processed > 0) LineProcS(line);
    m_prev = line;
    ++m_processed;
    --m_remaining;
    if (++m_lineInBlock == m_bh) {
        m_lineInBlock = 0;
        if (m_blockRow < m_ny - 1) ++m_blockRow;
    }
}

// The steps of BW + 1 consecutive positions go to one block, the last
// block taking the rest of the line. Flat positions only lengthen runs, so
// the directions are found for the whole line first and the state machine
// visits the steps alone.
void CDetectResolution::LineProcV(const std::uint8_t* line) {
    const std::int64_t steps = m_w - 1;
    if (steps <= 0) return;
    std::int8_t* dirs = m_steps.data();
    stepDirections(dirs, line, line + 1, steps, static_cast<int>(std::min<std::int64_t>(m_threshold, 256)));
    std::uint8_t run = 0;
    std::int8_t dir = 0;
    std::int64_t last = -1;  // the last step's position
    for (std::int64_t bx = 0, x = 0; bx < m_nx && x < steps; ++bx) {
        const std::int64_t end = bx == m_nx - 1 ? steps : std::min(steps, x + m_bw + 1);
        std::uint64_t c[kCounters] = {};
        for (x = nextStep(dirs, x, end); x < end; x = nextStep(dirs, x + 1, end)) {
            run = static_cast<std::uint8_t>(std::min<std::int64_t>(run + (x - last - 1), 4));
            classify(dirs[x], run, dir, c);
            last = x;
        }
        std::uint64_t* to = blockCounters(false, bx);
        for (int k = 0; k < kCounters; ++k) to[k] += c[k];
        m_horz += c[kSteps];
    }
}

void CDetectResolution::LineProcS(const std::uint8_t* line) {
    std::int8_t* dirs = m_steps.data();
    stepDirections(dirs, m_prev, line, m_w, static_cast<int>(std::min<std::int64_t>(m_threshold, 256)));
    std::uint8_t* runs = m_runs.data();
    std::int8_t* last = m_dirs.data();
    for (std::int64_t bx = 0, x = 0; bx < m_nx && x < m_w; ++bx) {
        const std::int64_t end = bx == m_nx - 1 ? m_w : std::min(m_w, x + m_bw + 1);
        std::uint64_t c[kCounters] = {};
        for (std::int64_t i = nextStep(dirs, x, end); i < end; i = nextStep(dirs, i + 1, end))
            classify(dirs[i], runs[i], last[i], c);
        x = end;
        std::uint64_t* to = blockCounters(true, bx);
        for (int k = 0; k < kCounters; ++k) to[k] += c[k];
        m_vert += c[kSteps];
    }
    // The flat columns' runs grow (a plain loop over the line).
    for (std::int64_t i = 0; i < m_w; ++i)
        if (dirs[i] == 0 && runs[i] < 4) ++runs[i];
}

void CDetectResolution::CalcResult() {
    const __int128 d = std::min(m_xres, m_yres);
    const __int128 h = static_cast<__int128>(m_bw) * m_bh / 8192;
    const __int128 low = 150, twoThirds = std::max(low, 2 * d / 3), half = std::max(low, d / 2),
                   full = std::max(low, d);
    __int128 result = 0;
    for (std::int64_t b = 0; b < m_nx * m_ny; ++b) {
        const std::uint64_t* along = m_counters.data() + b * 2 * kCounters;
        const std::uint64_t* between = along + kCounters;
        const __int128 g = static_cast<__int128>(along[kSteps]) + between[kSteps];
        const __int128 m = static_cast<__int128>(along[kPairs1]) + between[kPairs1];
        const __int128 o = static_cast<__int128>(along[kPairs2]) + between[kPairs2];
        __int128 need;
        if (g <= h)
            need = low;
        else if (m < h || g >= 16 * m)
            need = (g < 16 * o && o >= h) ? twoThirds : half;
        else
            need = CompareEdgeCount(m, o, m_ratio) ? twoThirds : full;
        result = std::max(result, need);
    }
    m_result = static_cast<std::int64_t>(result);
}

bool CDetectResolution::CompareEdgeCount(__int128 pairs1, __int128 pairs2, std::int64_t ratio) {
    return pairs2 - pairs1 >= (((pairs1 * ratio) >> 9) & ~static_cast<__int128>(1));
}

int CDetectResolution::GetResult(tagDETECT_RESOLUTION_INFO& info) {
    if (!AllLinesSeen()) return GEOERR_MISUSE;
    CalcResult();
    info.lResolution = m_result;
    info.dwHorzEdges = static_cast<std::uint32_t>(m_horz);
    info.dwVertEdges = static_cast<std::uint32_t>(m_vert);
    return 0;
}

}  // namespace Kez::Morvi
