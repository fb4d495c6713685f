/*
 * Lays a sheet, turned about its centre, on a larger noisy backing, and makes such sheets from
 * image descriptors. placeSheet sizes the output from the turned outline, records the corners,
 * then walks the output pixels and finds their source by the inverse turn, blending four
 * neighbours. The shadow comes last because it overwrites finished backing and needs the recorded
 * top corners. The noise starts from a fixed seed, so equal input gives equal bytes.
 */
#include "ScanSim/PlacedSheet.h"

#include <algorithm>
#include <cmath>

#include "ScanSim/PageBytes.h"

namespace KezSim {

SyntheticPage placeSheet(const SyntheticPage& sheet, const PlacedSheetSpec& spec) {
    const int spp = sheet.bpp == 24 ? 3 : 1;
    const long bw = sheet.width + 2 * spec.border, bh = sheet.height + 2 * spec.border;
    const double a = spec.angleDeg * M_PI / 180, c = std::cos(a), s = std::sin(a);
    // Clockwise in image coordinates (y down): x' = c x - s y, y' = s x + c y
    // about the bordered sheet's centre.
    const double hw = bw / 2.0, hh = bh / 2.0;
    // Half the bounding box of the turned sheet. A 1000 x 1400 sheet with border 60, margin 40 and
    // angle 0 gives 560 and 760, so the output is 1200 x 1600 with its left-top corner at (40,
    // 40).
    const double extentX = std::abs(c) * hw + std::abs(s) * hh, extentY = std::abs(s) * hw + std::abs(c) * hh;

    SyntheticPage out;
    out.width = static_cast<long>(std::ceil(2 * extentX)) + 2 * spec.margin;
    out.height = static_cast<long>(std::ceil(2 * extentY)) + 2 * spec.margin;
    out.bpp = sheet.bpp;
    out.sync = out.width * spp;
    out.xdpi = sheet.xdpi;
    out.ydpi = sheet.ydpi;
    fillPage<std::uint8_t>(out.pixels, static_cast<std::size_t>(out.sync * out.height));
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
        // Inverse turn into the bordered sheet, stepping along the row.
        const double dy = y + 0.5 - cy, dx0 = 0.5 - cx;
        // The halves move between pixel indices and pixel centres. In the example above, column 40
        // gives u = 40.5 - 600 + 560 - 0.5 = 0, the first bordered sample. Starting afresh on each
        // row keeps the rounding of the steps from building up down the page.
        double u = c * dx0 + s * dy + hw - 0.5, v = -s * dx0 + c * dy + hh - 0.5;
        for (long x = 0; x < out.width; ++x, u += c, v -= s) {
            const long x0 = static_cast<long>(std::floor(u)), y0 = static_cast<long>(std::floor(v));
            const double fx = u - x0, fy = v - y0;
            // Stepped for pixels inside the sheet too, so the noise at a pixel depends on its
            // place in the output, not on what the sheet covers.
            seed = seed * 1103515245u + 12345u;
            const int noisy = std::clamp(int{spec.backing} + static_cast<int>((seed >> 16) % (2 * spec.noise + 1)) - spec.noise, 0, 255);
            // Past this test all four neighbours are sheet pixels and are read without bounds
            // checks: with border 60 and width 100, x0 runs from 60 to 158, so x0 + 1 reaches at
            // most sheet column 99.
            if (x0 < spec.border || y0 < spec.border || x0 + 1 >= spec.border + sheet.width ||
                y0 + 1 >= spec.border + sheet.height) {
                // Near or beyond the sheet's edge: bilinear with the border
                // and the backing.
                for (int k = 0; k < spp; ++k) {
                    const int a = sample(x0, y0, k), b = sample(x0 + 1, y0, k);
                    const int d = sample(x0, y0 + 1, k), e = sample(x0 + 1, y0 + 1, k);
                    // Neighbours off the bordered sheet share this pixel's one noise value across
                    // all samples, which keeps the backing gray in colour.
                    const double top = (1 - fx) * (a < 0 ? noisy : a) + fx * (b < 0 ? noisy : b);
                    const double bottom = (1 - fx) * (d < 0 ? noisy : d) + fx * (e < 0 ? noisy : e);
                    row[x * spp + k] = static_cast<std::uint8_t>(std::clamp(std::lround((1 - fy) * top + fy * bottom), 0L, 255L));
                }
                continue;
            }
            const std::uint8_t* p = sheet.pixels.data() + (y0 - spec.border) * sheet.sync + (x0 - spec.border) * spp;
            for (int k = 0; k < spp; ++k) {
                const double top = (1 - fx) * p[k] + fx * p[spp + k];
                const double bottom = (1 - fx) * p[sheet.sync + k] + fx * p[sheet.sync + spp + k];
                row[x * spp + k] = static_cast<std::uint8_t>(std::lround((1 - fy) * top + fy * bottom));
            }
        }
    }
    // The shadow: a dark band on the backing just above the top edge.
    const long depth = std::lround(spec.shadowMm * out.ydpi / 25.4);
    const double x0 = out.cornerX[0], y0 = out.cornerY[0], x1 = out.cornerX[1], y1 = out.cornerY[1];
    for (long x = std::max(0L, std::lround(std::min(x0, x1))); depth > 0 && x < std::min(out.width, std::lround(std::max(x0, x1))); ++x) {
        // Corners in the same column leave the loop's range empty, so the divisor is not zero
        // here. The depth is counted straight up the column: 0.7 mm at 300 dpi is 8 rows, ending
        // just above the row the edge crosses.
        const long edge = static_cast<long>(std::floor(y0 + (y1 - y0) * (x + 0.5 - x0) / (x1 - x0)));
        for (long y = std::max(0L, edge - depth); y < std::min(edge, out.height); ++y)
            std::fill_n(out.pixels.data() + y * out.sync + x * spp, spp, spec.shadow);
    }
    return out;
}

bool sheetFromImage(const tagKEZIMAGEINFO& d, SyntheticPage& sheet) {
    if (d.lpImage == nullptr || d.lBps != 8 || (d.lSpp != 1 && d.lSpp != 3) || d.dwRGBOrder != 0 || d.lWidth < 1 ||
        d.lHeight < 1 || d.lSync < d.lWidth * d.lSpp)
        return false;
    // Clears corners and pixels of an earlier use; a refused image leaves the sheet as it was. The
    // image must not lie in this sheet's own pixels, which are dropped before the copy.
    sheet = SyntheticPage{};
    sheet.width = d.lWidth;
    sheet.height = d.lHeight;
    sheet.bpp = 8 * d.lSpp;
    sheet.sync = d.lWidth * d.lSpp;
    sheet.xdpi = d.lXResolution;
    sheet.ydpi = d.lYResolution;
    fillPage<std::uint8_t>(sheet.pixels, static_cast<std::size_t>(sheet.sync * sheet.height));
    for (long y = 0; y < sheet.height; ++y)
        std::copy_n(static_cast<const std::uint8_t*>(d.lpImage) + y * d.lSync, sheet.sync,
                    sheet.pixels.data() + y * sheet.sync);
    return true;
}

}  // namespace KezSim
