// The binary clean-up stage: on a finished 1-bit page it erases isolated
// specks of both polarities and/or runs the 3 x 3 pattern filter that cuts
// one-pixel links and closes one-pixel gaps. Works on whole pages only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

// The caller's clean-up record.
struct tagBINIPFILTERINFO {
    std::uint64_t ulSize;   // 16
    std::uint64_t ulFlags;  // BINIPFILTER_*; other bits ignored
};
static_assert(std::is_standard_layout_v<tagBINIPFILTERINFO> && sizeof(tagBINIPFILTERINFO) == 16);
static_assert(offsetof(tagBINIPFILTERINFO, ulFlags) == 8);

enum : std::uint64_t {
    BINIPFILTER_ERASEDOT = 1,  // erase specks, black on white then white on black
    BINIPFILTER_PATTERN = 2,   // cut one-pixel links and close one-pixel gaps
};

class CBinIPFilter : public CIPBase {
public:
    const char* getName() const override { return "BinIPFilter"; }
    tagRTN IP(CImg& img) override { return BinIPFilter(img); }
    tagRTN IPFirst(CImg&) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg&) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg&) override { return RTN_NOSPT; }
    // Keeps size and flags of a 16-byte record; RTN_PAR (previous values
    // kept) for anything else.
    tagRTN setInfo(CImg& img, void* info) override;

    // The clean-up of a whole 1-bit page in place: RTN_PAR for another
    // format or a pass that fails, RTN_NOMEM when memory runs out.
    tagRTN BinIPFilter(CImg& img);

    std::uint64_t flags() const { return m_ulFlags; }

private:
    std::uint64_t m_ulSize = 0;
    std::uint64_t m_ulFlags = 0;
};

}  // namespace Kez::Morvi
