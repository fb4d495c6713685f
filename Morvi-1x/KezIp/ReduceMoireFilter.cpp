// Moire reduction, the two-direction engine: the built-in mask table, the
// mask, the line window of the vertical pass and CKezReduceMoire (the
// horizontal pass over a band, then the vertical pass through the window).
// The one-direction filters are in ReduceMoireDirections.cpp, the C entries
// and the lifetime of the objects in the record's slots in
// ReduceMoireEntry.cpp, the pixel kernels in ReduceMoireKernels.cpp.
#include "KezIp/ReduceMoireFilter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "KezIp/GatherPixels.h"
#include "KezIp/ReduceMoireKernels.h"
#include "KezIp/SpreadCountTable.h"

namespace Kez::Morvi {

// Softens an image with a weighted mask and keeps just the pixels and lines marked in two tables,
// so fine patterns are damped before samples are dropped. init must succeed first, as it fixes the
// mask, both tables and the counters. Each band then goes through imageH, which shrinks its lines
// in place and rewrites the source descriptor, and on to firstV, imageV or endV, which read that
// descriptor. Those share a ring of lines, a count of lines taken in and a cursor that carry over
// between bands, so bands must come in page order. pageimage runs both passes in one call.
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

// The results are positions in g_tbl, so its rows and these cases must be reordered together. A
// pair outside the table gives -1, which CKezMask::init turns into kMoireParam.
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

// Clamping comes before the narrowing cast, which would otherwise wrap 256 to 0.
inline std::uint8_t clamp255(std::int64_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

// ---- mask ----------------------------------------------------------------

int CKezMask::init(const tagREDUCEMOIREFILTERINFO& info, std::int64_t outResolution, std::int64_t inResolution) {
    // Cleared first, so a failed init leaves a mask of length 0 and not the previous coefficients.
    m_coef.clear();
    if (info.dwUserMask == 1) {
        // Tested before the pointer, so a zero length gives kMoireNoMem even when the pointer is
        // null.
        if (info.dwUserMaskLength == 0) return kMoireNoMem;
        // The length limit matters beyond this class: MaskV and maskRow hold their tap pointers in
        // arrays of kMaxMaskTaps entries.
        if (info.lpUserMask == nullptr || static_cast<std::int64_t>(info.dwUserMaskLength) > kMaxMaskTaps) return kMoireParam;
        m_coef.assign(info.lpUserMask, info.lpUserMask + info.dwUserMaskLength);
        m_scale = info.lUserMaskScale;
    } else {
        const int row = getIndex(outResolution, inResolution);
        if (row < 0) return kMoireParam;
        m_coef.assign(g_tbl[row].sCoef, g_tbl[row].sCoef + g_tbl[row].lLength);
        m_scale = g_tbl[row].lScale;
    }
    std::int64_t absSum = 0;
    for (auto c : m_coef) absSum += std::abs(static_cast<std::int64_t>(c));
    // Largest magnitude of the sum times the scale, with every sample at 255. The factor is at
    // least 1 so that a scale of 0 still leaves the bare sum covered. For 600 to 100 the
    // coefficients add up to 125, and 255 x 125 x 131 = 4175625 stays well inside 32 bits.
    const std::int64_t bound = 255 * absSum * std::max<std::int64_t>(1, std::abs(static_cast<std::int64_t>(m_scale)));
    m_bWide = bound >= (std::int64_t(1) << 31);
    // (S x 2^p) >> 14 is S >> (14 - p) for a sum that cannot be negative.
    m_nNarrowShift = -1;
    const bool nonNegative = std::all_of(m_coef.begin(), m_coef.end(), [](std::int32_t c) { return c >= 0; });
    // The 16-bit kernel needs sums that cannot go negative or pass 65535. The 300 to 200 row just
    // fits: its coefficients add up to 257, 255 x 257 = 65535, and scale 64 gives shift 8, so
    // white stays 65535 >> 8 = 255. Scales such as 129 or 131 are not powers of two and keep the
    // multiplication.
    if (nonNegative && 255 * absSum <= 65535 && m_scale > 0 && (m_scale & (m_scale - 1)) == 0 && m_scale <= 16384)
        m_nNarrowShift = 14 - __builtin_ctz(static_cast<unsigned>(m_scale));
    return 0;
}

// Reads h samples before the centre and length - 1 - h after it without any edge check, so the
// caller must have them in memory. The result is rounded down: with the 600 to 100 row, white
// gives 4175625 >> 14 = 254.
int getMaskH(const std::uint8_t* sample, const CKezMask& mask, std::int64_t step) {
    const std::int64_t h = mask.half();
    std::int64_t s = 0;
    for (std::int64_t k = 0; k < mask.length(); ++k) s += static_cast<std::int64_t>(mask.coef()[k]) * sample[(k - h) * step];
    return clamp255((s * mask.scale()) >> 14);
}

// ---- line window -----------------------------------------------------------

void CKezLineWindow::make(std::int64_t lines, std::int64_t sync) {
    // The limit is tested by division, because the product itself could overflow. Testing lines <=
    // 0 first keeps a zero out of that division.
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
    // Moving m_first turns the oldest slot into the bottom one, so one line is copied and the rest
    // stay put. With three lines and m_first going from 0 to 1, line(2) is slot (1 + 2) % 3 = 0,
    // the one just given up.
    m_first = (m_first + 1) % m_lines;
    std::memcpy(line(m_lines - 1), src, static_cast<std::size_t>(m_sync));
}

void CKezLineWindow::PushBack() {
    if (m_lines < 2) return;  // a one-line window already repeats its line
    // Taken before m_first moves; afterwards the same index names the slot about to be
    // overwritten.
    const std::uint8_t* last = line(m_lines - 1);
    m_first = (m_first + 1) % m_lines;
    std::memcpy(line(m_lines - 1), last, static_cast<std::size_t>(m_sync));
}

void CKezLineWindow::WriteLastOneLine(const std::uint8_t* src) {
    std::memcpy(line(m_lines - 1), src, static_cast<std::size_t>(m_sync));
}

void CKezLineWindow::MaskV(std::uint8_t* out, const CKezMask& mask) {
    const std::uint8_t* tap[kMaxMaskTaps];
    // Taps run from the oldest line to the newest, whatever slot they sit in. maskTaps reads
    // mask.length() of them, so the window must have been made with that many lines.
    for (std::int64_t t = 0; t < m_lines; ++t) tap[t] = line(t);
    MoireKernels::maskTaps(out, tap, m_sync, mask, m_acc32.data(), m_acc.data());
}

// ---- ReduceMoire engine -------------------------------------------------------

int CKezReduceMoire::init(const tagREDUCEMOIREFILTERINFO& info) {
    int r = m_mask.init(info, info.lOutXResolution, info.lInXResolution);
    if (r != 0) return r;
    // The filter only reduces.
    if (info.lOutWidth > info.lInWidth || info.lOutHeight > info.lInHeight) return kMoireParam;
    r = initResolutionConvertH(info);
    if (r != 0) return r;
    return initResolutionConvertV(info);
}

int CKezReduceMoire::initResolutionConvertH(const tagREDUCEMOIREFILTERINFO& info) {
    if (int r = MakeSpreadCountTable(m_xTable, info.lOutWidth, info.lInWidth); r != 0) return r;
    m_kept.clear();
    // Turns the table into a list of source positions: entries 1, 0, 1, 0 would keep pixels 0 and
    // 2. imageH requires the destination width to equal the length of this list.
    for (std::size_t k = 0; k < m_xTable.size(); ++k)
        if (m_xTable[k] != 0) m_kept.push_back(static_cast<std::int32_t>(k));
    m_nOutWidth = info.lOutWidth;
    return 0;
}

int CKezReduceMoire::initResolutionConvertV(const tagREDUCEMOIREFILTERINFO& info) {
    if (int r = MakeSpreadCountTable(m_yTable, info.lOutHeight, info.lInHeight); r != 0) return r;
    m_nOutHeight = info.lOutHeight;
    m_nInHeight = info.lInHeight;
    m_nOutYResolution = info.lOutYResolution;
    // A new page starts counting here, but the window keeps its old lines until vertical refills
    // it with the first line.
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
    if (!MoireKernels::linesFit(src) || !MoireKernels::linesFit(dst) || dst.lSpp != spp || width != static_cast<std::int64_t>(m_xTable.size()) ||
        dst.lWidth != static_cast<std::int64_t>(m_kept.size()) || dst.lSync > src.lSync || width < 1) {
        return kMoireParam;
    }
    const std::int64_t h = m_mask.half();
    if (m_padded.empty()) m_padded.assign(static_cast<std::size_t>((2 * h + width) * spp), 0);
    // The buffer is sized on first use and not enlarged, so a later band that needs more room,
    // such as colour after gray, is refused.
    if (m_padded.size() < static_cast<std::size_t>((2 * h + width) * spp)) return kMoireParam;

    // Every pixel is filtered with whole-line passes, then the kept ones are
    // copied out: cheaper than filtering the kept pixels one by one.
    if (m_full.size() < static_cast<std::size_t>(width * spp + 4)) m_full.resize(static_cast<std::size_t>(width * spp + 4));
    auto* buffer = static_cast<std::uint8_t*>(src.lpImage);
    const std::int64_t count = static_cast<std::int64_t>(m_kept.size());
    for (std::int64_t y = 0; y < src.lHeight; ++y) {
        MoireKernels::padLine(m_padded.data(), buffer + y * src.lSync, width, spp, h);
        // The step is one pixel, so each byte is mixed only with bytes of its own channel. With
        // three taps in colour, output byte 0 uses padded bytes 0, 3 and 6, and byte 3 is the
        // first byte of the original line.
        MoireKernels::maskRow(m_full.data(), m_padded.data(), width * spp, spp, m_mask, m_acc32, m_acc64);
        std::uint8_t* out = buffer + y * dst.lSync;
        spp == 3 ? gatherPixels<3, 3>(out, m_full.data(), m_kept.data(), count)
                 : gatherPixels<1>(out, m_full.data(), m_kept.data(), count);
    }
    // From here the source descriptor describes the reduced lines, which the vertical pass takes
    // as its input. The stride must be set before the image size computed from it.
    src.lSync = dst.lSync;
    src.lWidth = dst.lWidth;
    src.lXResolution = dst.lXResolution;
    src.tImageSize = static_cast<std::uint64_t>(src.lHeight * src.lSync);
    return 0;
}

void CKezReduceMoire::emit(tagKEZIMAGEINFO& dst, std::int64_t& written) {
    // The cursor moves on before any test, so a line that is dropped or finds no room is passed
    // over for good, and the loops in vertical always advance.
    const std::int64_t j = m_nYCursor++;
    if (j >= static_cast<std::int64_t>(m_yTable.size()) || m_yTable[static_cast<std::size_t>(j)] == 0) return;
    if (written >= dst.lHeight) return;  // the destination is full: the pass ends there
    m_window.MaskV(static_cast<std::uint8_t*>(dst.lpImage) + written * dst.lSync, m_mask);
    ++written;
}

int CKezReduceMoire::vertical(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src, bool finish) {
    const std::int64_t L = m_mask.length();
    // Nine taps need 4 lines below the centre; an even length such as 4 has h = 2 and needs only
    // 1.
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
    // On entry the height is the room available to emit; on return it is the count written, so a
    // caller reusing the descriptor must set it again for the next band.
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
    if (!MoireKernels::linesFit(dst)) return kMoireParam;
    if (first) {
        // The window takes the destination's stride because imageH gives the source that same
        // stride before the vertical pass reads it.
        m_window.make(m_mask.length(), dst.lSync);
        m_WorkBufferSync = dst.lSync;
        return 0;
    }
    return (m_window.empty() || dst.lSync != m_WorkBufferSync) ? kMoireParam : kMoireDone;
}

int CKezReduceMoire::firstV(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src, tagREDUCEMOIREFILTERINFO& info) {
    if (dst.lSync != src.lSync || dst.lWidth != src.lWidth || !MoireKernels::linesFit(dst)) return kMoireParam;
    // A window already made by prepareV is reused as it is; its contents do not matter, since
    // vertical fills every line when m_nLinesIn is 0.
    if (m_window.empty() || m_window.sync() != src.lSync) m_window.make(m_mask.length(), src.lSync);
    m_WorkBufferSync = src.lSync;
    m_nLinesIn = 0;
    m_nYCursor = 0;
    m_nOutLines = 0;
    info.lDelay = m_mask.length() - 1;
    return vertical(dst, src, false);
}

int CKezReduceMoire::imageV(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    // The window copies and writes whole strides, so both images must keep the stride set by the
    // first band.
    if (m_window.empty() || src.lSync != m_WorkBufferSync || dst.lSync != m_WorkBufferSync || !MoireKernels::linesFit(dst)) return kMoireParam;
    return vertical(dst, src, false);
}

int CKezReduceMoire::endV(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    if (m_window.empty() || src.lSync != m_WorkBufferSync || dst.lSync != m_WorkBufferSync || !MoireKernels::linesFit(dst)) return kMoireParam;
    return vertical(dst, src, true);
}

int CKezReduceMoire::pageimage(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src, tagREDUCEMOIREFILTERINFO& info) {
    int r = imageH(dst, src);
    if (r != 0) return r;
    // Checked after imageH, which has rewritten the source's stride and width by then; on failure
    // here the source pixels are already reduced.
    if (dst.lSync != src.lSync || dst.lWidth != src.lWidth || !MoireKernels::linesFit(dst)) return kMoireParam;
    if (m_window.empty() || m_window.sync() != src.lSync) m_window.make(m_mask.length(), src.lSync);
    m_WorkBufferSync = src.lSync;
    m_nLinesIn = 0;
    m_nYCursor = 0;
    m_nOutLines = 0;
    r = vertical(dst, src, true);
    if (r != 0) return r;
    info.lDelay = 0;
    // Caps the reported height at the record's output height, even where the destination had room
    // for more; m_nOutLines keeps the uncapped count.
    dst.lHeight = std::min(dst.lHeight, info.lOutHeight);
    return 0;
}

}  // namespace Kez::Morvi
