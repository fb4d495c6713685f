#include "MorviZeddik/ColorToGray.h"

#include <array>

#include "MorviZeddik/StageImage.h"

namespace Kez::Morvi {

namespace {

// Weighted channel tables: 299 v, 587 v, 114 v.
struct GrayWeights {
    std::array<std::uint32_t, 256> r, g, b;
    constexpr GrayWeights() : r{}, g{}, b{} {
        for (std::uint32_t v = 0; v < 256; ++v) {
            r[v] = 299 * v;
            g[v] = 587 * v;
            b[v] = 114 * v;
        }
    }
};
constexpr GrayWeights kWeights;

}  // namespace

tagRTN CColorToGray::setInfo(CImg& img, void* /*info*/) {
    if (img.info().lBps != 8 || img.info().lSpp != 3) return RTN_PAR;
    return RTN_OK;
}

void CColorToGray::ColorToGrayLine(std::uint8_t* dst, const std::uint8_t* src, std::int64_t width) {
    for (std::int64_t x = 0; x < width; ++x, src += 3) {
        dst[x] = static_cast<std::uint8_t>((kWeights.r[src[0]] + kWeights.g[src[1]] + kWeights.b[src[2]]) / 1000);
    }
}

tagRTN CColorToGray::ColorToGray(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (d.lBps != 8 || d.lSpp != 3) return RTN_PAR;
    if (d.ulRGBOrder != Kez::PIXEL_ORDER) return RTN_NOSPT;
    if (!holdsRows(d, packedBytes(d.lWidth, 24), 1)) return RTN_PAR;

    CImg gray;
    if (!gray.createImg(d.lXpos, d.lYpos, d.lWidth, d.lHeight, d.lWidth, 8, 1, Kez::PIXEL_ORDER, d.lXResolution,
                        d.lYResolution)) {
        return RTN_PAR;
    }
    if (gray.isNull()) return RTN_NOMEM;
    const Kez::tagIMAGEINFO& g = gray.info();
    for (std::int64_t y = 0; y < d.lHeight; ++y) ColorToGrayLine(rowAt(g, y), rowAt(d, y), d.lWidth);
    img.attachImg(gray);
    return RTN_OK;
}

}  // namespace Kez::Morvi
