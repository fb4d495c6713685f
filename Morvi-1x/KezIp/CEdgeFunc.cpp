/*
 * Drives a strip-by-strip filter run over a page and supplies the ring filters' line steps. Start
 * loads the caller's record, begins the page if its line counter is 0 and hands the remaining
 * lines to Cont; Finish runs a last strip and then flushes. The frame decides which row each line
 * step reads and writes, and the step's return value tells Start whether an output row was used.
 * Ring steps copy the input first, then rotate the three line pointers, then emit the centre line.
 */
#include "KezIp/CEdgeFunc.h"

#include <algorithm>
#include <cstring>

// The result shares the pixels of d. Row ignores lYpos, so moving lpImage is what selects the row.
tagKEZIMAGEINFO CEdgeFunc::SubImage(const tagKEZIMAGEINFO& d, std::int64_t row, std::int64_t lines) {
    tagKEZIMAGEINFO s = d;
    s.lpImage = Row(d, row);
    s.lHeight = lines;
    s.lYpos = 0;
    s.tImageSize = static_cast<std::uint64_t>(lines * LineDistance(d));
    return s;
}

// ---------------------------------------------------------------- frame

void CEdgeFuncGray::SetInfo(const tagEDGEINFO* info) {
    // The cast limits the copy to the record base, leaving the members of derived classes alone.
    // With a short cbSize, the fields past it keep their earlier values.
    const std::size_t bytes = std::min<std::size_t>(info->cbSize, sizeof(tagEDGEINFO));
    std::memcpy(static_cast<tagEDGEINFO*>(this), info, bytes);
}

// Slices one allocation into three equal lines, so m_lRingWidth and m_pLineBuffer must be set
// before the call.
void CEdgeFuncGray::NewBuffer() {
    const std::int64_t line = m_lRingWidth * BytesPerPixel();
    m_pNewLine = m_pLineBuffer.get();
    m_pCenterLine = m_pNewLine + line;
    m_pOldLine = m_pCenterLine + line;
}

int CEdgeFuncGray::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) {
    SetInfo(info);
    const std::int64_t n = src->lHeight;
    const std::int64_t len = src->lWidth;
    dst->lHeight = n;
    std::int64_t taken = 0, made = 0;
    if (n > 0 && ulLines == 0) {
        if (UseLineBuffer() != 0) {
            // Zeroed, so a ring read before it is filled is still defined.
            m_pLineBuffer.reset(new std::uint8_t[static_cast<std::size_t>(UseLineBuffer() * len * BytesPerPixel())]());
            m_lRingWidth = len;
            NewBuffer();
        }
        // On failure both line counters stay 0, so a later Start begins the page again.
        if (!MakeLevelTable()) return 0;
        ulLines = 1;
        if (LineStart1(Row(*dst, 0), Row(*src, 0), len))
            made = 1;
        else
            --dst->lHeight;
        taken = 1;
    }
    if (taken < n && ulLines == 1) {
        ulLines = 2;
        if (LineStart2(Row(*dst, made), Row(*src, taken), len))
            ++made;
        else
            --dst->lHeight;
        ++taken;
    }
    info->ulLines = ulLines;
    if (taken < n) {
        // With a ring and n = 5 at page start, taken is 2, made is 1 and the height is 4, so Cont
        // gets three rows on each side. Lines are left here only once ulLines is at least 2, so
        // Cont cannot call back into Start.
        tagKEZIMAGEINFO d = SubImage(*dst, made, dst->lHeight - made);
        tagKEZIMAGEINFO s = SubImage(*src, taken, n - taken);
        Cont(&d, &s, info);
    }
    return 1;
}

void CEdgeFuncGray::Cont(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) {
    // Start reloads ulLines from info, so the caller must pass back the record that the previous
    // call updated.
    if (ulLines < 2) {
        Start(dst, src, info);
        return;
    }
    for (std::int64_t i = 0; i < src->lHeight; ++i) LineCont(Row(*dst, i), Row(*src, i), src->lWidth);
    dst->lHeight = src->lHeight;
    // Only the caller's counter grows; the filter's own ulLines stays as Start left it, which is
    // enough to tell the page's phases apart.
    info->ulLines += static_cast<std::uint32_t>(src->lHeight);
}

void CEdgeFuncGray::Finish(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) {
    if (src == nullptr || src->lHeight <= 0) {
        LineFinish(Row(*dst, 0), dst->lWidth);
        return;
    }
    // Cont changes the height of this copy to the number of lines written, which gives the row for
    // the flush and leaves the caller's height as it was.
    tagKEZIMAGEINFO d = *dst;
    Cont(&d, src, info);
    // After the lines this call wrote (the source's, unless the page
    // started here and one was held back).
    LineFinish(Row(*dst, d.lHeight), dst->lWidth);
}

int CEdgeFuncGray::LineStart1(std::uint8_t* dst, const std::uint8_t* src, std::int64_t len) {
    if (dst != src) std::memmove(dst, src, static_cast<std::size_t>(len * BytesPerPixel()));
    return 1;
}

int CEdgeFuncGray::LineStart2(std::uint8_t* dst, const std::uint8_t* src, std::int64_t len) {
    return LineStart1(dst, src, len);
}

int CEdgeFuncGray::LineCont(std::uint8_t* dst, const std::uint8_t* src, std::int64_t len) {
    return LineStart1(dst, src, len);
}

int CEdgeFuncGray::LineFinish(std::uint8_t*, std::int64_t) { return 0; }

// ---------------------------------------------------------------- ring filters

int CEdgeFuncOn::MakeLevelTable() {
    m_pLevel = std::make_unique<EdgeLevels::CLevelTable>(Rule(), TableHalf(), MaxResponse());
    return 1;
}

void CEdgeFuncOn::Copy(std::uint8_t* ring, const std::uint8_t* src, std::int64_t len) const {
    std::memcpy(ring, src, static_cast<std::size_t>(std::min(len, m_lRingWidth) * BytesPerPixel()));
}

void CEdgeFuncOn::Rotate() {
    std::uint8_t* const oldNew = m_pNewLine;
    m_pNewLine = m_pOldLine;
    m_pOldLine = m_pCenterLine;
    m_pCenterLine = oldNew;
}

void CEdgeFuncOn::Emit(std::uint8_t* out, const std::uint8_t* above, const std::uint8_t* centre,
                       const std::uint8_t* below, std::int64_t len, EdgeKernels::tagLINEKIND kind) {
    // Never more than the ring holds; a strip of another width than the
    // page's first is cut to it.
    len = std::min(len, m_lRingWidth);
    if (len < MinWidth() || (above == nullptr && below == nullptr))
        std::memcpy(out, centre, static_cast<std::size_t>(len * BytesPerPixel()));
    else
        FilterLine(out, above, centre, below, len, kind);
}

void CEdgeFuncOn::FilterLine(std::uint8_t* out, const std::uint8_t* above, const std::uint8_t* centre,
                             const std::uint8_t* below, std::int64_t len, EdgeKernels::tagLINEKIND) {
    const int step = BytesPerPixel();
    // At the page's top or bottom the centre line stands in for the missing neighbour, so this
    // kernel gets three real lines.
    EdgeKernels::FourNeighbourLine(out, above != nullptr ? above : centre, centre, below != nullptr ? below : centre,
                                   len * step, step, *m_pLevel, Negate());
}

void CEdgeFuncMS::FilterLine(std::uint8_t* out, const std::uint8_t* above, const std::uint8_t* centre,
                             const std::uint8_t* below, std::int64_t len, EdgeKernels::tagLINEKIND kind) {
    EdgeKernels::WideLine(out, above, centre, below, len, kind, *m_pLevel);
}

int CEdgeFuncOn::LineStart1(std::uint8_t*, const std::uint8_t* src, std::int64_t len) {
    // Returning 0 makes Start shorten the output by one row.
    if (Ready()) Copy(m_pNewLine, src, len);
    return 0;
}

int CEdgeFuncOn::LineStart2(std::uint8_t* dst, const std::uint8_t* src, std::int64_t len) {
    if (!Ready()) return 0;
    Copy(m_pOldLine, src, len);
    Rotate();
    Emit(dst, nullptr, m_pCenterLine, m_pNewLine, len, EdgeKernels::LINE_FIRST);
    return 1;
}

int CEdgeFuncOn::LineCont(std::uint8_t* dst, const std::uint8_t* src, std::int64_t len) {
    if (!Ready()) return 0;
    Copy(m_pOldLine, src, len);
    Rotate();
    Emit(dst, m_pOldLine, m_pCenterLine, m_pNewLine, len, EdgeKernels::LINE_MIDDLE);
    return 1;
}

int CEdgeFuncOn::LineFinish(std::uint8_t* dst, std::int64_t len) {
    // No rotation happens here as no line comes in: the last line is still in the new slot and the
    // one above it in the centre slot.
    if (!Ready() || ulLines == 0) return 0;
    // A page of one line has nothing above it either: it stays as it is.
    Emit(dst, ulLines == 1 ? nullptr : m_pCenterLine, m_pNewLine, nullptr, len, EdgeKernels::LINE_LAST);
    return 1;
}
