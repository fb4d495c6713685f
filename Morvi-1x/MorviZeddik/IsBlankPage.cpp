/*
 * Decides whether a page is blank by comparing a count taken from its pixels with a limit. setInfo
 * has to come first: it stores the record from which the tests take level, slices and result
 * pointer, and presets the verdict to not blank. IsBlankPage checks the page and passes it to the
 * edge test, which chooses a window, looks up a threshold by level, depth and resolution, and lets
 * CountEdgeAbove compare. The binary test instead turns the count of IsBlankPageEx2 into a
 * density. The verdict travels through writeResult, while the return code says whether the test
 * could run.
 */
#include "MorviZeddik/IsBlankPage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "KezIp/CountEdge.h"
#include "KezIp/IsBlank.h"
#include "MorviZeddik/PageRows.h"

namespace Kez::Morvi {

namespace {

// Threshold values at levels 10, 20, 50 and 100 (level 0 is 0).
struct ThreshLine {
    long resolution;
    double at[4];
};

// The last line of each depth is the 600 dpi line, which other resolutions scale.
constexpr ThreshLine kBin[] = {
    {100, {409, 885, 2396, 65000}},     {150, {676, 1356, 3686, 100000}},  {200, {915, 1862, 5025, 150000}},
    {240, {1000, 2200, 6000, 160000}},  {300, {1484, 2922, 7823, 220000}}, {400, {2026, 3951, 10541, 300000}},
    {600, {3270, 6187, 16108, 440000}},
};
constexpr ThreshLine kGray[] = {
    {100, {196, 358, 970, 17000}},     {150, {367, 647, 1834, 38000}},   {200, {571, 1011, 2880, 75000}},
    {240, {700, 1400, 3800, 80000}},   {300, {1127, 2083, 5597, 100000}}, {400, {1879, 3150, 8566, 160000}},
    {600, {3491, 6281, 15525, 400000}},
};
constexpr ThreshLine kColor[] = {
    {100, {199, 358, 1011, 17000}},    {150, {357, 659, 1768, 37000}},   {200, {557, 1034, 2869, 75000}},
    {240, {700, 1400, 3900, 80000}},   {300, {1118, 2069, 5599, 100000}}, {400, {1737, 3231, 8484, 160000}},
    {600, {3623, 6438, 15650, 400000}},
};

// A level far past the table's ends extrapolates beyond 64 bits: such a
// threshold stops at the nearest 64-bit value.
std::int64_t saturated(double v) {
    // 2^63 itself does not fit a signed 64-bit integer, so equality counts as overflow here, while
    // -2^63 fits and may reach the cast. Casting a double outside the range would be undefined.
    if (v >= 0x1p63) return INT64_MAX;
    if (v < -0x1p63) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// Picks the segment that holds the level and interpolates between its ends. Level 15 on the 200
// dpi gray line lies between 571 (level 10) and 1011 (level 20): the slope is 44, giving 791.
// Levels above 100 stay on the last segment and run on along its slope.
std::int64_t lineValue(const ThreshLine& line, long level) {
    constexpr double levels[5] = {0, 10, 20, 50, 100};
    const double values[5] = {0, line.at[0], line.at[1], line.at[2], line.at[3]};
    const int segment = level <= 10 ? 0 : level <= 20 ? 1 : level <= 50 ? 2 : 3;
    return saturated(BlankSkipThresh::GetThreshFrom2Point(levels[segment], values[segment], levels[segment + 1],
                                                          values[segment + 1], static_cast<double>(level)));
}

template <std::size_t N>
std::int64_t threshFrom(const ThreshLine (&lines)[N], long level, long resolution) {
    // The loop leaves out the last line, so 600 dpi also goes through the scaling, where 600/600
    // returns the line's own value. Gray at level 20 and 120 dpi gives 120 * 6281 / 600 = 1256
    // after truncation.
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (lines[i].resolution == resolution) return lineValue(lines[i], level);
    // Widened, so no resolution overflows the scaling.
    const __int128 scaled = static_cast<__int128>(resolution) * lineValue(lines[N - 1], level) / 600;
    // Clamping has to happen while the value is still 128 bits wide; after narrowing, an overflow
    // could no longer be seen.
    return static_cast<std::int64_t>(std::clamp<__int128>(scaled, INT64_MIN, INT64_MAX));
}

// The filter driver's table: (resolution, factor) pairs, ended by (0, 0).
constexpr double kBlankSkipPlus[10][2] = {{100, -0.16}, {150, 0.36}, {200, -0.1}, {240, -0.1}, {300, -0.17},
                                          {400, -0.27}, {600, -0.44}, {0, 0},     {0, 0},      {0, 0}};

}  // namespace

double BlankSkipThresh::GetThreshFrom2Point(double x1, double y1, double x2, double y2, double x) {
    // x1 and x2 must differ. lineValue passes neighbouring levels, which are at least 10 apart.
    const double slope = (y2 - y1) / (x2 - x1);
    return slope * x + (y2 - slope * x2);
}

std::int64_t BlankSkipThresh::GetThreshBin(long level, long resolution) { return threshFrom(kBin, level, resolution); }
std::int64_t BlankSkipThresh::GetThreshGray(long level, long resolution) { return threshFrom(kGray, level, resolution); }
std::int64_t BlankSkipThresh::GetThreshColor(long level, long resolution) {
    return threshFrom(kColor, level, resolution);
}

std::int64_t BlankSkipThresh::GetThresh(long level, long depth, long resolution) {
    switch (depth) {
        case 1: return GetThreshBin(level, resolution);
        case 8: return GetThreshGray(level, resolution);
        case 24: return GetThreshColor(level, resolution);
        // IsBlankPageForGray turns other depths away before it asks for a threshold, so it does
        // not meet this zero.
        default: return 0;
    }
}

CIsBlankPage::CIsBlankPage() { std::memcpy(m_dTable, kBlankSkipPlus, sizeof m_dTable); }

CIsBlankPage::CIsBlankPage(unsigned long mode, const double* table, bool flag) : m_bFlag(flag), m_ulMode(mode) {
    // Copies all ten pairs whatever they hold, so a caller's table must provide 20 doubles even if
    // its (0, 0) end mark comes earlier. The caller's array is not needed afterwards.
    std::memcpy(m_dTable, table != nullptr ? table : &kBlankSkipPlus[0][0], sizeof m_dTable);
}

tagRTN CIsBlankPage::setInfo(CImg& /*img*/, void* info) {
    // The size must match exactly. On refusal the record of an earlier call stays in force.
    if (info == nullptr || static_cast<const tagINFO*>(info)->ulSize != sizeof(tagINFO)) return RTN_PAR;
    m_info = *static_cast<const tagINFO*>(info);
    // Writing 0 before any test means that a test which later fails leaves the page marked as not
    // blank.
    writeResult(false);
    return RTN_OK;
}

void CIsBlankPage::writeResult(bool blank) const {
    // A record without a result pointer is accepted; its verdict is simply dropped.
    if (m_info.pbResult != nullptr) *m_info.pbResult = blank ? 1 : 0;
}

tagRTN CIsBlankPage::IsBlankPage(CImg& img) {
    // IsBlankPageForGray reads the image without repeating this check, so a direct caller has to
    // make it first.
    if (img.isNull() || !pageHoldsRows(img.info())) return RTN_PAR;
    if (m_info.lBlankSkipSlice == 0) {
        writeResult(false);
        return RTN_OK;
    }
    return IsBlankPageForGray(img);
}

tagRTN CIsBlankPage::IsBlankPageForGray(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    const std::int64_t depth = d.lBps * d.lSpp;
    // A page the edge count cannot read as it is stored is never skipped.
    if ((depth != 1 && depth != 8 && depth != 24) || (d.lSpp == 3 && d.ulRGBOrder != Kez::PIXEL_ORDER)) {
        writeResult(false);
        return RTN_OK;
    }
    // The margin is truncated to whole pixels: 300 dpi gives 300 * 5 / 25.4 = 59. Each axis uses
    // its own resolution.
    std::int64_t left = static_cast<std::int64_t>(static_cast<double>(d.lXResolution) * 5 / 25.4);
    std::int64_t top = static_cast<std::int64_t>(static_cast<double>(d.lYResolution) * 5 / 25.4);
    std::int64_t right = d.lWidth - left, bottom = d.lHeight - top;
    // When the margins leave no window, the whole page is counted. A page 100 pixels wide at 300
    // dpi would have left 59 and right 41; a resolution below 6 dpi gives a margin of 0.
    if (left < 1 || top < 1 || right < 1 || bottom < 1 || right <= left || bottom <= top) {
        left = top = 0;
        right = d.lWidth;
        bottom = d.lHeight;
    }
    tagCOUNT_EDGE_INFO rec{};
    rec.cbSize = kCountEdgeInfoSize;
    rec.iBinType = 10;
    rec.iSlice = m_info.ucEdgeSlice1;
    rec.iSlice2 = m_info.ucEdgeSlice2;
    rec.lLeft = left;
    rec.lTop = top;
    rec.lRight = right;
    rec.lBottom = bottom;
    // The horizontal resolution alone selects the threshold; the vertical one affects just the top
    // and bottom margins.
    const std::int64_t thresh =
        BlankSkipThresh::GetThresh(static_cast<long>(m_info.lBlankSkipSlice), static_cast<long>(depth),
                                   static_cast<long>(d.lXResolution));
    // The count stops as soon as the edges pass the threshold.
    int above = 0;
    if (CountEdgeAbove(Kez::asKezImageInfo(static_cast<Kez::tagIMAGEINFO*>(img)), &rec, thresh, &above) != 0)
        return IpGetLastError() == Kez::GEOERR_NOMEM ? RTN_NOMEM : RTN_PAR;
    writeResult(above == 0);
    return RTN_OK;
}

tagRTN CIsBlankPage::IsBlankPageForBin(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (img.isNull() || !pageHoldsRows(d)) return RTN_PAR;
    tagISBLANKINFO rec{};
    rec.cbSize = 128;
    // The low half carries the caller's limit and the high half the fixed 30000. Masking keeps
    // larger limits from spilling into the high half: a limit of 5 gives 1966080005.
    rec.ulLimit = (m_info.ulLimit & 0xFFFFu) | (std::uint64_t{30000} << 16);
    rec.dwCut = static_cast<std::uint32_t>(m_info.lBlankSkipSlice);
    rec.dwInvert = m_bFlag ? 1 : 0;
    rec.wMode = static_cast<std::uint16_t>(m_ulMode);
    IsBlankPageEx2(Kez::asKezImageInfo(static_cast<Kez::tagIMAGEINFO*>(img)), &rec);
    // Success is judged by the error state and not by a return value, so no other call that may
    // change that state belongs between the two lines.
    if (const int error = IpGetLastError(); error != 0) return error == Kez::GEOERR_NOMEM ? RTN_NOMEM : RTN_PAR;
    double factor = 0;
    for (const auto& entry : m_dTable) {
        // Both numbers must be zero to end the table. A resolution that is not listed keeps the
        // factor 0.
        if (entry[0] == 0 && entry[1] == 0) break;
        if (entry[0] == static_cast<double>(d.lXResolution)) {
            factor = entry[1];
            break;
        }
    }
    // The count is divided by the resolution in hundreds plus the table's correction. At 300 dpi
    // the default table gives 3 - 0.17 = 2.83, so a count of 566 becomes a density of 200.
    const double density = static_cast<double>(rec.ulCount) / (static_cast<double>(d.lXResolution / 100) + factor);
    // The comparison is strict: a density equal to the limit is not blank.
    writeResult(static_cast<double>(m_info.ulDensityLimit) > density);
    return RTN_OK;
}

}  // namespace Kez::Morvi
