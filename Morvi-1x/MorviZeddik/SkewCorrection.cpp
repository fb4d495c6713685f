#include "MorviZeddik/SkewCorrection.h"

#include <algorithm>
#include <cstring>

#include "Kez/ImgEdit.h"
#include "KezIp/BinInfo.h"
#include "KezIp/Binalize.h"
#include "KezIp/DetectTextSlant.h"
#include "KezIp/RotateImage.h"
#include "MorviZeddik/PlatenHook.h"

namespace Kez::Morvi {

namespace {

// Pages whose text slant is measured are first reduced to this resolution.
constexpr std::int64_t kTextSlantResolution = 150;

}  // namespace

CSkewCorrection::CSkewCorrection() : m_info{} {}

tagRTN CSkewCorrection::setInfo(CImg& img, void* info) {
    if (info == nullptr) return RTN_PAR;
    if (img.info().lBps == 1) return RTN_NOSPT;
    std::memcpy(&m_info, info, sizeof(m_info));
    return RTN_OK;
}

void CSkewCorrection::SetRectAndSlant(void* rotateinfo, const CImg& /*img*/) const {
    auto* rot = static_cast<tagROTATEINFO*>(rotateinfo);
    rot->ptTopLeft = m_info.ptTopLeft;
    rot->ptBottomLeft = m_info.ptBottomLeft;
    rot->ptTopRight = m_info.ptTopRight;
    rot->ptBottomRight = m_info.ptBottomRight;
    rot->ptSlant = m_info.ptSlant;
}

int CSkewCorrection::SetSkewCorrectionByContentsInfo(void* binfuncinfo) const {
    auto* bin = static_cast<tagBINFUNCINFO*>(binfuncinfo);
    const int level = std::clamp<int>(m_info.byBinLevel, 1, 254);
    bin->dwType = BFUNC_THRESHOLD;
    bin->lSlice1 = level;
    bin->lSlice2 = level;
    return level;
}

bool CSkewCorrection::GetPaperSize(void* rotateinfo, Kez::tagSIZE& size) {
    auto* rot = static_cast<tagROTATEINFO*>(rotateinfo);
    if (GetRotateImagePaperSize(rot) != 0) return false;
    size.cx = rot->nDstWidth;
    size.cy = rot->nDstHeight;
    return true;
}

void CSkewCorrection::Paint(CImg& img, Kez::tagRECT rect) const {
    if (m_info.pShading != nullptr) {
        m_info.pShading->fixPlatenImage(img, rect);
    } else {
        CImgEdit::FillColor(img, m_info.rgbFill, rect);
    }
}

void CSkewCorrection::SetBackgroundColor(void* /*rotateinfo*/, CImg& img, Kez::tagSIZE paper) const {
    const std::int64_t w = img.info().lWidth;
    if (m_info.dwAlignRight == 1) {
        Paint(img, Kez::tagRECT{w - paper.cx, 0, w, paper.cy});
    } else {
        Paint(img, Kez::tagRECT{0, 0, paper.cx, paper.cy});
    }
}

tagRTN CSkewCorrection::RotateMain(CImg& img, CImg& out, void* rotateinfo) {
    auto* rot = static_cast<tagROTATEINFO*>(rotateinfo);
    const Kez::tagIMAGEINFO& in = img.info();
    rot->nBitCount = static_cast<std::int32_t>(in.lSpp * in.lBps);
    rot->nSrcWidth = static_cast<std::int32_t>(in.lWidth);
    rot->nDstWidth = static_cast<std::int32_t>(out.info().lWidth);
    rot->nDstHeight = static_cast<std::int32_t>(out.info().lHeight);
    if (RotateImage(Kez::asKezImageInfo(img), Kez::asKezImageInfo(out), rot) != 0) return RTN_PAR;

    img.attachImg(out);
    m_info.ptTopLeft = rot->ptNewTopLeft;
    m_info.ptTopRight = rot->ptNewTopRight;
    m_info.ptBottomLeft = rot->ptNewBottomLeft;
    m_info.ptBottomRight = rot->ptNewBottomRight;
    m_info.ptSlant = rot->ptNewSlant;
    return RTN_OK;
}

tagRTN CSkewCorrection::IP(CImg& img) {
    const Kez::tagIMAGEINFO& in = img.info();
    if (in.lBps == 1) return RTN_NOSPT;
    // Only 8-bit gray and colour are turned; other depths would size the output from garbage.
    if (in.lBps != 8 || (in.lSpp != 1 && in.lSpp != 3)) return RTN_PAR;
    // Colour in plane order (or a compressed stream) would be read as
    // pixel-order samples: not applicable.
    if (in.ulRGBOrder >= Kez::JPEG_ORDER || (in.lSpp == 3 && in.ulRGBOrder != Kez::PIXEL_ORDER)) return RTN_NOSPT;

    tagROTATEINFO rot{};
    rot.ulSize = kRotateInfoSize;
    SetRectAndSlant(&rot, img);
    rot.bAlignRight = m_info.dwAlignRight == 1 ? 1 : 0;
    rot.bInterpolate = 1;
    rot.bLastBand = 1;
    rot.lBackground = ROTATE_BACKGROUND_NONE;  // the stage paints, or has the engine paint (below)

    tagBINFUNCINFO bin{};
    tagDETECTTEXTSLANTINFO slant{};
    if (m_info.bByContents != 0) {
        bin.cbSize = kBinFuncInfoSize;
        SetSkewCorrectionByContentsInfo(&bin);
        slant.cbsize = kDetectTextSlantInfoSize;
        slant.pBinFuncInfo = &bin;
        slant.lHalveAbove = kTextSlantResolution;
        rot.dwFlags = ROTATE_FLAG_DETECTTEXT;
        rot.pDetectTextSlantInfo = &slant;
    }
    // The binariser the measurement may leave in the record goes with it.
    struct BinRelease {
        tagBINFUNCINFO& bin;
        ~BinRelease() {
            if (bin.cbSize >= kBinFuncInfoSize) ReleaseBinalizeHandle(&bin);
        }
    } release{bin};

    Kez::tagSIZE paper{};
    GetPaperSize(&rot, paper);
    const Kez::tagSIZE size = m_info.bUseDetectedSize != 0 ? paper : m_info.szFixed;
    // The rotation record carries the output size in 32 bits; no page is
    // near that.
    constexpr std::int64_t kMaxSide = std::int64_t{1} << 20;
    constexpr std::int64_t kMaxPixels = std::int64_t{1} << 30;
    if (size.cx > kMaxSide || size.cy > kMaxSide || (size.cx > 0 && size.cy > kMaxPixels / size.cx)) return RTN_PAR;

    // A flat fill is painted by the engine around what it draws, so each
    // byte of the new page is written once and the page needs no clearing.
    // A platen image is painted over the whole page first; so is the fill
    // when the text slant is measured, whose record the engine's text image
    // must not inherit.
    const bool enginePaints = m_info.pShading == nullptr && m_info.bByContents == 0;
    CImg out;
    Kez::tagIMAGEINFO form = CImg::describe(0, 0, size.cx, size.cy, CImg::calcMinSync(size.cx, in.lBps, in.lSpp, in.ulRGBOrder),
                                            in.lBps, in.lSpp, in.ulRGBOrder, in.lXResolution, in.lYResolution);
    if (!(enginePaints ? out.createImgForOverwrite(form) : out.createImg(form))) return RTN_PAR;
    if (out.isNull()) return RTN_NOMEM;

    if (enginePaints) {
        const Kez::tagRGBQUAD& c = m_info.rgbFill;
        rot.lBackground = ROTATE_BACKGROUND_COLOR;
        rot.dwBackgroundColor = in.lSpp == 3 ? c.red | (std::uint32_t{c.green} << 8) | (std::uint32_t{c.blue} << 16) : c.gray;
    } else {
        const std::int64_t w = out.info().lWidth;
        Paint(out, m_info.dwAlignRight == 1 ? Kez::tagRECT{w, 0, w, 0} : Kez::tagRECT{0, 0, 0, 0});
    }

    const tagRTN r = RotateMain(img, out, &rot);
    if (r != RTN_OK) return r;

    SetBackgroundColor(&rot, img, paper);
    return RTN_OK;
}

}  // namespace Kez::Morvi
