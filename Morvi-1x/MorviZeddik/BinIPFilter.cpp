#include "MorviZeddik/BinIPFilter.h"

#include "KezIp/CBinFilter.h"
#include "KezIp/EraseDot.h"
#include "MorviZeddik/StageRecord.h"
#include "MorviZeddik/StageImage.h"

namespace Kez::Morvi {

tagRTN CBinIPFilter::setInfo(CImg& /*img*/, void* info) {
    const auto* rec = stageRecord<const tagBINIPFILTERINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    m_ulSize = rec->ulSize;
    m_ulFlags = rec->ulFlags;
    return RTN_OK;
}

tagRTN CBinIPFilter::BinIPFilter(CImg& img) {
    if (img.isNull() || img.info().lBps != 1 || img.info().lSpp != 1) return RTN_PAR;
    // A page whose rows pass its buffer is refused whatever passes are asked for.
    if (!holdsRows(img.info(), packedBytes(img.info().lWidth, 1), 1)) return RTN_PAR;
    // Two views of the same pixels: every pass works in place.
    tagKEZIMAGEINFO a = *Kez::asKezImageInfo(img);
    tagKEZIMAGEINFO b = a;
    if (m_ulFlags & BINIPFILTER_ERASEDOT) {
        // White specks on black first (zero bits taken as black), then black
        // specks on white. The eraser answers 1 on success; anything else
        // is a failed pass.
        for (std::uint32_t polarity : {0u, 1u}) {
            tagERASEDOTINFO rec{kEraseDotInfoSize, polarity, nullptr};
            if (EraseDot(&a, &b, &rec) != 1) return RTN_PAR;
            b = a;
        }
    }
    if (m_ulFlags & BINIPFILTER_PATTERN) {
        tagBINFILTERINFO rec{kBinFilterInfoSize, BINFILTER_LINK | BINFILTER_GAP, 0, nullptr, nullptr};
        if (BinFilter(&a, &b, &rec) != 0)
            return IpGetLastError() == static_cast<int>(Kez::IPERR_NOMEM) ? RTN_NOMEM : RTN_PAR;
    }
    return RTN_OK;
}

}  // namespace Kez::Morvi
