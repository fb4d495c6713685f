// The side-by-side stage: joins the front and the back of a sheet into one
// folio image, the front on the left, whole or band by band.
//
// In bands the two sides need not deliver the same number of lines: a band
// of the joined image has as many lines as the shorter side has ready, and
// the lines of the longer side wait in a carry-over image for the next
// band; the last band (and a whole page) takes every line, the shorter
// side's part filled with its platen colour through the model's platen
// hooks, or left zero without them. Only 8-bit sides are joined, gray or
// pixel-order colour; their widths and line lengths may differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "MorviZeddik/IPBase.h"
#include "MorviZeddik/PlatenHook.h"

namespace Kez::Morvi {

// The side-by-side join's record.
struct tagPUTIMAGEONSIDEINFO {
    std::uint64_t ulSize;  // 48
    std::int32_t lLineAlign;  // 1: lines packed to whole bytes; else padded to 4 bytes
    std::uint32_t dwReserved;
    CImg* pOtherImage;     // the other side's image
    bool bImageIsLeft;     // the image the stage runs on is the left part
    std::uint8_t byReserved[7];
    IPlatenHook* pPlaten;       // platen source of the image's side, or null
    IPlatenHook* pOtherPlaten;  // platen source of the other side, or null
};
static_assert(std::is_standard_layout_v<tagPUTIMAGEONSIDEINFO> && sizeof(tagPUTIMAGEONSIDEINFO) == 48);
static_assert(offsetof(tagPUTIMAGEONSIDEINFO, pOtherImage) == 16 && offsetof(tagPUTIMAGEONSIDEINFO, bImageIsLeft) == 24);
static_assert(offsetof(tagPUTIMAGEONSIDEINFO, pPlaten) == 32 && offsetof(tagPUTIMAGEONSIDEINFO, pOtherPlaten) == 40);


class CPutImageOnSide : public CIPBase {
public:
    const char* getName() const override { return "PutImageOnSide"; }
    tagRTN IP(CImg& img) override;
    tagRTN IPFirst(CImg& band) override { return PutImageOnSide(band, true); }
    tagRTN IPMiddle(CImg& band) override { return PutImageOnSide(band, true); }
    tagRTN IPLast(CImg& band) override { return IP(band); }
    // Empties both carry-over images, then takes the record.
    tagRTN setInfo(CImg& img, void* info) override;
    tagRTN setInfoFirst(CImg& img, void* info) override { return setInfo(img, info); }
    // RTN_PAR for a null record or a size other than 48; else the record is kept.
    tagRTN setInfoMiddle(CImg& img, void* info) override;
    tagRTN setInfoLast(CImg& img, void* info) override { return setInfoMiddle(img, info); }

    // The join into `img` (band: as many lines as both sides have ready).
    // When one side has no lines yet, the other's lines go to its
    // carry-over and `img` ends empty (at the end of a page, a side that
    // had lines earlier is joined with its part empty instead); when that fails the image is kept
    // and the answer is RTN_NOMEM, or RTN_PAR when the lines do not match
    // those already carried. RTN_PAR for sides that do not agree in
    // format or resolution, RTN_NOSPT for 1-bit sides, colour in line
    // order and platen painting of non-8-bit sides, RTN_DEBUG for other
    // depths. A failure leaves the images and the carry-over as they were.
    tagRTN PutImageOnSide(CImg& img, bool band);

    const CImg& leftCarry() const { return m_left; }
    const CImg& rightCarry() const { return m_right; }

private:
    // Drops the carried lines and the formats of the page.
    void endPage();

    tagPUTIMAGEONSIDEINFO m_info{};
    CImg m_left;   // left lines received but not yet placed
    CImg m_right;  // right lines likewise
    // The format of each side's lines so far in the page (lWidth 0: none
    // yet); lpImage is not kept.
    Kez::tagIMAGEINFO m_leftFormat{};
    Kez::tagIMAGEINFO m_rightFormat{};
};

}  // namespace Kez::Morvi
