// The resolution-detection stage: decides the resolution a page's content
// needs (KezIp/DetectResolution.h) and reports it through the record's
// result pointer; the pixels are not touched. Whole pages only (the band
// steps answer RTN_NOSPT); pages whose x and y resolutions differ are not
// handled (RTN_NOSPT, the result left as it was).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "KezIp/DetectResolution.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

struct tagDETECTRESINFO {
    std::uint64_t ulSize;   // 48
    std::int64_t* pResult;  // receives the dpi needed; may be null
    // Margins: top, bottom, left, right (pixels left out).
    std::int64_t lMarginTop;
    std::int64_t lMarginBottom;
    std::int64_t lMarginLeft;
    std::int64_t lMarginRight;
};
static_assert(std::is_standard_layout_v<tagDETECTRESINFO> && std::is_trivial_v<tagDETECTRESINFO>);
static_assert(sizeof(tagDETECTRESINFO) == 48 && offsetof(tagDETECTRESINFO, lMarginLeft) == 32);

class CDetectRes : public CIPBase {
public:
    const char* getName() const override { return "DetectRes"; }
    tagRTN IP(CImg& img) override { return DetectRes(img); }
    tagRTN IPFirst(CImg&) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg&) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg&) override { return RTN_NOSPT; }
    // RTN_PAR for a null record or a size other than 48.
    tagRTN setInfo(CImg& img, void* info) override;

    // RTN_NOSPT for differing resolutions; RTN_PAR when the detection
    // refuses the page or the record.
    tagRTN DetectRes(CImg& img);

private:
    tagDETECTRESINFO m_info{48, nullptr, 0, 0, 0, 0};
};

}  // namespace Kez::Morvi
