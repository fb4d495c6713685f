// The resolution conversion stage with moire reduction: reduces an 8-bit
// gray or 24-bit colour page through the moire filter (ReduceMoire), on a
// whole page or band by band. It takes the same record as the plain
// resolution stage and keeps the filter's engine in its own filter record
// from setInfo to the end of the page.
#pragma once

#include <cstdint>

#include "Kez/Img.h"
#include "Kez/KezResult.h"
#include "KezIp/IpInfo.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

class CResolutionConvertWithReduceMoire : public CIPBase {
public:
    CResolutionConvertWithReduceMoire();
    ~CResolutionConvertWithReduceMoire() override;

    CResolutionConvertWithReduceMoire(const CResolutionConvertWithReduceMoire&) = delete;
    CResolutionConvertWithReduceMoire& operator=(const CResolutionConvertWithReduceMoire&) = delete;

    const char* getName() const override { return "ResolutionConvert"; }
    // Whole page; releases the engine afterwards.
    tagRTN IP(CImg& img) override;
    tagRTN IPFirst(CImg& band) override;
    tagRTN IPMiddle(CImg& band) override;
    // The last band, then the lines the filter still holds: delay-many
    // black lines at the input width go through the filter as the last
    // band and what they release is appended. Releases the engine.
    tagRTN IPLast(CImg& band) override;
    // RTN_PAR for a null record or a size other than 72 (the old engine is
    // kept then); otherwise the engine is made anew for the record's
    // resolutions. An unsupported resolution pair leaves no engine, and the
    // conversions that follow answer RTN_PAR.
    tagRTN setInfo(CImg& img, void* info) override;

    // Releases the engine; ReduceMoire's result.
    int deleteHandle();

    // One page or band through the filter as the filter record's type
    // says (whole page, first, middle or last band): the image is replaced
    // by the lines the filter releases for it. RTN_OK also for an empty
    // image and for one already at the output resolutions (unchanged);
    // RTN_NOSPT for an image other than 8-bit gray or pixel-order colour;
    // RTN_PAR for a refused work image or a filter error, RTN_NOMEM.
    tagRTN ResolutionConvertWithReduceMoire(CImg& img);
    void setFilterType(std::uint32_t type) { m_info.dwType = type; }

    const tagREDUCEMOIREFILTERINFO& filterRecord() const { return m_info; }

private:
    // The conversion with the record's type set to `type`.
    tagRTN convert(CImg& img, std::uint32_t type);

    tagREDUCEMOIREFILTERINFO m_info{};
    std::int64_t m_nSpp = 0;
    std::int64_t m_nBps = 0;
};

}  // namespace Kez::Morvi
