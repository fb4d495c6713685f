/*
 * Turns an 8-bit gray page or band into a new 1-bit image that takes the source's place. setInfo
 * stores the parameters; each pass then checks the page, sizes an output, fills the working record
 * and calls a binariser, with method 129 branching off to the threshold-image path. The working
 * record is the state shared between calls: it holds the binariser handle from the first band to
 * the last, while a whole page starts and ends with it released. Bands must therefore come in
 * order, after setInfo.
 */
#include "MorviZeddik/GrayToBinary.h"

#include <cstdint>
#include <cstring>

#include "Kez/KezResult.h"
#include "Kez/ModelProfile.h"
#include "KezIp/BinFunc_iThreshold.h"
#include "KezIp/Binalize.h"
#include "MorviZeddik/StageRecord.h"
#include "MorviZeddik/StageImage.h"

namespace Kez::Morvi {

namespace {

// A zero-filled 1-bit image of the given size for the result.
tagRTN createBinary(CImg& out, const Kez::tagIMAGEINFO& src, std::int64_t width, std::int64_t height,
                    std::int64_t xres, std::int64_t yres) {
    // Eight pixels go to a byte, rounded up, so a width of 10 takes 2 bytes.
    if (!out.createImg(width, height, (width + 7) / 8, 1, 1, src.ulRGBOrder, xres, yres)) return RTN_PAR;
    return out.isNull() ? RTN_NOMEM : RTN_OK;
}

// The stage result of a binariser's last error.
tagRTN failureOf(int lastError) {
    return lastError == static_cast<int>(Kez::IPERR_NOMEM) ? RTN_NOMEM : RTN_PAR;
}

// Whether the binariser of a type counts the lines it binarises (the
// adaptive-region, edge-extraction and cubic doubling ones do not).
bool countsLines(std::uint32_t type) {
    return type != BFUNC_ADAPTREGION && type != BFUNC_EXTRACTEDGE && type != BFUNC_DOUBLE_CUBIC;
}

}  // namespace

CGrayToBinary::CGrayToBinary() { std::memset(&m_work, 0, sizeof m_work); }

CGrayToBinary::~CGrayToBinary() { releaseBinalizeHandle(); }

void CGrayToBinary::releaseBinalizeHandle() {
    // Release has to come before the memset, which wipes the pointer. The zeroed pointer makes a
    // repeated call do nothing, as when the destructor follows IP.
    if (m_work.bin.pBFunc != nullptr) ReleaseBinalizeHandle(&m_work.bin);
    std::memset(&m_work, 0, sizeof m_work);
}

tagRTN CGrayToBinary::setInfo(CImg& img, void* info) {
    const auto* rec = stageRecord<const tagINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    if (img.info().lBps != 8 || img.info().lSpp != 1) return RTN_PAR;
    // Copied only after the checks pass, so a refused call leaves the earlier parameters in force.
    m_info = *rec;
    return RTN_OK;
}

tagRTN CGrayToBinary::IP(CImg& img) {
    releaseBinalizeHandle();
    const tagRTN r = GrayToBinary(img);
    releaseBinalizeHandle();
    return r;
}

tagRTN CGrayToBinary::IPFirst(CImg& img) {
    releaseBinalizeHandle();
    return GrayToBinary(img);
}

tagRTN CGrayToBinary::IPMiddle(CImg& img) { return GrayToBinary(img); }

tagRTN CGrayToBinary::IPLast(CImg& img) {
    const tagRTN r = GrayToBinary(img);
    // Runs whether or not the last band succeeded, so no handle outlives the page.
    releaseBinalizeHandle();
    return r;
}

tagRTN CGrayToBinary::GrayToBinary(CImg& img) {
    const auto method = static_cast<std::uint32_t>(m_info.Method);
    if (method == METHOD_ACTIVE_THRESHOLD) return GrayToBinActiveThreshold(img);
    if (img.isNull()) return RTN_PAR;

    const Kez::tagIMAGEINFO& src = img.info();
    const std::int64_t k = doublesOutput(method) ? 2 : 1;
    // The page's rows must lie in its buffer before an output is sized
    // from it, and doubled resolutions must fit.
    const bool planes = src.ulRGBOrder == Kez::LINE_ORDER;
    // The tests below short-circuit in order: bits is used for the row size only once the
    // multiplication has not overflowed. With separate planes a row holds one sample per pixel,
    // and the plane count goes to holdsRows.
    std::int64_t bits = 0;
    if (src.lSpp <= 0 || __builtin_mul_overflow(src.lBps, planes ? 1 : src.lSpp, &bits) ||
        !holdsRows(src, packedBytes(src.lWidth, bits), planes ? src.lSpp : 1) ||
        src.lXResolution > INT64_MAX / 2 || src.lXResolution < INT64_MIN / 2 || src.lYResolution > INT64_MAX / 2 ||
        src.lYResolution < INT64_MIN / 2)
        return RTN_PAR;
    CImg out;
    const tagRTN made = createBinary(out, src, k * src.lWidth, k * src.lHeight, k * src.lXResolution,
                                     k * src.lYResolution);
    if (made != RTN_OK) return made;

    const ModelProfile& profile = modelProfile();
    const std::uint8_t brightness = static_cast<std::uint8_t>(m_info.ulBrightness & 0xFF);
    // A reference into the member: size, type and slices are rewritten for each band, while the
    // handle and line count carry over.
    tagBINFUNCINFO& bin = m_work.bin;
    bin.cbSize = kBinFuncInfoSize;
    bin.dwType = method;
    if (method == METHOD_ADAPTREGION) {
        bin.lSlice1 = 255 - profile.binThresholdPramix[brightness];
        bin.lSlice2 = static_cast<std::int32_t>(m_info.ulContrast);
    } else {
        const std::uint8_t* table = profile.binThreshold[m_info.nCurveSet == 1 ? 1 : 0];
        bin.lSlice1 = bin.lSlice2 = table[brightness];
    }

    // The count runs on across bands, so progress is measured against its value before the call,
    // not against zero.
    const std::int32_t linesBefore = bin.lLineCount;
    // Saved now because src refers into img, whose image is replaced before the count is needed.
    const std::int64_t srcLines = src.lHeight;
    const int result = BinalizeRectEx(Kez::asKezImageInfo(out), Kez::asKezImageInfo(img), &bin);
    const int lastError = IpGetLastError();
    // The result replaces the page whatever the binariser made of it.
    img.attachImg(out);
    if (result != 0 || lastError != 0) return failureOf(lastError);
    // A binariser that declined the page (a format it does not take) wrote
    // nothing: that is no white page to deliver as a success.
    if (countsLines(method) && srcLines > 0 && bin.lLineCount == linesBefore) return RTN_PAR;
    return RTN_OK;
}

tagRTN CGrayToBinary::GrayToBinActiveThreshold(CImg& img) {
    if (img.isNull()) return RTN_PAR;
    const Kez::tagIMAGEINFO& src = img.info();
    CImg out;
    const tagRTN made = createBinary(out, src, src.lWidth, src.lHeight, src.lXResolution, src.lYResolution);
    if (made != RTN_OK) return made;

    tagBINFUNC_ITHRESHOLD_INFO& ith = m_work.ith;
    // Cleared on each call, so this record carries nothing from band to band.
    std::memset(&ith, 0, sizeof ith);
    ith.cbSize = kBinFuncIThresholdInfoSize;
    // Subtracted in 64 bits and narrowed last: a brightness of 128 gives a slice of 128, a
    // contrast of 128 an edge slice of 154.
    ith.lSlice = static_cast<std::int32_t>(256 - static_cast<std::int64_t>(m_info.ulBrightness));
    ith.lEdgeSlice = static_cast<std::int32_t>(282 - static_cast<std::int64_t>(m_info.ulContrast));
    ith.lMaxThreshold = 170;
    ith.lMinThreshold = 45;
    ith.lMinEdgeLevel = 20;
    ith.ulDarkRatio = 38;
    ith.lGaussian = 332;
    ith.ulEdgeRatio = 0;
    // The corners of the whole image or band: top left, top right, bottom left, bottom right.
    ith.ptFourPoint[0] = {0, 0};
    ith.ptFourPoint[1] = {src.lWidth, 0};
    ith.ptFourPoint[2] = {0, src.lHeight};
    ith.ptFourPoint[3] = {src.lWidth, src.lHeight};

    const std::uint32_t result = Binalize_iThreshold(Kez::asKezImageInfo(out), Kez::asKezImageInfo(img), &ith);
    img.attachImg(out);
    if (result == 0) return RTN_OK;
    // Here the return value itself is the error code, unlike the handle path, which asks
    // IpGetLastError.
    return failureOf(static_cast<int>(result));
}

}  // namespace Kez::Morvi
