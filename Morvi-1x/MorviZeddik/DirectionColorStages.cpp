#include "MorviZeddik/DirectionColorStages.h"

#include <algorithm>
#include <utility>

#include "Kez/ModelProfile.h"
#include "KezIp/ColorSaturation.h"
#include "KezIp/RemoveShadow.h"
#include "MorviZeddik/PageRows.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/StageImage.h"
#include "MorviZeddik/StageRecord.h"

namespace Kez::Morvi::Brenik {

namespace {

// length + top + bottom when it is a height a page can be cut to (1 or
// more and no overflow); -1 otherwise, and the page keeps its height.
std::int64_t documentLines(std::int64_t length, std::int64_t top, std::int64_t bottom) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(length, top, &sum) || __builtin_add_overflow(sum, bottom, &sum) || sum < 1) return -1;
    return sum;
}

void shortenTo(CImg& img, std::int64_t lines) {
    Kez::tagIMAGEINFO* d = img;
    if (img.isNull() || lines < 0 || lines >= d->lHeight) return;
    d->lHeight = lines;
    d->tImageSize = CImg::calcSize(d->lSync, lines, d->lSpp, d->ulRGBOrder);
}

Kez::tagPOINT opposite(Kez::tagPOINT p, std::int64_t w, std::int64_t h) { return {w - p.x, h - p.y}; }

}  // namespace

tagRTN CCorrectUnusualScanningDirection::setInfo(CImg& /*img*/, void* info) {
    if (info == nullptr) return RTN_PAR;
    m_info = *static_cast<const tagCORRECTUNUSUALINFO*>(info);
    return RTN_OK;
}

tagRTN CCorrectUnusualScanningDirection::CorrectUnusualScanningDirection(CImg& img) {
    if (!img.isNull() && !pageHoldsRows(img.info())) return RTN_PAR;
    switch (m_info.nMode) {
    case 0:
    case 4:
        return RTN_OK;
    case 8:
        return CorrectUnusualScanningMirror(img);
    case 2:
    case 6:
        shortenTo(img, documentLines(m_info.lLength, m_info.lTopMargin, m_info.lBottomMargin));
        return m_info.nMode == 6 ? RTN_NOSPT : CorrectUnusualScanningF180(img);
    default:
        return RTN_NOSPT;
    }
}

tagRTN CCorrectUnusualScanningDirection::CorrectUnusualScanningF180(CImg& img) {
    CRotate90x turn;
    tagROTATE90XINFO rec{kRotate90xInfoSize, 180};
    tagRTN rtn = turn.setInfo(img, &rec);
    if (rtn == RTN_OK) rtn = turn.IP(img);
    if (rtn != RTN_OK) return rtn;

    const std::int64_t w = img.info().lWidth;
    const std::int64_t h = img.info().lHeight;
    if (tagDETECT4POINTSINFO* c = m_info.pDetect4PointsInfo) {
        const Kez::tagPOINT lt = c->LeftTop, rt = c->RightTop, lb = c->LeftBottom, rb = c->RightBottom;
        c->LeftTop = opposite(rb, w, h);
        c->RightTop = opposite(lb, w, h);
        c->LeftBottom = opposite(rt, w, h);
        c->RightBottom = opposite(lt, w, h);
        const Kez::tagRECT r = c->rectDoc;
        c->rectDoc = {w - r.right, h - r.bottom, w - r.left, h - r.top};
        std::swap(c->lTopMargin, c->lBottomMargin);
        std::swap(c->lLeftMargin, c->lRightMargin);
    }
    if (tagRMVSHADOWINFO* s = m_info.pRmvShadowInfo) std::swap(s->lScannerTopMargin, s->lScannerBottomMargin);
    return RTN_OK;
}

tagRTN CCorrectUnusualScanningDirection::CorrectUnusualScanningMirror(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    const std::int64_t bits = d.lBps * d.lSpp;
    if (!(bits == 8 || (bits == 24 && d.ulRGBOrder == Kez::PIXEL_ORDER))) return RTN_NOSPT;
    const std::int64_t px = bits / 8;
    if (!holdsRows(d, d.lWidth * px, 1)) return RTN_NOSPT;
    for (std::int64_t y = 0; y < d.lHeight; ++y) {
        std::uint8_t* row = rowAt(d, y);
        for (std::int64_t i = 0, j = d.lWidth - 1; i < j; ++i, --j)
            std::swap_ranges(row + i * px, row + i * px + px, row + j * px);
    }
    if (tagDETECT4POINTSINFO* c = m_info.pDetect4PointsInfo) {
        const std::int64_t w = d.lWidth;
        const Kez::tagPOINT lt = c->LeftTop, rt = c->RightTop, lb = c->LeftBottom, rb = c->RightBottom;
        c->LeftTop = {w - rt.x, rt.y};
        c->RightTop = {w - lt.x, lt.y};
        c->LeftBottom = {w - rb.x, rb.y};
        c->RightBottom = {w - lb.x, lb.y};
        const std::int64_t left = c->rectDoc.left;
        c->rectDoc.left = w - c->rectDoc.right;
        c->rectDoc.right = w - left;
        std::swap(c->lLeftMargin, c->lRightMargin);
    }
    return RTN_OK;
}

tagRTN CRmvShadow::setInfo(CImg& /*img*/, void* info) {
    auto* rec = stageRecord<tagRMVSHADOWSTAGEINFO>(info);
    if (rec == nullptr || rec->lLength <= 0) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

tagRTN CRmvShadow::RmvShadow(CImg& img) {
    if (!img.isNull() && !pageHoldsRows(img.info())) return RTN_PAR;
    Kez::tagIMAGEINFO page = img.info();
    const std::int64_t lines = documentLines(m_info.lLength, m_info.lTopMargin, m_info.lBottomMargin);
    if (lines >= 0 && lines < page.lHeight) page.lHeight = lines;
    std::int64_t edge = m_info.lTopMargin;
    if (!m_info.bTopEdge && __builtin_add_overflow(edge, m_info.lLength, &edge)) return RTN_OK;
    // An edge row no page reaches leaves the band alone.
    if (edge < INT32_MIN || edge > INT32_MAX) return RTN_OK;
    tagREMOVE_SHADOW_INFO rec{};
    rec.ulSize = sizeof(tagREMOVE_SHADOW_INFO);
    rec.bFront = m_info.bTopEdge;
    rec.lEdgeLine = static_cast<std::int32_t>(edge);
    RemoveShadow(Kez::asKezImageInfo(&page), &rec);
    return RTN_OK;
}

tagRTN CSRGBConversion::setInfo(CImg& /*img*/, void* info) {
    auto* rec = stageRecord<tagSRGBCONVERSIONINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

void CSRGBConversion::SRGBConversionLine(std::uint8_t* line, std::int64_t width, const std::int64_t (&m)[3][3]) {
    constexpr std::int64_t kTop = 260608;  // 254.5 x 1024: rounds to 255
    for (std::int64_t x = 0; x < width; ++x, line += 3) {
        const std::int64_t r = line[0], g = line[1], b = line[2];
        for (int c = 0; c < 3; ++c) {
            const std::int64_t v = m[c][0] * r + m[c][1] * g + m[c][2] * b;
            const std::int64_t o = v >= kTop ? 255 : (v + 512) >> 10;
            line[c] = static_cast<std::uint8_t>(o > 0 ? o : 0);
        }
    }
}

tagRTN CSRGBConversion::SRGBConversion(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (!img.isNull() && !pageHoldsRows(d)) return RTN_PAR;
    if (d.lBps != 8 || d.lSpp != 3 || d.ulRGBOrder != Kez::PIXEL_ORDER) return RTN_OK;
    const std::int64_t(*m)[3][3] = nullptr;
    std::int64_t own[3][3];
    if (m_info.Type == 0 || m_info.Type == 1) {
        m = &kMatrix;
    } else if (m_info.Type == 2) {
        // A caller's factor beyond 2^40 saturates every pixel as the exact
        // one would; held there, no sum of three can overflow.
        constexpr std::int64_t kBound = std::int64_t{1} << 40;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) own[i][j] = std::clamp(m_info.Matrix[i][j], -kBound, kBound);
        m = &own;
    } else {
        return RTN_PAR;
    }
    if (img.isNull() || d.lHeight <= 0) return RTN_OK;
    if (!holdsRows(d, packedBytes(d.lWidth, 24), 1)) return RTN_PAR;
    for (std::int64_t y = 0; y < d.lHeight; ++y) SRGBConversionLine(rowAt(d, y), d.lWidth, *m);
    return RTN_OK;
}

tagRTN CColorSaturate::ColorSaturate(CImg& img, std::int32_t command) {
    if (img.info().lBps != 8 || (!img.isNull() && !pageHoldsRows(img.info()))) return RTN_PAR;
    Kez::tagIMAGEINFO page = img.info();
    const std::int64_t w = page.lWidth, h = page.lHeight;
    tagCOLOR_SATURATION_INFO rec{};
    rec.ulSize = 104;
    rec.lCommand = command;
    rec.lLevel = -1;
    rec.lEdgeLevel = modelProfile().colorSaturationParameter;
    rec.ptCorner[0] = {0, 0};
    rec.ptCorner[1] = {w, 0};
    rec.ptCorner[2] = {0, h};
    rec.ptCorner[3] = {w, h};
    const std::int32_t r = ::ColorSaturation(Kez::asKezImageInfo(&page), &rec);
    if (r == 0) return RTN_OK;
    return r == kColorSaturationNoMemory ? RTN_NOMEM : RTN_PAR;
}

}  // namespace Kez::Morvi::Brenik
