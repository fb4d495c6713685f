// Small generated pages and records for the resolution and moire tests.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "Kez/Img.h"
#include "KezIp/IpInfo.h"

namespace KezTest {

// An 8-bit page (spp 1 or 3, pixel order) whose sample (x, y, c) is
// value(x, y, c).
inline Kez::Morvi::CImg makePage(std::int64_t width, std::int64_t height, std::int64_t spp, std::int64_t xres,
                                 std::int64_t yres,
                                 const std::function<std::uint8_t(std::int64_t, std::int64_t, int)>& value) {
    Kez::Morvi::CImg img;
    img.createImg(width, height, 8, spp, Kez::PIXEL_ORDER, xres, yres);
    auto* p = static_cast<std::uint8_t*>(img.info().lpImage);
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            for (int c = 0; c < spp; ++c) p[y * img.info().lSync + x * spp + c] = value(x, y, c);
    return img;
}

inline Kez::Morvi::CImg flatPage(std::int64_t width, std::int64_t height, std::int64_t spp, std::int64_t xres,
                                 std::int64_t yres, std::uint8_t v) {
    return makePage(width, height, spp, xres, yres, [v](std::int64_t, std::int64_t, int) { return v; });
}

// Random samples from a fixed seed.
inline Kez::Morvi::CImg noisePage(std::int64_t width, std::int64_t height, std::int64_t spp, std::int64_t xres,
                                  std::int64_t yres, unsigned seed) {
    std::mt19937 rng(seed);
    return makePage(width, height, spp, xres, yres,
                    [&rng](std::int64_t, std::int64_t, int) { return static_cast<std::uint8_t>(rng() & 0xFF); });
}

// The record as the model filters fill it for a page.
inline tagRESOLUTIONCONVERTINFO resolutionRecord(std::int64_t inWidth, std::int64_t inHeight, std::int64_t inXres,
                                                 std::int64_t inYres, std::int64_t outXres, std::int64_t outYres) {
    tagRESOLUTIONCONVERTINFO r{};
    r.lSize = 72;
    r.lOutWidth = outXres * inWidth / inXres;
    r.lOutHeight = outYres * inHeight / inYres;
    r.lOutXResolution = outXres;
    r.lOutYResolution = outYres;
    r.lInWidth = inWidth;
    r.lInHeight = inHeight;
    r.lInXResolution = inXres;
    r.lInYResolution = inYres;
    return r;
}

inline const std::uint8_t* row(const Kez::Morvi::CImg& img, std::int64_t y) {
    return static_cast<const std::uint8_t*>(img.info().lpImage) + y * img.info().lSync;
}

inline std::uint8_t sample(const Kez::Morvi::CImg& img, std::int64_t x, std::int64_t y, int c = 0) {
    return row(img, y)[x * img.info().lSpp + c];
}

// The rows of an image, width x spp bytes each, one after another.
inline std::vector<std::uint8_t> rows(const Kez::Morvi::CImg& img) {
    std::vector<std::uint8_t> out;
    if (img.isNull()) return out;
    const std::int64_t n = img.info().lWidth * img.info().lSpp;
    for (std::int64_t y = 0; y < img.info().lHeight; ++y) out.insert(out.end(), row(img, y), row(img, y) + n);
    return out;
}

// Splits an image into bands of the given heights (the last band takes the
// rest).
inline std::vector<Kez::Morvi::CImg> splitBands(const Kez::Morvi::CImg& page, const std::vector<std::int64_t>& heights) {
    std::vector<Kez::Morvi::CImg> bands;
    const auto& d = page.info();
    std::int64_t y = 0;
    for (std::size_t i = 0; y < d.lHeight; ++i) {
        const std::int64_t h = i < heights.size() ? std::min(heights[i], d.lHeight - y) : d.lHeight - y;
        Kez::Morvi::CImg b;
        b.createImg(d.lWidth, h, 8, d.lSpp, Kez::PIXEL_ORDER, d.lXResolution, d.lYResolution);
        for (std::int64_t r = 0; r < h; ++r)
            std::copy(row(page, y + r), row(page, y + r) + d.lWidth * d.lSpp,
                      static_cast<std::uint8_t*>(b.info().lpImage) + r * b.info().lSync);
        bands.push_back(b);
        y += h;
    }
    return bands;
}

}  // namespace KezTest
