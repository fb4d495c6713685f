// The colour-or-gray stage: decides whether a scanned colour page is to be
// delivered as colour, gray or binary, by the colour-mode decision
// (KezIp/DetectColorMode.h) over colour and gray detection, and reports the
// answer through the record's result pointer. The pixels are not touched.
//
// Whole pages only: the band steps answer RTN_NOSPT, so the controller
// joins the bands and runs IP once. The model's special filter creates it
// and reads its answer; the base driver does not run it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "KezIp/DetectColor.h"
#include "KezIp/DetectGray.h"
#include "MorviZeddik/ColorOrGrayThresholdBuilder.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

// The answer word. (Not the tone-curve stage's ColorMode values.)
enum : std::uint32_t {
    DETECTCOLORORGRAY_COLOR = 0,
    DETECTCOLORORGRAY_GRAY = 1,
    DETECTCOLORORGRAY_BINARY = 2,
};

// The fields of the caller's detection settings the stage reads.
struct tagDETECTCOLORSETTINGS {
    std::uint64_t ulSize;
    std::int64_t lSensitivityOfAutoColor;
    std::uint64_t ulIntensityOfAutoColor;
    std::uint32_t Mode;  // 0 colour, gray or binary; 1 colour or gray; 2 colour or binary
    std::uint32_t dwReserved;
    std::int64_t lLength;  // the page length in lines
};
static_assert(std::is_standard_layout_v<tagDETECTCOLORSETTINGS> && std::is_trivial_v<tagDETECTCOLORSETTINGS>);
static_assert(offsetof(tagDETECTCOLORSETTINGS, Mode) == 24 && offsetof(tagDETECTCOLORSETTINGS, lLength) == 32);

struct tagDETECTCOLORORGRAYINFO {
    std::uint64_t ulSize;  // 64
    tagDETECTCOLORSETTINGS* pSettings;  // must be set
    ColorOrGrayThresholdBuilder* pBuilder;  // may be null
    std::uint8_t byTuning[4];  // gray detection: binarize, white, gray 1, gray 2 levels
    std::uint32_t dwReserved1;
    std::uint32_t* pResult;  // receives DETECTCOLORORGRAY_*
    std::uint64_t ulReserved2[2];
    std::int64_t lGrayIntensity;  // gray detection's intensity
};
static_assert(std::is_standard_layout_v<tagDETECTCOLORORGRAYINFO> && std::is_trivial_v<tagDETECTCOLORORGRAYINFO>);
static_assert(sizeof(tagDETECTCOLORORGRAYINFO) == 64);
static_assert(offsetof(tagDETECTCOLORORGRAYINFO, pBuilder) == 16);
static_assert(offsetof(tagDETECTCOLORORGRAYINFO, byTuning) == 24);
static_assert(offsetof(tagDETECTCOLORORGRAYINFO, pResult) == 32);
static_assert(offsetof(tagDETECTCOLORORGRAYINFO, lGrayIntensity) == 56);

class CDetectColorOrGray : public CIPBase {
public:
    const char* getName() const override { return "DetectColorOrGray"; }
    tagRTN IP(CImg& img) override { return DetectColorOrGray(img, DETECTCOLOR_PAGE); }
    tagRTN IPFirst(CImg&) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg&) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg&) override { return RTN_NOSPT; }
    // RTN_PAR for a null record, a size other than 64 or no settings.
    tagRTN setInfo(CImg& img, void* info) override;

    // Runs the decision with the colour record's command `command`; the
    // answer goes through pResult (when set). RTN_PAR for a page whose
    // rows pass its buffer.
    tagRTN DetectColorOrGray(CImg& img, std::uint64_t command);

    // The records the decision is given, as filled for `page`.
    void fillColorInfo(const Kez::tagIMAGEINFO& page, std::uint64_t command, tagDETECT_COLOR_INFO& color) const;
    void fillGrayInfo(const Kez::tagIMAGEINFO& page, tagDETECT_GRAY_INFO& gray) const;
    // The colour-mode request of the settings' Mode.
    std::uint32_t request() const;
    // DetectColorMode's code as a stage result.
    static tagRTN resultOf(std::uint32_t code);

private:
    tagDETECTCOLORORGRAYINFO m_info{64, nullptr, nullptr, {0, 0, 0, 0}, 0, nullptr, {0, 0}, 0};
};

}  // namespace Kez::Morvi
