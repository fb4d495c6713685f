#include "MorviZeddik/NormalFilter.h"

#include "Kez/KezLogger.h"

namespace Kez::Morvi {

namespace {

// First and middle bands. A whole-page controller only collects them; a
// streaming one runs its stage on every non-empty band, the first of them
// with setInfoFirst + IPFirst.
tagRTN streamBand(CIPController<CIPBase>& c, CImg& img, void* info) {
    if (c.m_nKind == CIPController<CIPBase>::KIND_PAGE) {
        const tagRTN r = collectBand(c.m_listImg, img);
        c.m_bFirst = false;
        return r;
    }
    if (img.isNull()) return RTN_OK;
    if (c.m_bFirst) {
        c.m_bFirst = false;
        tagRTN r = c.m_pIP->setInfoFirst(img, info);
        if (r == RTN_OK) r = c.m_pIP->IPFirst(img);
        return r;
    }
    tagRTN r = c.m_pIP->setInfoMiddle(img, info);
    if (r == RTN_OK) r = c.m_pIP->IPMiddle(img);
    return r;
}

}  // namespace

tagRTN CNormalFilter::execIP(CIPController<CIPBase>* c, CImg& img, void* info, tagIMAGESTATE state) {
    if (c == nullptr || !c->m_pIP) {
        Kez::KezLogger::writeLog("%30s.IP[%d] return %d", "(no stage)", static_cast<int>(state), RTN_PAR);
        return RTN_PAR;
    }
    tagRTN r;
    switch (state) {
        case IMAGESTATE_WHOLE:
            c->m_bFirst = true;
            c->m_listImg.PopAll();
            r = c->m_pIP->setInfo(img, info);
            if (r == RTN_OK) r = c->m_pIP->IP(img);
            break;
        case IMAGESTATE_FIRST:
            c->m_bFirst = true;
            c->m_listImg.PopAll();
            r = streamBand(*c, img, info);
            break;
        case IMAGESTATE_MIDDLE:
            if (c->m_bFirst) c->m_listImg.PopAll();
            r = streamBand(*c, img, info);
            break;
        case IMAGESTATE_LAST:
            r = static_cast<tagRTN>(c->IPLast(img, info));
            break;
        default:
            r = RTN_DEBUG;
            break;
    }
    Kez::KezLogger::writeLog("%30s.IP[%d] return %d", c->m_pIP->getName(), static_cast<int>(state),
                             static_cast<int>(r));
    return r;
}

}  // namespace Kez::Morvi
