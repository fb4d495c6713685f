/*
 * Judges a page by its brightness histogram and by how many mid-tone pixels survive a cleaning
 * pass. MainProcess drives the run: InitFromImage fits the settings to the page, GetHistgram
 * counts levels, IsWhiteImage may end the run early, DetectHistgram looks for two peaks once per
 * intensity step, and the flags of the ranges kept are counted. The methods talk through the
 * members, so the setters must run before MainProcess, and the binarize level must be set before
 * the gray bounds.
 */
#include "KezIp/DetectGray.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "Kez/KezResult.h"
#include "KezIp/DetectColorKernels.h"
#include "KezIp/Hist.h"

namespace DetectGray_FunctionSpace {

void GaussianFilter(std::uint32_t* values, long count, double variance) {
    if (variance <= 0 || values == nullptr || count <= 0) return;
    const double a = 1.0 / std::sqrt(2 * std::numbers::pi * variance);
    std::int64_t w[8];
    // Cutting to whole numbers makes the weights add up to slightly less than 2048: variance 0.6
    // gives 1054, 458, 37 and then zeros, so a flat run of 2048 comes out as 2044.
    for (int k = 0; k < 8; ++k) w[k] = static_cast<std::int64_t>(std::exp(-k * k / (2 * variance)) * a * 2048);
    // The sums read this copy; otherwise values already smoothed would feed into their neighbours.
    const std::vector<std::uint32_t> in(values, values + count);
    for (long i = 0; i < count; ++i) {
        std::int64_t sum = 0;
        for (long k = -7; k <= 7; ++k)
            if (i + k >= 0 && i + k < count) sum += w[k < 0 ? -k : k] * in[static_cast<std::size_t>(i + k)];
        values[i] = static_cast<std::uint32_t>(sum / 2048);
    }
}

bool HistgramToWhite(std::uint32_t* hist, long n, long w) {
    if (hist == nullptr || w < 0 || w >= n) return false;
    for (long v = w + 1; v < n; ++v) {
        hist[w] += hist[v];
        hist[v] = 0;
    }
    return true;
}

namespace {

// One morphology pass, erosion (AND) or dilation (OR), through a scratch
// copy: first along the rows (bits within n pixels), then down the columns
// (rows within m, wrapping around).
template <bool Erode>
std::uint32_t morph(std::uint8_t* image, long sync, long rows, long n, long m) {
    // Beyond 7 pixels the shifts by 8 - k would reach zero or less, and one neighbour byte would
    // not suffice.
    if (n > 7) return Kez::IPERR_PARAM;
    if (n < 0) n = 0;
    if (m < 0) m = 0;
    if (image == nullptr || sync <= 0 || rows <= 0 || (n == 0 && m == 0)) return 0;
    std::vector<std::uint8_t> copy;
    try {
        copy.assign(image, image + static_cast<std::size_t>(sync) * static_cast<std::size_t>(rows));
    } catch (const std::bad_alloc&) {
        return Kez::IPERR_NOMEM;
    }
    if (n > 0) {
        for (long y = 0; y < rows; ++y) {
            const std::uint8_t* src = copy.data() + y * sync;
            std::uint8_t* dst = image + y * sync;
            for (long i = 0; i < sync; ++i) {
                const unsigned a = i > 0 ? src[i - 1] : 0;
                const unsigned d = i + 1 < sync ? src[i + 1] : src[0];
                const unsigned c = src[i];
                unsigned r = c;
                // Each step combines the row moved k pixels both ways. Eroding 00111110 with n = 2
                // between empty bytes gives 00011100 after k = 1 and 00001000 after k = 2: a run
                // of five leaves its middle pixel.
                for (long k = 1; k <= n; ++k) {
                    const unsigned left = ((a << (8 - k)) | (c >> k)) & 0xFF;
                    const unsigned right = ((d >> (8 - k)) | (c << k)) & 0xFF;
                    r = Erode ? (r & left & right) : (r | left | right);
                }
                dst[i] = static_cast<std::uint8_t>(r);
            }
        }
        if (m > 0) std::memcpy(copy.data(), image, copy.size());
    }
    if (m > 0) {
        for (long y = 0; y < rows; ++y) {
            std::uint8_t* dst = image + y * sync;
            // Row y - m starts the result and the loop combines the other 2m rows. The double
            // remainder keeps the index from going negative: y = 0, m = 2, rows = 100 gives 98.
            std::memcpy(dst, copy.data() + ((y - m) % rows + rows) % rows * sync, static_cast<std::size_t>(sync));
            for (long j = -m + 1; j <= m; ++j) {
                const std::uint8_t* src = copy.data() + ((y + j) % rows + rows) % rows * sync;
                for (long i = 0; i < sync; ++i) dst[i] = Erode ? (dst[i] & src[i]) : (dst[i] | src[i]);
            }
        }
    }
    return 0;
}

}  // namespace

std::uint32_t CompressWnd(std::uint8_t* image, long sync, long rows, long n, long m) {
    return morph<true>(image, sync, rows, n, m);
}

std::uint32_t ExtendWnd(std::uint8_t* image, long sync, long rows, long n, long m) {
    if (n == 0 && m == 0) return 0;
    return morph<false>(image, sync, rows, n, m);
}

}  // namespace DetectGray_FunctionSpace

namespace Kez::Morvi {

namespace {

// One intensity step. Down the table the divisor falls, so more levels count as noise: of 8000000
// pixels a level needs more than 122 at divisor 65536, but more than 1953 at 4096.
struct IntensityRow {
    std::uint32_t blockThreshold;
    std::uint32_t divisor;
    double variance;
};

constexpr IntensityRow kIntensity[7] = {
    {1152, 65536, 1.0}, {2304, 42000, 0.6},  {4608, 32768, 0.7},  {9216, 24576, 0.9},
    {18432, 16384, 1.0}, {36864, 8192, 1.15}, {73728, 4096, 1.3},
};

std::int64_t clampRow(__int128 v, std::int64_t h) {
    return static_cast<std::int64_t>(std::clamp<__int128>(v, 0, h));
}

// The page's level of each pixel from column `left` on, `width` pixels.
const std::uint8_t* levelsOf(const tagKEZIMAGEINFO* page, std::int64_t y, std::int64_t left, std::int64_t width,
                             std::vector<std::uint8_t>& line) {
    const auto* row = static_cast<const std::uint8_t*>(page->lpImage) + y * page->lSync;
    // Gray is read in place and line may stay empty; for colour, line must hold width entries,
    // which the next call overwrites.
    if (page->lSpp == 1) return row + left;
    DetectColorKernels::LumaRow(line.data(), row + 3 * left, width);
    return line.data();
}

}  // namespace

// Keeps m_grayLow <= m_binarize <= m_grayHigh: at 160, a value of 200 becomes the upper bound, 100
// or 160 the lower. A second value on the same side replaces the first.
void CDetectGray::SetGrayThreshold(std::uint8_t g) {
    if (m_binarize < g)
        m_grayHigh = g;
    else
        m_grayLow = g;
}

void CDetectGray::SetBlockThreshold(long intensity) {
    if (intensity < 1 || intensity > 7) {
        m_intensity = 2;
        m_blockThreshold = 2304;
        m_divisor = 65536;
        m_variance = kIntensity[1].variance;
        return;
    }
    const IntensityRow& row = kIntensity[intensity - 1];
    m_intensity = intensity;
    m_blockThreshold = row.blockThreshold;
    m_divisor = row.divisor;
    m_variance = row.variance;
}

void CDetectGray::SetImageBorder(long top, long bottom) {
    m_top = std::max(top, 0L);
    m_bottom = std::max(bottom, 0L);
}

void CDetectGray::SetSideMargin(long left, long right) {
    m_left = std::max(left, 0L);
    m_right = std::max(right, 0L);
}

// Rewrites the members in place, so a second call without fresh settings would trim the border
// again. Resolution 0 leaves everything as set.
void CDetectGray::InitFromImage(const tagKEZIMAGEINFO* page) {
    const std::int64_t r = std::min(page->lXResolution, page->lYResolution);
    if (r == 0) return;
    const __int128 f = std::clamp<__int128>(static_cast<__int128>(r) * r / 22500, 1, UINT32_MAX);
    m_blockThreshold = static_cast<std::uint32_t>(std::min<__int128>(f * m_blockThreshold, UINT32_MAX));
    const std::int64_t h = page->lHeight;
    if (m_bottom > m_top) {
        const __int128 d = static_cast<__int128>(page->lYResolution) * 5000 / 25400;  // 5 mm
        // The border moves in by 5 mm at each end only if rows remain between: at 300 dpi d is 59,
        // so rows 0 to 3300 become 59 to 3241, while 118 rows or fewer are only clamped.
        if (static_cast<__int128>(m_bottom) - m_top > 2 * d) {
            const std::int64_t top = clampRow(static_cast<__int128>(m_top) + d, h);
            m_bottom = clampRow(static_cast<__int128>(m_bottom) - d, h);
            m_top = top;
        } else {
            m_top = clampRow(m_top, h);
            m_bottom = clampRow(m_bottom, h);
        }
    } else {
        m_top = 0;
        m_bottom = h;
    }
    if (static_cast<__int128>(m_left) + m_right >= page->lWidth) m_left = m_right = 0;
}

void CDetectGray::GetHistgram(const tagKEZIMAGEINFO* page, std::uint32_t* hist) const {
    std::fill_n(hist, 256, 0u);
    const std::int64_t top = std::clamp<std::int64_t>(m_top, 0, page->lHeight);
    const std::int64_t bottom = std::clamp<std::int64_t>(m_bottom, 0, page->lHeight);
    const std::int64_t left = std::min(m_left, page->lWidth);
    const std::int64_t width = page->lWidth - left - std::min(m_right, page->lWidth - left);
    if (width <= 0) return;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(page->lSpp == 1 ? 0 : width));
    LevelCounts counts;
    for (std::int64_t y = top; y < bottom; ++y)
        counts.add(levelsOf(page, y, left, width, line), static_cast<std::size_t>(width));
    counts.addTo(hist);
}

bool CDetectGray::IsWhiteImage(const std::uint32_t* hist) const {
    int lowest = -1, highest = -1;
    std::uint64_t below = 0;
    for (int v = 0; v < m_white; ++v) {
        if (hist[v] == 0) continue;
        if (lowest < 0) lowest = v;
        highest = v;
        below += hist[v];
    }
    if (lowest < 0) return true;
    for (int v = m_white; v < 256; ++v)
        if (hist[v] != 0) {
            // Levels from m_white up count as one, so bright paper does not widen the spread: 232
            // to 238 plus some at 250, with m_white 240, span 8 and not 18.
            highest = m_white;
            break;
        }
    if (highest - lowest <= 9 &&
        ((lowest < m_grayLow && highest < m_grayLow) || (lowest > m_grayHigh && highest > m_grayHigh)))
        return true;
    return below < (m_blockThreshold & 0xFF);
}

// Works from coarse to fine: 64 smoothed bins, then 32 overlapping ones in which steep falls mark
// peaks, then single levels for the limits. The caller's array is changed, as levels above W are
// folded into W, so later steps of MainProcess see them merged.
void CDetectGray::DetectHistgram(std::uint32_t* hist, std::uint8_t* ranges) const {
    const std::uint8_t B = m_binarize, W = m_white, L = m_grayLow, U = m_grayHigh;
    auto none = [&] { std::fill_n(ranges, 4, B); };
    std::uint64_t total = 0;
    for (int v = 0; v < 256; ++v) total += hist[v];
    const std::uint64_t floor = total / m_divisor;
    std::uint32_t bin4[64] = {};
    for (int v = 0; v < 256; ++v)
        if (hist[v] > floor) bin4[v / 4] += hist[v];
    DetectGray_FunctionSpace::GaussianFilter(bin4, 64, m_variance);
    std::uint32_t A[32];
    // Each bin takes four levels whole and half of the four on either side: A[5] is 40 to 43 plus
    // half of 36 to 39 and 44 to 47. The last bin has no successor to share bin4[63] with.
    for (int m = 0; m < 32; ++m)
        A[m] = bin4[2 * m] + (m < 31 ? bin4[2 * m + 1] / 2 : bin4[63]) + (m > 0 ? bin4[2 * m - 1] / 2 : 0);
    DetectGray_FunctionSpace::HistgramToWhite(hist, 256, W);
    const int wb = W >> 3;
    for (int m = wb + 1; m < 32; ++m) {
        A[wb] += A[m];
        A[m] = 0;
    }

    const int b = B >> 3;
    // The smallest difference between bins that counts, about eight times the noise floor of one
    // level: 8000000 pixels at divisor 65536 give 976.
    const auto S = static_cast<std::uint32_t>(total * 8 / m_divisor);
    bool armed = true;
    // With a single peak recorded, p1 stays at the last bin, 31. armed starts true so that a peak
    // in the darkest bin needs no rise before it.
    int t = 0, p0 = b, p1 = 31;
    auto record = [&](int k) {
        if (t == 0) p0 = k;
        else if (t == 1) p1 = k;
        ++t;
        armed = false;
    };
    for (int k = 0; k < b; ++k) {
        const std::int64_t d = static_cast<std::int64_t>(A[k]) - A[k + 1];
        // A peak is the bin before a steep fall, and armed must be set again before the next. With
        // S = 976, bins 0, 5000, 9000, 3000, 100 record only bin 2.
        if ((d < 0 ? -d : d) < S) continue;
        if (d <= 0)
            armed = true;
        else if (armed)
            record(k);
    }
    // Two peaks on the ink side, or none while the bin just under the binarize level holds pixels,
    // give no clear ink.
    if (t >= 2 || (t == 0 && b >= 1 && A[b - 1] != 0)) return none();
    // Above the binarize level every rise counts as large (the difference
    // is read unsigned).
    for (int k = b; k < 31; ++k) {
        const std::uint32_t d = A[k] - A[k + 1];
        if (d < S) continue;
        if (A[k] == A[k + 1])
            armed = true;
        else if (armed)
            record(k);
    }
    if (t > 2 || (t == 2 && (armed || p0 > b))) return none();
    if (t == 0 || (t == 1 && p0 == wb)) {
        ranges[0] = 0;
        ranges[1] = L;
        ranges[2] = U;
        ranges[3] = 255;
        return;
    }

    const std::int64_t S2 = S / 8;
    auto h = [&](int v) { return static_cast<std::int64_t>(hist[v]); };
    struct Peak {
        int level, lo, hi;
    };
    auto refine = [&](int p, int lowStop, int highStop) {
        // Finds the strongest level near bin p; another must beat it by more than S2 to replace
        // it. Bin 5 searches levels 36 to 51.
        const int s0 = std::max(0, 8 * p - 4), e0 = std::min(8 * p + 12, 255);
        int c = s0;
        for (int s = s0 + 1; s < e0; ++s)
            if (h(s) - h(c) > S2) c = s;
        // Each limit starts eight levels from the peak and walks outwards until the count climbs
        // more than S2 above the level just inside, or the stop is reached.
        int lo = std::max(0, c - 8);
        while (lo > lowStop && h(lo + 1) + S2 >= h(lo)) --lo;
        int hi = std::min(c + 8, 255);
        while (hi < highStop && h(hi - 1) + S2 >= h(hi)) ++hi;
        // Narrows to at most 33 levels by dropping the emptier end. A narrowed limit is used only
        // where the count at the wide limit exceeds S2, so a faded tail keeps its full reach.
        int a = lo, z = hi;
        while (z - a > 32) {
            if (h(a) < h(z))
                ++a;
            else
                --z;
        }
        return Peak{c, h(lo) > S2 ? a : lo, h(hi) > S2 ? z : hi};
    };
    const Peak ink = refine(p0, 0, L);
    const Peak paper = refine(p1, U, 255);
    if (ink.level > L || std::max(0, 8 * p1 - 4) < U) return none();
    ranges[0] = static_cast<std::uint8_t>(ink.lo);
    ranges[1] = static_cast<std::uint8_t>(std::min<int>(ink.hi, L));
    ranges[2] = static_cast<std::uint8_t>(std::max<int>(paper.lo, U));
    ranges[3] = static_cast<std::uint8_t>(paper.hi);
}

// Covers the full page height; m_top and m_bottom are applied when counting. flag borrows the
// memory of m_flags, so it must not be read once MainProcess has emptied that vector.
std::uint32_t CDetectGray::GetGrayFlagImage(const tagKEZIMAGEINFO* page, tagKEZIMAGEINFO* flag,
                                            const std::uint8_t* ranges) {
    const std::int64_t left = std::min(m_left, page->lWidth);
    const std::int64_t w = std::max<std::int64_t>(0, page->lWidth - left - std::min(m_right, page->lWidth - left));
    const std::int64_t rowBytes = (w + 7) / 8, rows = page->lHeight;
    try {
        m_flags.assign(static_cast<std::size_t>(rowBytes * rows), 0);
        std::vector<std::uint8_t> line(static_cast<std::size_t>(page->lSpp == 1 ? 0 : w));
        bool flagged[256];
        for (int v = 0; v < 256; ++v) {
            const bool ink = ranges[1] >= ranges[0] && v >= ranges[0] && v <= ranges[1];
            const bool paper = ranges[3] >= ranges[2] && v >= ranges[2] && v <= ranges[3];
            flagged[v] = !ink && !paper;
        }
        // Only whole groups of eight are looked at: w = 2330 gives 291 groups in rows of 292
        // bytes, and the last 2 pixels start unflagged.
        const std::int64_t groups = w / 8;
        for (std::int64_t y = 0; y < rows && groups > 0; ++y) {
            const std::uint8_t* levels = levelsOf(page, y, left, w, line);
            std::uint8_t* out = m_flags.data() + y * rowBytes;
            for (std::int64_t g = 0; g < groups; ++g) {
                unsigned byte = 0;
                for (int k = 0; k < 8; ++k) byte |= static_cast<unsigned>(flagged[levels[8 * g + k]]) << (7 - k);
                out[g] = static_cast<std::uint8_t>(byte);
            }
        }
    } catch (const std::bad_alloc&) {
        return Kez::IPERR_NOMEM;
    }
    // Flagged specks smaller than 5 x 5 pixels go.
    if (rowBytes > 0 && rows > 0) {
        // Erosion must come first: it wipes out what cannot hold a 5 x 5 square, and the dilation
        // gives the rest its size back. The other order would close gaps instead.
        if (const std::uint32_t r = DetectGray_FunctionSpace::CompressWnd(m_flags.data(), static_cast<long>(rowBytes),
                                                                          static_cast<long>(rows), 2, 2))
            return r;
        if (const std::uint32_t r = DetectGray_FunctionSpace::ExtendWnd(m_flags.data(), static_cast<long>(rowBytes),
                                                                        static_cast<long>(rows), 2, 2))
            return r;
    }
    *flag = tagKEZIMAGEINFO{};
    flag->ulSize = Kez::kImageInfoSize;
    flag->lpImage = m_flags.empty() ? nullptr : m_flags.data();
    flag->lWidth = w;
    flag->lHeight = rows;
    flag->lSync = rowBytes;
    flag->tImageSize = static_cast<std::uint64_t>(rowBytes * rows);
    flag->lBps = 1;
    flag->lSpp = 1;
    flag->lXResolution = page->lXResolution;
    flag->lYResolution = page->lYResolution;
    return 0;
}

std::int64_t CDetectGray::GetGrayFieldCount(const tagKEZIMAGEINFO* flag) const {
    if (flag->lpImage == nullptr || flag->lSync <= 0) return 0;
    const std::int64_t top = std::clamp<std::int64_t>(m_top, 0, flag->lHeight);
    const std::int64_t bottom = std::clamp<std::int64_t>(m_bottom, 0, flag->lHeight);
    const std::int64_t bytes = flag->lSync % 8 == 0 ? flag->lSync : flag->lSync - 1;
    std::int64_t count = 0;
    for (std::int64_t y = top; y < bottom; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(flag->lpImage) + y * flag->lSync;
        for (std::int64_t i = 0; i < bytes; ++i) count += std::popcount(row[i]);
    }
    return count;
}

std::uint32_t CDetectGray::MainProcess(tagKEZIMAGEINFO* page) {
    InitFromImage(page);
    std::uint32_t hist[256];
    GetHistgram(page, hist);
    if (IsWhiteImage(hist)) {
        m_gray = 0;
        m_count = -1;
        return 0;
    }
    // Read before the loop, because SetBlockThreshold writes m_intensity on each step.
    const std::int64_t steps = std::min<std::int64_t>(m_intensity, 7);
    bool hit = false;
    std::uint8_t kept[4] = {};
    for (long i = 1; i <= steps; ++i) {
        SetBlockThreshold(i);
        std::uint8_t ranges[4] = {};
        DetectHistgram(hist, ranges);
        // Four times the binarize level means nothing was found. When both gray bounds equal that
        // level, a real result can look the same here, so each step counts as a hit. A later hit
        // replaces an earlier one.
        if (ranges[1] != m_binarize || ranges[2] != m_binarize || m_grayLow == m_grayHigh) {
            hit = true;
            std::memcpy(kept, ranges, 4);
            // The histogram was folded at m_white but the page was not: with 240, a range ending
            // at 240 would leave paper of level 250 flagged.
            if (kept[3] >= m_white) kept[3] = 255;
        }
    }
    if (!hit) {
        m_gray = 1;
        m_count = static_cast<std::int32_t>(page->lWidth * page->lHeight);
        return 0;
    }
    tagKEZIMAGEINFO flag{};
    if (const std::uint32_t r = GetGrayFlagImage(page, &flag, kept)) return r;
    const std::int64_t count = GetGrayFieldCount(&flag);
    m_count = static_cast<std::int32_t>(count);
    m_gray = count >= m_blockThreshold ? 1 : 0;
    m_flags = {};
    return 0;
}

}  // namespace Kez::Morvi
