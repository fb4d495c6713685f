#include "MorviZeddik/EraseBackPage.h"

#include <algorithm>
#include <cstring>

#include "MorviZeddik/StageImage.h"
#include "MorviZeddik/StageRecord.h"

namespace Kez::Morvi {

namespace {

// The lift of a pixel, h = ((R*G*B >> 12) * COEFFICIENT[k]) >> 12, with
// COEFFICIENT[k] = 2^(5+k), is exactly (R*G*B >> 12) >> (7 - k). R*G fits
// in 16 bits and R*G*B >> 12 in 12, so the whole computation runs in 16-bit
// lanes once vectorised.
struct Lift {
    unsigned shift;          // 7 - k
    std::uint16_t threshold; // lifts below it are not applied; above 4048 never reached
};

inline std::uint8_t liftOf(std::uint8_t r, std::uint8_t g, std::uint8_t b, Lift lift) {
    const auto rg = static_cast<std::uint16_t>(r * g);
    const auto q = static_cast<std::uint16_t>((static_cast<std::uint32_t>(rg) * b) >> 12);
    const auto h = static_cast<std::uint16_t>(q >> lift.shift);
    const std::uint16_t add = h >= lift.threshold ? h : 0;
    return static_cast<std::uint8_t>(add > 255 ? 255 : add);  // a channel plus 255 is white anyway
}

inline std::uint8_t raise(std::uint8_t c, std::uint8_t add) {
    const unsigned s = c + add;
    return static_cast<std::uint8_t>(s > 255 ? 255 : s);
}

// Pixels are processed in runs of a fixed length, so the compiler
// vectorises the loop without a remainder even at moderate optimisation; a
// shorter last run goes through the same code on a copy.
constexpr std::int64_t kRun = 256;

void eraseRun(std::uint8_t* __restrict r, std::uint8_t* __restrict g, std::uint8_t* __restrict b, Lift lift) {
    for (std::int64_t x = 0; x < kRun; ++x) {
        const std::uint8_t add = liftOf(r[x], g[x], b[x], lift);
        r[x] = raise(r[x], add);
        g[x] = raise(g[x], add);
        b[x] = raise(b[x], add);
    }
}

struct alignas(64) Planes {
    std::uint8_t r[kRun], g[kRun], b[kRun];
};

void erasePlanarLine(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::int64_t width, Lift lift) {
    std::int64_t x = 0;
    for (; x + kRun <= width; x += kRun) eraseRun(r + x, g + x, b + x, lift);
    const std::int64_t n = width - x;
    if (n == 0) return;
    Planes t{};
    std::memcpy(t.r, r + x, n);
    std::memcpy(t.g, g + x, n);
    std::memcpy(t.b, b + x, n);
    eraseRun(t.r, t.g, t.b, lift);
    std::memcpy(r + x, t.r, n);
    std::memcpy(g + x, t.g, n);
    std::memcpy(b + x, t.b, n);
}

// Pixel-order rows are split into planar runs on the stack, so the
// arithmetic runs over plain arrays instead of stride-3 bytes.
void eraseInterleavedRow(std::uint8_t* p, std::int64_t width, Lift lift) {
    Planes t{};
    for (std::int64_t x0 = 0; x0 < width; x0 += kRun, p += 3 * kRun) {
        const std::int64_t n = std::min(kRun, width - x0);
        for (std::int64_t i = 0; i < n; ++i) {
            t.r[i] = p[3 * i];
            t.g[i] = p[3 * i + 1];
            t.b[i] = p[3 * i + 2];
        }
        eraseRun(t.r, t.g, t.b, lift);
        for (std::int64_t i = 0; i < n; ++i) {
            p[3 * i] = t.r[i];
            p[3 * i + 1] = t.g[i];
            p[3 * i + 2] = t.b[i];
        }
    }
}

}  // namespace

tagRTN CEraseBackPage::setInfo(CImg& /*img*/, void* info) {
    const auto* rec = stageRecord<const tagERASEBACKPAGEINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    if (rec->ulCoefficient < 1 || rec->ulCoefficient > 7) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

tagRTN CEraseBackPage::EraseBackPage(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (d.lBps != 8 || d.lSpp != 3) return RTN_PAR;
    if (d.ulRGBOrder != Kez::PIXEL_ORDER && d.ulRGBOrder != Kez::LINE_ORDER) return RTN_PAR;
    if (m_info.ulCoefficient < 1 || m_info.ulCoefficient > 7) return RTN_PAR;  // no record taken yet

    static_assert(COEFFICIENT[1] == 64 && COEFFICIENT[7] == 4096, "powers of two from 2^6 to 2^12");
    const Lift lift{static_cast<unsigned>(7 - m_info.ulCoefficient),
                    static_cast<std::uint16_t>(std::min<std::uint64_t>(m_info.ulThreshold, UINT16_MAX))};

    if (d.ulRGBOrder == Kez::PIXEL_ORDER) {
        if (!holdsRows(d, packedBytes(d.lWidth, 24), 1)) return RTN_PAR;
        for (std::int64_t y = 0; y < d.lHeight; ++y) eraseInterleavedRow(rowAt(d, y), d.lWidth, lift);
    } else {
        if (!holdsRows(d, d.lWidth, 3)) return RTN_PAR;
        for (std::int64_t y = 0; y < d.lHeight; ++y) {
            std::uint8_t* red = rowAt(d, 3 * y);
            erasePlanarLine(red, red + d.lSync, red + 2 * d.lSync, d.lWidth, lift);
        }
    }
    return RTN_OK;
}

}  // namespace Kez::Morvi
