/*
 * Runs the colour-gap corrector over a whole page in one call, or over successive bands with the
 * corrector's handle kept between calls. For bands, m_pending remembers the format and number of
 * the lines held back, which the last band needs to size its output. IP and the first band release
 * any earlier corrector before they start, so lines of one page do not run into the next. Each
 * call gets its state through a fresh record and hands the handle back in it.
 */
#include "MorviZeddik/ColorGapCorrect.h"

#include <cstring>

#include "MorviZeddik/StageImage.h"
#include "MorviZeddik/StageRecord.h"

namespace Kez::Morvi {

namespace {

bool pixelColour(const Kez::tagIMAGEINFO& d) {
    return d.lBps == 8 && d.lSpp == 3 && d.ulRGBOrder == Kez::PIXEL_ORDER;
}

tagRTN serviceResult(int r) { return r == COLORGAP_OK ? RTN_OK : RTN_PAR; }

// A new image of `g`'s geometry with `lines` lines: RTN_PAR when refused,
// RTN_NOMEM when no buffer.
tagRTN makeImage(CImg& out, const Kez::tagIMAGEINFO& g, std::int64_t lines) {
    if (!out.createImg(g.lXpos, g.lYpos, g.lWidth, lines, g.lSync, g.lBps, g.lSpp, g.ulRGBOrder, g.lXResolution,
                       g.lYResolution))
        return RTN_PAR;
    return out.isNull() ? RTN_NOMEM : RTN_OK;
}

}  // namespace

const tagGAPPARAM* CColorGapCorrect::wholePageParam(std::int64_t yResolution) {
    switch (yResolution) {
        case 150: return &ColorGapBandParam(GAPBAND_150);
        case 200: return &ColorGapBandParam(GAPBAND_200);
        case 300: return &ColorGapBandParam(GAPBAND_300);
        case 400: return &ColorGapBandParam(GAPBAND_150);
        case 600: return &ColorGapBandParam(GAPBAND_400);
        default: return nullptr;
    }
}

tagRTN CColorGapCorrect::setInfo(CImg&, void* info) {
    const auto* rec = stageRecord<tagCOLORGAPCORRECTINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    m_ulSize = rec->ulSize;
    m_ulLightOrder = rec->ulLightOrder;
    m_pending = Kez::tagIMAGEINFO{};
    // Clearing the descriptor also cleared its size field, which is therefore set again.
    m_pending.ulSize = sizeof(Kez::tagIMAGEINFO);
    return RTN_OK;
}

void CColorGapCorrect::release() {
    if (m_hColorGap == nullptr) return;
    COLORGAPINFO rec{};
    rec.ulSize = kColorGapInfoSize;
    rec.hColorGap = m_hColorGap;
    ReleaseColorGapHandle(&rec);
    // The handle becomes what the service leaves in the record. The held lines go with the
    // corrector, so their count drops to 0.
    m_hColorGap = rec.hColorGap;
    m_pending.lHeight = 0;
}

COLORGAPINFO CColorGapCorrect::record(bool last) const {
    COLORGAPINFO rec{};
    rec.ulSize = kColorGapInfoSize;
    rec.bLast = last ? 1 : 0;
    rec.lDelayLines = m_pending.lHeight;
    rec.hColorGap = m_hColorGap;
    rec.ulLightOrder = static_cast<std::uint32_t>(m_ulLightOrder);
    return rec;
}

tagRTN CColorGapCorrect::IP(CImg& img) {
    release();
    if (img.isNull()) return RTN_OK;
    const Kez::tagIMAGEINFO& d = img.info();
    if (!pixelColour(d)) return RTN_NOSPT;
    if (!holdsRows(d, packedBytes(d.lWidth, 24), 1)) return RTN_PAR;
    COLORGAPINFO rec = record(true);
    rec.hColorGap = nullptr;
    rec.pGapParam = wholePageParam(d.lYResolution);
    tagKEZIMAGEINFO* page = Kez::asKezImageInfo(img);
    const int r = ColorGapCorrect(page, page, &rec);
    // Kept even when the correction failed, so that release() frees whatever corrector the call
    // left.
    m_hColorGap = rec.hColorGap;
    release();
    return serviceResult(r);
}

tagRTN CColorGapCorrect::strip(CImg& band, bool last) {
    const Kez::tagIMAGEINFO& b = band.info();
    const bool empty = band.isNull();
    // An empty band is accepted only as the last one, where it serves to flush the held lines.
    if (empty ? !last : !pixelColour(b)) return RTN_NOSPT;
    if (!empty && !holdsRows(b, packedBytes(b.lWidth, 24), 1)) return RTN_PAR;
    // An empty last band with nothing held back: nothing to deliver.
    if (empty && m_hColorGap == nullptr) return RTN_OK;

    tagKEZIMAGEINFO src = empty ? tagKEZIMAGEINFO{} : *Kez::asKezImageInfo(band);
    CImg flushed;
    tagKEZIMAGEINFO* dst = Kez::asKezImageInfo(band);
    if (last) {
        // The last output has room for the band plus the held lines: 100 lines with 13 held give
        // 113, an empty band gives 13. An empty band has no format of its own, so the remembered
        // one is used.
        const Kez::tagIMAGEINFO& geometry = m_hColorGap != nullptr ? m_pending : b;
        if (const tagRTN made = makeImage(flushed, geometry, (empty ? 0 : b.lHeight) + m_pending.lHeight);
            made != RTN_OK)
            return made;
        dst = Kez::asKezImageInfo(flushed);
    }
    COLORGAPINFO rec = record(last);
    const int r = ColorGapCorrect(dst, &src, &rec);
    // Stored before the result is looked at, so a corrector left by a failed call can still be
    // released.
    m_hColorGap = rec.hColorGap;
    if (!empty) {
        // Only the format is remembered; the buffer stays the band's own, so the pointer and size
        // are cleared.
        m_pending = b;
        m_pending.lpImage = nullptr;
        m_pending.tImageSize = 0;
        m_pending.lXpos = m_pending.lYpos = 0;
    }
    m_pending.lHeight = m_hColorGap != nullptr ? rec.lDelayLines : 0;
    if (r != COLORGAP_OK) return serviceResult(r);

    const std::int64_t n = dst->lHeight;
    if (!last && n == src.lHeight) return RTN_OK;  // corrected in place
    // The corrector kept every line, so the band is delivered empty.
    if (n == 0) {
        band.deleteImg();
        return RTN_OK;
    }
    CImg out;
    if (const tagRTN made = makeImage(out, *Kez::asImageInfo(dst), n); made != RTN_OK)
        return made;
    // The copy has to come before attachImg, because dst may be the band itself. A first band of
    // 100 lines that comes out as 87 is cut to an image of exactly 87.
    std::memcpy(static_cast<Kez::tagIMAGEINFO*>(out)->lpImage, dst->lpImage, out.info().tImageSize);
    band.attachImg(out);
    return RTN_OK;
}

}  // namespace Kez::Morvi
