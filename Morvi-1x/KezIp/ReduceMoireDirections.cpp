// Moire reduction in one direction at a time, for hosts that run the steps
// themselves: the mask filters (CKezMaskFilterH, CKezMaskFilterV through a
// line window) and the plain reductions by the spread-count tables
// (CKezResolutionConvertH, CKezResolutionConvertV).
#include <algorithm>
#include <cstring>

#include "KezIp/GatherPixels.h"
#include "KezIp/ReduceMoireFilter.h"
#include "KezIp/ReduceMoireKernels.h"
#include "KezIp/SpreadCountTable.h"

namespace Kez::Morvi {

// A result other than kMoireDone makes createInSlot drop the object, so the slot stays empty and
// later bands are refused.
int CKezMaskFilterH::init(const tagREDUCEMOIREFILTERINFO& info) {
    return m_mask.init(info, info.lOutXResolution, info.lInXResolution);
}

// Filters each row on its own, so bands may have any height and come in any order. Width and
// samples per pixel must match because the mask changes no pixel count; dst may be taller than
// src, and its extra rows and its lHeight are left alone.
int CKezMaskFilterH::image(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    if (!MoireKernels::linesFit(src) || !MoireKernels::linesFit(dst) || dst.lSpp != src.lSpp || dst.lWidth != src.lWidth ||
        dst.lHeight < src.lHeight || src.lWidth < 1) {
        return kMoireCall;
    }
    const std::int64_t spp = src.lSpp;
    const std::int64_t width = src.lWidth;
    const std::int64_t h = m_mask.half();
    // One row plus h pixels at either end, so the mask has samples to read at the borders: with h
    // 2, width 100 and 3 samples a pixel that is (4 + 100) * 3 = 312 bytes. The buffer is kept
    // between rows and bands and reallocated only when this size changes.
    const std::size_t need = static_cast<std::size_t>((2 * h + width) * spp);
    if (m_padded.size() != need) m_padded.assign(need, 0);
    for (std::int64_t y = 0; y < src.lHeight; ++y) {
        MoireKernels::padLine(m_padded.data(), static_cast<const std::uint8_t*>(src.lpImage) + y * src.lSync, width, spp, h);
        MoireKernels::maskRow(static_cast<std::uint8_t*>(dst.lpImage) + y * dst.lSync, m_padded.data(), width * spp, spp, m_mask,
                m_acc32, m_acc64);
    }
    return 0;
}

int CKezMaskFilterV::init(const tagREDUCEMOIREFILTERINFO& info) {
    return m_mask.init(info, info.lOutYResolution, info.lInYResolution);
}

// Starts a run: sizes the window, fills it and writes the lines whose whole mask lies inside this
// band. dst.lHeight is the room on entry and the number of lines written on return, so the caller
// must set it again before each band.
int CKezMaskFilterV::first(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src, tagREDUCEMOIREFILTERINFO& info) {
    const std::int64_t L = m_mask.length();
    const std::int64_t h = m_mask.half();
    if (dst.lSync != src.lSync || dst.lWidth != src.lWidth || !MoireKernels::linesFit(src) || !MoireKernels::linesFit(dst)) return kMoireParam;
    // The first band fills the window from its own lines: one shorter than
    // the mask would leave a negative height.
    if (src.lHeight < L) return kMoireParam;
    // With a mask of 5 lines, a band of 20 gives 16 lines and a delay of 4.
    const std::int64_t count = src.lHeight - (L - 1);
    if (dst.lHeight < count) return kMoireParam;
    m_window.make(L, src.lSync);
    m_WorkBufferSync = src.lSync;
    const auto* lines = static_cast<const std::uint8_t*>(src.lpImage);
    for (std::int64_t i = 0; i < h; ++i) std::memcpy(m_window.line(i), lines, static_cast<std::size_t>(src.lSync));
    for (std::int64_t i = h; i < L; ++i)
        std::memcpy(m_window.line(i), lines + (i - h) * src.lSync, static_cast<std::size_t>(src.lSync));
    std::int64_t next = L - h;
    for (std::int64_t n = 0; n < count; ++n) {
        m_window.MaskV(static_cast<std::uint8_t*>(dst.lpImage) + n * dst.lSync, m_mask);
        // When h is 0, next reaches src.lHeight on the last pass, and without the test a line past
        // the band would be read.
        if (next < src.lHeight) m_window.PushBack(lines + (next++) * src.lSync);
    }
    dst.lHeight = count;
    info.lDelay = L - 1;
    return 0;
}

// Continues from the window left by the preceding call, so first must have run and bands must
// arrive in page order. The stride has to stay the one the window was made with, since its lines
// are that long. A refusal here makes runInSlot destroy the object, which ends the run.
int CKezMaskFilterV::image(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    if (m_window.empty() || src.lSync != m_WorkBufferSync || dst.lSync != m_WorkBufferSync || !MoireKernels::linesFit(src) ||
        !MoireKernels::linesFit(dst) || dst.lHeight < src.lHeight) {
        return kMoireParam;
    }
    const auto* lines = static_cast<const std::uint8_t*>(src.lpImage);
    if (src.lHeight > 0) m_window.WriteLastOneLine(lines);
    for (std::int64_t y = 0; y < src.lHeight; ++y) {
        m_window.MaskV(static_cast<std::uint8_t*>(dst.lpImage) + y * dst.lSync, m_mask);
        // The next line goes in only after the current one is written, and not after the last,
        // where it would lie beyond the band.
        if (y + 1 < src.lHeight) m_window.PushBack(lines + (y + 1) * src.lSync);
    }
    dst.lHeight = src.lHeight;
    return 0;
}

// Finishes the run in one of two ways: a source with lines is filtered to as many output lines,
// while one of height 0 only drains the window. MaskFilterV frees the object once this succeeds.
int CKezMaskFilterV::end(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    if (m_window.empty() || src.lSync != m_WorkBufferSync || dst.lSync != m_WorkBufferSync || !MoireKernels::linesFit(src) ||
        !MoireKernels::linesFit(dst)) {
        return kMoireParam;
    }
    const std::int64_t L = m_mask.length();
    const std::int64_t h = m_mask.half();
    auto* out = static_cast<std::uint8_t*>(dst.lpImage);
    const auto* lines = static_cast<const std::uint8_t*>(src.lpImage);
    if (src.lHeight > 0) {
        if (dst.lHeight < src.lHeight) return kMoireParam;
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
    // Draining writes h lines, each after a PushBack without a new source line. A mask shorter
    // than 2 lines holds nothing back, so it gives none.
    const std::int64_t count = L < 2 ? 0 : h;
    if (dst.lHeight < count) return kMoireParam;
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

// Drops the columns whose table entry is 0 and closes up the rest. The table has one entry per
// source column, hence the width check.
int CKezResolutionConvertH::image(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    if (!MoireKernels::linesFit(src) || !MoireKernels::linesFit(dst) || dst.lSpp != src.lSpp || dst.lHeight < src.lHeight ||
        src.lWidth != static_cast<std::int64_t>(m_xTable.size())) {
        return kMoireCall;
    }
    // Counted before any pixel is written: d advances once per nonzero entry, so a count other
    // than dst.lWidth would overrun the row or leave part of it unset.
    std::int64_t kept = 0;
    for (auto e : m_xTable) kept += e != 0 ? 1 : 0;
    if (kept != dst.lWidth) return kMoireCall;
    const std::int64_t spp = src.lSpp;
    for (std::int64_t y = 0; y < src.lHeight; ++y) {
        const auto* s = static_cast<const std::uint8_t*>(src.lpImage) + y * src.lSync;
        auto* d = static_cast<std::uint8_t*>(dst.lpImage) + y * dst.lSync;
        for (std::size_t k = 0; k < m_xTable.size(); ++k) {
            // A nonzero entry copies its pixel once, whatever its value: entries 1, 0, 2, 0 keep
            // columns 0 and 2.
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
    // The cursor counts source lines over the whole page and the total counts lines kept, so both
    // start at zero with each new table.
    m_nCursor = 0;
    m_nTotal = 0;
    return MakeSpreadCountTable(m_yTable, info.lOutHeight, info.lInHeight);
}

int CKezResolutionConvertV::image(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src) {
    if (dst.lWidth != src.lWidth || !MoireKernels::linesFit(src) || !MoireKernels::linesFit(dst)) return kMoireCall;
    m_nDstSync = dst.lSync;
    m_nSrcSync = src.lSync;
    // The strides may differ; the smaller one stays inside both lines.
    const std::int64_t bytes = std::min(dst.lSync, src.lSync);
    std::int64_t copied = 0;
    for (std::int64_t y = 0; y < src.lHeight; ++y) {
        // Advanced before either skip, so a dropped line still uses up its table entry and later
        // bands stay aligned.
        const std::int64_t j = m_nCursor++;
        if (j >= static_cast<std::int64_t>(m_yTable.size()) || m_yTable[static_cast<std::size_t>(j)] == 0) continue;
        // A full destination is not an error: further kept lines are lost, and the call still
        // succeeds.
        if (copied >= dst.lHeight) continue;
        std::memcpy(static_cast<std::uint8_t*>(dst.lpImage) + copied * dst.lSync,
                    static_cast<const std::uint8_t*>(src.lpImage) + y * src.lSync, static_cast<std::size_t>(bytes));
        ++copied;
    }
    dst.lHeight = copied;
    m_nTotal += copied;
    return 0;
}

// Copies no pixels, so lines passed with the last call are not read; dst.lHeight is only limited
// to the number of lines the run has produced.
int CKezResolutionConvertV::end(tagKEZIMAGEINFO& dst) {
    dst.lHeight = std::min(dst.lHeight, m_nTotal);
    return 0;
}

}  // namespace Kez::Morvi
