/*
 * Runs an edge filter over a page in one call or band by band. setInfo creates the filter handle;
 * each processing call then builds a fresh tagEDGEINFO from the members, passes it to the matching
 * EdgeFunc routine and stores the handle and progress word back through keep. EmphasisEdgeStart
 * notes in m_pending how many lines were held back, and EmphasisEdgeFinish uses that to build a
 * taller last band, then releases the filter.
 */
#include "MorviZeddik/EmphasisEdge.h"

#include <cstring>

#include "MorviZeddik/StageImage.h"

namespace Kez::Morvi {

namespace {

bool edgeFormat(const Kez::tagIMAGEINFO& d) {
    return d.lBps == 8 && (d.lSpp == 1 || d.lSpp == 3) &&
           (d.ulRGBOrder == Kez::PIXEL_ORDER || d.ulRGBOrder == Kez::LINE_ORDER);
}

// An 8-bit gray or colour page whose rows lie in its buffer.
bool edgePage(const Kez::tagIMAGEINFO& d) {
    if (!edgeFormat(d)) return false;
    // In line order each channel has its own row, so a colour line is three rows of lWidth bytes;
    // in pixel order it is one row of 3 x lWidth bytes.
    const bool planes = d.ulRGBOrder == Kez::LINE_ORDER;
    return holdsRows(d, packedBytes(d.lWidth, planes ? 8 : 8 * d.lSpp), planes ? d.lSpp : 1);
}

bool pixelOrderColour(const Kez::tagIMAGEINFO& d) { return d.lSpp == 3 && d.ulRGBOrder == Kez::PIXEL_ORDER; }

// The stage result of an edge entry's result.
tagRTN serviceResult(int r) {
    if (r == 0) return RTN_OK;
    return IpGetLastError() == static_cast<int>(Kez::IPERR_NOMEM) ? RTN_NOMEM : RTN_PAR;
}

// A new image of `geometry` with `lines` lines: RTN_PAR when refused,
// RTN_NOMEM when no buffer.
tagRTN makeImage(CImg& out, const Kez::tagIMAGEINFO& g, std::int64_t lines) {
    if (!out.createImg(g.lXpos, g.lYpos, g.lWidth, lines, g.lSync, g.lBps, g.lSpp, g.ulRGBOrder, g.lXResolution,
                       g.lYResolution))
        return RTN_PAR;
    return out.isNull() ? RTN_NOMEM : RTN_OK;
}

}  // namespace

tagRTN CEmphasisEdge::setInfo(CImg& img, void* info) {
    if (info == nullptr) return RTN_PAR;
    const auto* rec = static_cast<const tagINFO*>(info);
    if (rec->ulSize != sizeof(tagINFO)) return RTN_PAR;
    // From here on the old state is gone: a record of the right size ends a running band sequence
    // and replaces m_info even when its level 0 is then refused.
    releaseEmphasisEdgeHandle();
    m_info = *rec;
    m_ulLines = 0;
    m_pending = Kez::tagIMAGEINFO{};
    if (static_cast<std::uint32_t>(m_info.ulLevel) == 0) return RTN_PAR;
    return createEmphasisEdgeHandle(img);
}

tagEDGEINFO CEmphasisEdge::setEmphasisEdgeHandleInfo(const CImg& img) const {
    tagEDGEINFO e{};
    // The short size leaves the coefficient fields out of the record; the full size is set only
    // when they are filled in below.
    e.cbSize = kEdgeInfoShortSize;
    e.ulType = static_cast<std::uint32_t>(m_info.ulLevel) + (pixelOrderColour(img.info()) ? 512 : 0);
    e.ulLines = m_ulLines;
    e.hEdgeFunc = m_hEdgeFunc;
    e.bUseParameter = m_info.bUseParameter;
    if (m_info.bUseParameter != 0) {
        e.cbSize = kEdgeInfoSize;
        e.lUpperThreshold = m_info.lCoefficient[0];
        e.lUpperNumerator = m_info.lCoefficient[1];
        e.lUpperDivisor = m_info.lCoefficient[2];
        e.lLowerThreshold = m_info.lCoefficient[3];
        e.lLowerNumerator = m_info.lCoefficient[4];
        e.lLowerDivisor = m_info.lCoefficient[5];
    }
    return e;
}

tagRTN CEmphasisEdge::createEmphasisEdgeHandle(CImg& img) {
    releaseEmphasisEdgeHandle();
    const Kez::tagIMAGEINFO& d = img.info();
    if (!img.isNull() && !edgeFormat(d)) return RTN_PAR;
    tagEDGEINFO e = setEmphasisEdgeHandleInfo(img);
    // For the creation call this field carries a layout code instead of a filter handle; the
    // handle returned goes into m_hEdgeFunc.
    e.hEdgeFunc = reinterpret_cast<void*>(pixelOrderColour(d) ? EDGE_CODE_PIXEL
                                          : d.lSpp == 3       ? EDGE_CODE_PLANAR
                                                              : EDGE_CODE_GRAY);
    m_hEdgeFunc = CreateEdgeFuncHandle(&e);
    return RTN_OK;
}

void CEmphasisEdge::releaseEmphasisEdgeHandle() {
    tagEDGEINFO e{};
    e.cbSize = kEdgeInfoSize;
    e.hEdgeFunc = m_hEdgeFunc;
    ReleaseEdgeFuncHandle(&e);
    m_hEdgeFunc = e.hEdgeFunc;
}

tagRTN CEmphasisEdge::EmphasisEdge(CImg& img) {
    if (img.isNull()) {
        m_pending.lHeight = 0;
        return RTN_OK;
    }
    if (!edgePage(img.info())) return RTN_PAR;
    tagEDGEINFO e = setEmphasisEdgeHandleInfo(img);
    tagKEZIMAGEINFO d = *Kez::asKezImageInfo(img), s = d;
    const int r = EdgeFuncEx(&d, &s, &e);
    // Stored before the result is checked, so the members follow the filter's state after a failed
    // call too.
    keep(e);
    if (r != 0) return serviceResult(r);
    m_pending.lHeight = 0;
    return RTN_OK;
}

tagRTN CEmphasisEdge::EmphasisEdgeStart(CImg& band) {
    if (!edgePage(band.info())) return RTN_PAR;
    tagEDGEINFO e = setEmphasisEdgeHandleInfo(band);
    tagKEZIMAGEINFO d = *Kez::asKezImageInfo(band), s = d;
    const int r = EdgeFuncStartEx(&d, &s, &e);
    keep(e);
    if (r != 0) return serviceResult(r);
    // Both heights start equal, so the difference is what the call left out: 100 lines in and 99
    // out gives 1.
    const std::int64_t held = s.lHeight - d.lHeight;
    if (held <= 0) {
        m_pending.lHeight = 0;
        return RTN_OK;
    }
    // The first band's geometry is kept so that the finish can size its output even when the last
    // band is empty.
    m_pending = band.info();
    m_pending.lpImage = nullptr;
    m_pending.lHeight = held;
    // A band whose lines were all held back comes out empty.
    if (d.lHeight == 0) {
        band.deleteImg();
        return RTN_OK;
    }
    CImg out;
    if (const tagRTN made = makeImage(out, band.info(), d.lHeight); made != RTN_OK) return made;
    // The filter worked in place, so the finished lines lie at the start of the old buffer and
    // only the shorter image's size is copied.
    std::memcpy(static_cast<Kez::tagIMAGEINFO*>(out)->lpImage, band.info().lpImage, out.info().tImageSize);
    band.attachImg(out);
    return RTN_OK;
}

tagRTN CEmphasisEdge::EmphasisEdgeCont(CImg& band) {
    if (!edgePage(band.info())) return RTN_PAR;
    tagEDGEINFO e = setEmphasisEdgeHandleInfo(band);
    tagKEZIMAGEINFO d = *Kez::asKezImageInfo(band), s = d;
    const int r = EdgeFuncContEx(&d, &s, &e);
    keep(e);
    return serviceResult(r);
}

tagRTN CEmphasisEdge::EmphasisEdgeFinish(CImg& band) {
    if (!band.isNull() && !edgePage(band.info())) return RTN_PAR;
    if (m_pending.lHeight > 0) {
        const Kez::tagIMAGEINFO& b = band.info();
        // The output takes its layout from the first band, so a last band with another channel
        // count or order cannot be joined to it.
        if (!band.isNull() && (b.lSpp != m_pending.lSpp || b.ulRGBOrder != m_pending.ulRGBOrder)) return RTN_PAR;
        CImg out;
        // With 1 line held and a last band of 50, the output has 51 lines; with an empty band it
        // has 1.
        const std::int64_t lines = m_pending.lHeight + (band.isNull() ? 0 : b.lHeight);
        if (const tagRTN made = makeImage(out, m_pending, lines); made != RTN_OK) return made;
        // An empty band has no layout to derive the filter type from, so the new image, which has
        // the first band's layout, stands in.
        tagEDGEINFO e = setEmphasisEdgeHandleInfo(band.isNull() ? out : band);
        tagKEZIMAGEINFO d = *Kez::asKezImageInfo(out);
        tagKEZIMAGEINFO s = band.isNull() ? tagKEZIMAGEINFO{} : *Kez::asKezImageInfo(band);
        const int r = EdgeFuncFinishEx(&d, band.isNull() ? nullptr : &s, &e);
        keep(e);
        if (r != 0) return serviceResult(r);
        band.attachImg(out);
        m_pending.lHeight = 0;
    } else if (!band.isNull()) {
        tagEDGEINFO e = setEmphasisEdgeHandleInfo(band);
        tagKEZIMAGEINFO d = *Kez::asKezImageInfo(band), s = d;
        const int r = EdgeFuncFinishEx(&d, &s, &e);
        keep(e);
        if (r != 0) return serviceResult(r);
    }
    // Reached only on success; an earlier return leaves the filter and progress word as last
    // stored.
    releaseEmphasisEdgeHandle();
    // Zero makes the next IPMiddle start a new sequence and the next IPLast take the one-call
    // path.
    m_ulLines = 0;
    return RTN_OK;
}

}  // namespace Kez::Morvi
