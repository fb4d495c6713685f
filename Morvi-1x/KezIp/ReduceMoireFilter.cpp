#include "KezIp/ReduceMoireFilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "KezIp/GatherPixels.h"
#include "KezIp/KernelClones.h"
#include "KezIp/SpreadCountTable.h"

namespace Kez::Morvi {

const tagMOIREMASK g_tbl[9] = {
    {{8, 11, 15, 18, 21, 18, 15, 11, 8}, 9, 131},     // 600 -> 100
    {{8, 17, 25, 28, 25, 17, 8}, 7, 128},             // 600 -> 150
    {{15, 30, 37, 30, 15}, 5, 129},                   // 600 -> 200
    {{15, 30, 37, 30, 15}, 5, 129},                   // 600 -> 240
    {{32, 64, 32}, 3, 128},                           // 600 -> 300
    {{-4, 15, 35, 53, 59, 53, 35, 15, -4}, 9, 64},    // 300 -> 100
    {{-15, 22, 73, 96, 73, 22, -15}, 7, 64},          // 300 -> 150
    {{31, 61, 73, 61, 31}, 5, 64},                    // 300 -> 200
    {{31, 61, 73, 61, 31}, 5, 64},                    // 300 -> 240
};

int getIndex(std::int64_t outResolution, std::int64_t inResolution) {
    if (inResolution == 600) {
        switch (outResolution) {
            case 100: return 0;
            case 150: return 1;
            case 200: return 2;
            case 240: return 3;
            case 300: return 4;
            default: break;
        }
    } else if (inResolution == 300) {
        switch (outResolution) {
            case 100: return 5;
            case 150: return 6;
            case 200: return 7;
            case 240: return 8;
            default: break;
        }
    }
    return -1;
}

namespace {

constexpr std::int64_t kMaxUserMask = 255;

inline std::uint8_t clamp255(std::int64_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Arithmetic shift and clamp give the same byte as truncation towards zero
// and clamp: a negative quotient becomes 0 either way.
template <class Acc>
inline std::uint8_t scaled(Acc sum, Acc scale) {
    return clamp255(static_cast<std::int64_t>((sum * scale) >> 14));
}

bool validSpp(std::int64_t spp) { return spp == 1 || spp == 3; }

// A descriptor whose lines hold `width` pixels and whose buffer holds its
// lines (a size of 0 means the caller did not give one).
bool linesFit(const tagKEZIMAGEINFO& d) {
    constexpr std::int64_t kMaxWidth = std::int64_t(1) << 40;  // far beyond any page
    if (d.lWidth < 0 || d.lWidth > kMaxWidth || d.lHeight < 0 || !validSpp(d.lSpp) || d.lSync < d.lWidth * d.lSpp)
        return false;
    if (d.lHeight > 0 && d.lSync > std::numeric_limits<std::int64_t>::max() / d.lHeight) return false;
    return d.tImageSize == 0 || d.tImageSize >= static_cast<std::uint64_t>(d.lHeight * d.lSync);
}

// Copies one line into the padded buffer with h copies of its first pixel
// before it and h copies of its last pixel after it.
void padLine(std::uint8_t* padded, const std::uint8_t* line, std::int64_t width, std::int64_t spp, std::int64_t h) {
    for (std::int64_t i = 0; i < h; ++i) std::memcpy(padded + i * spp, line, static_cast<std::size_t>(spp));
    std::memcpy(padded + h * spp, line, static_cast<std::size_t>(width * spp));
    for (std::int64_t i = 0; i < h; ++i)
        std::memcpy(padded + (h + width + i) * spp, line + (width - 1) * spp, static_cast<std::size_t>(spp));
}

template <class Acc>
KEZ_KERNEL_CLONES void columnStart(Acc* __restrict acc, const std::uint8_t* __restrict line, Acc c, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) acc[i] = c * line[i];
}

template <class Acc>
KEZ_KERNEL_CLONES void columnAdd(Acc* __restrict acc, const std::uint8_t* __restrict line, Acc c, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) acc[i] += c * line[i];
}

template <class Acc>
KEZ_KERNEL_CLONES void columnOut(std::uint8_t* __restrict out, const Acc* __restrict acc, Acc scale, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
        const Acc v = (acc[i] * scale) >> 14;
        out[i] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

// The mask in one pass for a length known at compile time; tap t of
// position i is tap[t][i].
template <int L, class Acc>
KEZ_KERNEL_CLONES void maskFused(std::uint8_t* __restrict out, const std::uint8_t* const* __restrict tap,
                                 std::int64_t n, const std::int32_t* __restrict coef, Acc scale) {
    Acc c[L];
    const std::uint8_t* p[L];
    for (int t = 0; t < L; ++t) {
        c[t] = coef[t];
        p[t] = tap[t];
    }
    for (std::int64_t i = 0; i < n; ++i) {
        Acc s = 0;
        for (int t = 0; t < L; ++t) s += c[t] * p[t][i];
        const Acc v = (s * scale) >> 14;
        out[i] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

// The same for masks of non-negative coefficients whose sums fit 16 bits
// and whose scale is 2^(14 - shift): twice the samples per instruction.
template <int L>
KEZ_KERNEL_CLONES void maskFused16(std::uint8_t* __restrict out, const std::uint8_t* const* __restrict tap,
                                   std::int64_t n, const std::int32_t* __restrict coef, int shift) {
    std::uint16_t c[L];
    const std::uint8_t* p[L];
    for (int t = 0; t < L; ++t) {
        c[t] = static_cast<std::uint16_t>(coef[t]);
        p[t] = tap[t];
    }
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint16_t s = 0;
        for (int t = 0; t < L; ++t) s = static_cast<std::uint16_t>(s + c[t] * p[t][i]);
        const std::uint16_t v = static_cast<std::uint16_t>(s >> shift);
        out[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
}

// The fused pass for the built-in lengths; false for other lengths.
bool maskFusedAny(std::uint8_t* out, const std::uint8_t* const* tap, std::int64_t n, const CKezMask& mask) {
    if (mask.wide()) return false;
    const std::int32_t* coef = mask.coef().data();
    const std::int32_t scale = mask.scale();
    if (mask.narrowShift() >= 0) {
        const int shift = mask.narrowShift();
        switch (mask.length()) {
            case 3: maskFused16<3>(out, tap, n, coef, shift); return true;
            case 5: maskFused16<5>(out, tap, n, coef, shift); return true;
            case 7: maskFused16<7>(out, tap, n, coef, shift); return true;
            case 9: maskFused16<9>(out, tap, n, coef, shift); return true;
            default: break;
        }
    }
    switch (mask.length()) {
        case 3: maskFused<3, std::int32_t>(out, tap, n, coef, scale); return true;
        case 5: maskFused<5, std::int32_t>(out, tap, n, coef, scale); return true;
        case 7: maskFused<7, std::int32_t>(out, tap, n, coef, scale); return true;
        case 9: maskFused<9, std::int32_t>(out, tap, n, coef, scale); return true;
        default: return false;
    }
}

// The mask along a padded line at every one of `n` byte positions (tap t
// of position b is padded[b + t x step]), tap by tap over the whole line.
void maskRow(std::uint8_t* out, const std::uint8_t* padded, std::int64_t n, std::int64_t step, const CKezMask& mask,
             std::vector<std::int32_t>& acc32, std::vector<std::int64_t>& acc64) {
    const auto& coef = mask.coef();
    const std::int64_t L = mask.length();
    if (L <= 12) {
        const std::uint8_t* tap[12];
        for (std::int64_t t = 0; t < L; ++t) tap[t] = padded + t * step;
        if (maskFusedAny(out, tap, n, mask)) return;
    }
    if (mask.wide()) {
        if (static_cast<std::int64_t>(acc64.size()) < n) acc64.resize(static_cast<std::size_t>(n));
        std::int64_t* acc = acc64.data();
        columnStart<std::int64_t>(acc, padded, coef[0], n);
        for (std::int64_t t = 1; t < L; ++t) columnAdd<std::int64_t>(acc, padded + t * step, coef[t], n);
        columnOut<std::int64_t>(out, acc, mask.scale(), n);
        return;
    }
    if (static_cast<std::int64_t>(acc32.size()) < n) acc32.resize(static_cast<std::size_t>(n));
    std::int32_t* acc = acc32.data();
    columnStart<std::int32_t>(acc, padded, coef[0], n);
    for (std::int64_t t = 1; t < L; ++t) columnAdd<std::int32_t>(acc, padded + t * step, coef[t], n);
    columnOut<std::int32_t>(out, acc, mask.scale(), n);
}

template <class Obj>
Obj* slotObject(void* slot, CKezMoireObject::Kind kind) {
    auto* o = static_cast<CKezMoireObject*>(slot);
    return (o != nullptr && o->kind() == kind) ? static_cast<Obj*>(o) : nullptr;
}

void releaseSlot(void*& slot) {
    delete static_cast<CKezMoireObject*>(slot);
    slot = nullptr;
}

}  // namespace

// ---- mask ----------------------------------------------------------------

int CKezMask::init(const tagREDUCEMOIREFILTERINFO& info, std::int64_t outResolution, std::int64_t inResolution) {
    m_coef.clear();
    if (info.dwUserMask == 1) {
        if (info.dwUserMaskLength == 0) return -2;
        if (info.lpUserMask == nullptr || info.dwUserMaskLength > kMaxUserMask) return -1;
        m_coef.assign(info.lpUserMask, info.lpUserMask + info.dwUserMaskLength);
        m_scale = info.lUserMaskScale;
    } else {
        const int row = getIndex(outResolution, inResolution);
        if (row < 0) return -1;
        m_coef.assign(g_tbl[row].sCoef, g_tbl[row].sCoef + g_tbl[row].lLength);
        m_scale = g_tbl[row].lScale;
    }
    std::int64_t absSum = 0;
    for (auto c : m_coef) absSum += std::abs(static_cast<std::int64_t>(c));
    const std::int64_t bound = 255 * absSum * std::max<std::int64_t>(1, std::abs(static_cast<std::int64_t>(m_scale)));
    m_bWide = bound >= (std::int64_t(1) << 31);
    // (S x 2^p) >> 14 is S >> (14 - p) for a sum that cannot be negative.
    m_nNarrowShift = -1;
    const bool nonNegative = std::all_of(m_coef.begin(), m_coef.end(), [](std::int32_t c) { return c >= 0; });
    if (nonNegative && 255 * absSum <= 65535 && m_scale > 0 && (m_scale & (m_scale - 1)) == 0 && m_scale <= 16384)
        m_nNarrowShift = 14 - __builtin_ctz(static_cast<unsigned>(m_scale));
    return 0;
}

int getMaskH(const std::uint8_t* sample, const CKezMask& mask, std::int64_t step) {
    const std::int64_t h = mask.half();
    std::int64_t s = 0;
    for (std::int64_t k = 0; k < mask.length(); ++k) s += static_cast<std::int64_t>(mask.coef()[k]) * sample[(k - h) * step];
    return clamp255((s * mask.scale()) >> 14);
}

// ---- line window -----------------------------------------------------------

void CKezLineWindow::make(std::int64_t lines, std::int64_t sync) {
    if (lines <= 0 || sync <= 0 || sync > std::numeric_limits<std::int64_t>::max() / lines)
        throw std::length_error("line window");
    m_data.assign(static_cast<std::size_t>(lines * sync), 0);
    m_acc.assign(static_cast<std::size_t>(sync), 0);
    m_acc32.assign(static_cast<std::size_t>(sync), 0);
    m_lines = lines;
    m_sync = sync;
    m_first = 0;
}

void CKezLineWindow::fill(const std::uint8_t* src) {
    for (std::int64_t i = 0; i < m_lines; ++i) std::memcpy(line(i), src, static_cast<std::size_t>(m_sync));
}

void CKezLineWindow::PushBack(const std::uint8_t* src) {
    m_first = (m_first + 1) % m_lines;
    std::memcpy(line(m_lines - 1), src, static_cast<std::size_t>(m_sync));
}

void CKezLineWindow::PushBack() {
    if (m_lines < 2) return;  // a one-line window already repeats its line
    const std::uint8_t* last = line(m_lines - 1);
    m_first = (m_first + 1) % m_lines;
    std::memcpy(line(m_lines - 1), last, static_cast<std::size_t>(m_sync));
}

void CKezLineWindow::WriteLastOneLine(const std::uint8_t* src) {
    std::memcpy(line(m_lines - 1), src, static_cast<std::size_t>(m_sync));
}

void CKezLineWindow::MaskV(std::uint8_t* out, const CKezMask& mask) {
    const auto& coef = mask.coef();
    const std::int64_t n = m_sync;
    if (m_lines <= 12) {
        const std::uint8_t* tap[12];
        for (std::int64_t t = 0; t < m_lines; ++t) tap[t] = line(t);
        if (maskFusedAny(out, tap, n, mask)) return;
    }
    if (mask.wide()) {
        std::int64_t* acc = m_acc.data();
        columnStart<std::int64_t>(acc, line(0), coef[0], n);
        for (std::int64_t k = 1; k < m_lines; ++k) columnAdd<std::int64_t>(acc, line(k), coef[k], n);
        columnOut<std::int64_t>(out, acc, mask.scale(), n);
        return;
    }
    std::int32_t* acc = m_acc32.data();
    columnStart<std::int32_t>(acc, line(0), coef[0], n);
    for (std::int64_t k = 1; k < m_lines; ++k) columnAdd<std::int32_t>(acc, line(k), coef[k], n);
    columnOut<std::int32_t>(out, acc, mask.scale(), n);
}

// ---- ReduceMoire engine -------------------------------------------------------

int CKezReduceMoire::init(const tagREDUCEMOIREFILTERINFO& info) {
    int r = m_mask.init(info, info.lOutXResolution, info.lInXResolution);
    if (r != 0) return r;
    // The filter only reduces.
    if (info.lOutWidth > info.lInWidth || info.lOutHeight > info.lInHeight) return -1;
    r = MakeSpreadCountTable(m_xTable, info.lOutWidth, info.lInWidth);
    if (r != 0) return r;
    r = MakeSpreadCountTable(m_yTable, info.lOutHeight, info.lInHeight);
    if (r != 0) return r;
    m_kept.clear();
    for (std::size_t k = 0; k < m_xTable.size(); ++k)
        if (m_xTable[k] != 0) m_kept.push_back(static_cast<std::int32_t>(k));
    m_nOutWidth = info.lOutWidth;
    m_nOutHeight = info.lOutHeight;
    m_nInHeight = info.lInHeight;
    m_nOutYResolution = info.lOutYResolution;
    m_nYCursor = 0;
    m_nOutLines = 0;
    m_nLinesIn = 0;
    return 0;
}

int CKezReduceMoire::imageH(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    if (src.lpImage == nullptr) return 0;
    const std::int64_t spp = src.lSpp;
    const std::int64_t width = src.lWidth;
    // The output lines are written over the source lines, so they must not
    // be longer than them.
    if (!linesFit(src) || !linesFit(dst) || dst.lSpp != spp || width != static_cast<std::int64_t>(m_xTable.size()) ||
        dst.lWidth != static_cast<std::int64_t>(m_kept.size()) || dst.lSync > src.lSync || width < 1) {
        return -1;
    }
    const std::int64_t h = m_mask.half();
    if (m_padded.empty()) m_padded.assign(static_cast<std::size_t>((2 * h + width) * spp), 0);
    if (m_padded.size() < static_cast<std::size_t>((2 * h + width) * spp)) return -1;

    // Every pixel is filtered with whole-line passes, then the kept ones are
    // copied out: cheaper than filtering the kept pixels one by one.
    if (m_full.size() < static_cast<std::size_t>(width * spp + 4)) m_full.resize(static_cast<std::size_t>(width * spp + 4));
    auto* buffer = static_cast<std::uint8_t*>(src.lpImage);
    const std::int64_t count = static_cast<std::int64_t>(m_kept.size());
    for (std::int64_t y = 0; y < src.lHeight; ++y) {
        padLine(m_padded.data(), buffer + y * src.lSync, width, spp, h);
        maskRow(m_full.data(), m_padded.data(), width * spp, spp, m_mask, m_acc32, m_acc64);
        std::uint8_t* out = buffer + y * dst.lSync;
        spp == 3 ? gatherPixels<3, 3>(out, m_full.data(), m_kept.data(), count)
                 : gatherPixels<1>(out, m_full.data(), m_kept.data(), count);
    }
    src.lSync = dst.lSync;
    src.lWidth = dst.lWidth;
    src.lXResolution = dst.lXResolution;
    src.tImageSize = static_cast<std::uint64_t>(src.lHeight * src.lSync);
    return 0;
}

void CKezReduceMoire::emit(tagKEZIMAGEINFO& dst, std::int64_t& written) {
    const std::int64_t j = m_nYCursor++;
    if (j >= static_cast<std::int64_t>(m_yTable.size()) || m_yTable[static_cast<std::size_t>(j)] == 0) return;
    if (written >= dst.lHeight) return;  // the destination is full: the pass ends there
    m_window.MaskV(static_cast<std::uint8_t*>(dst.lpImage) + written * dst.lSync, m_mask);
    ++written;
}

int CKezReduceMoire::vertical(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src, bool finish) {
    const std::int64_t L = m_mask.length();
    const std::int64_t lookahead = L - 1 - m_mask.half();  // lines needed below a centre line
    std::int64_t written = 0;
    const auto* lines = static_cast<const std::uint8_t*>(src.lpImage);
    for (std::int64_t y = 0; y < src.lHeight && m_nLinesIn < m_nInHeight; ++y) {
        const std::uint8_t* line = lines + y * src.lSync;
        if (m_nLinesIn == 0) {
            m_window.fill(line);  // the first line stands for the lines above the page
        } else {
            m_window.PushBack(line);
        }
        ++m_nLinesIn;
        // The window's bottom is line m_nLinesIn - 1: its centre line is done.
        while (m_nYCursor <= m_nLinesIn - 1 - lookahead) emit(dst, written);
    }
    if (finish && m_nLinesIn > 0) {
        // Below the page the last line is repeated.
        std::int64_t bottom = m_nLinesIn - 1;
        while (m_nYCursor < m_nLinesIn) {
            if (m_nYCursor > bottom - lookahead) {
                m_window.PushBack();
                ++bottom;
            } else {
                emit(dst, written);
            }
        }
        m_nInHeight = m_nLinesIn;  // nothing more belongs to this page
    }
    dst.lHeight = written;
    m_nOutLines += written;
    return 0;
}

std::int64_t CKezReduceMoire::linesForBand(std::int64_t bandLines, bool first, bool finish) const {
    const std::int64_t lookahead = m_mask.length() - 1 - m_mask.half();
    const std::int64_t linesIn = first ? 0 : m_nLinesIn;
    const std::int64_t from = first ? 0 : m_nYCursor;
    const std::int64_t in = std::min(m_nInHeight, linesIn + std::max<std::int64_t>(bandLines, 0));
    std::int64_t to = finish ? in : in - lookahead;
    to = std::min<std::int64_t>(to, static_cast<std::int64_t>(m_yTable.size()));
    std::int64_t n = 0;
    for (std::int64_t j = from; j < to; ++j) n += m_yTable[static_cast<std::size_t>(j)] != 0 ? 1 : 0;
    return n;
}

int CKezReduceMoire::prepareV(const tagKEZIMAGEINFO& dst, bool first) {
    if (!linesFit(dst)) return -1;
    if (first) {
        m_window.make(m_mask.length(), dst.lSync);
        m_WorkBufferSync = dst.lSync;
        return 0;
    }
    return (m_window.empty() || dst.lSync != m_WorkBufferSync) ? -1 : 0;
}

int CKezReduceMoire::firstV(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src, tagREDUCEMOIREFILTERINFO& info) {
    if (dst.lSync != src.lSync || dst.lWidth != src.lWidth || !linesFit(dst)) return -1;
    if (m_window.empty() || m_window.sync() != src.lSync) m_window.make(m_mask.length(), src.lSync);
    m_WorkBufferSync = src.lSync;
    m_nLinesIn = 0;
    m_nYCursor = 0;
    m_nOutLines = 0;
    info.lDelay = m_mask.length() - 1;
    return vertical(dst, src, false);
}

int CKezReduceMoire::imageV(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    if (m_window.empty() || src.lSync != m_WorkBufferSync || dst.lSync != m_WorkBufferSync || !linesFit(dst)) return -1;
    return vertical(dst, src, false);
}

int CKezReduceMoire::endV(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    if (m_window.empty() || src.lSync != m_WorkBufferSync || dst.lSync != m_WorkBufferSync || !linesFit(dst)) return -1;
    return vertical(dst, src, true);
}

int CKezReduceMoire::pageimage(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src, tagREDUCEMOIREFILTERINFO& info) {
    int r = imageH(dst, src);
    if (r != 0) return r;
    if (dst.lSync != src.lSync || dst.lWidth != src.lWidth || !linesFit(dst)) return -1;
    if (m_window.empty() || m_window.sync() != src.lSync) m_window.make(m_mask.length(), src.lSync);
    m_WorkBufferSync = src.lSync;
    m_nLinesIn = 0;
    m_nYCursor = 0;
    m_nOutLines = 0;
    r = vertical(dst, src, true);
    if (r != 0) return r;
    info.lDelay = 0;
    dst.lHeight = std::min(dst.lHeight, info.lOutHeight);
    return 0;
}

// ---- single-direction objects ------------------------------------------------

int CKezMaskFilterH::init(const tagREDUCEMOIREFILTERINFO& info) {
    return m_mask.init(info, info.lOutXResolution, info.lInXResolution);
}

int CKezMaskFilterH::image(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    if (!linesFit(src) || !linesFit(dst) || dst.lSpp != src.lSpp || dst.lWidth != src.lWidth ||
        dst.lHeight < src.lHeight || src.lWidth < 1) {
        return -4;
    }
    const std::int64_t spp = src.lSpp;
    const std::int64_t width = src.lWidth;
    const std::int64_t h = m_mask.half();
    const std::size_t need = static_cast<std::size_t>((2 * h + width) * spp);
    if (m_padded.size() != need) m_padded.assign(need, 0);
    for (std::int64_t y = 0; y < src.lHeight; ++y) {
        padLine(m_padded.data(), static_cast<const std::uint8_t*>(src.lpImage) + y * src.lSync, width, spp, h);
        maskRow(static_cast<std::uint8_t*>(dst.lpImage) + y * dst.lSync, m_padded.data(), width * spp, spp, m_mask,
                m_acc32, m_acc64);
    }
    return 0;
}

int CKezMaskFilterV::init(const tagREDUCEMOIREFILTERINFO& info) {
    return m_mask.init(info, info.lOutYResolution, info.lInYResolution);
}

int CKezMaskFilterV::first(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src, tagREDUCEMOIREFILTERINFO& info) {
    const std::int64_t L = m_mask.length();
    const std::int64_t h = m_mask.half();
    if (dst.lSync != src.lSync || dst.lWidth != src.lWidth || !linesFit(src) || !linesFit(dst)) return -1;
    // The first band fills the window from its own lines: one shorter than
    // the mask would leave a negative height.
    if (src.lHeight < L) return -1;
    const std::int64_t count = src.lHeight - (L - 1);
    if (dst.lHeight < count) return -1;
    m_window.make(L, src.lSync);
    m_WorkBufferSync = src.lSync;
    const auto* lines = static_cast<const std::uint8_t*>(src.lpImage);
    for (std::int64_t i = 0; i < h; ++i) std::memcpy(m_window.line(i), lines, static_cast<std::size_t>(src.lSync));
    for (std::int64_t i = h; i < L; ++i)
        std::memcpy(m_window.line(i), lines + (i - h) * src.lSync, static_cast<std::size_t>(src.lSync));
    std::int64_t next = L - h;
    for (std::int64_t n = 0; n < count; ++n) {
        m_window.MaskV(static_cast<std::uint8_t*>(dst.lpImage) + n * dst.lSync, m_mask);
        if (next < src.lHeight) m_window.PushBack(lines + (next++) * src.lSync);
    }
    dst.lHeight = count;
    info.lDelay = L - 1;
    return 0;
}

int CKezMaskFilterV::image(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    if (m_window.empty() || src.lSync != m_WorkBufferSync || dst.lSync != m_WorkBufferSync || !linesFit(src) ||
        !linesFit(dst) || dst.lHeight < src.lHeight) {
        return -1;
    }
    const auto* lines = static_cast<const std::uint8_t*>(src.lpImage);
    if (src.lHeight > 0) m_window.WriteLastOneLine(lines);
    for (std::int64_t y = 0; y < src.lHeight; ++y) {
        m_window.MaskV(static_cast<std::uint8_t*>(dst.lpImage) + y * dst.lSync, m_mask);
        if (y + 1 < src.lHeight) m_window.PushBack(lines + (y + 1) * src.lSync);
    }
    dst.lHeight = src.lHeight;
    return 0;
}

int CKezMaskFilterV::end(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    if (m_window.empty() || src.lSync != m_WorkBufferSync || dst.lSync != m_WorkBufferSync || !linesFit(src) ||
        !linesFit(dst)) {
        return -1;
    }
    const std::int64_t L = m_mask.length();
    const std::int64_t h = m_mask.half();
    auto* out = static_cast<std::uint8_t*>(dst.lpImage);
    const auto* lines = static_cast<const std::uint8_t*>(src.lpImage);
    if (src.lHeight > 0) {
        if (dst.lHeight < src.lHeight) return -1;
        m_window.PushBack(lines);
        for (std::int64_t y = 0; y < src.lHeight; ++y) {
            m_window.MaskV(out + y * dst.lSync, m_mask);
            if (y + 1 < src.lHeight) {
                m_window.PushBack(lines + (y + 1) * src.lSync);
            } else {
                m_window.PushBack();
            }
        }
        dst.lHeight = src.lHeight;
        return 0;
    }
    const std::int64_t count = L < 2 ? 0 : h;
    if (dst.lHeight < count) return -1;
    for (std::int64_t n = 0; n < count; ++n) {
        m_window.PushBack();
        m_window.MaskV(out + n * dst.lSync, m_mask);
    }
    dst.lHeight = count;
    return 0;
}

int CKezResolutionConvertH::init(const tagREDUCEMOIREFILTERINFO& info) {
    return MakeSpreadCountTable(m_xTable, info.lOutWidth, info.lInWidth);
}

int CKezResolutionConvertH::image(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    if (!linesFit(src) || !linesFit(dst) || dst.lSpp != src.lSpp || dst.lHeight < src.lHeight ||
        src.lWidth != static_cast<std::int64_t>(m_xTable.size())) {
        return -4;
    }
    std::int64_t kept = 0;
    for (auto e : m_xTable) kept += e != 0 ? 1 : 0;
    if (kept != dst.lWidth) return -4;
    const std::int64_t spp = src.lSpp;
    for (std::int64_t y = 0; y < src.lHeight; ++y) {
        const auto* s = static_cast<const std::uint8_t*>(src.lpImage) + y * src.lSync;
        auto* d = static_cast<std::uint8_t*>(dst.lpImage) + y * dst.lSync;
        for (std::size_t k = 0; k < m_xTable.size(); ++k) {
            if (m_xTable[k] == 0) continue;
            std::memcpy(d, s + static_cast<std::int64_t>(k) * spp, static_cast<std::size_t>(spp));
            d += spp;
        }
    }
    return 0;
}

int CKezResolutionConvertV::init(const tagREDUCEMOIREFILTERINFO& info) {
    m_nOutHeight = info.lOutHeight;
    m_nOutYResolution = info.lOutYResolution;
    m_nInHeight = info.lInHeight;
    m_nInYResolution = info.lInYResolution;
    m_nCursor = 0;
    m_nTotal = 0;
    return MakeSpreadCountTable(m_yTable, info.lOutHeight, info.lInHeight);
}

int CKezResolutionConvertV::image(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    if (dst.lWidth != src.lWidth || !linesFit(src) || !linesFit(dst)) return -4;
    m_nDstSync = dst.lSync;
    m_nSrcSync = src.lSync;
    const std::int64_t bytes = std::min(dst.lSync, src.lSync);
    std::int64_t copied = 0;
    for (std::int64_t y = 0; y < src.lHeight; ++y) {
        const std::int64_t j = m_nCursor++;
        if (j >= static_cast<std::int64_t>(m_yTable.size()) || m_yTable[static_cast<std::size_t>(j)] == 0) continue;
        if (copied >= dst.lHeight) continue;
        std::memcpy(static_cast<std::uint8_t*>(dst.lpImage) + copied * dst.lSync,
                    static_cast<const std::uint8_t*>(src.lpImage) + y * src.lSync, static_cast<std::size_t>(bytes));
        ++copied;
    }
    dst.lHeight = copied;
    m_nTotal += copied;
    return 0;
}

int CKezResolutionConvertV::end(tagKEZIMAGEINFO& dst) {
    dst.lHeight = std::min(dst.lHeight, m_nTotal);
    return 0;
}

}  // namespace Kez::Morvi

// ---- exported entries --------------------------------------------------------

using namespace Kez::Morvi;

namespace {

bool bandImages(const tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src) {
    return dst != nullptr && src != nullptr && dst->lpImage != nullptr && src->lpImage != nullptr;
}

// Creates an object of type Obj in `slot` (replacing what was there).
template <class Obj>
int createInSlot(void*& slot, const tagREDUCEMOIREFILTERINFO& info) {
    releaseSlot(slot);
    auto* obj = new (std::nothrow) Obj;
    if (obj == nullptr) return -2;
    const int r = obj->init(info);
    if (r != 0) {
        delete obj;
        return r;
    }
    slot = obj;
    return 0;
}

// Runs `body` on the object in `slot`; every failure, an allocation failure
// included (also a size no container can hold), destroys the object and
// clears the slot.
template <class Obj, class Body>
int runInSlot(void*& slot, CKezMoireObject::Kind kind, Body&& body) {
    Obj* obj = slotObject<Obj>(slot, kind);
    if (obj == nullptr) return -4;
    int r;
    try {
        r = body(*obj);
    } catch (const std::exception&) {
        r = -2;
    }
    if (r != 0) releaseSlot(slot);
    return r;
}

// Releases the slot only when it holds an object of this kind.
template <class Obj>
void releaseOwnSlot(void*& slot, CKezMoireObject::Kind kind) {
    if (slotObject<Obj>(slot, kind) != nullptr) releaseSlot(slot);
}

// The horizontal filters keep nothing between bands: FIRST and MIDDLE run a
// band, LAST and RELEASE free the object, anything else frees it and is
// refused.
template <class Obj>
int horizontalEntry(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO& info, void*& slot,
                    CKezMoireObject::Kind kind) {
    try {
        switch (info.dwType) {
            case REDUCEMOIRE_CREATE: return createInSlot<Obj>(slot, info);
            case REDUCEMOIRE_FIRST:
            case REDUCEMOIRE_MIDDLE:
                if (!bandImages(dst, src)) {
                    releaseSlot(slot);
                    return -4;
                }
                return runInSlot<Obj>(slot, kind, [&](Obj& f) { return f.image(*dst, *src); });
            case REDUCEMOIRE_LAST:
            case REDUCEMOIRE_RELEASE: releaseSlot(slot); return 0;
            default: releaseSlot(slot); return -4;
        }
    } catch (const std::exception&) {
        releaseSlot(slot);
        return -2;
    }
}

int checkRecord(const tagREDUCEMOIREFILTERINFO* info) {
    if (info == nullptr) return -1;
    if (info->cbSize != sizeof(tagREDUCEMOIREFILTERINFO)) return -4;
    return 0;
}

}  // namespace

extern "C" int ReduceMoire(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) {
    if (int r = checkRecord(info); r != 0) return r;
    try {
        switch (info->dwType) {
            case REDUCEMOIRE_CREATE: return createInSlot<CKezReduceMoire>(info->lpEngine, *info);
            case REDUCEMOIRE_RELEASE: releaseSlot(info->lpEngine); return 0;
            case REDUCEMOIRE_FIRST:
            case REDUCEMOIRE_MIDDLE:
            case REDUCEMOIRE_LAST:
            case REDUCEMOIRE_PAGE: break;
            default:
                releaseOwnSlot<CKezReduceMoire>(info->lpEngine, CKezMoireObject::KIND_REDUCE);
                return -4;
        }
    } catch (const std::exception&) {
        releaseSlot(info->lpEngine);
        return -2;
    }
    if (!bandImages(dst, src)) {
        releaseOwnSlot<CKezReduceMoire>(info->lpEngine, CKezMoireObject::KIND_REDUCE);
        return -4;
    }
    // The entry works on a copy of the source descriptor; the source pixels
    // are overwritten by the horizontal pass.
    tagKEZIMAGEINFO s = *src;
    const std::uint32_t type = info->dwType;
    return runInSlot<CKezReduceMoire>(info->lpEngine, CKezMoireObject::KIND_REDUCE, [&](CKezReduceMoire& e) {
        // Everything that can refuse the call or run out of memory happens
        // before the horizontal pass overwrites the source pixels.
        int r = e.prepareV(*dst, type == REDUCEMOIRE_FIRST || type == REDUCEMOIRE_PAGE);
        if (r != 0) return r;
        if (type == REDUCEMOIRE_PAGE) return e.pageimage(*dst, s, *info);
        r = e.imageH(*dst, s);
        if (r != 0) return r;
        if (type == REDUCEMOIRE_FIRST) return e.firstV(*dst, s, *info);
        if (type == REDUCEMOIRE_MIDDLE) return e.imageV(*dst, s);
        return e.endV(*dst, s);
    });
}

extern "C" int MaskFilterH(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) {
    if (int r = checkRecord(info); r != 0) return r;
    return horizontalEntry<CKezMaskFilterH>(dst, src, *info, info->lpMaskFilterH, CKezMoireObject::KIND_MASK_H);
}

extern "C" int MaskFilterV(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) {
    if (int r = checkRecord(info); r != 0) return r;
    auto releaseOwn = [&] { releaseOwnSlot<CKezMaskFilterV>(info->lpEngine, CKezMoireObject::KIND_MASK_V); };
    try {
        switch (info->dwType) {
            case REDUCEMOIRE_CREATE: return createInSlot<CKezMaskFilterV>(info->lpEngine, *info);
            case REDUCEMOIRE_RELEASE: releaseSlot(info->lpEngine); return 0;
            case REDUCEMOIRE_FIRST:
            case REDUCEMOIRE_MIDDLE:
            case REDUCEMOIRE_LAST: break;
            default: releaseOwn(); return -4;
        }
    } catch (const std::exception&) {
        releaseSlot(info->lpEngine);
        return -2;
    }
    if (!bandImages(dst, src)) {
        releaseOwn();
        return -4;
    }
    const std::uint32_t type = info->dwType;
    const int r = runInSlot<CKezMaskFilterV>(info->lpEngine, CKezMoireObject::KIND_MASK_V, [&](CKezMaskFilterV& f) {
        if (type == REDUCEMOIRE_FIRST) return f.first(*dst, *src, *info);
        if (type == REDUCEMOIRE_MIDDLE) return f.image(*dst, *src);
        return f.end(*dst, *src);
    });
    if (r == 0 && type == REDUCEMOIRE_LAST) releaseSlot(info->lpEngine);
    return r;
}

extern "C" int ResolutionConvertH(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) {
    if (int r = checkRecord(info); r != 0) return r;
    return horizontalEntry<CKezResolutionConvertH>(dst, src, *info, info->lpResolutionConvH,
                                                   CKezMoireObject::KIND_RESCONV_H);
}

extern "C" int ResolutionConvertV(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) {
    if (int r = checkRecord(info); r != 0) return r;
    try {
        switch (info->dwType) {
            case REDUCEMOIRE_CREATE: return createInSlot<CKezResolutionConvertV>(info->lpResolutionConvV, *info);
            case REDUCEMOIRE_FIRST:
            case REDUCEMOIRE_MIDDLE:
            case REDUCEMOIRE_LAST: {
                if (!bandImages(dst, src)) {
                    releaseSlot(info->lpResolutionConvV);
                    return -4;
                }
                const std::uint32_t type = info->dwType;
                const int r = runInSlot<CKezResolutionConvertV>(
                    info->lpResolutionConvV, CKezMoireObject::KIND_RESCONV_V, [&](CKezResolutionConvertV& f) {
                        return type == REDUCEMOIRE_LAST ? f.end(*dst) : f.image(*dst, *src);
                    });
                if (r == 0 && type == REDUCEMOIRE_LAST) releaseSlot(info->lpResolutionConvV);
                return r;
            }
            case REDUCEMOIRE_RELEASE: releaseSlot(info->lpResolutionConvV); return 0;
            default: releaseSlot(info->lpResolutionConvV); return -4;
        }
    } catch (const std::exception&) {
        releaseSlot(info->lpResolutionConvV);
        return -2;
    }
}
