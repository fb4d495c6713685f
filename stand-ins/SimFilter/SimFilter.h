// A stand-in for a scanner model's special filter: the filter driver with
// model steps of its own, for tests that want the driver's chain without a
// model's page road (the main job and the benchmarks run the Brenik filter).
//
// Its model steps run the library's stages on what the side's request
// asks for: colour-or-gray detection (pDetectColorOrGrayInfo, a
// tagDETECTCOLORORGRAYINFO; the whole page), resolution conversion to the
// requested output's resolution (through the moire filter when
// bReduceMoire is set), deskew along the corners of pSkewCorrectionInfo (a
// tagSKEWCORRECTIONINFO whose corners are at the input's resolution; they
// are scaled to the page's resolution at that step) and automatic size
// (bAutoSize, to the rectangle given with setAutoSizeRect, at the input's
// resolution). The chain is the driver's, each step timed.
#pragma once

#include <array>
#include <cstdint>

#include "MorviZeddik/AutoSize.h"
#include "MorviZeddik/NormalFilter.h"
#include "KezIp/IpInfo.h"

namespace KezSim {

class CSimFilter : public Kez::Morvi::CNormalFilter {
public:
    using CImg = Kez::Morvi::CImg;
    using tagRTN = Kez::Morvi::tagRTN;
    using tagSIDE = Kez::Morvi::tagSIDE;

    const char* getName() const override { return "SimFilter"; }
    // The front side's chain; the request is set with setInfo beforehand.
    tagRTN IP(CImg& img) override { return execNormalFilter(img, Kez::Morvi::SIDE_FRONT, IMAGESTATE_WHOLE); }
    tagRTN IPFirst(CImg& img) override { return execNormalFilter(img, Kez::Morvi::SIDE_FRONT, IMAGESTATE_FIRST); }
    tagRTN IPMiddle(CImg& img) override { return execNormalFilter(img, Kez::Morvi::SIDE_FRONT, IMAGESTATE_MIDDLE); }
    tagRTN IPLast(CImg& img) override { return execNormalFilter(img, Kez::Morvi::SIDE_FRONT, IMAGESTATE_LAST); }

    // The driver's chain, adding each step's time to stepMs().
    tagRTN execNormalFilter(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    using CNormalFilter::execNormalFilter;

    tagRTN execDetectColorOrGray(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    tagRTN execResolutionConvertNormal(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    tagRTN execResolutionConvertWithReduceMoire(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    tagRTN execSkewCorrection(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    tagRTN execAutoSize(CImg& img, tagSIDE side, tagIMAGESTATE state) override;

    // The crop of automatic size, in pixels at the input's resolution.
    void setAutoSizeRect(const Kez::Morvi::tagAUTOSIZEINFO& rect) { m_autoSize = rect; }

    // Milliseconds spent in each step of kNormalChain since construction.
    const std::array<double, kChainSteps>& stepMs() const { return m_ms; }

private:
    // The conversion record of a side's page, made when its first band
    // reaches the step.
    tagRTN convert(CImg& img, tagSIDE side, tagIMAGESTATE state, int controller, int kind);

    std::array<double, kChainSteps> m_ms{};
    tagRESOLUTIONCONVERTINFO m_resolution[2]{};
    Kez::Morvi::tagAUTOSIZEINFO m_autoSize{};
};

}  // namespace KezSim
