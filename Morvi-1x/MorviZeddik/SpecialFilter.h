// The Brenik model's filter: the driver (CNormalFilter) with the model's
// page road in front of its chain.
//
// A request is a simplex record (448 bytes: one side) or a duplex record
// (688 bytes: both sides, optionally joined side by side). Per page, band by
// band or whole, the road runs:
//
//   simplex  collection, 12-bit extension, corner detection, shading,
//            direction correction, the special chain, the normal chain,
//            the final sample order
//   duplex   two-sided collection, corner detection of both sides at
//            once, the sensor-offset cut of each side, then per side
//            shading, direction correction and the special chain; then
//            either both sides joined (folio) and one chain, or each side's
//            chain and final order
//
// The special chain is page assembly to pixel order, colour-fringe
// correction, resolution conversion, shadow removal, deskew, automatic
// size and the cut-out; the normal chain is the driver's with the model's
// steps woven in (content-resolution detection, sRGB conversion, colour
// saturation). The front's collect mode can stop the road after collection
// (0) or skip collection (1).
//
// setInfo writes the request and the page's descriptor into the debug log
// (when it is on) as soon as the request's size is one it takes.
//
// The request copy is exactly as long as a duplex record. A refused
// setInfo leaves it empty, so the next page call changes nothing. Every
// record it points to stays the caller's; a normal record's fields past its
// ulSize read as 0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Kez/KezLogger.h"
#include "Kez/ModelProfile.h"
#include "KezIp/IpInfo.h"
#include "MorviZeddik/AdjustLight.h"
#include "MorviZeddik/BrenikRecords.h"
#include "MorviZeddik/CollectArray.h"
#include "MorviZeddik/IPController.h"
#include "MorviZeddik/NormalFilter.h"
#include "MorviZeddik/ZeddikLogger.h"

namespace Kez::Morvi::Brenik {

class CShading;

// The family's road and chains, shared by every model build; a build adds
// its calibration and its own steps.
class CSpecialFilterBase : public CNormalFilter {
public:
    // The model's own controllers, by stage (back side: front + 1, where
    // the stage has one per side).
    enum : int {
        SCTRL_COLLECT = 0,
        SCTRL_EXTEND = 2,
        SCTRL_COLLECT_DUPLEX = 3,
        SCTRL_DETECT4POINTS_DUPLEX = 4,
        SCTRL_CUTOFFSET = 5,
        SCTRL_DETECT4POINTS = 7,
        SCTRL_SHADING = 9,
        SCTRL_CORRECTUNUSUAL = 11,
        SCTRL_MAKEPAGE = 13,
        SCTRL_COLORGAP = 15,
        SCTRL_CUTOUT = 17,
        SCTRL_RMVSHADOW = 19,
        SCTRL_SRGB = 21,
        SCTRL_COLORSATURATE = 23,
        SCTRL_DETECTRES = 25,
        SCTRL_FIXPAGE = 27,
        SCTRL_COUNT = 39,
    };
    // `offset`: micrometres from the front sensor to the back.
    explicit CSpecialFilterBase(long offset);
    ~CSpecialFilterBase() override;

    const char* getName() const override { return "SpecialFilter"; }
    tagRTN IP(CImg& img) override { return ZeddikFilter(img, IMAGESTATE_WHOLE); }
    tagRTN IPFirst(CImg& img) override { return ZeddikFilter(img, IMAGESTATE_FIRST); }
    tagRTN IPMiddle(CImg& img) override { return ZeddikFilter(img, IMAGESTATE_MIDDLE); }
    tagRTN IPLast(CImg& img) override { return ZeddikFilter(img, IMAGESTATE_LAST); }
    tagRTN setInfo(CImg& img, void* info) override;
    tagRTN setInfoFirst(CImg& img, void* info) override { return setInfo(img, info); }
    tagRTN setInfoMiddle(CImg& img, void* info) override { return setInfo(img, info); }
    tagRTN setInfoLast(CImg& img, void* info) override { return setInfo(img, info); }
    // Deletes every model stage but the shading stages (their calibration
    // stays), then the driver's.
    void clear() override;

    // The model's chain for one side.
    tagRTN execNormalFilter(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    using CNormalFilter::execNormalFilter;
    tagRTN execDetectColorOrGray(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    tagRTN execResolutionConvertNormal(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    tagRTN execResolutionConvertWithReduceMoire(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    tagRTN execSkewCorrection(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    tagRTN execAutoSize(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    tagRTN execGrayToBinary(CImg& img, tagSIDE side, tagIMAGESTATE state) override;
    tagRTN execRotate90x(CImg& img, tagSIDE side, tagIMAGESTATE state) override;

    // The page road.
    tagRTN ZeddikFilter(CImg& img, tagIMAGESTATE state);

    tagRTN execCollectArrayForSimplex(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execCollectArrayForDuplex(CImg& img, CImg& back, tagIMAGESTATE state);
    tagRTN execExtendBitData12To16(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execDetect4Points(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execDetect4PointsDuplex(CImg& img, CImg& back, tagIMAGESTATE state);
    tagRTN execCutOffset(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execShading(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execCorrectUnusualScanningDirection(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execSpecialFilter(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execMakePage(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execColorGapCorrect(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execRmvShadow(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execCutOut(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execDetectResolution(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execSRGBConversion(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execColorSaturate(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execFixPage(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN execNormalFolioFilter(CImg& img, tagIMAGESTATE state);
    // The steps both chains end with, from colour saturation to inverse.
    tagRTN execChainTail(CImg& img, tagSIDE side, tagIMAGESTATE state);

    // Steps the road and the chains never take; each does nothing.
    tagRTN execLinearExpansion(CImg& /*img*/, tagSIDE /*side*/, tagIMAGESTATE /*state*/) { return RTN_OK; }
    tagRTN execRemoveBorder(CImg& /*img*/, tagSIDE /*side*/, tagIMAGESTATE /*state*/) { return RTN_OK; }
    tagRTN execMocr(CImg& /*img*/, tagSIDE /*side*/, tagIMAGESTATE /*state*/) { return RTN_OK; }
    tagRTN execOcr(CImg& /*img*/, tagSIDE /*side*/, tagIMAGESTATE /*state*/) { return RTN_OK; }
    tagRTN execAddOn(CImg& /*img*/, tagSIDE /*side*/, tagIMAGESTATE /*state*/) { return RTN_OK; }
    // The folio join of the two sides with the sides' shading stages as the
    // platen sources (the driver's step).
    tagRTN execPutImageOnSide(CImg& img, CImg& back, tagIMAGESTATE state);
    using CNormalFilter::execPutImageOnSide;
    // RTN_PAR when the stored request's side asks for automatic size or
    // deskew without a corner record, or for a card scan without a corner
    // or a feeding-direction record; else RTN_OK.
    tagRTN checkParamError(tagSIDE side);

    // What another build of the model family changes in the road and the
    // chains. The patch-code step follows the blank-page test of both
    // chains (folio: with the front's record); this build has none.
    virtual tagRTN execPatchCode(CImg& /*img*/, tagSIDE /*side*/, tagIMAGESTATE /*state*/) { return RTN_OK; }
    // Whether a side's sRGB conversion comes before its tone curve (here
    // after it; the folio chain keeps this order in every build).
    virtual bool sRGBBeforeToneCurve() const { return false; }
    // Whether the side was fed turned by 180 degrees, from a corner record
    // of at least 168 bytes: here its direction code when the record holds
    // one, else the side's feeding-direction record.
    virtual std::uint8_t fedTurned(const tagDETECT4POINTSCOMMON& corners, tagSIDE side);
    // Whether the duplex corner search works in a carrier sheet, from the
    // back's corner record: here the flag past the direction code.
    virtual std::uint8_t carrierSheet(const tagDETECT4POINTSCOMMON& backCorners);

    // setInfo, then only the normal chain of one side (front when `front`)
    // or of the folio page, as a whole page.
    tagRTN NormalFilterSimplex(CImg& img, tagFILTERSIMPLEXINFO* info, bool front);
    tagRTN NormalFilterFolio(CImg& img, tagFILTERDUPLEXINFO* info);

    void getBackImage(CImg& out) { out.attachImg(m_imgBack); }
    void setBackImage(CImg& in) { m_imgBack.attachImg(in); }

    // Dummy pixels (left, middle, right) of a line at `dpi` (600, or
    // anything else as 300) for sensor mode 0 or 1, from the model's
    // profile; none for another mode.
    static tagDUMMYPIXELS getDummyPixels(std::int64_t dpi, std::int32_t mode);
    static std::int64_t getMaxWidthWithoutDummyPixels(std::int64_t width, std::int64_t dpi, std::int32_t mode);

    long getOffset() const { return m_lOffset; }
    void setOffset(long offset) { m_lOffset = offset; }

    // The time each step of the road and the chains has taken since
    // construction or the last resetStepTimes: the steps that ran, in the
    // order steps first ran in this process, both sides and both chains of
    // a step counted together. A step that only runs other steps (the
    // special chain, the normal chain) is not counted.
    struct StepTime {
        const char* name;  // the step's name without "exec"
        double ms;
    };
    std::vector<StepTime> stepTimes() const;
    void resetStepTimes();

    const tagFILTERDUPLEXINFO& requestCopy() const { return m_info; }
    // The stored input descriptor calibration scans are collected by.
    Kez::tagIMAGEINFO& storedInput() { return m_info.input; }

    // A calibration scan into one averaged 16-bit line per side: the scan
    // is described as the stored input (half its width and line length
    // each side when `duplex`), collected, widened and averaged; `front`
    // takes the front line, `back` the back one (duplex only).
    tagRTN calibrationLines(CImg& front, CImg& back, CImg& scan, bool duplex);
    // Replaces a calibration image by its mean line: every sample position
    // of a line (3 planes for a plane-order colour image) averaged over all
    // lines, truncating, for 8- and 16-bit images (other depths keep their
    // first line); then the first line alone, no wider than the stored
    // input's width without dummy pixels. An image without lines answers
    // RTN_PAR.
    tagRTN execMackOneLineImage(CImg& img);
    CIPController<CIPBase>& modelController(int index) { return m_special[index]; }
    CShading* shading(tagSIDE side);
    // The side's shading stage, made on first use.
    CShading& shadingStage(tagSIDE side);
    // The side's shading stage measures the platen colour from a copy of
    // the white reference alone (no gain or black table is made).
    tagRTN measurePlaten(const CImg& white, tagSIDE side);

protected:
    // Forgets the request, as a refused setInfo does.
    void dropRequest() { m_info = tagFILTERDUPLEXINFO{}; }
    // The debug log's copy of a request of a size setInfo takes (448 or
    // 688 bytes), before its checks: the whole record, then the image's
    // descriptor. A build whose records differ writes its own.
    virtual void writeRequest(CImg& img, void* info, std::uint64_t size);

private:
    tagSPECIALFILTERINFO& special(tagSIDE side) { return side == SIDE_BACK ? m_info.specialBack : m_info.specialFront; }
    tagNORMALFILTERINFO& normal(tagSIDE side) { return side == SIDE_BACK ? m_info.normalBack : m_info.normalFront; }
    // The request's words that only later record versions carry: 0 from a
    // record too short to hold them.
    bool detectResolution(tagSIDE side);
    bool colorSaturation(tagSIDE side);
    bool photo(tagSIDE side);
    tagFEEDINGDIRECTIONINFO* feeding(tagSIDE side) { return special(side).pFeedingDirectionInfo; }
    std::int64_t effectiveWidth() const;
    // The record converting a band to the output resolution; at the page's
    // end the side's corners rescaled to it too (RTN_PAR for a resolution
    // of 0 on either side).
    tagRTN conversionToOutput(CImg& img, tagSIDE side, tagIMAGESTATE state, ::tagRESOLUTIONCONVERTINFO& rec);
    std::int64_t offsetLines() const;

    template <class Make>
    tagRTN modelStep(int index, int kind, Make&& make, CImg& img, void* record, tagIMAGESTATE state);
    template <class Make>
    CIPBase* modelStage(int index, int kind, Make&& make);

    // Runs one step of the road, adding its time to its slot when no timed
    // step ran inside it.
    template <class Step>
    tagRTN timedStep(int slot, Step&& step);

    static constexpr int kTimedSteps = 64;
    std::array<double, kTimedSteps> m_stepMs{};
    std::array<std::uint32_t, kTimedSteps> m_stepRuns{};
    bool m_innerStepRan = false;

    tagFILTERDUPLEXINFO m_info{};
    CImg m_imgBack;
    CIPController<CIPBase> m_special[SCTRL_COUNT];
    long m_lOffset;
};

// A build's light adjustment over the family's road. A build brings its own
// adjuster (the state machine), its own calibration record and the debug
// logger that writes that record (`Build::Adjuster`, `Build::Info`,
// `Build::Logger`), and reads the curve set off its adjuster
// (`Build::curveSet`); the steps around them are the same:
//
//   first   the record to the log, the adjuster's first step, then the
//           curve set (kept as m_nCurveSet and answered)
//   last    the record to the log, then the scan's averaged line per side
//           (calibrationLines)
//   next    last, then the adjuster's next step on the lines
//   finish  a side's light curve when a block is given (a failure only
//           logged), the build's shading of the side, then the white and
//           black references to the debug dump
//
// A null record answers RTN_PAR and changes nothing (the finish leaves that
// to the build). The calls take no lock and catch nothing: the entry points
// around them do. Each build derives from its own instance, so no build's
// filter is another's and no call reaches another build's adjuster.
template <class Build>
class CCalibratedFilter : public CSpecialFilterBase {
public:
    using Adjuster = typename Build::Adjuster;
    using Info = typename Build::Info;
    using Logger = typename Build::Logger;

    explicit CCalibratedFilter(long offset) : CSpecialFilterBase(offset) {}

    long AdjustLightFirst(Info* info, long mode) {
        if (info == nullptr) return RTN_PAR;
        Logger::writeADJUSTINFO(*info);
        m_adjustLight.AdjustLightFirst(info, mode);
        m_nCurveSet = static_cast<std::int32_t>(Build::curveSet(m_adjustLight));
        return m_nCurveSet;
    }
    tagRTN AdjustLightNext(CImg& scan, Info* info) {
        CImg front, back;
        const tagRTN r = AdjustLightLast(front, back, scan, info);
        if (r != RTN_OK) return r;
        return m_adjustLight.AdjustLightNext(front, back, info);
    }
    tagRTN AdjustLightLast(CImg& front, CImg& back, CImg& scan, Info* info) {
        if (info == nullptr) return RTN_PAR;
        Logger::writeADJUSTINFO(*info);
        return calibrationLines(front, back, scan, info->bDuplex != 0);
    }

    // The calibration's state machine.
    Adjuster& adjustLight() { return m_adjustLight; }

protected:
    // The finish of a side, `shade` (answering a tagRTN) its shading.
    template <class Shade>
    tagRTN finishSide(CImg& white, CImg& black, Info* info, tagSIDE side, unsigned char* curve,
                      unsigned long length, Shade&& shade) {
        if (length != 0 && m_adjustLight.AdjustLightCurve(white, black, info, side, curve, length) != RTN_OK)
            Kez::KezLogger::writeLog("AdjustLightCurve data is not loaded.");
        const tagRTN r = shade();
        Logger::dumpShadingReferences(white, black, side == SIDE_FRONT);
        return r;
    }

private:
    Adjuster m_adjustLight;
};

// The Brenik build's calibration: its sensor mode is the curve set.
struct BrenikCalibration {
    using Adjuster = CAdjustLight;
    using Info = tagADJUSTINFO;
    using Logger = ZeddikLogger;
    static long curveSet(const CAdjustLight& a) { return a.sensorMode(); }
};

// The Brenik build: the family's road with the Brenik light adjustment.
class CSpecialFilter : public CCalibratedFilter<BrenikCalibration> {
public:
    static constexpr long kDefaultOffset = -7946;  // micrometres from the front sensor to the back

    CSpecialFilter() : CCalibratedFilter(kDefaultOffset) {}

    // ---- calibration (CCalibratedFilter): AdjustLightFirst answers the
    // sensor mode (0, or 1 once a start with mode 3 was made); a null
    // record answers RTN_PAR and changes nothing.
    // One side's shading data: the light curve when a block is given (a
    // failure only logged), then the side's shading stage turns the white
    // and black references into its tables and measures the platen colour.
    tagRTN makeShadingData(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, unsigned char* curve,
                           unsigned long length);
};

template <class Make>
CIPBase* CSpecialFilterBase::modelStage(int index, int kind, Make&& make) {
    CIPController<CIPBase>& c = m_special[index];
    if (!c.m_pIP) c.setStage(make(), kind);
    return c.m_pIP.get();
}

template <class Make>
tagRTN CSpecialFilterBase::modelStep(int index, int kind, Make&& make, CImg& img, void* record, tagIMAGESTATE state) {
    return runAtStageBoundary([&] {
        modelStage(index, kind, make);
        return execIP(&m_special[index], img, record, state);
    });
}

}  // namespace Kez::Morvi::Brenik
