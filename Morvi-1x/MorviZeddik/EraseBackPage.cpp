#include "MorviZeddik/EraseBackPage.h"

#include <algorithm>

#include "MorviZeddik/StageImage.h"

namespace Kez::Morvi {

namespace {

// Every product stays in 32 bits: (255^3 >> 12) * 4096 < 2^25.
inline std::uint32_t lift(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t coefficient) {
    return (((r * g * b) >> 12) * coefficient) >> 12;
}

inline std::uint8_t raise(std::uint8_t c, std::uint32_t add) {
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(c + add, 255));
}

void erasePlanarLine(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::int64_t width, std::uint32_t coefficient,
                     std::uint32_t threshold);

// Pixel-order rows are split into short planar runs on the stack, so the
// arithmetic runs over plain arrays (and vectorises) instead of stride-3
// bytes.
void eraseInterleavedRow(std::uint8_t* p, std::int64_t width, std::uint32_t coefficient, std::uint32_t threshold) {
    constexpr std::int64_t kRun = 256;
    alignas(64) std::uint8_t r[kRun], g[kRun], b[kRun];
    for (std::int64_t x0 = 0; x0 < width; x0 += kRun, p += 3 * kRun) {
        const std::int64_t n = std::min(kRun, width - x0);
        for (std::int64_t i = 0; i < n; ++i) {
            r[i] = p[3 * i];
            g[i] = p[3 * i + 1];
            b[i] = p[3 * i + 2];
        }
        erasePlanarLine(r, g, b, n, coefficient, threshold);
        for (std::int64_t i = 0; i < n; ++i) {
            p[3 * i] = r[i];
            p[3 * i + 1] = g[i];
            p[3 * i + 2] = b[i];
        }
    }
}

void erasePlanarLine(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::int64_t width, std::uint32_t coefficient,
                     std::uint32_t threshold) {
    for (std::int64_t x = 0; x < width; ++x) {
        const std::uint32_t h = lift(r[x], g[x], b[x], coefficient);
        const std::uint32_t add = h >= threshold ? h : 0;
        r[x] = raise(r[x], add);
        g[x] = raise(g[x], add);
        b[x] = raise(b[x], add);
    }
}

}  // namespace

tagRTN CEraseBackPage::setInfo(CImg& /*img*/, void* info) {
    if (info == nullptr) return RTN_PAR;
    const auto* rec = static_cast<const tagERASEBACKPAGEINFO*>(info);
    if (rec->ulSize != sizeof(tagERASEBACKPAGEINFO)) return RTN_PAR;
    if (rec->ulCoefficient < 1 || rec->ulCoefficient > 7) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

tagRTN CEraseBackPage::EraseBackPage(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (d.lBps != 8 || d.lSpp != 3) return RTN_PAR;
    if (d.ulRGBOrder != Kez::PIXEL_ORDER && d.ulRGBOrder != Kez::LINE_ORDER) return RTN_PAR;
    if (m_info.ulCoefficient < 1 || m_info.ulCoefficient > 7) return RTN_PAR;  // no record taken yet

    const std::uint32_t coefficient = COEFFICIENT[m_info.ulCoefficient];
    // The lift never reaches 2^32, so a larger threshold means "never".
    const std::uint32_t threshold =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(m_info.ulThreshold, UINT32_MAX));

    if (d.ulRGBOrder == Kez::PIXEL_ORDER) {
        if (!holdsRows(d, 3 * d.lWidth, 1)) return RTN_PAR;
        for (std::int64_t y = 0; y < d.lHeight; ++y) eraseInterleavedRow(rowAt(d, y), d.lWidth, coefficient, threshold);
    } else {
        if (!holdsRows(d, d.lWidth, 3)) return RTN_PAR;
        for (std::int64_t y = 0; y < d.lHeight; ++y) {
            std::uint8_t* red = rowAt(d, 3 * y);
            erasePlanarLine(red, red + d.lSync, red + 2 * d.lSync, d.lWidth, coefficient, threshold);
        }
    }
    return RTN_OK;
}

}  // namespace Kez::Morvi
