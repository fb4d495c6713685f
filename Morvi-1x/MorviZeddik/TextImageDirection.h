// The text-direction stage: finds with the recognition library (through
// Kez/Recognition.h) by what right angle the text of a page is turned and
// leaves it in direction(), which the filter driver copies into the
// caller's nDeg and turns the page back by (360 - nDeg, clockwise).
//
// Whole pages only. The library is opened for each page and closed again
// before IP returns, whatever happened. A page is checked before the
// library sees it (its record carries neither the buffer's size nor the
// sample order): 1-bit, 8-bit gray, or 8-bit colour in pixel order, rows
// within the buffer; else RTN_PAR without a call. The library sees at most
// the top-left 10200 x 10200 pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <velprav2.h>

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

struct tagTEXTIMAGEDIRECTIONINFO {
    std::uint64_t ulSize;      // 24
    std::uint32_t tidlang;     // recognition language; 0 asks for no detection
    std::uint32_t tidcodepage;
    std::int64_t nDeg;         // output: the detected direction (written by the filter driver)
};
static_assert(std::is_standard_layout_v<tagTEXTIMAGEDIRECTIONINFO> && sizeof(tagTEXTIMAGEDIRECTIONINFO) == 24);
static_assert(offsetof(tagTEXTIMAGEDIRECTIONINFO, tidlang) == 8 && offsetof(tagTEXTIMAGEDIRECTIONINFO, nDeg) == 16);

class CTextImageDirection : public CIPBase {
public:
    // `path`: where the library's data lies (the driver's stored path);
    // null or empty leaves the library's default.
    explicit CTextImageDirection(const char* path);
    ~CTextImageDirection() override = default;

    const char* getName() const override { return "TextImageDirection"; }
    tagRTN IP(CImg& img) override { return TextImageDirection(img); }
    tagRTN IPFirst(CImg&) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg&) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg&) override { return RTN_NOSPT; }
    // A record of 24 bytes is kept with its nDeg cleared; else RTN_PAR.
    tagRTN setInfo(CImg& img, void* info) override;

    // Open, detect, close.
    tagRTN TextImageDirection(CImg& img);
    // The clockwise angle (0, 90, 180 or 270) of the page's text, as the
    // library answered for the last page.
    std::int32_t direction() const { return m_direction; }

    tagRTN openLibrary();
    tagRTN closeLibrary();
    // The detection, with one retry without the option word.
    tagRTN execLibrary(CImg& img);
    // -1904, -1902 and -1002 (out of memory): RTN_NOMEM; others RTN_PAR.
    static tagRTN dispatchError(int code);
    static tagRTN dispatchWarning(int code);

    // The library's record of `img` (at most 10200 pixels each way), or
    // RTN_PAR for a page the library cannot be shown.
    static tagRTN detectionRecord(const CImg& img, VELDETECTIMAGE& rec);

private:
    tagTEXTIMAGEDIRECTIONINFO m_info{};
    std::int32_t m_direction = 0;
    // The language the library is open with; 0 when it is not open.
    std::uint32_t m_openLanguage = 0;
    std::uint32_t m_openCodepage = 0;
};

}  // namespace Kez::Morvi
