#include "MorviZeddik/ResolutionConvertNormal.h"

#include <cstring>
#include <limits>

#include "Kez/KezLogger.h"
#include "KezIp/Bicubic.h"
#include "MorviZeddik/StageImage.h"

namespace Kez::Morvi {

namespace {

constexpr const char* kSource = "ResolutionConvertNormal";

void logError(int location) { Kez::KezLogger::writeLog("ERROR:%d %s", location, kSource); }

}  // namespace

// ---- the stage --------------------------------------------------------------

namespace {

// 8-bit gray or pixel-order colour: what both paths convert.
bool convertibleFormat(const Kez::tagIMAGEINFO& d) {
    return !(d.lBps != 8 || (d.lSpp != 1 && d.lSpp != 3) || (d.lSpp == 3 && d.ulRGBOrder != Kez::PIXEL_ORDER));
}

// The checks both paths start with. False, with `result` set, when the page
// goes no further: refused (RTN_PAR, logged at `location`), or already at
// the output resolutions (RTN_OK).
bool pageToConvert(const Kez::tagIMAGEINFO& d, const tagRESOLUTIONCONVERTINFO& rec, int location, tagRTN& result) {
    // A page whose rows pass its buffer is refused even when it would pass unchanged.
    if (!convertibleFormat(d) || !holdsRows(d, packedBytes(d.lWidth, 8 * d.lSpp), 1)) {
        logError(location);
        result = RTN_PAR;
        return false;
    }
    if (rec.lOutXResolution == d.lXResolution && rec.lOutYResolution == d.lYResolution) {
        result = RTN_OK;
        return false;
    }
    return true;
}

// The page becomes the first `lines` lines of `out`.
void attachLines(CImg& img, CImg& out, std::int64_t lines) {
    Kez::tagIMAGEINFO* o = out;
    o->lHeight = lines;
    o->tImageSize = CImg::calcSize(o->lSync, lines, o->lSpp, Kez::PIXEL_ORDER);
    img.attachImg(out);
}

}  // namespace

// A new page of `height` lines of `width` pixels in the format of `d`, at
// the output resolution; a refused descriptor or a missing buffer is
// logged at the location given. Its packed lines are not cleared: the
// page keeps only the lines the conversion writes whole (attachLines).
tagRTN CResolutionConvertNormal::createOutput(CImg& out, const Kez::tagIMAGEINFO& d, std::int64_t width,
                                              std::int64_t height, int parLocation, int memLocation) const {
    const std::int64_t outSync = width * d.lSpp;
    Kez::tagIMAGEINFO nd = d;
    nd.lpImage = nullptr;
    nd.lWidth = width;
    nd.lSync = outSync;
    nd.lHeight = height;
    nd.lXResolution = m_info.lOutXResolution;
    nd.lYResolution = m_info.lOutYResolution;
    nd.tImageSize = CImg::calcSize(outSync, height, d.lSpp, Kez::PIXEL_ORDER);
    if (!out.createImgForOverwrite(nd)) {
        logError(parLocation);
        return RTN_PAR;
    }
    if (out.isNull()) {
        logError(memLocation);
        return RTN_NOMEM;
    }
    return RTN_OK;
}


CResolutionConvertNormal::CResolutionConvertNormal() = default;
CResolutionConvertNormal::~CResolutionConvertNormal() = default;

bool CResolutionConvertNormal::makeSpreadCountTable(std::uint64_t* table, std::int64_t out, std::int64_t in) {
    return CAreaResolution::makeSpreadCountTable(table, out, in);
}

bool CResolutionConvertNormal::IsStretch2_3(std::int64_t out, std::int64_t in) {
    return CAreaResolution::IsStretch2_3(out, in);
}

tagRTN CResolutionConvertNormal::setMode(const CImg& img) {
    const auto& d = img.info();
    if (d.lBps == 8 && d.lSpp == 3) {
        m_engine.setMode(MODE_COLOR);
    } else if (d.lBps == 8 && d.lSpp == 1) {
        m_engine.setMode(MODE_GRAY);
    } else if (d.lBps == 1 && d.lSpp == 1) {
        m_engine.setMode(MODE_BINARY);
    } else {
        Kez::KezLogger::writeLog("ERROR:CResolutionConvertNormal::setMode(%d, %d)", static_cast<int>(d.lBps),
                                 static_cast<int>(d.lSpp));
        return RTN_PAR;
    }
    return RTN_OK;
}

tagRTN CResolutionConvertNormal::setInfo(CImg& img, void* info) {
    if (info == nullptr) {
        logError(64);
        return RTN_PAR;
    }
    if (*static_cast<const std::int64_t*>(info) != static_cast<std::int64_t>(sizeof(tagRESOLUTIONCONVERTINFO))) {
        logError(69);
        return RTN_PAR;
    }
    std::memcpy(&m_info, info, sizeof m_info);
    if (setMode(img) != RTN_OK) {
        logError(76);
        return RTN_PAR;
    }
    if (!m_engine.setXRatio(m_info.lOutWidth, m_info.lInWidth)) {
        logError(80);
        return RTN_PAR;
    }
    if (!m_engine.setYRatio(m_info.lOutHeight, m_info.lInHeight)) {
        logError(84);
        return RTN_PAR;
    }
    m_engine.StartConvert();
    return RTN_OK;
}

tagRTN CResolutionConvertNormal::ResolutionConvertNormal(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (tagRTN r; !pageToConvert(d, m_info, 102, r)) return r;

    // The tables are walked with the record's input width: a page of
    // another width or format than the one set up is refused.
    const std::int64_t spp = d.lSpp;
    if (m_engine.mode() != (spp == 3 ? MODE_COLOR : MODE_GRAY) || !m_engine.ready() || d.lWidth != m_engine.xIn() || d.lHeight <= 0 || d.lSync < d.lWidth * spp || img.isNull() ||
        d.tImageSize < static_cast<std::uint64_t>(d.lHeight) * static_cast<std::uint64_t>(d.lSync)) {
        logError(104);
        return RTN_PAR;
    }

    // The output holds exactly the lines the spread-count table completes
    // within this band, pending lines of earlier bands included.
    const std::int64_t lines = m_engine.countOutputLines(d.lHeight);
    CImg out;
    std::uint8_t* cursor = nullptr;
    if (lines > 0) {
        if (const tagRTN r = createOutput(out, d, m_engine.xOut(), lines, 135, 139); r != RTN_OK) return r;
        cursor = static_cast<std::uint8_t*>(out.info().lpImage);
    }

    const auto* src = static_cast<const std::uint8_t*>(d.lpImage);
    const std::int64_t made = m_engine.convertBand(src, d.lSync, d.lHeight, cursor, lines);

    if (made == 0) {
        // Nothing completed: the band is passed on empty; its lines wait in
        // the sums for the next band.
        img.deleteImg();
        return RTN_OK;
    }
    attachLines(img, out, made);
    return RTN_OK;
}

tagRTN CResolutionConvertNormal::ResolutionConvertBicubic(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (tagRTN r; !pageToConvert(d, m_info, 198, r)) return r;

    // The expanders enlarge; a narrower output, or a page narrower or lower
    // than the three samples the edge rules need, is refused.
    const std::int64_t spp = d.lSpp;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max() / 4;
    if (m_info.lOutWidth < m_info.lInWidth || d.lWidth < 3 || d.lHeight < 3 || img.isNull() ||
        m_info.lOutWidth > kMax || m_info.lOutHeight > kMax ||
        d.lSync < d.lWidth * spp ||
        d.tImageSize < static_cast<std::uint64_t>(d.lHeight) * static_cast<std::uint64_t>(d.lSync)) {
        logError(200);
        return RTN_PAR;
    }

    CBicubic bicubic;
    bicubic.Setup(m_info.lOutWidth, m_info.lInWidth, m_info.lOutHeight, m_info.lInHeight, &d);
    const tagRTN init = bicubic.Initialize();
    if (init != RTN_OK) return init;

    CImg out;
    if (const tagRTN r = createOutput(out, d, m_info.lOutWidth, m_info.lOutHeight + 1, 239, 243); r != RTN_OK)
        return r;
    const std::int64_t written = bicubic.WriteBuffer(*static_cast<Kez::tagIMAGEINFO*>(out));
    if (written > 0) attachLines(img, out, written);
    return RTN_OK;
}

tagRTN CResolutionConvertNormal::IP(CImg& img) {
    if (static_cast<double>(m_info.lInHeight) * 1.4 > static_cast<double>(m_info.lOutHeight)) {
        return ResolutionConvertNormal(img);
    }
    return ResolutionConvertBicubic(img);
}

tagRTN CResolutionConvertNormal::IPFirst(CImg& band) { return band.isNull() ? RTN_OK : ResolutionConvertNormal(band); }
tagRTN CResolutionConvertNormal::IPMiddle(CImg& band) { return band.isNull() ? RTN_OK : ResolutionConvertNormal(band); }
tagRTN CResolutionConvertNormal::IPLast(CImg& band) { return band.isNull() ? RTN_OK : ResolutionConvertNormal(band); }

}  // namespace Kez::Morvi
