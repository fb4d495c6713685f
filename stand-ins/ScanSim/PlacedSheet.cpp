#include "ScanSim/PlacedSheet.h"

#include <algorithm>
#include <cmath>

namespace KezSim {

SyntheticPage placeSheet(const SyntheticPage& sheet, const PlacedSheetSpec& spec) {
    const int spp = sheet.bpp == 24 ? 3 : 1;
    const long bw = sheet.width + 2 * spec.border, bh = sheet.height + 2 * spec.border;
    const double a = spec.angleDeg * M_PI / 180, c = std::cos(a), s = std::sin(a);
    // Clockwise in image coordinates (y down): x' = c x - s y, y' = s x + c y
    // about the bordered sheet's centre.
    const double hw = bw / 2.0, hh = bh / 2.0;
    const double extentX = std::abs(c) * hw + std::abs(s) * hh, extentY = std::abs(s) * hw + std::abs(c) * hh;

    SyntheticPage out;
    out.width = static_cast<long>(std::ceil(2 * extentX)) + 2 * spec.margin;
    out.height = static_cast<long>(std::ceil(2 * extentY)) + 2 * spec.margin;
    out.bpp = sheet.bpp;
    out.sync = out.width * spp;
    out.xdpi = sheet.xdpi;
    out.ydpi = sheet.ydpi;
    out.pixels.resize(static_cast<std::size_t>(out.sync * out.height));
    const double cx = out.width / 2.0, cy = out.height / 2.0;

    const double ux[4] = {-hw, hw, -hw, hw}, uy[4] = {-hh, -hh, hh, hh};  // left-top, right-top, left-bottom, right-bottom
    for (int i = 0; i < 4; ++i) {
        out.cornerX[i] = cx + c * ux[i] - s * uy[i];
        out.cornerY[i] = cy + s * ux[i] + c * uy[i];
    }
    auto pt = [&](int i) { return Kez::tagPOINT{std::lround(out.cornerX[i]), std::lround(out.cornerY[i])}; };
    out.leftTop = pt(0), out.rightTop = pt(1), out.leftBottom = pt(2), out.rightBottom = pt(3);

    // The bordered sheet's sample at (x, y), or -1 outside it.
    auto sample = [&](long x, long y, int k) -> int {
        if (x < 0 || y < 0 || x >= bw || y >= bh) return -1;
        const long sx = x - spec.border, sy = y - spec.border;
        if (sx < 0 || sy < 0 || sx >= sheet.width || sy >= sheet.height) return 255;
        return sheet.pixels[static_cast<std::size_t>(sy * sheet.sync + sx * spp + k)];
    };
    std::uint32_t seed = 12345;
    for (long y = 0; y < out.height; ++y) {
        std::uint8_t* row = out.pixels.data() + y * out.sync;
        for (long x = 0; x < out.width; ++x) {
            // Inverse turn into the bordered sheet, then bilinear sampling
            // with the backing outside.
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double u = c * dx + s * dy + hw - 0.5, v = -s * dx + c * dy + hh - 0.5;
            const long x0 = static_cast<long>(std::floor(u)), y0 = static_cast<long>(std::floor(v));
            const double fx = u - x0, fy = v - y0;
            seed = seed * 1103515245u + 12345u;
            const int noisy = std::clamp(int{spec.backing} + static_cast<int>((seed >> 16) % (2 * spec.noise + 1)) - spec.noise, 0, 255);
            for (int k = 0; k < spp; ++k) {
                double acc = 0;
                const long xs[2] = {x0, x0 + 1}, ys[2] = {y0, y0 + 1};
                const double wx[2] = {1 - fx, fx}, wy[2] = {1 - fy, fy};
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i) {
                        const int v2 = sample(xs[i], ys[j], k);
                        acc += wx[i] * wy[j] * (v2 < 0 ? noisy : v2);
                    }
                row[x * spp + k] = static_cast<std::uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
            }
        }
    }
    return out;
}

bool sheetFromImage(const tagKEZIMAGEINFO& d, SyntheticPage& sheet) {
    if (d.lpImage == nullptr || d.lBps != 8 || (d.lSpp != 1 && d.lSpp != 3) || d.dwRGBOrder != 0 || d.lWidth < 1 ||
        d.lHeight < 1 || d.lSync < d.lWidth * d.lSpp)
        return false;
    sheet = SyntheticPage{};
    sheet.width = d.lWidth;
    sheet.height = d.lHeight;
    sheet.bpp = 8 * d.lSpp;
    sheet.sync = d.lWidth * d.lSpp;
    sheet.xdpi = d.lXResolution;
    sheet.ydpi = d.lYResolution;
    sheet.pixels.resize(static_cast<std::size_t>(sheet.sync * sheet.height));
    for (long y = 0; y < sheet.height; ++y)
        std::copy_n(static_cast<const std::uint8_t*>(d.lpImage) + y * d.lSync, sheet.sync,
                    sheet.pixels.data() + y * sheet.sync);
    return true;
}

}  // namespace KezSim
