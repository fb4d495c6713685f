/*
 * Runs one scanned page, front alone or front and back together, through a fixed series of image
 * steps, and reduces calibration scans to one averaged line per side. setInfo checks and stores a
 * request, and its size later tells ZeddikFilter which of the two roads to take. Each step builds
 * a small record from that request, hands it with the image to a stage held by a controller, and
 * stops the road on the first code other than RTN_OK. Steps also talk through shared state: corner
 * records are filled early and rescaled in place, and colour detection rewrites the output format
 * and drops later steps' records.
 */
#include "MorviZeddik/SpecialFilter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kez/DescriptorCheck.h"
#include "Kez/KezLogger.h"
#include "KezIp/IpInfo.h"
#include "MorviZeddik/AutoSize.h"
#include "MorviZeddik/BinarizeTable.h"
#include "MorviZeddik/CollectArray.h"
#include "MorviZeddik/CollectArrayForJpeg.h"
#include "MorviZeddik/ColorGapCorrect.h"
#include "MorviZeddik/ColorOrGrayThresholdBuilder.h"
#include "MorviZeddik/CutStages.h"
#include "MorviZeddik/Detect4Points.h"
#include "MorviZeddik/DetectColorOrGray.h"
#include "MorviZeddik/DetectRes.h"
#include "MorviZeddik/DirectionColorStages.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/MakePage.h"
#include "MorviZeddik/ModelProfiles.h"
#include "MorviZeddik/ResolutionConvertNormal.h"
#include "MorviZeddik/ResolutionConvertWithReduceMoire.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/SRGBMatrix.h"
#include "MorviZeddik/Shading.h"
#include "MorviZeddik/SkewCorrection.h"
#include "MorviZeddik/ZeddikLogger.h"

namespace Kez::Morvi::Brenik {

namespace {

using CTRL = CIPController<CIPBase>;

// A side's shading stage, for the road and for the calibration's finish.
std::unique_ptr<CIPBase> makeShading() { return std::make_unique<CShading>(); }

// a x num / den, truncating toward zero; a unchanged for a den of 0 or less.
std::int64_t scale(std::int64_t a, std::int64_t num, std::int64_t den) {
    // With no usable divisor the value passes through, so callers that must not work at an unknown
    // resolution test for that themselves before calling.
    if (den <= 0) return a;
    // The product is formed in 128 bits because two 64-bit factors can overflow before the
    // division brings the value down; the result is then held to the 64-bit range. For example
    // 2480 x 200 / 300 gives 1653, the fraction being dropped.
    const __int128 v = static_cast<__int128>(a) * num / den;
    return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : static_cast<std::int64_t>(v);
}

// The twelve coordinates of a corner record (corners and rectangle) scaled
// by xNum / xDen across and yNum / yDen down.
void rescaleCorners(tagDETECT4POINTSINFO& c, std::int64_t xNum, std::int64_t xDen, std::int64_t yNum,
                    std::int64_t yDen) {
    // The record is changed in place, so calling this twice for one change of resolution would
    // scale the page outline twice. Callers do it once per conversion, at the end of the page.
    for (Kez::tagPOINT* p : {&c.LeftTop, &c.RightTop, &c.LeftBottom, &c.RightBottom}) {
        p->x = scale(p->x, xNum, xDen);
        p->y = scale(p->y, yNum, yDen);
    }
    c.rectDoc.left = scale(c.rectDoc.left, xNum, xDen);
    c.rectDoc.right = scale(c.rectDoc.right, xNum, xDen);
    c.rectDoc.top = scale(c.rectDoc.top, yNum, yDen);
    c.rectDoc.bottom = scale(c.rectDoc.bottom, yNum, yDen);
}

// Results that need the whole page, such as corners and detected formats, are read or changed only
// when this holds; first and middle bands answer false.
bool atPageEnd(CNormalFilter::tagIMAGESTATE s) {
    return s == CNormalFilter::IMAGESTATE_WHOLE || s == CNormalFilter::IMAGESTATE_LAST;
}

// The resolution converters' record for an image going to (x, y) dpi;
// false when the image's own resolutions cannot be divided by.
bool resolutionRecord(tagRESOLUTIONCONVERTINFO& r, const CImg& img, std::int64_t x, std::int64_t y) {
    // Clearing first means a null image still yields a valid record, with its size set and all
    // dimensions 0, and counts as success.
    r = {};
    r.lSize = sizeof r;
    if (img.isNull()) return true;
    const Kez::tagIMAGEINFO& d = img.info();
    if (d.lXResolution <= 0 || d.lYResolution <= 0) return false;
    // The output size follows from the image's present size and resolution, not from the request:
    // 2480 pixels at 300 dpi going to 200 dpi become 1653. Width and height are scaled separately
    // because the two resolutions may differ.
    r.lOutWidth = scale(d.lWidth, x, d.lXResolution);
    r.lOutHeight = scale(d.lHeight, y, d.lYResolution);
    r.lOutXResolution = x;
    r.lOutYResolution = y;
    r.lInWidth = d.lWidth;
    r.lInHeight = d.lHeight;
    r.lInXResolution = d.lXResolution;
    r.lInYResolution = d.lYResolution;
    return true;
}

// The 64-bit word at `offset` of a caller's record whose first word is its
// size; 0 when the record does not reach it.
std::int64_t wordAt(const void* rec, std::size_t offset) {
    // The record arrives untyped, so its size and the wanted word are copied out with memcpy
    // instead of being read through a cast pointer.
    if (rec == nullptr) return 0;
    std::uint64_t size;
    std::memcpy(&size, rec, sizeof size);
    // The whole word has to lie inside the record: a word at offset 56 needs a size of at least
    // 64, otherwise the caller sees 0.
    if (size < offset + 8) return 0;
    std::int64_t v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(rec) + offset, sizeof v);
    return v;
}


// The request types its corner record by the part every build shares (the
// Halvo build's record ends there); the Brenik fields past it are read only
// where the record's ulSize reaches them.
tagDETECT4POINTSINFO* corners(const tagSPECIALFILTERINFO& s) {
    // Answers null when the request has no corner record; every user tests for that or relies on
    // an earlier check.
    return static_cast<tagDETECT4POINTSINFO*>(s.pDetect4PointsInfo);
}

// The process-wide list of timed steps: a step's slot is its place in it.
// A step is named by its call, "execShading(img, side, state)" giving
// "Shading"; both sides of a step share its slot.
struct StepNames {
    // Guards the list of names, which all filter objects in the process share. The times
    // themselves are kept per object and are not covered by it.
    std::mutex lock;
    std::deque<std::string> names;  // stable c_str() while entries are added
};

// The list is a function-local static, so it is built on first use and its construction is
// thread-safe.
StepNames& stepNames() {
    static StepNames list;
    return list;
}

// Cuts the call text at its first bracket, drops a leading "exec" and looks the rest up; an
// unknown name is appended and gets the next free slot. Slots therefore follow the order in which
// steps are first reached, and entries must not be removed or reordered, since call sites keep
// their number.
int stepSlot(const char* call) {
    std::string name = call;
    name = name.substr(0, name.find('('));
    if (name.rfind("exec", 0) == 0) name.erase(0, 4);
    StepNames& list = stepNames();
    std::lock_guard<std::mutex> hold(list.lock);
    const auto at = std::find(list.names.begin(), list.names.end(), name);
    if (at != list.names.end()) return static_cast<int>(at - list.names.begin());
    list.names.push_back(name);
    return static_cast<int>(list.names.size()) - 1;
}

}  // namespace

// Runs one step and adds its duration to the slot, unless timed steps ran inside it. A group such
// as execSpecialFilter is thus left out and only its inner steps count, so the sums hold no time
// twice. A step that fails is timed as well, and its code is handed on unchanged.
template <class Step>
tagRTN CSpecialFilterBase::timedStep(int slot, Step&& step) {
    // Cleared before the step so that afterwards the flag tells only about steps nested in this
    // one, not about an earlier neighbour.
    m_innerStepRan = false;
    const auto start = std::chrono::steady_clock::now();
    const tagRTN r = step();
    // A slot beyond the fixed arrays goes unrecorded, but the step itself has already run
    // normally.
    if (!m_innerStepRan && slot < kTimedSteps) {
        m_stepMs[static_cast<std::size_t>(slot)] +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++m_stepRuns[static_cast<std::size_t>(slot)];
    }
    // Set on the way out for the benefit of an enclosing timedStep, which then knows not to count
    // its own span.
    m_innerStepRan = true;
    return r;
}

// Pairs the process-wide names with this object's sums. A step this object has not run since the
// last reset is left out, even when another object has added its name.
std::vector<CSpecialFilterBase::StepTime> CSpecialFilterBase::stepTimes() const {
    std::vector<StepTime> out;
    StepNames& list = stepNames();
    std::lock_guard<std::mutex> hold(list.lock);
    // Both limits are needed: the list may hold more names than there are timing slots, and
    // usually holds fewer.
    for (std::size_t i = 0; i < list.names.size() && i < m_stepRuns.size(); ++i)
        if (m_stepRuns[i] != 0) out.push_back({list.names[i].c_str(), m_stepMs[i]});
    return out;
}

// Only this object's sums go back to zero; names and slot numbers stay, because the call sites
// have stored them.
void CSpecialFilterBase::resetStepTimes() {
    m_stepMs.fill(0);
    m_stepRuns.fill(0);
}

CSpecialFilterBase::CSpecialFilterBase(long offset) : m_lOffset(offset) {}

// Unlike clear(), this empties every controller, the two shading ones included.
CSpecialFilterBase::~CSpecialFilterBase() {
    for (CTRL& c : m_special) c.clear();
}

// Drops the stages between jobs but spares the shading stage of each side. measurePlaten feeds its
// white image to that same stage, so a full clear here would throw away what was measured for the
// following pages.
void CSpecialFilterBase::clear() {
    for (int i = 0; i < SCTRL_COUNT; ++i) {
        if (i == SCTRL_SHADING || i == SCTRL_SHADING + 1) {
            // Only images still queued at the controller are removed; its stage object stays in
            // place.
            m_special[i].m_listImg.PopAll();
            continue;
        }
        m_special[i].clear();
    }
    CNormalFilter::clear();
}

// Answers null until a shading stage has been made for the side. The cast holds because
// makeShading is the factory used for these two slots, and a different stage class there would
// break it.
CShading* CSpecialFilterBase::shading(tagSIDE side) {
    return static_cast<CShading*>(m_special[sideIndex(SCTRL_SHADING, side)].m_pIP.get());
}

// Uses the same slot, kind and factory as execShading, so calibration and scanning meet in one
// stage object whichever of them comes first.
CShading& CSpecialFilterBase::shadingStage(tagSIDE side) {
    return *static_cast<CShading*>(modelStage(sideIndex(SCTRL_SHADING, side), CTRL::KIND_STREAM, makeShading));
}

// The white image is const, while the stage wants an image it can work on, so it receives a CImg
// of its own.
tagRTN CSpecialFilterBase::measurePlaten(const CImg& white, tagSIDE side) {
    CShading& stage = shadingStage(side);
    CImg copy(white);
    return stage.makeShadingData(copy);
}

// The record's size is tested before the field, since a shorter record does not reach it; such a
// record counts as having the option off. The next two queries work the same way, photo with a
// larger minimum.
bool CSpecialFilterBase::detectResolution(tagSIDE side) {
    const tagNORMALFILTERINFO& n = normal(side);
    return n.ulSize >= 128 && n.bDetectResolution != 0;
}
bool CSpecialFilterBase::colorSaturation(tagSIDE side) {
    const tagNORMALFILTERINFO& n = normal(side);
    return n.ulSize >= 128 && n.bColorSaturation != 0;
}
bool CSpecialFilterBase::photo(tagSIDE side) {
    const tagNORMALFILTERINFO& n = normal(side);
    return n.ulSize >= 152 && n.bPhotoGamma != 0;
}

// The mode doubles as the index into the model's tables, so anything but 0 or 1 is turned away
// first and counts as no dummy pixels. Every resolution other than 600 takes the 300 table.
tagDUMMYPIXELS CSpecialFilterBase::getDummyPixels(std::int64_t dpi, std::int32_t mode) {
    if (mode != 0 && mode != 1) return {0, 0, 0};
    const ModelProfile& model = modelProfile();
    return dpi == 600 ? model.dummyPixels600[mode] : model.dummyPixels300[mode];
}

// Takes all three groups of dummy pixels off the raw line: a width of 7500 with groups of 10, 0
// and 20 leaves 7470.
std::int64_t CSpecialFilterBase::getMaxWidthWithoutDummyPixels(std::int64_t width, std::int64_t dpi, std::int32_t mode) {
    const tagDUMMYPIXELS d = getDummyPixels(dpi, mode);
    return width - d.left - d.middle - d.right;
}

// The usable width of a line as the request's input describes it. Collection, corner detection and
// calibration all take their width from here, so they agree on it.
std::int64_t CSpecialFilterBase::effectiveWidth() const {
    return getMaxWidthWithoutDummyPixels(m_info.input.lWidth, m_info.input.lXResolution, m_nCurveSet);
}

// Turns the stored offset into lines at the input's vertical resolution: an offset of 25400 at 300
// dpi is 300 lines, and one of 12700 is 150. Fractions are dropped, and a resolution of 0 would
// return the offset itself.
std::int64_t CSpecialFilterBase::offsetLines() const { return scale(m_lOffset, m_info.input.lYResolution, 25400); }

// ---- request

tagRTN CSpecialFilterBase::setInfo(CImg& img, void* info) {
    // The old request goes first, so a call that fails below does not leave the previous one in
    // force.
    m_info = tagFILTERDUPLEXINFO{};
    if (info == nullptr) {
        Kez::KezLogger::writeLog("CSpecialFilter::setInfo return RTN_PAR. (lpInfo == 0)");
        return RTN_PAR;
    }
    std::uint64_t size;
    // The first word is the only part that can be read before the kind of record is known; it
    // decides which of the two layouts the rest has.
    std::memcpy(&size, info, sizeof size);
    tagFILTERDUPLEXINFO copy{};
    // Logging reads the complete record, so it happens only for the two known sizes, but before
    // any check that could refuse the request.
    if (size == sizeof(tagFILTERDUPLEXINFO) || size == sizeof(tagFILTERSIMPLEXINFO)) writeRequest(img, info, size);
    if (size == sizeof(tagFILTERDUPLEXINFO)) {
        std::memcpy(&copy, info, sizeof copy);
    } else if (size == sizeof(tagFILTERSIMPLEXINFO)) {
        // One side's settings are given to both sides, so steps may ask for either. The size stays
        // that of the simplex record, which is how ZeddikFilter recognises the road, and bFolio
        // stays 0 from the initialisation.
        const auto* s = static_cast<const tagFILTERSIMPLEXINFO*>(info);
        copy.ulSize = size;
        copy.input = s->input;
        copy.output = s->output;
        copy.normalFront = copy.normalBack = s->normal;
        copy.specialFront = copy.specialBack = s->special;
    } else {
        Kez::KezLogger::writeLog("CSpecialFilter::setInfo return RTN_PAR. (%d is not match info sizes.)",
                                 static_cast<int>(size));
        return RTN_PAR;
    }

    // The base class takes its own request layout, put together here from the parts it shares with
    // this one.
    tagNORMALFILTERREQUEST driver{};
    driver.ulSize = sizeof driver;
    driver.imgIn = copy.input;
    driver.imgOut = copy.output;
    driver.front = copy.normalFront;
    driver.back = copy.normalBack;
    driver.bFolio = copy.bFolio;
    const tagRTN r = CNormalFilter::setInfo(img, &driver);
    if (r != RTN_OK) return r;

    // Kept only once the base class has accepted its part. The copy is shallow: corner, shading
    // and feeding records are still the caller's, are read and partly written while pages run, and
    // must live that long.
    m_info = copy;
    // For a simplex request the back is a copy of the front, so checking one side is enough.
    const int sides = size == sizeof(tagFILTERDUPLEXINFO) ? 2 : 1;
    for (int i = 0; i < sides; ++i) {
        const tagSIDE side = i == 0 ? SIDE_FRONT : SIDE_BACK;
        const tagSPECIALFILTERINFO& s = special(side);
        // The side's records as the request needs them, and those the steps
        // read whole; a refused request is not kept.
        if (checkParamError(side) != RTN_OK ||
            (s.pFeedingDirectionInfo != nullptr && s.pFeedingDirectionInfo->ulSize < sizeof(tagFEEDINGDIRECTIONINFO)) ||
            (s.pRemoveShadowInfo != nullptr && s.pRemoveShadowInfo->ulSize < sizeof(tagRMVSHADOWINFO))) {
            // The base class has taken its request by now too, so a plain return would leave a
            // refused request behind.
            dropRequest();
            return RTN_PAR;
        }
    }
    return RTN_OK;
}

// Checks that the records the options depend on are there. Automatic size and deskew work from the
// corners, and their steps would otherwise stop with RTN_SEQ in the middle of a page; a card scan
// also needs the feeding record.
tagRTN CSpecialFilterBase::checkParamError(tagSIDE side) {
    const tagNORMALFILTERINFO& n = normal(side);
    const tagSPECIALFILTERINFO& s = special(side);
    if ((n.bAutoSize || n.bSkewCorrection) && s.pDetect4PointsInfo == nullptr) return RTN_PAR;
    if (s.bCardScan && (s.pDetect4PointsInfo == nullptr || s.pFeedingDirectionInfo == nullptr)) return RTN_PAR;
    return RTN_OK;
}

// Hands the base class both sides' shading stages along with the images; either pointer is null
// when that side has no stage yet.
tagRTN CSpecialFilterBase::execPutImageOnSide(CImg& img, CImg& back, tagIMAGESTATE state) {
    return CNormalFilter::execPutImageOnSide(img, back, state, shading(SIDE_FRONT), shading(SIDE_BACK));
}

// Anything that is not the duplex size is treated as the simplex layout, so the caller must have
// matched the size beforehand. With the log off nothing is touched.
void CSpecialFilterBase::writeRequest(CImg& img, void* info, std::uint64_t size) {
    if (!Kez::KezLogger::isLogOn()) return;
    if (size == sizeof(tagFILTERDUPLEXINFO))
        ZeddikLogger::writeFILTERDUPLEXINFO(*static_cast<tagFILTERDUPLEXINFO*>(info));
    else
        ZeddikLogger::writeFILTERSIMPLEXINFO(*static_cast<tagFILTERSIMPLEXINFO*>(info));
    ZeddikLogger::writeIMAGEINFO(static_cast<Kez::tagIMAGEINFO*>(img));
}

// ---- the road

tagRTN CSpecialFilterBase::ZeddikFilter(CImg& img, tagIMAGESTATE state) {
    // The front's record decides for both sides. Without a record, pages are collected and
    // processed in full; mode 1 skips collection for data that is already in order, mode 0 stops
    // after collection and page making.
    const tagCOLLECTMODEINFO* mode = m_info.specialFront.pCollectModeInfo;
    const bool collect = mode == nullptr || mode->nCollectMode != 1;
    const bool collectOnly = mode != nullptr && mode->nCollectMode == 0;
    tagRTN r = RTN_OK;
// Times one call and leaves the function on the first failure; it needs a local r. The static slot
// belongs to the place of use, so the name is looked up once per call site, and the text of the
// call itself becomes the step's name.
#define KEZ_STEP(call)                                                  \
    do {                                                                \
        static const int kSlot = stepSlot(#call);                       \
        if ((r = timedStep(kSlot, [&] { return (call); })) != RTN_OK) \
            return r;                                                   \
    } while (false)

    // The duplex road. The back image is a member, so it is at hand again when the next band of
    // the page arrives.
    if (m_info.ulSize == sizeof(tagFILTERDUPLEXINFO)) {
        CImg& back = m_imgBack;
        if (collect) {
            KEZ_STEP(execCollectArrayForDuplex(img, back, state));
            if (collectOnly) {
                KEZ_STEP(execMakePage(img, SIDE_FRONT, state));
                KEZ_STEP(execMakePage(back, SIDE_BACK, state));
                return RTN_OK;
            }
        }
        // Corners are sought before the offset between the sides is cut away: the detection record
        // carries that offset itself, so swapping these steps would make it count for images
        // already cut.
        KEZ_STEP(execDetect4PointsDuplex(img, back, state));
        KEZ_STEP(execCutOffset(img, SIDE_FRONT, state));
        KEZ_STEP(execCutOffset(back, SIDE_BACK, state));
        // Both sides pass shading and the special chain before either enters the normal chain,
        // because a folio page joins the two finished sides into one image.
        for (tagSIDE side : {SIDE_FRONT, SIDE_BACK}) {
            CImg& page = side == SIDE_FRONT ? img : back;
            KEZ_STEP(execShading(page, side, state));
            KEZ_STEP(execCorrectUnusualScanningDirection(page, side, state));
            KEZ_STEP(execSpecialFilter(page, side, state));
        }
        // From here on the joined page lives in img alone and runs with the front's settings.
        if (m_info.bFolio) {
            KEZ_STEP(execPutImageOnSide(img, back, state));
            KEZ_STEP(execNormalFolioFilter(img, state));
            KEZ_STEP(execFixPage(img, SIDE_FRONT, state));
            return RTN_OK;
        }
        // The front is finished completely before the back begins its normal chain.
        KEZ_STEP(execNormalFilter(img, SIDE_FRONT, state));
        KEZ_STEP(execFixPage(img, SIDE_FRONT, state));
        KEZ_STEP(execNormalFilter(back, SIDE_BACK, state));
        KEZ_STEP(execFixPage(back, SIDE_BACK, state));
        return RTN_OK;
    }
    // The simplex road: no offset to cut, and collected data is widened from 12 to 16 bits as a
    // step of its own.
    if (m_info.ulSize == sizeof(tagFILTERSIMPLEXINFO)) {
        if (collect) {
            KEZ_STEP(execCollectArrayForSimplex(img, SIDE_FRONT, state));
            KEZ_STEP(execExtendBitData12To16(img, SIDE_FRONT, state));
            if (collectOnly) {
                KEZ_STEP(execMakePage(img, SIDE_FRONT, state));
                return RTN_OK;
            }
        }
        KEZ_STEP(execDetect4Points(img, SIDE_FRONT, state));
        KEZ_STEP(execShading(img, SIDE_FRONT, state));
        KEZ_STEP(execCorrectUnusualScanningDirection(img, SIDE_FRONT, state));
        KEZ_STEP(execSpecialFilter(img, SIDE_FRONT, state));
        KEZ_STEP(execNormalFilter(img, SIDE_FRONT, state));
        KEZ_STEP(execFixPage(img, SIDE_FRONT, state));
        return RTN_OK;
    }
    // With no request set the size matches neither road, and the image is left as it is.
    return RTN_OK;
}

// The order matters. The resolution step also brings the corners to the output's resolution, and
// the shadow, deskew, size and cutting steps after it work in those units. Of the two converters
// bReduceMoire picks one, and bSkewCorrection and bAutoSize choose among the last three.
tagRTN CSpecialFilterBase::execSpecialFilter(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    tagRTN r = RTN_OK;
    KEZ_STEP(execMakePage(img, side, state));
    KEZ_STEP(execColorGapCorrect(img, side, state));
    KEZ_STEP(execResolutionConvertWithReduceMoire(img, side, state));
    KEZ_STEP(execResolutionConvertNormal(img, side, state));
    KEZ_STEP(execRmvShadow(img, side, state));
    KEZ_STEP(execSkewCorrection(img, side, state));
    KEZ_STEP(execAutoSize(img, side, state));
    KEZ_STEP(execCutOut(img, side, state));
    return RTN_OK;
}

// Colour detection has to come first, since it may change the output format and remove the
// binarisation, edge or tone records that later steps look at.
tagRTN CSpecialFilterBase::execNormalFilter(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    tagRTN r = RTN_OK;
    KEZ_STEP(execDetectColorOrGray(img, side, state));
    KEZ_STEP(execDetectResolution(img, side, state));
    KEZ_STEP(execEraseBackPage(img, side, state));
    KEZ_STEP(execDropOutColor(img, side, state));
    KEZ_STEP(execEmphasisColor(img, side, state));
    KEZ_STEP(execColorToGray(img, side, state));
    // The model decides whether the colour matrix sees samples before or after the tone curve; the
    // two orders give different colours, as the curve need not be linear.
    if (sRGBBeforeToneCurve()) {
        KEZ_STEP(execSRGBConversion(img, side, state));
        KEZ_STEP(execGRC(img, side, state));
    } else {
        KEZ_STEP(execGRC(img, side, state));
        KEZ_STEP(execSRGBConversion(img, side, state));
    }
    return execChainTail(img, side, state);
}

// What both chains run after colour conversion: saturation to the last
// bit-depth step.
tagRTN CSpecialFilterBase::execChainTail(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    tagRTN r = RTN_OK;
    KEZ_STEP(execColorSaturate(img, side, state));
    KEZ_STEP(execEmphasisEdge(img, side, state));
    KEZ_STEP(execTextImageDirection(img, side, state));
    KEZ_STEP(execRotate90x(img, side, state));
    KEZ_STEP(execGrayToBinary(img, side, state));
    KEZ_STEP(execEPubFilter(img, side, state));
    KEZ_STEP(execBinIPFilter(img, side, state));
    KEZ_STEP(execIsBlankPage(img, side, state));
    KEZ_STEP(execPatchCode(img, side, state));
    KEZ_STEP(execGray4Bit(img, side, state));
    KEZ_STEP(execInverse(img, side, state));
    return RTN_OK;
}

// The normal chain for a joined page. It differs in using the folio form of the tone curve step,
// and it converts colour after that step whatever sRGBBeforeToneCurve says.
tagRTN CSpecialFilterBase::execNormalFolioFilter(CImg& img, tagIMAGESTATE state) {
    const tagSIDE side = SIDE_FRONT;
    tagRTN r = RTN_OK;
    KEZ_STEP(execDetectColorOrGray(img, side, state));
    KEZ_STEP(execDetectResolution(img, side, state));
    KEZ_STEP(execEraseBackPage(img, side, state));
    KEZ_STEP(execDropOutColor(img, side, state));
    KEZ_STEP(execEmphasisColor(img, side, state));
    KEZ_STEP(execColorToGray(img, side, state));
    KEZ_STEP(execGRCFolio(img, state));
    KEZ_STEP(execSRGBConversion(img, side, state));
    return execChainTail(img, side, state);
#undef KEZ_STEP
}

// Runs only the normal chain on a complete image, with no collection, shading or cutting. The side
// chooses which controllers are used; the settings are the same for both, as setInfo copies them.
tagRTN CSpecialFilterBase::NormalFilterSimplex(CImg& img, tagFILTERSIMPLEXINFO* info, bool front) {
    const tagRTN r = setInfo(img, info);
    if (r != RTN_OK) return r;
    return execNormalFilter(img, front ? SIDE_FRONT : SIDE_BACK, IMAGESTATE_WHOLE);
}

// The same shortcut for a page that is already joined; the folio form takes the front's settings.
tagRTN CSpecialFilterBase::NormalFilterFolio(CImg& img, tagFILTERDUPLEXINFO* info) {
    const tagRTN r = setInfo(img, info);
    if (r != RTN_OK) return r;
    return execNormalFolioFilter(img, IMAGESTATE_WHOLE);
}

// ---- collection

namespace {

// A call without an image is let through to the stage. Otherwise 8 or 12 bits with one or three
// samples are accepted, and other forms are refused before the stage sees them.
bool collectable(const CImg& img) {
    if (img.isNull()) return true;
    const Kez::tagIMAGEINFO& d = img.info();
    return (d.lBps == 8 || d.lBps == 12) && (d.lSpp == 1 || d.lSpp == 3);
}

}  // namespace

tagRTN CSpecialFilterBase::execCollectArrayForSimplex(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    if (!collectable(img)) return RTN_PAR;
    // The dummy pixels are described to the stage together with the width that remains without
    // them, both taken from the same resolution and curve set so that they add up to the raw line.
    const tagDUMMYPIXELS d = getDummyPixels(m_info.input.lXResolution, m_nCurveSet);
    tagCOLLECTARRAYINFO rec{64, d.left, d.middle, d.right, effectiveWidth(), m_info.input.lHeight, 0, m_nCurveSet, 0};
    return modelStep(sideIndex(SCTRL_COLLECT, side), CTRL::KIND_PAGE,
                     [] { return std::make_unique<CCollectArrayForJpeg>(false); }, img, &rec, state);
}

tagRTN CSpecialFilterBase::execCollectArrayForDuplex(CImg& img, CImg& back, tagIMAGESTATE state) {
    if (!collectable(img)) return RTN_PAR;
    const tagDUMMYPIXELS d = getDummyPixels(m_info.input.lXResolution, m_nCurveSet);
    tagCOLLECTARRAYINFO rec{64, d.left, d.middle, d.right, effectiveWidth(), m_info.input.lHeight, 0, m_nCurveSet, 0};
    return runAtStageBoundary([&] {
        auto* stage = static_cast<CCollectArray*>(modelStage(
            SCTRL_COLLECT_DUPLEX, CTRL::KIND_PAGE, [] { return std::make_unique<CCollectArrayForJpeg>(true); }));
        // The stage interface takes one image per run, so the back travels beside it: given before
        // the run and fetched afterwards, even when the run failed. Creating the stage, both
        // transfers and the run stay inside one boundary call.
        stage->setBackImage(back);
        const tagRTN r = execIP(&m_special[SCTRL_COLLECT_DUPLEX], img, &rec, state);
        stage->getBackImage(back);
        return r;
    });
}

// The side is not used: one controller serves both, so in duplex calibration front and back pass
// through it one after the other as whole images. The record's height is left at 0.
tagRTN CSpecialFilterBase::execExtendBitData12To16(CImg& img, tagSIDE /*side*/, tagIMAGESTATE state) {
    const tagDUMMYPIXELS d = getDummyPixels(m_info.input.lXResolution, m_nCurveSet);
    tagCOLLECTARRAYINFO rec{64, d.left, d.middle, d.right, effectiveWidth(), 0, 0, m_nCurveSet, 0};
    return modelStep(SCTRL_EXTEND, CTRL::KIND_STREAM, [] { return std::make_unique<CExtendBitData12To16>(); }, img,
                     &rec, state);
}

// ---- calibration scans

tagRTN CSpecialFilterBase::execMackOneLineImage(CImg& img) {
    // Averages all lines of a calibration scan column by column into its first line, then replaces
    // the image by that single line cut to the usable width. The scan's own pixels are overwritten
    // on the way.
    if (img.isNull()) return RTN_PAR;
    const Kez::tagIMAGEINFO d = img.info();
    if (d.lHeight < 1 || d.lWidth < 1 || d.lSync < 1) return RTN_PAR;
    // In line order a colour line is stored as three rows, one per colour. Averaging by groups of
    // three rows keeps the colours apart: 100 lines then take 300 stored rows.
    const bool planes = d.ulRGBOrder == Kez::LINE_ORDER && d.lSpp == 3;
    const std::int64_t rowsPerLine = planes ? 3 : 1;
    std::int64_t lineBytes = 0, storedRows = 0;
    // The products come from the image's own figures, so an overflow is refused here, before they
    // serve as buffer sizes and offsets.
    if (__builtin_mul_overflow(d.lSync, rowsPerLine, &lineBytes) ||
        __builtin_mul_overflow(d.lHeight, rowsPerLine, &storedRows))
        return RTN_PAR;
    // Confirms that the memory behind the image holds every row read below, the last one at its
    // full stride.
    if (!Kez::rowsFit(d, {.rowBytes = d.lSync, .rows = storedRows, .wholeLastRow = true})) return RTN_PAR;

    auto* base = static_cast<std::uint8_t*>(d.lpImage);
    const auto lines = static_cast<std::uint64_t>(d.lHeight);
    if (d.lBps == 8) {
        // One 64-bit sum per byte of a line, so that no realistic number of lines can overflow it.
        std::vector<std::uint64_t> sum(static_cast<std::size_t>(lineBytes), 0);
        for (std::int64_t y = 0; y < d.lHeight; ++y) {
            const std::uint8_t* line = base + y * lineBytes;
            for (std::int64_t i = 0; i < lineBytes; ++i) sum[i] += line[i];
        }
        // The mean is cut, not rounded: samples of 250, 251 and 251 sum to 752 and give 250.
        // Writing over the first line is possible because all lines have been summed already.
        for (std::int64_t i = 0; i < lineBytes; ++i) base[i] = static_cast<std::uint8_t>(sum[i] / lines);
    } else if (d.lBps == 16) {
        // Here a sample is two bytes, so there are half as many sums as bytes; memcpy avoids
        // relying on the alignment of the row.
        const std::int64_t samples = lineBytes / 2;
        std::vector<std::uint64_t> sum(static_cast<std::size_t>(samples), 0);
        for (std::int64_t y = 0; y < d.lHeight; ++y) {
            const std::uint8_t* line = base + y * lineBytes;
            for (std::int64_t i = 0; i < samples; ++i) {
                std::uint16_t v;
                std::memcpy(&v, line + 2 * i, 2);
                sum[i] += v;
            }
        }
        for (std::int64_t i = 0; i < samples; ++i) {
            const auto v = static_cast<std::uint16_t>(sum[i] / lines);
            std::memcpy(base + 2 * i, &v, 2);
        }
    }

    // The line is shortened to the usable width but keeps its stride, so the averaged bytes can be
    // copied over without repacking.
    const std::int64_t width = std::min(effectiveWidth(), d.lWidth);
    const Kez::tagIMAGEINFO want = CImg::describe(d.lXpos, d.lYpos, width, 1, d.lSync, d.lBps, d.lSpp, d.ulRGBOrder,
                                                  d.lXResolution, d.lYResolution);
    // Checking the form first separates the causes: bad figures answer RTN_PAR, and a failure to
    // create the image after that is reported as RTN_NOMEM.
    if (width < 1 || !CImg::checkInfo(want)) return RTN_PAR;
    CImg line;
    if (!line.createImg(d.lXpos, d.lYpos, width, 1, d.lSync, d.lBps, d.lSpp, d.ulRGBOrder, d.lXResolution,
                        d.lYResolution))
        return RTN_NOMEM;
    // Limited to the smaller of the two sizes, so neither the source line nor the new image is
    // overrun.
    const std::uint64_t copy = std::min<std::uint64_t>(static_cast<std::uint64_t>(lineBytes), line.info().tImageSize);
    std::memcpy(line.info().lpImage, base, copy);
    img.attachImg(line);
    return RTN_OK;
}


// Turns a raw calibration scan into one averaged line per side, in the order collect, widen to 16
// bits, average. With duplex set, the collection step fills back and leaves the front in scan;
// otherwise back is not touched.
tagRTN CSpecialFilterBase::calibrationLines(CImg& front, CImg& back, CImg& scan, bool duplex) {
    Kez::tagIMAGEINFO& stored = m_info.input;
    // The collection steps take width, height and resolution from m_info.input, so the scan's own
    // figures are put there. They stay after the call. The image pointer is cleared because only
    // the figures are wanted.
    stored = scan.info();
    stored.lpImage = nullptr;
    tagRTN r = RTN_OK;
    if (duplex) {
        // A duplex scan carries both sides in each line, while the stored figures describe one: a
        // line of 15000 pixels becomes 7500 per side. This has to precede the first step, which
        // reads them.
        stored.lWidth /= 2;
        stored.lSync /= 2;
        if ((r = execCollectArrayForDuplex(scan, back, IMAGESTATE_WHOLE)) != RTN_OK) return r;
        if ((r = execExtendBitData12To16(scan, SIDE_FRONT, IMAGESTATE_WHOLE)) != RTN_OK) return r;
        if ((r = execExtendBitData12To16(back, SIDE_BACK, IMAGESTATE_WHOLE)) != RTN_OK) return r;
        if ((r = execMackOneLineImage(scan)) != RTN_OK) return r;
        if ((r = execMackOneLineImage(back)) != RTN_OK) return r;
    } else {
        if ((r = execCollectArrayForSimplex(scan, SIDE_FRONT, IMAGESTATE_WHOLE)) != RTN_OK) return r;
        if ((r = execExtendBitData12To16(scan, SIDE_FRONT, IMAGESTATE_WHOLE)) != RTN_OK) return r;
        if ((r = execMackOneLineImage(scan)) != RTN_OK) return r;
    }
    front.attachImg(scan);
    return RTN_OK;
}

// ---- corners, offset, shading, direction

namespace {

// 1 when the side was fed turned by 180 degrees.
std::uint8_t baseBack(const tagDETECT4POINTSINFO& c, const tagFEEDINGDIRECTIONINFO* fd) {
    // A record long enough to hold a direction code decides by that code alone, and the feeding
    // record is then ignored; only shorter records fall back to a feeding direction of 180.
    if (c.ulSize >= 208) return c.lDirectionCode == 7 ? 1 : 0;
    return fd != nullptr && fd->ulDirection == 180 ? 1 : 0;
}

}  // namespace

std::uint8_t CSpecialFilterBase::fedTurned(const tagDETECT4POINTSCOMMON& c, tagSIDE side) {
    return baseBack(static_cast<const tagDETECT4POINTSINFO&>(c), feeding(side));
}

// The flag lies past the first 208 bytes, hence the strict comparison: a record of exactly 208
// bytes answers 0.
std::uint8_t CSpecialFilterBase::carrierSheet(const tagDETECT4POINTSCOMMON& back) {
    const auto& b = static_cast<const tagDETECT4POINTSINFO&>(back);
    return b.ulSize > 208 ? b.bCarrierSheetMode : 0;
}

tagRTN CSpecialFilterBase::execDetect4Points(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    tagDETECT4POINTSINFO* c = corners(special(side));
    // Without a place for the corners there is nothing to detect; steps that cannot do without
    // them have been checked for in checkParamError.
    if (c == nullptr) return RTN_OK;
    tagDETECT4POINTSSTAGEINFO rec{};
    rec.ulSize = sizeof rec;
    rec.pDetect4PointsInfo = c;
    // Every sensor position starts as -1 instead of the 0 left by the initialisation.
    std::fill(std::begin(rec.sensorPos), std::end(rec.sensorPos), -1);
    rec.lWidth = effectiveWidth();
    rec.lHeight = m_info.input.lHeight;
    rec.shadowID = side == SIDE_FRONT ? 1 : 0;
    // The direction is looked up only when the record has at least 168 bytes; a shorter one counts
    // as not turned.
    rec.bIsBaseBack = c->ulSize >= 168 ? fedTurned(*c, side) : 0;
    return modelStep(sideIndex(SCTRL_DETECT4POINTS, side), CTRL::KIND_STREAM_MODEL,
                     [] { return std::make_unique<CDetect4Points>(); }, img, &rec, state);
}

tagRTN CSpecialFilterBase::execDetect4PointsDuplex(CImg& img, CImg& back, tagIMAGESTATE state) {
    tagDETECT4POINTSINFO* f = corners(m_info.specialFront);
    tagDETECT4POINTSINFO* b = corners(m_info.specialBack);
    // Both sides must offer a record, as one stage fills the two together; if either is missing,
    // neither side is detected.
    if (f == nullptr || b == nullptr) return RTN_OK;
    tagDETECT4POINTSDUPLEXSTAGEINFO rec{};
    rec.ulSize = sizeof rec;
    rec.pFront = f;
    rec.pBack = b;
    std::fill(std::begin(rec.sensorPos), std::end(rec.sensorPos), -1);
    rec.lWidth = effectiveWidth();
    rec.lHeight = m_info.input.lHeight;
    // The back goes along by address, since the step passes only the front as its image. The
    // record is local and serves this one call.
    rec.pBackImage = &back;
    rec.duplex_offset = offsetLines();
    rec.shadowID = 1;
    // The stage refuses records other than the model's corner-record size:
    // what is read here of a shorter one is never used.
    rec.bIsBaseBackFront = f->ulSize >= 168 ? fedTurned(*f, SIDE_FRONT) : 0;
    rec.bIsBaseBackBack = b->ulSize >= 168 ? fedTurned(*b, SIDE_BACK) : 0;
    // The carrier sheet setting comes from the back's record alone.
    rec.bCarrierSheetMode = carrierSheet(*b);
    return modelStep(SCTRL_DETECT4POINTS_DUPLEX, CTRL::KIND_STREAM_MODEL,
                     [] { return std::make_unique<CDetect4PointsDuplex>(); }, img, &rec, state);
}

tagRTN CSpecialFilterBase::execCutOffset(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    // The height to keep is the requested input height. With automatic size the scan also covers
    // the margins, which are added below: 3300 lines with margins of 50 and 50 give 3400.
    tagCUTOFFSETINFO rec{sizeof(tagCUTOFFSETINFO), offsetLines(), side == SIDE_BACK ? 1 : 0, 0, m_info.input.lHeight};
    const tagDETECT4POINTSINFO* c = corners(special(side));
    if (normal(side).bAutoSize && c != nullptr) rec.lHeight += c->lTopMargin + c->lBottomMargin;
    return modelStep(sideIndex(SCTRL_CUTOFFSET, side), CTRL::KIND_STREAM, [] { return std::make_unique<CCutOffset>(); },
                     img, &rec, state);
}

tagRTN CSpecialFilterBase::execShading(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    tagSHADINGINFO* rec = special(side).pShadingInfo;
    // Without a record the step is skipped and creates no stage, so later steps asking shading()
    // may get null and then have no platen hook.
    if (rec == nullptr) return RTN_OK;
    return modelStep(sideIndex(SCTRL_SHADING, side), CTRL::KIND_STREAM, makeShading, img, rec, state);
}

tagRTN CSpecialFilterBase::execCorrectUnusualScanningDirection(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    // The front's record switches the step for both sides and supplies the length; a back with a
    // record of its own but no front record is not corrected.
    const tagFEEDINGDIRECTIONINFO* front = m_info.specialFront.pFeedingDirectionInfo;
    if (front == nullptr) return RTN_OK;
    // A back without its own record takes the front's margins.
    const tagFEEDINGDIRECTIONINFO* own = feeding(side) != nullptr ? feeding(side) : front;
    tagCORRECTUNUSUALINFO rec{};
    rec.nMode = 2;
    rec.lLength = front->lLength;
    rec.lTopMargin = own->lTopMargin;
    rec.lBottomMargin = own->lBottomMargin;
    rec.pDetect4PointsInfo = corners(special(side));
    rec.pRmvShadowInfo = special(side).pRemoveShadowInfo;
    rec.bAutoSize = normal(side).bAutoSize;
    return modelStep(sideIndex(SCTRL_CORRECTUNUSUAL, side), CTRL::KIND_PAGE,
                     [] { return std::make_unique<CCorrectUnusualScanningDirection>(); }, img, &rec, state);
}

// ---- the special chain

tagRTN CSpecialFilterBase::execMakePage(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    // Order 0 is fixed here, whatever the output wants; execFixPage at the end of the road uses
    // the same stage class in another controller to reach the requested order.
    std::int32_t order = 0;
    return modelStep(sideIndex(SCTRL_MAKEPAGE, side), CTRL::KIND_PAGE, [] { return std::make_unique<CMakePage>(); },
                     img, &order, state);
}

tagRTN CSpecialFilterBase::execFixPage(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    std::int32_t order = static_cast<std::int32_t>(m_info.output.ulRGBOrder);
    return modelStep(sideIndex(SCTRL_FIXPAGE, side), CTRL::KIND_PAGE, [] { return std::make_unique<CMakePage>(); },
                     img, &order, state);
}

tagRTN CSpecialFilterBase::execColorGapCorrect(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    // Gap correction applies to three-sample images below 400 lines per inch; others pass
    // unchanged and are not an error.
    if (special(side).pColorGapCorrectInfo == nullptr || img.info().lSpp != 3 || img.info().lYResolution > 399)
        return RTN_OK;
    const tagFEEDINGDIRECTIONINFO* fd = feeding(side);
    tagCOLORGAPCORRECTINFO rec{sizeof(tagCOLORGAPCORRECTINFO), fd != nullptr && fd->ulDirection == 180 ? 1u : 0u};
    return modelStep(sideIndex(SCTRL_COLORGAP, side), CTRL::KIND_STREAM_MODEL,
                     [] { return std::make_unique<CColorGapCorrect>(); }, img, &rec, state);
}

// Fills the record for either converter and, at the end of the page, moves the corners to the
// output's resolution as well. Exactly one converter step calls this per side, so the corners are
// scaled once.
tagRTN CSpecialFilterBase::conversionToOutput(CImg& img, tagSIDE side, tagIMAGESTATE state,
                                              tagRESOLUTIONCONVERTINFO& rec) {
    const std::int64_t x = m_request.imgOut.lXResolution, y = m_request.imgOut.lYResolution;
    if (!resolutionRecord(rec, img, x, y)) return RTN_PAR;
    // The corners change only with the last band or a whole page; scaling them on each band would
    // apply the ratio again and again. A corner at x = 600 in a 300 dpi input lands at 400 for a
    // 200 dpi output.
    if (atPageEnd(state) && special(side).pDetect4PointsInfo != nullptr) {
        // Corners at an unknown resolution cannot be brought to the output's.
        if (m_info.input.lXResolution <= 0 || m_info.input.lYResolution <= 0) return RTN_PAR;
        rescaleCorners(*corners(special(side)), x, m_info.input.lXResolution, y, m_info.input.lYResolution);
    }
    return RTN_OK;
}

tagRTN CSpecialFilterBase::execResolutionConvertWithReduceMoire(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    // The opposite test stands in execResolutionConvertNormal, so a side goes through one of the
    // two converters and never both.
    if (!sideInfo(side).bReduceMoire) return RTN_OK;
    tagRESOLUTIONCONVERTINFO rec;
    if (const tagRTN r = conversionToOutput(img, side, state, rec); r != RTN_OK) return r;
    return coreStep(sideIndex(CTRL_REDUCEMOIRE, side), CTRL::KIND_PAGE,
                    [] { return std::make_unique<CResolutionConvertWithReduceMoire>(); }, img, &rec, state);
}

tagRTN CSpecialFilterBase::execResolutionConvertNormal(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    if (sideInfo(side).bReduceMoire) return RTN_OK;
    tagRESOLUTIONCONVERTINFO rec;
    if (const tagRTN r = conversionToOutput(img, side, state, rec); r != RTN_OK) return r;
    return coreStep(sideIndex(CTRL_RESOLUTIONCONVERT, side), CTRL::KIND_PAGE,
                    [] { return std::make_unique<CResolutionConvertNormal>(); }, img, &rec, state);
}

tagRTN CSpecialFilterBase::execRmvShadow(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    const tagRMVSHADOWINFO* s = special(side).pRemoveShadowInfo;
    if (s == nullptr) return RTN_OK;
    // The image already has the output's resolution when this step runs, while the record's
    // lengths are still in input lines, so they are brought over with the vertical ratio.
    const std::int64_t num = m_request.imgOut.lYResolution, den = m_info.input.lYResolution;
    tagRMVSHADOWSTAGEINFO rec{};
    rec.ulSize = sizeof rec;
    rec.lLength = scale(s->lLength, num, den);
    rec.lTopMargin = scale(s->lScannerTopMargin, num, den);
    rec.lBottomMargin = scale(s->lScannerBottomMargin, num, den);
    rec.bTopEdge = side == SIDE_FRONT ? 1 : 0;
    const tagFEEDINGDIRECTIONINFO* fd = feeding(side);
    // A sheet fed turned by 180 degrees has its top and bottom exchanged: the margins swap and the
    // edge flag flips, so a front goes from 1 to 0.
    if (fd != nullptr && fd->ulDirection == 180) {
        std::swap(rec.lTopMargin, rec.lBottomMargin);
        rec.bTopEdge ^= 1;
    }
    return modelStep(sideIndex(SCTRL_RMVSHADOW, side), CTRL::KIND_PAGE, [] { return std::make_unique<CRmvShadow>(); },
                     img, &rec, state);
}

tagRTN CSpecialFilterBase::execSkewCorrection(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    const tagNORMALFILTERINFO& n = sideInfo(side);
    if (!n.bSkewCorrection) return RTN_OK;
    const tagDETECT4POINTSINFO* c = corners(special(side));
    // Deskew cannot work without corners, so this is reported as a wrong order of steps and not
    // passed over in silence.
    if (c == nullptr) return RTN_SEQ;
    tagSKEWCORRECTIONINFO rec{};
    // Earlier bands get an empty record, because corners and slant are complete only when the page
    // ends.
    if (atPageEnd(state)) {
        rec.ptTopLeft = c->LeftTop;
        rec.ptTopRight = c->RightTop;
        rec.ptBottomLeft = c->LeftBottom;
        rec.ptBottomRight = c->RightBottom;
        rec.ptSlant = c->vectorSlant;
        rec.szFixed = {m_request.imgOut.lWidth, m_request.imgOut.lHeight};
        rec.bUseDetectedSize = n.bAutoSize;
        rec.dwAlignRight = side == SIDE_FRONT && m_request.bFolio ? 1 : 0;
        // Null when the side has no shading stage; the deskew stage then fills with rgbFill, which
        // is still all zero at this point.
        rec.pShading = shading(side);
    }
    // The skew settings are an untyped record. It is looked at only if the side's own record is
    // long enough, and each field in it only if the size in its first word covers that field: 12
    // bytes for the type, 16 for the background.
    if (n.ulSize >= 152 && n.pSkewCorrectionInfo != nullptr) {
        std::uint64_t skewSize;
        std::memcpy(&skewSize, n.pSkewCorrectionInfo, sizeof skewSize);
        const auto* bytes = static_cast<const std::uint8_t*>(n.pSkewCorrectionInfo);
        std::int32_t type = 0, background = 0;
        if (skewSize >= 12) std::memcpy(&type, bytes + 8, sizeof type);
        if (type == 1) {
            const tagGRCINFO* grc = n.pGRCInfo;
            // A missing tone record or a brightness of 0 counts as the middle value 128 when the
            // threshold for finding text lines is chosen.
            const std::uint8_t brightness = grc != nullptr && grc->ucBrightness != 0 ? grc->ucBrightness : 128;
            rec.bByContents = 1;
            rec.byBinLevel = modelSteps().skewThreshold(brightness, m_nCurveSet);
        }
        if (skewSize >= 16) {
            std::memcpy(&background, bytes + 12, sizeof background);
            // Background 1 fills with 0xFF and 2 with 0. The hook has to be cleared as well, since
            // the deskew stage prefers it to the fill colour; any other value keeps the platen
            // background.
            if (background == 1 || background == 2) {
                rec.pShading = nullptr;
                const std::uint8_t v = background == 1 ? 0xFF : 0;
                rec.rgbFill = {v, v, v, v};
            }
        }
    }
    return coreStep(sideIndex(CTRL_SKEWCORRECTION, side), CTRL::KIND_PAGE,
                    [] { return std::make_unique<CSkewCorrection>(); }, img, &rec, state);
}

tagRTN CSpecialFilterBase::execAutoSize(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    const tagNORMALFILTERINFO& n = sideInfo(side);
    // When deskew is on it already delivers the detected size, so cutting again here would crop a
    // finished page.
    if (!n.bAutoSize || n.bSkewCorrection) return RTN_OK;
    const tagDETECT4POINTSINFO* c = corners(special(side));
    if (c == nullptr) return RTN_SEQ;
    // The stage wants a position and a size, not two corners: left 100 and right 2580 become x =
    // 100 and a width of 2480. The rectangle is already in output pixels.
    tagAUTOSIZEINFO rec{sizeof(tagAUTOSIZEINFO), c->rectDoc.left, c->rectDoc.top, c->rectDoc.right - c->rectDoc.left,
                        c->rectDoc.bottom - c->rectDoc.top};
    return coreStep(sideIndex(CTRL_AUTOSIZE, side), CTRL::KIND_PAGE, [] { return std::make_unique<CAutoSize>(); }, img,
                    &rec, state);
}

tagRTN CSpecialFilterBase::execCutOut(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    const tagNORMALFILTERINFO& n = normal(side);
    // The cutting step serves pages of a fixed size; deskew and automatic size set the page's size
    // themselves.
    if (n.bAutoSize || n.bSkewCorrection || img.isNull()) return RTN_OK;
    const Kez::tagIMAGEINFO& page = img.info();
    const Kez::tagIMAGEINFO& out = m_info.output;
    tagCUTOUTINFO rec{};
    rec.ulSize = sizeof rec;
    const tagSPECIALFILTERINFO& s = special(side);
    // A card is taken by its detected rectangle and centred across the page: a card 1000 wide on a
    // page of 2480 starts at 740, less the output's own x position. Its top margin is still in
    // input lines and is scaled to the page.
    if (s.bCardScan && s.pDetect4PointsInfo != nullptr) {
        const tagDETECT4POINTSINFO& c = *corners(s);
        rec.lSrcXOffset = c.rectDoc.left;
        rec.lSrcYOffset = c.rectDoc.top;
        rec.lSrcWidth = c.rectDoc.right - c.rectDoc.left;
        rec.lSrcHeight = c.rectDoc.bottom - c.rectDoc.top;
        rec.lDstXOffset = (page.lWidth - rec.lSrcWidth) / 2 - out.lXpos;
        rec.lDstYOffset = scale(c.lTopMargin, page.lYResolution, m_info.input.lYResolution) - out.lYpos;
    } else {
        // An ordinary page is read from the output's position onwards, with the page's full size
        // given as the source size.
        rec.lSrcXOffset = out.lXpos;
        rec.lSrcYOffset = out.lYpos;
        rec.lSrcWidth = page.lWidth;
        rec.lSrcHeight = page.lHeight;
    }
    rec.lNewWidth = out.lWidth;
    rec.lNewHeight = out.lHeight;
    // Handed over for the platen background; null when the side has no shading stage.
    rec.pPlaten = shading(side);
    return modelStep(sideIndex(SCTRL_CUTOUT, side), CTRL::KIND_PAGE, [] { return std::make_unique<CCutOut>(); }, img,
                     &rec, state);
}

// ---- the model's steps of the normal chain

tagRTN CSpecialFilterBase::execDetectColorOrGray(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    // Held as a reference on purpose: the outcome is written back into the side's settings and
    // steers the steps that follow.
    tagNORMALFILTERINFO& n = sideInfo(side);
    if (n.pDetectColorOrGrayInfo == nullptr) return RTN_OK;
    const int index = sideIndex(CTRL_DETECTCOLORORGRAY, side);
    return runAtStageBoundary([&] {
        stageAt(index, CTRL::KIND_PAGE, [] { return std::make_unique<CDetectColorOrGray>(); });
        // Detection may choose black and white, which needs a binarisation record, so a request
        // without one is refused.
        if (n.pGrayToBinaryInfo == nullptr) return RTN_PAR;
        void* caller = n.pDetectColorOrGrayInfo;
        ColorOrGrayThresholdBuilderImp builder(static_cast<int>(wordAt(caller, 8)), m_nCurveSet);
        const ModelProfile& model = modelProfile();
        // The word serves as a table index, so it is held to 0..7; a record too short to contain
        // it gives 0.
        const std::size_t level = static_cast<std::size_t>(std::clamp<std::int64_t>(wordAt(caller, 56), 0, 7));
        // The two slices surround the model's detection level and are held to a byte, as they are
        // stored in one below. A level of 250 with 20 added would give 255, not 270.
        const int upper = std::min(model.colorDetectLevel + model.higherGraySlice[level], 255);
        const int lower = std::clamp(model.colorDetectLevel - model.lowerGraySlice[level], 0, 255);
        unsigned char curve[256];
        modelSteps().grayCurve(curve, 256, 128, 4, m_nCurveSet);
        int saturation = 0;  // all 255
        // Looks for the lowest level from which the curve stays at 255 up to its end. If levels
        // 240 to 255 are all 255, the loop counts 16 and the result is 240; a curve that never
        // reaches 255 gives 255, and one that is 255 throughout gives 0.
        if (curve[255] < 255) {
            saturation = 255;
        } else {
            while (saturation < 256 && curve[255 - saturation] == 255) ++saturation;
            saturation = 256 - saturation;
        }
        std::uint32_t result = 0;
        tagDETECTCOLORORGRAYINFO rec{};
        rec.ulSize = sizeof rec;
        rec.pSettings = static_cast<tagDETECTCOLORSETTINGS*>(caller);
        rec.pBuilder = &builder;
        rec.byTuning[0] = model.colorDetectLevel;
        rec.byTuning[1] = static_cast<std::uint8_t>(saturation);
        rec.byTuning[2] = static_cast<std::uint8_t>(lower);
        rec.byTuning[3] = static_cast<std::uint8_t>(upper);
        rec.pResult = &result;
        rec.lGrayIntensity = wordAt(caller, 64);
        const tagRTN r = execIP(&controller(index), img, &rec, state);
        // The verdict is read only after the last band; until then the requested output format
        // stands.
        if (r != RTN_OK || !atPageEnd(state)) return r;
        Kez::tagIMAGEINFO& out = m_request.imgOut;
        // A gray page loses its binarisation and inversion, so the later steps leave it at 8 bits.
        if (result == DETECTCOLORORGRAY_GRAY) {
            out.lBps = 8;
            out.lSpp = 1;
            n.pGrayToBinaryInfo = nullptr;
            n.bInverse = 0;
        } else if (result == DETECTCOLORORGRAY_BINARY) {
            out.lBps = 1;
            out.lSpp = 1;
            // With this method the edge step is dropped, and the tone curve too when its
            // brightness and contrast are both set; the binarisation record itself stays.
            if (n.pGrayToBinaryInfo->Method == 8) {
                n.pEmphasisEdgeInfo = nullptr;
                if (n.pGRCInfo != nullptr && n.pGRCInfo->ucBrightness != 0 && n.pGRCInfo->ucContrast != 0)
                    n.pGRCInfo = nullptr;
            }
        } else {
            // Any other result counts as colour, with three samples and, as for gray, no
            // binarisation or inversion.
            out.lBps = 8;
            out.lSpp = 3;
            n.pGrayToBinaryInfo = nullptr;
            n.bInverse = 0;
        }
        return RTN_OK;
    });
}

tagRTN CSpecialFilterBase::execDetectResolution(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    if (!detectResolution(side)) return RTN_OK;
    std::int64_t found = 0;
    tagDETECTRESINFO rec{};
    rec.ulSize = sizeof rec;
    rec.pResult = &found;
    tagRTN r = modelStep(sideIndex(SCTRL_DETECTRES, side), CTRL::KIND_PAGE, [] { return std::make_unique<CDetectRes>(); },
                         img, &rec, state);
    // Earlier bands and pages where nothing was found keep their resolution, and a failed run
    // returns its code.
    if (r != RTN_OK || !atPageEnd(state) || found <= 0) return r;
    tagRESOLUTIONCONVERTINFO conv;
    if (!resolutionRecord(conv, img, found, found)) return RTN_PAR;
    // Must come before the conversion below, because the ratio uses the resolution the image still
    // has at this moment.
    if (tagDETECT4POINTSINFO* c = corners(special(side)))
        rescaleCorners(*c, found, img.info().lXResolution, found, img.info().lYResolution);
    return runAtStageBoundary([&] {
        // The target is known only once the page is complete, so a local stage converts the whole
        // image in one go instead of a controller that follows the bands.
        CResolutionConvertNormal local;
        tagRTN rr = local.setInfo(img, &conv);
        if (rr == RTN_OK) rr = local.IP(img);
        return rr;
    });
}

tagRTN CSpecialFilterBase::execSRGBConversion(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    const tagSRGBCONVERSIONINFO* caller = special(side).pSRGBConversionInfo;
    if (caller == nullptr) return RTN_OK;
    const tagNORMALFILTERINFO& front = m_info.normalFront;
    // The front's settings decide for both sides: with colour dropout and back-page erasing both
    // requested, the colours are left unconverted.
    if (front.pDropOutColorInfo != nullptr && front.pEraseBackPageInfo != nullptr) return RTN_OK;
    // A working copy, so the model's matrix does not end up in the caller's record.
    tagSRGBCONVERSIONINFO rec = *caller;
    // Type 2 is taken as it is, with the caller's own matrix. Otherwise the photo option comes
    // first, then a curve set above 0, each putting in the model's matrix and setting type 2; if
    // neither applies, the caller's type stands.
    if (rec.Type != 2) {
        if (photo(side)) {
            modelSteps().srgbFeederPhoto(rec.Matrix, m_nCurveSet);
            rec.Type = 2;
        } else if (m_nCurveSet > 0) {
            modelSteps().srgbFeeder(rec.Matrix, m_nCurveSet);
            rec.Type = 2;
        }
    }
    return modelStep(sideIndex(SCTRL_SRGB, side), CTRL::KIND_STREAM,
                     [] { return std::make_unique<CSRGBConversion>(); }, img, &rec, state);
}

tagRTN CSpecialFilterBase::execColorSaturate(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    if (!colorSaturation(side)) return RTN_OK;
    return modelStep(sideIndex(SCTRL_COLORSATURATE, side), CTRL::KIND_PAGE,
                     [] { return std::make_unique<CColorSaturate>(); }, img, nullptr, state);
}

tagRTN CSpecialFilterBase::execGrayToBinary(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    tagGRAYTOBINARYINFO* g = sideInfo(side).pGrayToBinaryInfo;
    if (g == nullptr) return RTN_OK;
    // With resolution detection on, method 0 is replaced by 13 in the record itself. Later bands
    // find 13 and change nothing more.
    if (detectResolution(side) && g->Method == 0) g->Method = 13;
    return CNormalFilter::execGrayToBinary(img, side, state);
}

tagRTN CSpecialFilterBase::execRotate90x(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    tagROTATE90XINFO* rot = normal(side).pRotate90xInfo;
    if (rot == nullptr || !special(side).bCardScan) return CNormalFilter::execRotate90x(img, side, state);
    // The base step reads the angle from this shared record, so it is altered only for the
    // duration of the call. A turn of 90 becomes 270, 450 also becomes 270, and the outer
    // remainder keeps 0 at 0 instead of 360.
    const std::int64_t d = rot->lDegree;
    // A card lies the other way round: its turn goes the other way.
    rot->lDegree = ((360 - d % 360) % 360);
    const tagRTN r = CNormalFilter::execRotate90x(img, side, state);
    // Put back after a failure too; without this the next band or page would reverse the angle
    // again and turn 270 into 90.
    rot->lDegree = d;
    return r;
}

}  // namespace Kez::Morvi::Brenik
