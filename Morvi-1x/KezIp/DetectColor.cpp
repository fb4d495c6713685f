/*
 * Turns a page fed in strips into a colour verdict by counting stacked colour lines in a reduced
 * copy of it. Set-up picks a reducer and the thresholds, strips then go straight to the reducer,
 * and the finish takes the reduced image out, marks it and counts it. Marking and counting share
 * one loop over the lines. The reducer doubles as the state flag: once it is released, further
 * strips and a second finish are refused.
 */
#include "KezIp/DetectColor.h"

#include <algorithm>
#include <cstring>

#include "KezIp/DetectColorKernels.h"
#include "KezIp/DetectColorReducer.h"
#include "KezIp/DetectColorTables.h"

namespace Kez::Morvi {

namespace {

constexpr std::uint32_t kRunThresholds[7] = {1, 2, 5, 8, 12, 16, 24};

std::int64_t clampToInt64(__int128 v) {
    if (v > INT64_MAX) return INT64_MAX;
    if (v < INT64_MIN) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

}  // namespace

CDetectColor::CDetectColor() { std::memcpy(m_table, BuiltInChromaTable(), sizeof m_table); }

// Defined here because the header only forward-declares the reducer, and the unique_ptr needs its
// full type to delete it.
CDetectColor::~CDetectColor() = default;

int CDetectColor::init(tagDETECT_COLOR_INFO* info) {
    m_size = info->ulSize;
    const bool extended = m_size >= 400;
    m_flags = extended ? info->ulFlags : 0;

    CKezResCon2* windowed = nullptr;
    if (!(m_flags & DETECTCOLOR_FLAG_FRINGE)) {
        m_reducer = std::make_unique<CKezResCon>();
    } else {
        auto r = (m_flags & DETECTCOLOR_FLAG_HALFTONE) ? std::make_unique<CKezResCon3>()
                                                       : std::make_unique<CKezResCon2>();
        // Keeps the derived type, which the base-class pointer loses, for the option call below;
        // the object stays where it is when ownership moves.
        windowed = r.get();
        m_reducer = std::move(r);
    }

    std::int64_t outX = 75, outY = 75;
    if (extended) {
        std::int64_t c = 75;
        if (m_flags & DETECTCOLOR_FLAG_RESOLUTION) {
            // A quarter of the lower resolution: 200 by 300 dpi gives 50, 600 by 600 gives 150 and
            // is capped at 75, and anything under 4 divides to 0 or less and falls back to 75.
            c = std::min(std::min(info->lXResolution, info->lYResolution) / 4, std::int64_t{75});
            if (c <= 0) c = 75;
        }
        outX = info->lOutXResolution != 0 ? info->lOutXResolution : c;
        outY = info->lOutYResolution != 0 ? info->lOutYResolution : c;
        info->lOutXResolution = outX;
        info->lOutYResolution = outY;
    }
    if (m_reducer->init(info->lWidth, info->lHeight, info->lXResolution, info->lYResolution, outX, outY) != 0) {
        m_reducer.reset();
        return DETECTCOLOR_ERR_NOMEM;
    }
    m_pageWidth = info->lWidth;
    // The window reads the detector's own table, so the table chosen below applies.
    if (windowed != nullptr)
        windowed->option_init(m_table, static_cast<long>(info->lHalfWindow), info->byDarkLevel, info->ulFringeColor);
    // Five lines at 75 dpi, scaled down and rounded up.
    if (extended && outY <= 74) m_lineRun = static_cast<std::uint32_t>((5 * outY + 74) / 75);

    // Modes 2 and 3 keep the line run just scaled (50 dpi gives (250 + 74) / 75 = 4), while mode 1
    // replaces it but leaves the threshold at 2 runs. Mode 0 keeps the constructor's table.
    switch (info->ulTableMode) {
        case 1:
            m_lineRun = info->ulLineRun;
            m_pixelRun = info->ulPixelRun;
            m_runsPerLine = info->ulRunsPerLine;
            m_count = 0;
            std::memcpy(m_table, info->byChromaTable, sizeof m_table);
            break;
        case 2: {
            const std::uint8_t* t = info->lSensitivity == 1   ? ChromaTableB()
                                    : info->lSensitivity == 3 ? ChromaTableC()
                                                              : BuiltInChromaTable();
            std::memcpy(m_table, t, sizeof m_table);
            m_threshold = info->lIntensity == 1 ? 2 : info->lIntensity == 3 ? 16 : 8;
            break;
        }
        case 3:
            std::memcpy(m_table, info->byChromaTable, sizeof m_table);
            m_threshold = info->lIntensity >= 1 && info->lIntensity <= 7
                              ? kRunThresholds[static_cast<std::size_t>(info->lIntensity - 1)]
                              : 2;
            break;
        default:
            break;
    }
    return 0;
}

int CDetectColor::image(const tagKEZIMAGEINFO* strip) {
    if (!m_reducer) return DETECTCOLOR_ERR_FINISHED;
    m_reducer->image(strip);
    return 0;
}

int CDetectColor::end(const tagKEZIMAGEINFO* strip, tagDETECT_COLOR_INFO* info) {
    if (!m_reducer) return DETECTCOLOR_ERR_FINISHED;
    if (strip != nullptr) m_reducer->image(strip);
    // The image must be fetched before the counting pass, which releases the reducer.
    m_reducer->getResultImage(m_reduced, m_reducedBuffer);
    if (m_size >= 400 && (m_flags & DETECTCOLOR_FLAG_HALFTONE) && info->lYResolution < 300)
        CHalftoneColorGapFilter().FilterProcess(&m_reduced);
    // The marking pass changes what the counting pass sees: each line is
    // tested against the (possibly marked) line above it.
    PaintColorLineEx(info);
    analyze(info);
    return 0;
}

std::uint32_t CDetectColor::PaintColorLineEx(tagDETECT_COLOR_INFO* info) {
    std::int64_t first = 1, end = 0;
    countingLines(info, first, end);
    return countRuns(first, end, true, nullptr);
}

std::uint32_t CDetectColor::PaintColorLine() { return countRuns(1, reducedHeight(), true, nullptr); }

int CDetectColor::analyze(tagDETECT_COLOR_INFO* info) {
    m_reducer.reset();
    std::int64_t first = 1, end = 0;
    countingLines(info, first, end);
    m_count = countRuns(first, end, false, nullptr);
    info->ulColorCount = m_count;
    info->bColor = m_count >= m_threshold ? 1 : 0;
    return info->bColor;
}

bool CDetectColor::ColorOrGray() { return ColorOrGrayEx(1, reducedHeight()); }

bool CDetectColor::ColorOrGrayEx(std::int64_t first, std::int64_t end) {
    const std::int64_t h = reducedHeight();
    if (first >= h) first = 1;
    end = std::min(end, h);
    bool lastEnded = false;
    m_count = countRuns(first, end, false, &lastEnded);
    return lastEnded;
}

// An empty buffer counts as height 0, so the line loops do not run without an image.
std::int64_t CDetectColor::reducedHeight() const { return m_reducedBuffer.empty() ? 0 : m_reduced.lHeight; }

bool CDetectColor::IsColor(const std::uint8_t* pixel) const { return DetectColorKernels::IsColorPixel(pixel, m_table); }

bool CDetectColor::IsOneLineColor(std::int64_t line) const {
    const auto* base = static_cast<const std::uint8_t*>(m_reduced.lpImage);
    const std::uint8_t* row = base + line * m_reduced.lSync;
    const std::uint8_t* above = row - m_reduced.lSync;
    std::uint32_t counter = 0, runs = 0;
    for (std::int64_t x = 0; x < m_reduced.lWidth; ++x) {
        if (IsColor(row + 3 * x) && IsColor(above + 3 * x)) {
            if (++counter >= m_pixelRun) {
                ++runs;
                // Restarting the counter splits a long stretch: at a pixel run of 2, five adjacent
                // matching pixels give 2 runs and the fifth is left over.
                counter = 0;
            }
        } else {
            counter = 0;
        }
    }
    return runs >= m_runsPerLine;
}

void CDetectColor::countingLines(const tagDETECT_COLOR_INFO* info, std::int64_t& first, std::int64_t& end) const {
    const std::int64_t h = reducedHeight();
    first = 1;
    end = h;
    // The size is tested first because the flags and area fields lie outside smaller records.
    if (info->ulSize != 424 || !(info->ulFlags & DETECTCOLOR_FLAG_AREA) || info->lAreaLength == 0 ||
        info->lYResolution <= 0)
        return;
    // The area is converted to reduced lines and shortened by a margin m at both ends. With r =
    // 75, m is 14; an offset of 600 and a length of 1200 at 300 dpi give s = 14 + 150 = 164 and e
    // = 450 - 14 = 436. The 128-bit products keep large caller values from overflowing.
    const __int128 r = m_reduced.lYResolution, y = info->lYResolution;
    const __int128 m = r * 5000 / 25400;
    __int128 s = m + r * info->lAreaOffset / y;
    __int128 e = r * (static_cast<__int128>(info->lAreaLength) + info->lAreaOffset) / y - m;
    if (s >= h || s < 1) s = 1;
    // For a short area e can come out at or below s; the range is then empty and no run is
    // counted.
    if (e > h) e = h;
    first = clampToInt64(s);
    end = clampToInt64(e);
}

std::uint32_t CDetectColor::countRuns(std::int64_t first, std::int64_t end, bool paint, bool* lastEnded) {
    std::uint32_t run = 0, runs = 0;
    if (lastEnded != nullptr) *lastEnded = false;
    first = std::max<std::int64_t>(first, 1);  // each line is tested against the one above it
    for (std::int64_t k = first; k < end; ++k) {
        if (lastEnded != nullptr) *lastEnded = false;
        if (!IsOneLineColor(k)) {
            run = 0;
            continue;
        }
        if (++run < m_lineRun) continue;
        ++runs;
        // Starting over lets a tall band count more than once: 12 consecutive colour lines at a
        // line run of 5 make 2 runs.
        run = 0;
        if (lastEnded != nullptr) *lastEnded = true;
        if (!paint) continue;
        // Line k has been tested by now, so within this pass the marks can change only the test of
        // line k + 1.
        std::uint8_t* row = m_reducedBuffer.data() + k * m_reduced.lSync;
        for (std::int64_t x = 0; x < m_reduced.lWidth; x += 4) {
            row[3 * x] = 0xFF;
            row[3 * x + 1] = 0;
            row[3 * x + 2] = 0;
        }
    }
    return runs;
}

}  // namespace Kez::Morvi
