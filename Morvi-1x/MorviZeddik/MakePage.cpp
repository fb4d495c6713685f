#include "MorviZeddik/MakePage.h"

#include <cstring>
#include <memory>
#include <new>

#include "Kez/ImgJpg.h"
#include "MorviZeddik/StageImage.h"

namespace Kez::Morvi {

namespace {

// A scratch line of `bytes` bytes, or null when memory runs out.
std::unique_ptr<std::uint8_t[]> scratch(std::int64_t bytes) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)]);
}

// A grid of pixels whose rows lie in its buffer (orders 1 and 2 store a
// row per sample).
bool holdsPage(const Kez::tagIMAGEINFO& d) {
    const bool planes = d.ulRGBOrder != Kez::PIXEL_ORDER;
    std::int64_t bits = 0;
    if (d.lSpp <= 0 || __builtin_mul_overflow(d.lBps, planes ? 1 : d.lSpp, &bits)) return false;
    return holdsRows(d, packedBytes(d.lWidth, bits), planes ? d.lSpp : 1);
}

}  // namespace

tagRTN CMakePage::setInfo(CImg&, void* info) {
    if (info == nullptr) return RTN_PAR;
    std::memcpy(&m_nOrder, info, sizeof m_nOrder);
    return RTN_OK;
}

tagRTN CMakePage::MakePage(CImg& img) {
    if (m_nOrder == 0) return toPixelOrder(img);
    if (m_nOrder == 1) return toLineOrder(img);
    if (m_nOrder < 3) return RTN_NOSPT;
    return toJpegOrder(img);
}

tagRTN CMakePage::toPixelOrder(CImg& img) {
    Kez::tagIMAGEINFO* d = img;
    if (d->ulRGBOrder > 2) return RTN_NOSPT;
    if (!holdsPage(*d)) return RTN_PAR;
    if (d->ulRGBOrder == Kez::PIXEL_ORDER) return RTN_OK;
    if (d->lSpp == 1) {
        d->ulRGBOrder = Kez::PIXEL_ORDER;
        return RTN_OK;
    }
    if (d->lSpp != 3 || d->lBps != 8) return RTN_NOSPT;
    const std::int64_t s = d->lSync;
    const auto line = scratch(3 * s);
    if (!line) return RTN_NOMEM;
    const std::uint8_t* r = line.get();
    const std::uint8_t* g = r + s;
    const std::uint8_t* b = g + s;
    for (std::int64_t y = 0; y < d->lHeight; ++y) {
        std::uint8_t* out = static_cast<std::uint8_t*>(d->lpImage) + y * 3 * s;
        std::memcpy(line.get(), out, static_cast<std::size_t>(3 * s));
        for (std::int64_t x = 0; x < d->lWidth; ++x) {
            out[3 * x] = r[x];
            out[3 * x + 1] = g[x];
            out[3 * x + 2] = b[x];
        }
    }
    d->lSync = 3 * s;
    d->ulRGBOrder = Kez::PIXEL_ORDER;
    return RTN_OK;
}

tagRTN CMakePage::toLineOrder(CImg& img) {
    Kez::tagIMAGEINFO* d = img;
    if (d->ulRGBOrder > 2) return RTN_NOSPT;
    if (!holdsPage(*d)) return RTN_PAR;
    if (d->ulRGBOrder == Kez::LINE_ORDER) return RTN_OK;
    if (d->lSpp == 1) {
        d->ulRGBOrder = Kez::LINE_ORDER;
        return RTN_OK;
    }
    // A line that does not split into three equal rows (padded pixel-order
    // lines) has no line-order form of the same size.
    if (d->lSpp != 3 || d->lBps != 8 || d->lSync % 3 != 0) return RTN_NOSPT;
    const std::int64_t n = d->lSync / 3;
    const auto line = scratch(3 * n);
    if (!line) return RTN_NOMEM;
    const std::uint8_t* in = line.get();
    for (std::int64_t y = 0; y < d->lHeight; ++y) {
        std::uint8_t* out = static_cast<std::uint8_t*>(d->lpImage) + y * 3 * n;
        std::memcpy(line.get(), out, static_cast<std::size_t>(3 * n));
        for (std::int64_t x = 0; x < d->lWidth; ++x) {
            out[x] = in[3 * x];
            out[n + x] = in[3 * x + 1];
            out[2 * n + x] = in[3 * x + 2];
        }
    }
    d->lSync = n;
    d->ulRGBOrder = Kez::LINE_ORDER;
    return RTN_OK;
}

tagRTN CMakePage::toJpegOrder(CImg& img) {
    // A stream is already what is asked for; an order no page has is no page to compress.
    if (img.info().ulRGBOrder == Kez::JPEG_ORDER) return RTN_OK;
    if (img.info().ulRGBOrder > 2) return RTN_NOSPT;
    return CImgJpg::Compress(img, CImgJpg::kDefaultQuality) ? RTN_OK : RTN_PAR;
}

}  // namespace Kez::Morvi
