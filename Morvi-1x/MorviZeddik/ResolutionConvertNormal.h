// The resolution conversion stage: brings an 8-bit gray or 24-bit colour
// page from its scan resolution to the resolution the application asked
// for.
//
// Three methods:
// - the height is reduced: every output sample is the truncated mean of the
//   rectangle of input samples it covers (area averaging, both directions);
// - the height stays or grows by less than 1.4 times: every input line is
//   converted horizontally by a stretch object and repeated as often as the
//   vertical spread-count table says;
// - a whole page whose height grows by 1.4 times or more: cubic-convolution
//   enlargement (KezIp/Bicubic.h).
// Bands (IPFirst, IPMiddle, IPLast) always take the first two methods. A
// page whose height is reduced or grows by less than 1.4 times gives in
// bands exactly the lines of the whole page; one that grows by 1.4 times or
// more is enlarged cubically only when whole, and in bands by repeated
// lines, so the two differ.
// The first two are the engine of KezIp/AreaResolution.h; the stage
// checks the page, sizes the output and feeds the engine band by band.
#pragma once

#include <cstdint>

#include "Kez/Img.h"
#include "Kez/KezResult.h"
#include "KezIp/AreaResolution.h"
#include "KezIp/IpInfo.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

class CResolutionConvertNormal : public CIPBase {
public:
    static constexpr long LINER_UNIT = CAreaResolution::LINER_UNIT;

    enum : int {
        MODE_BINARY = CAreaResolution::MODE_BINARY,
        MODE_GRAY = CAreaResolution::MODE_GRAY,
        MODE_COLOR = CAreaResolution::MODE_COLOR,
    };

    // The engine's horizontal conversions (see KezIp/AreaResolution.h).
    using CStretchDataCore = CAreaResolution::CStretchDataCore;
    using CStretchData = CAreaResolution::CStretchData;
    using CStretchRGBData = CAreaResolution::CStretchRGBData;
    using CStretchBinaryData = CAreaResolution::CStretchBinaryData;
    using CStretchLinearData = CAreaResolution::CStretchLinearData;
    using CStretchLinearRGBData = CAreaResolution::CStretchLinearRGBData;
    using CStretchFix2_3Data = CAreaResolution::CStretchFix2_3Data;
    using CStretchFix2_3RGBData = CAreaResolution::CStretchFix2_3RGBData;

    CResolutionConvertNormal();
    ~CResolutionConvertNormal() override;

    const char* getName() const override { return "ResolutionConvert"; }
    tagRTN IP(CImg& img) override;
    tagRTN IPFirst(CImg& band) override;
    tagRTN IPMiddle(CImg& band) override;
    tagRTN IPLast(CImg& band) override;
    tagRTN setInfo(CImg& img, void* info) override;

    static bool makeSpreadCountTable(std::uint64_t* table, std::int64_t out, std::int64_t in);
    static bool IsStretch2_3(std::int64_t out, std::int64_t in);

    // The area/repetition conversion of a page or band, and the cubic
    // enlargement of a whole page.
    tagRTN ResolutionConvertNormal(CImg& img);
    tagRTN ResolutionConvertBicubic(CImg& img);

    int mode() const { return m_engine.mode(); }
    const CStretchDataCore* stretch() const { return m_engine.stretch(); }

private:
    tagRTN setMode(const CImg& img);
    tagRTN createOutput(CImg& out, const Kez::tagIMAGEINFO& d, std::int64_t width, std::int64_t height,
                        int parLocation, int memLocation) const;

    tagRESOLUTIONCONVERTINFO m_info{};
    CAreaResolution m_engine;
};

}  // namespace Kez::Morvi
