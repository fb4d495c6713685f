/*
 * Runs BinFilter over a whole 1-bit page, with the level that setInfo stored joined to the
 * BINFILTER_LEVEL flag.
 */
#include "MorviZeddik/EPubFilter.h"

#include "KezIp/CBinFilter.h"
#include "MorviZeddik/StageImage.h"
#include "MorviZeddik/StageRecord.h"

namespace Kez::Morvi {

tagRTN CEPubFilter::setInfo(CImg& /*img*/, void* info) {
    const auto* rec = stageRecord<const tagEPUBFILTERINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

tagRTN CEPubFilter::EPubFilter(CImg& img) {
    if (img.isNull() || img.info().lBps != 1 || img.info().lSpp != 1) return RTN_PAR;
    if (!holdsRows(img.info(), packedBytes(img.info().lWidth, 1), 1)) return RTN_PAR;
    // Both descriptors are copies that point to the page's own buffer, so the filter reads and
    // writes the same pixels and img's descriptor is not handed out.
    tagKEZIMAGEINFO a = *Kez::asKezImageInfo(img);
    tagKEZIMAGEINFO b = a;
    tagBINFILTERINFO rec{kBinFilterInfoSize, static_cast<std::uint32_t>(m_info.ulLevel) | BINFILTER_LEVEL, 0, nullptr,
                         nullptr};
    if (BinFilter(&a, &b, &rec) != 0)
        return IpGetLastError() == static_cast<int>(Kez::IPERR_NOMEM) ? RTN_NOMEM : RTN_PAR;
    return RTN_OK;
}

}  // namespace Kez::Morvi
