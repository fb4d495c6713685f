#include "MorviZeddik/Morvi.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "Kez/DescriptorCheck.h"
#include "Kez/KezLogger.h"
#include "MorviZeddik/FilterEntryCalls.h"
#include "MorviZeddik/Shading.h"
#include "MorviZeddik/ZeddikLogger.h"

namespace Kez::Morvi::Brenik {

CSpecialFilter SpecialFilter;

namespace {

using State = CNormalFilter::tagIMAGESTATE;

// Made at its first use, so an entry point reached from another unit's
// static constructor finds it.
std::recursive_mutex& specialFilterLock() {
    static std::recursive_mutex lock;
    return lock;
}

// `body` on the static filter, under its lock, at the stage boundary.
template <class Body>
tagRTN onStatic(Body&& body) {
    return runAtStageBoundary([&] {
        SpecialFilterHold hold;
        return body(SpecialFilter);
    });
}

CSpecialFilter& filterOf(void* handle) { return *static_cast<CSpecialFilter*>(handle); }

// ---- calibration scans

// Replaces a calibration image by its mean line: every sample position of
// a line (3 planes for a plane-order colour image) averaged over all lines,
// truncating, for 8- and 16-bit images (other depths keep their first
// line); then the first line alone, no wider than the filter's effective
// width. An image without lines answers RTN_PAR.
tagRTN execMackOneLineImage(CSpecialFilter& f, CImg& img) {
    if (img.isNull()) return RTN_PAR;
    const Kez::tagIMAGEINFO d = img.info();
    if (d.lHeight < 1 || d.lWidth < 1 || d.lSync < 1) return RTN_PAR;
    const bool planes = d.ulRGBOrder == Kez::LINE_ORDER && d.lSpp == 3;
    const std::int64_t rowsPerLine = planes ? 3 : 1;
    std::int64_t lineBytes = 0, storedRows = 0;
    if (__builtin_mul_overflow(d.lSync, rowsPerLine, &lineBytes) ||
        __builtin_mul_overflow(d.lHeight, rowsPerLine, &storedRows))
        return RTN_PAR;
    if (!Kez::rowsFit(d, {.rowBytes = d.lSync, .rows = storedRows, .wholeLastRow = true})) return RTN_PAR;

    auto* base = static_cast<std::uint8_t*>(d.lpImage);
    const auto lines = static_cast<std::uint64_t>(d.lHeight);
    if (d.lBps == 8) {
        std::vector<std::uint64_t> sum(static_cast<std::size_t>(lineBytes), 0);
        for (std::int64_t y = 0; y < d.lHeight; ++y) {
            const std::uint8_t* line = base + y * lineBytes;
            for (std::int64_t i = 0; i < lineBytes; ++i) sum[i] += line[i];
        }
        for (std::int64_t i = 0; i < lineBytes; ++i) base[i] = static_cast<std::uint8_t>(sum[i] / lines);
    } else if (d.lBps == 16) {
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

    const Kez::tagIMAGEINFO& in = f.storedInput();
    const std::int64_t effective =
        CSpecialFilter::getMaxWidthWithoutDummyPixels(in.lWidth, in.lXResolution, f.m_nCurveSet);
    const std::int64_t width = std::min(effective, d.lWidth);
    const Kez::tagIMAGEINFO want = CImg::describe(d.lXpos, d.lYpos, width, 1, d.lSync, d.lBps, d.lSpp, d.ulRGBOrder,
                                                  d.lXResolution, d.lYResolution);
    if (width < 1 || !CImg::checkInfo(want)) return RTN_PAR;
    CImg line;
    if (!line.createImg(d.lXpos, d.lYpos, width, 1, d.lSync, d.lBps, d.lSpp, d.ulRGBOrder, d.lXResolution,
                        d.lYResolution))
        return RTN_NOMEM;
    const std::uint64_t copy = std::min<std::uint64_t>(static_cast<std::uint64_t>(lineBytes), line.info().tImageSize);
    std::memcpy(line.info().lpImage, base, copy);
    img.attachImg(line);
    return RTN_OK;
}

tagRTN adjustLightLast(CSpecialFilter& f, CImg& front, CImg& back, CImg& scan, tagADJUSTINFO* info) {
    if (info == nullptr) return RTN_PAR;
    return runAtStageBoundary([&] {
        ZeddikLogger::writeADJUSTINFO(*info);
        Kez::tagIMAGEINFO& stored = f.storedInput();
        stored = scan.info();
        stored.lpImage = nullptr;
        tagRTN r = RTN_OK;
        if (info->bDuplex) {
            stored.lWidth /= 2;
            stored.lSync /= 2;
            if ((r = f.execCollectArrayForDuplex(scan, back, State::IMAGESTATE_WHOLE)) != RTN_OK) return r;
            if ((r = f.execExtendBitData12To16(scan, SIDE_FRONT, State::IMAGESTATE_WHOLE)) != RTN_OK) return r;
            if ((r = f.execExtendBitData12To16(back, SIDE_BACK, State::IMAGESTATE_WHOLE)) != RTN_OK) return r;
            if ((r = execMackOneLineImage(f, scan)) != RTN_OK) return r;
            if ((r = execMackOneLineImage(f, back)) != RTN_OK) return r;
        } else {
            if ((r = f.execCollectArrayForSimplex(scan, SIDE_FRONT, State::IMAGESTATE_WHOLE)) != RTN_OK) return r;
            if ((r = f.execExtendBitData12To16(scan, SIDE_FRONT, State::IMAGESTATE_WHOLE)) != RTN_OK) return r;
            if ((r = execMackOneLineImage(f, scan)) != RTN_OK) return r;
        }
        front.attachImg(scan);
        return RTN_OK;
    });
}

tagRTN adjustLightNext(CSpecialFilter& f, CImg& scan, tagADJUSTINFO* info) {
    if (info == nullptr) return RTN_PAR;
    return runAtStageBoundary([&] {
        CImg front, back;
        const tagRTN r = adjustLightLast(f, front, back, scan, info);
        if (r != RTN_OK) return r;
        return f.adjustLight().AdjustLightNext(front, back, info);
    });
}

// The first line of a shading reference into a private log of its own.
void dumpShadingLine(CImg& img, const char* name) {
    Kez::KezLogger* logger = Kez::KezLogger::createLogger(name, true);
    ZeddikLogger::dumpFirstLine(logger, img);
    Kez::KezLogger::releaseLogger(logger);
}

tagRTN adjustLightFix(CSpecialFilter& f, CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                      unsigned char* curve, unsigned long length) {
    if (info == nullptr) return RTN_PAR;
    return runAtStageBoundary([&] {
        CImg whiteOrg(white), blackOrg(black);
        if (length != 0 && f.adjustLight().AdjustLightCurve(white, black, info, side, curve, length) != RTN_OK)
            Kez::KezLogger::writeLog("AdjustLightCurve data is not loaded.");
        CIPController<CIPBase>& c = f.modelController(CNormalFilter::sideIndex(CSpecialFilter::SCTRL_SHADING, side));
        if (!c.m_pIP) c.setStage(std::make_unique<CShading>(), CIPController<CIPBase>::KIND_STREAM);
        const tagRTN r = static_cast<CShading*>(c.m_pIP.get())
                             ->makeShadingData(white, black, whiteOrg, blackOrg, f.m_nCurveSet);
        if (Kez::KezLogger::isEnabled("ShadingDebug")) {
            const bool front = side == SIDE_FRONT;
            dumpShadingLine(white, front ? "Front_White_ShadingData.log" : "Back_White_ShadingData.log");
            dumpShadingLine(black, front ? "Front_Black_ShadingData.log" : "Back_Black_ShadingData.log");
        }
        return r;
    });
}

}  // namespace

void LockSpecialFilter() { specialFilterLock().lock(); }

void UnlockSpecialFilter() { specialFilterLock().unlock(); }

// ---- filtering

tagRTN FilterSimplex(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return filterSimplexIn(f, out, in, info, State::IMAGESTATE_WHOLE); });
}
tagRTN FilterSimplexFirst(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return filterSimplexIn(f, out, in, info, State::IMAGESTATE_FIRST); });
}
tagRTN FilterSimplexMiddle(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return filterSimplexIn(f, out, in, info, State::IMAGESTATE_MIDDLE); });
}
tagRTN FilterSimplexLast(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return filterSimplexIn(f, out, in, info, State::IMAGESTATE_LAST); });
}
tagRTN FilterDuplex(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    return onStatic(
        [&](CSpecialFilter& f) { return filterDuplexIn(f, outFront, outBack, in, info, State::IMAGESTATE_WHOLE); });
}
tagRTN FilterDuplexFirst(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    return onStatic(
        [&](CSpecialFilter& f) { return filterDuplexIn(f, outFront, outBack, in, info, State::IMAGESTATE_FIRST); });
}
tagRTN FilterDuplexMiddle(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    return onStatic(
        [&](CSpecialFilter& f) { return filterDuplexIn(f, outFront, outBack, in, info, State::IMAGESTATE_MIDDLE); });
}
tagRTN FilterDuplexLast(CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    return onStatic(
        [&](CSpecialFilter& f) { return filterDuplexIn(f, outFront, outBack, in, info, State::IMAGESTATE_LAST); });
}

tagRTN FilterDuplex(CImg& outFront, CImg& outBack, CImg& in, CImg& inBack, tagFILTERDUPLEXINFO* info) {
    if (info == nullptr) return RTN_PAR;
    return onStatic([&](CSpecialFilter& f) {
        f.setBackImage(inBack);
        tagRTN r = f.setInfo(in, info);
        if (r == RTN_OK) r = f.IP(in);
        if (r != RTN_OK) return r;
        outFront.attachImg(in);
        f.getBackImage(outBack);
        return RTN_OK;
    });
}

tagRTN FilterSimplex(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return filterSimplexIn(filterOf(handle), out, in, info, State::IMAGESTATE_WHOLE);
}
tagRTN FilterSimplexFirst(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return filterSimplexIn(filterOf(handle), out, in, info, State::IMAGESTATE_FIRST);
}
tagRTN FilterSimplexMiddle(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return filterSimplexIn(filterOf(handle), out, in, info, State::IMAGESTATE_MIDDLE);
}
tagRTN FilterSimplexLast(void* handle, CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return filterSimplexIn(filterOf(handle), out, in, info, State::IMAGESTATE_LAST);
}
tagRTN FilterDuplex(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return filterDuplexIn(filterOf(handle), outFront, outBack, in, info, State::IMAGESTATE_WHOLE);
}
tagRTN FilterDuplexFirst(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return filterDuplexIn(filterOf(handle), outFront, outBack, in, info, State::IMAGESTATE_FIRST);
}
tagRTN FilterDuplexMiddle(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return filterDuplexIn(filterOf(handle), outFront, outBack, in, info, State::IMAGESTATE_MIDDLE);
}
tagRTN FilterDuplexLast(void* handle, CImg& outFront, CImg& outBack, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (handle == nullptr) return RTN_PAR;
    return filterDuplexIn(filterOf(handle), outFront, outBack, in, info, State::IMAGESTATE_LAST);
}

tagRTN NormalFilterSimplex(CImg& out, CImg& in, tagFILTERSIMPLEXINFO* info, bool front) {
    if (info == nullptr) return RTN_PAR;
    return onStatic([&](CSpecialFilter& f) {
        const tagRTN r = f.NormalFilterSimplex(in, info, front);
        if (r == RTN_OK) out.attachImg(in);
        return r;
    });
}

tagRTN NormalFilterFolio(CImg& out, CImg& in, tagFILTERDUPLEXINFO* info) {
    if (info == nullptr) return RTN_PAR;
    return onStatic([&](CSpecialFilter& f) {
        const tagRTN r = f.NormalFilterFolio(in, info);
        if (r == RTN_OK) out.attachImg(in);
        return r;
    });
}

// ---- single steps

tagRTN DropOutColor(CImg& img, tagDROPOUTCOLORINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return f.DropOutColor(img, info); });
}
tagRTN EmphasisColor(CImg& img, tagEMPHASISCOLORINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return f.EmphasisColor(img, info); });
}
tagRTN EraseBackPage(CImg& img, tagERASEBACKPAGEINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return f.EraseBackPage(img, info); });
}
tagRTN ColorToGray(CImg& img) {
    return onStatic([&](CSpecialFilter& f) { return f.ColorToGray(img); });
}
tagRTN GRC(CImg& img, tagGRCINFO* info, ColorMode mode, bool photo) {
    return onStatic([&](CSpecialFilter& f) { return f.GRC(img, info, mode, false, photo); });
}
tagRTN EmphasisEdge(CImg& img, tagEMPHASISEDGEINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return f.EmphasisEdge(img, info); });
}
tagRTN GrayToBinary(CImg& img, tagGRAYTOBINARYINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return f.GrayToBinary(img, info); });
}
tagRTN Inverse(CImg& img) {
    return onStatic([&](CSpecialFilter& f) { return f.Inverse(img); });
}
tagRTN PutImageOnSide(CImg& out, CImg& left, CImg& right) {
    return onStatic([&](CSpecialFilter& f) { return f.PutImageOnSide(out, left, right); });
}
tagRTN TextImageDirection(CImg& img, tagTEXTIMAGEDIRECTIONINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return f.TextImageDirection(img, info); });
}
tagRTN Rotate90x(CImg& img, tagROTATE90XINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return f.Rotate90x(img, info); });
}
tagRTN IsBlankPage(CImg& img, tagBLANKPAGEINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return f.IsBlankPage(img, info); });
}
tagRTN AutoSizeWaku(CImg& img) {
    return onStatic([&](CSpecialFilter& f) { return f.AutoSizeWaku(img); });
}

// ---- light adjustment

long AdjustLightFirst(tagADJUSTINFO* info, long mode) {
    if (info == nullptr) return RTN_PAR;
    long selector = 0;
    onStatic([&](CSpecialFilter& f) {
        ZeddikLogger::writeADJUSTINFO(*info);
        f.adjustLight().AdjustLightFirst(info, mode);
        f.m_nCurveSet = static_cast<std::int32_t>(f.adjustLight().sensorMode());
        selector = f.m_nCurveSet;
        return RTN_OK;
    });
    return selector;
}

tagRTN AdjustLightNext(CImg& scan, tagADJUSTINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return adjustLightNext(f, scan, info); });
}

tagRTN AdjustLightLast(CImg& front, CImg& back, CImg& scan, tagADJUSTINFO* info) {
    return onStatic([&](CSpecialFilter& f) { return adjustLightLast(f, front, back, scan, info); });
}

tagRTN AdjustLightFix(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side, unsigned char* curve,
                      unsigned long length) {
    return onStatic([&](CSpecialFilter& f) { return adjustLightFix(f, white, black, info, side, curve, length); });
}

tagRTN AdjustLightFix(void* handle, CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                      unsigned char* curve, unsigned long length) {
    if (handle == nullptr) return RTN_PAR;
    return adjustLightFix(filterOf(handle), white, black, info, side, curve, length);
}

// ---- queries and settings

long getOffset(long dpi) {
    SpecialFilterHold hold;
    const __int128 lines = static_cast<__int128>(dpi) * SpecialFilter.getOffset() / 25400;
    return lines > LONG_MAX ? LONG_MAX : lines < LONG_MIN ? LONG_MIN : static_cast<long>(lines);
}

void setOffset(long micrometres) {
    SpecialFilterHold hold;
    SpecialFilter.setOffset(micrometres);
}

long getDummyPixelCount(long dpi, int mode) {
    if (mode != 0 && mode != 1) return 0;
    const tagDUMMYPIXELS d = CSpecialFilter::getDummyPixels(dpi, mode);
    return static_cast<long>(d.left) + d.middle + d.right;
}

int setOcrPath(const char* path) {
    SpecialFilterHold hold;
    return SpecialFilter.setOcrPath(path);
}

void Clear() {
    SpecialFilterHold hold;
    SpecialFilter.clear();
}

// ---- handles

void* createMorvi() {
    try {
        return new CSpecialFilter();
    } catch (...) {
        return nullptr;
    }
}

void deleteMorvi(void* handle) { delete static_cast<CSpecialFilter*>(handle); }

tagRTN GRC(void* handle, CImg& img, tagGRCINFO* info, ColorMode mode, bool photo) {
    if (handle == nullptr) return RTN_PAR;
    return static_cast<CSpecialFilter*>(handle)->GRC(img, info, mode, false, photo);
}

std::int32_t GetCurveSet() {
    SpecialFilterHold hold;
    return SpecialFilter.m_nCurveSet;
}

std::int32_t GetCurveSet(void* handle) {
    return handle == nullptr ? 0 : static_cast<CSpecialFilter*>(handle)->m_nCurveSet;
}

void SetCurveSet(void* handle, std::int32_t selector) {
    if (handle != nullptr) static_cast<CSpecialFilter*>(handle)->m_nCurveSet = selector;
}

}  // namespace Kez::Morvi::Brenik
