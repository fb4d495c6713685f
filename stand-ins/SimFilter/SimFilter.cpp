/*
 * Runs a page or its bands through the driver's chain of steps and times each one. A model step
 * first looks at what the side's request asks for and returns RTN_OK, leaving the image alone,
 * when its work isn't wanted. Otherwise it hands coreStep the controller of its step and side, a
 * factory for the library stage, and the record the stage works from. Resolution conversion keeps
 * its record per side from the first band on, while deskew and crop rebuild theirs on each call,
 * scaled to the resolution the image has by then.
 */
#include "SimFilter/SimFilter.h"

#include <chrono>
#include <memory>

#include "MorviZeddik/DetectColorOrGray.h"
#include "MorviZeddik/ResolutionConvertNormal.h"
#include "MorviZeddik/ResolutionConvertWithReduceMoire.h"
#include "MorviZeddik/SkewCorrection.h"

namespace KezSim {

using namespace Kez::Morvi;
using Controller = CIPController<CIPBase>;

namespace {

template <class Stage>
std::unique_ptr<CIPBase> make() {
    return std::make_unique<Stage>();
}

// `v` at resolution `to` from resolution `from` (unchanged when either is unknown).
std::int64_t scaled(std::int64_t v, std::int64_t to, std::int64_t from) {
    // Multiplying before dividing keeps the fraction until the end, and the division then
    // truncates: 100 at 300 dpi becomes 100 * 200 / 300 = 66 at 200 dpi.
    return to > 0 && from > 0 && to != from ? v * to / from : v;
}

}  // namespace

tagRTN CSimFilter::execNormalFilter(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    // Moves on one slot per step, so the times stay in the order of kNormalChain.
    double* ms = m_ms.data();
    for (const ChainStep& s : kNormalChain) {
        const auto start = std::chrono::steady_clock::now();
        const tagRTN r = (this->*s.step)(img, side, state);
        *ms++ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (r != RTN_OK) return r;
    }
    return RTN_OK;
}

tagRTN CSimFilter::execDetectColorOrGray(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    void* rec = sideInfo(side).pDetectColorOrGrayInfo;
    if (rec == nullptr) return RTN_OK;
    return coreStep(sideIndex(CTRL_DETECTCOLORORGRAY, side), Controller::KIND_PAGE, make<CDetectColorOrGray>, img,
                    rec, state);
}

tagRTN CSimFilter::convert(CImg& img, tagSIDE side, tagIMAGESTATE state, int controller, int kind) {
    const Kez::tagIMAGEINFO& out = request().imgOut;
    tagRESOLUTIONCONVERTINFO& r = m_resolution[side == SIDE_BACK ? 1 : 0];
    const int index = sideIndex(controller, side);
    // Must be tested before coreStep runs on this controller. An empty image skips the block and
    // leaves the side's record as it was.
    if (m_controllers[index].m_bFirst && !img.isNull()) {
        const Kez::tagIMAGEINFO& d = img.info();
        if (out.lXResolution <= 0 || out.lYResolution <= 0 ||
            (out.lXResolution == d.lXResolution && out.lYResolution == d.lYResolution)) {
            // The record outlives the page, so it is cleared here; otherwise the check of lSize
            // below would pick up an earlier page's conversion.
            r = tagRESOLUTIONCONVERTINFO{};
            return RTN_OK;
        }
        // The page's size: the input's as the caller describes it when it
        // is this page's, else the image's own.
        const Kez::tagIMAGEINFO& in = request().imgIn;
        // A first band holds only its own lines, so the full height has to come from the request,
        // trusted only when the widths agree.
        const bool described = in.lWidth == d.lWidth && in.lHeight > 0;
        r.lSize = sizeof r;
        r.lInWidth = d.lWidth;
        r.lInHeight = described ? in.lHeight : d.lHeight;
        r.lInXResolution = d.lXResolution;
        r.lInYResolution = d.lYResolution;
        r.lOutXResolution = out.lXResolution;
        r.lOutYResolution = out.lYResolution;
        // 2480 pixels from 300 to 200 dpi give 1653; width and height scale by their own axis.
        r.lOutWidth = scaled(r.lInWidth, out.lXResolution, d.lXResolution);
        r.lOutHeight = scaled(r.lInHeight, out.lYResolution, d.lYResolution);
    }
    if (r.lSize == 0) return RTN_OK;  // no conversion for this page
    if (kind == Controller::KIND_STREAM_FLUSH)
        return coreStep(index, kind, make<CResolutionConvertWithReduceMoire>, img, &r, state);
    return coreStep(index, kind, make<CResolutionConvertNormal>, img, &r, state);
}

tagRTN CSimFilter::execResolutionConvertNormal(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    // The opposite test to the moire step's, so one side's setting lets only one of the two
    // convert.
    if (sideInfo(side).bReduceMoire != 0) return RTN_OK;
    return convert(img, side, state, CTRL_RESOLUTIONCONVERT, Controller::KIND_STREAM);
}

tagRTN CSimFilter::execResolutionConvertWithReduceMoire(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    if (sideInfo(side).bReduceMoire == 0) return RTN_OK;
    // Kind 3: the filter's held lines come out on an empty last band too.
    return convert(img, side, state, CTRL_REDUCEMOIRE, Controller::KIND_STREAM_FLUSH);
}

tagRTN CSimFilter::execSkewCorrection(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    const tagNORMALFILTERINFO& rec = sideInfo(side);
    if (rec.bSkewCorrection == 0 || rec.pSkewCorrectionInfo == nullptr) return RTN_OK;
    // A copy, because scaling the request's own corners would scale them again at the next call.
    tagSKEWCORRECTIONINFO skew = *static_cast<const tagSKEWCORRECTIONINFO*>(rec.pSkewCorrectionInfo);
    const Kez::tagIMAGEINFO& in = request().imgIn;
    const Kez::tagIMAGEINFO& d = img.info();
    if (!img.isNull()) {
        for (Kez::tagPOINT* p : {&skew.ptTopLeft, &skew.ptTopRight, &skew.ptBottomLeft, &skew.ptBottomRight}) {
            // With input at 300 dpi and the page now at 200, x = 600 becomes 400.
            p->x = scaled(p->x, d.lXResolution, in.lXResolution);
            p->y = scaled(p->y, d.lYResolution, in.lYResolution);
        }
        skew.szFixed.cx = scaled(skew.szFixed.cx, d.lXResolution, in.lXResolution);
        skew.szFixed.cy = scaled(skew.szFixed.cy, d.lYResolution, in.lYResolution);
    }
    return coreStep(sideIndex(CTRL_SKEWCORRECTION, side), Controller::KIND_PAGE, make<CSkewCorrection>, img, &skew,
                    state);
}

tagRTN CSimFilter::execAutoSize(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    // A zero ulSize means no usable rectangle was set, so the step does nothing even when
    // bAutoSize asks for it.
    if (sideInfo(side).bAutoSize == 0 || m_autoSize.ulSize == 0) return RTN_OK;
    // Copied so that m_autoSize stays at the input's resolution for later calls and the other
    // side.
    tagAUTOSIZEINFO crop = m_autoSize;
    const Kez::tagIMAGEINFO& in = request().imgIn;
    const Kez::tagIMAGEINFO& d = img.info();
    if (!img.isNull()) {
        crop.lLeft = scaled(crop.lLeft, d.lXResolution, in.lXResolution);
        crop.lWidth = scaled(crop.lWidth, d.lXResolution, in.lXResolution);
        crop.lTop = scaled(crop.lTop, d.lYResolution, in.lYResolution);
        crop.lHeight = scaled(crop.lHeight, d.lYResolution, in.lYResolution);
    }
    return coreStep(sideIndex(CTRL_AUTOSIZE, side), Controller::KIND_PAGE, make<CAutoSize>, img, &crop, state);
}

}  // namespace KezSim
