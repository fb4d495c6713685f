// The publication filter: a graded erosion or dilation of a finished 1-bit
// page by the 3 x 3 pattern filter (KezIp/CBinFilter.h, level mode). Works
// on whole pages only: the driver collects the bands and runs it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

struct tagEPUBFILTERINFO {
    std::uint64_t ulSize;   // 16
    std::uint64_t ulLevel;  // pattern-filter level and erosion bit (low 32 bits)
};
static_assert(std::is_standard_layout_v<tagEPUBFILTERINFO> && sizeof(tagEPUBFILTERINFO) == 16);
static_assert(offsetof(tagEPUBFILTERINFO, ulLevel) == 8);

class CEPubFilter : public CIPBase {
public:
    const char* getName() const override { return "EPubFilter"; }
    tagRTN IP(CImg& img) override { return EPubFilter(img); }
    tagRTN IPFirst(CImg&) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg&) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg&) override { return RTN_NOSPT; }
    // Keeps a 16-byte record; RTN_PAR (previous record kept) for anything else.
    tagRTN setInfo(CImg& img, void* info) override;

    // The filter over a whole 1-bit page in place: RTN_PAR for another
    // format or a level the filter has not, RTN_NOMEM when memory runs out.
    tagRTN EPubFilter(CImg& img);

    const tagEPUBFILTERINFO& info() const { return m_info; }

private:
    tagEPUBFILTERINFO m_info{16, 0};
};

}  // namespace Kez::Morvi
