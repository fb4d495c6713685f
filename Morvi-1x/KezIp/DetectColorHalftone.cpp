// The halftone filter of colour detection. Hue of a chromatic pixel:
//   angle = atan2(sqrt(3) (G - B), 2R - G - B), in [0, 2 pi);
//   hue   = int(angle x 128 / pi), 256 steps a turn.
// The step from hue a to hue b is d = (b - a) mod 256: d up when d < 128,
// else 256 - d down. Trackers along each column and along each line add
// up the steps of a run turning one way; a run whose turn passes 256 (a
// full circle) is painted black, so it cannot form colour lines.
#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <vector>

#include "KezIp/DetectColor.h"

namespace Kez::Morvi {

namespace {

enum : std::uint8_t { kIdle = 0, kStarted = 1, kUp = 2, kDown = 3 };

struct Tracker {
    std::uint8_t state = kIdle;
    std::uint8_t lastHue = 0;
    std::uint32_t run = 0;
    std::uint32_t acc = 0;
};

std::uint8_t hueOf(const std::uint8_t* p) {
    const double r = p[0], g = p[1], b = p[2];
    double angle = std::atan2(std::sqrt(3.0) * (g - b), 2 * r - g - b);
    if (angle < 0) angle += 2 * std::numbers::pi;
    const int h = static_cast<int>(angle * 128 / std::numbers::pi);
    return static_cast<std::uint8_t>(std::clamp(h, 0, 255));
}

// Advances a tracker by one chromatic pixel of hue `hue`; true when the
// run ending here is to be painted black (`paint` pixels).
bool step(Tracker& t, std::uint8_t hue, std::uint32_t& paint) {
    if (t.state == kIdle || hue == t.lastHue) {
        t = Tracker{kStarted, hue, 1, 0};
        return false;
    }
    const std::uint8_t d = static_cast<std::uint8_t>(hue - t.lastHue);
    const std::uint32_t size = d < 128 ? d : 256u - d;
    const std::uint8_t dir = d < 128 ? kUp : kDown;
    t.acc += size;
    t.lastHue = hue;
    if (t.state == kStarted) {
        t.state = dir;
        ++t.run;
        return false;
    }
    if (t.state != dir) {
        t.state = dir;
        t.run = 1;
        t.acc = 0;
        return false;
    }
    if (t.acc > 256) {
        paint = t.run;
        t.run = 1;
        return true;
    }
    t.run = std::min<std::uint32_t>(t.run + 1, 16);
    return false;
}

}  // namespace

int CHalftoneColorGapFilter::FilterProcess(tagKEZIMAGEINFO* image) {
    if (image == nullptr || image->lpImage == nullptr || image->lBps * image->lSpp != 24 || image->lWidth <= 0 ||
        image->lHeight <= 0)
        return 0;
    std::vector<Tracker> columns;
    try {
        columns.resize(static_cast<std::size_t>(image->lWidth));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::uint8_t chroma[256];
    for (int v = 0; v < 256; ++v) chroma[v] = static_cast<std::uint8_t>(std::min(255, m_slope * v / 1024));
    auto* base = static_cast<std::uint8_t*>(image->lpImage);
    const std::int64_t sync = image->lSync;
    for (std::int64_t y = 0; y < image->lHeight; ++y) {
        std::uint8_t* row = base + y * sync;
        Tracker along;
        for (std::int64_t x = 0; x < image->lWidth; ++x) {
            std::uint8_t* p = row + 3 * x;
            const std::uint8_t hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            if (hi - lo < chroma[hi]) {
                columns[static_cast<std::size_t>(x)].state = kIdle;
                along.state = kIdle;
                continue;
            }
            const std::uint8_t hue = hueOf(p);
            std::uint32_t n = 0;
            if (step(columns[static_cast<std::size_t>(x)], hue, n))
                for (std::int64_t k = std::max<std::int64_t>(0, y - n + 1); k <= y; ++k)
                    std::fill_n(base + k * sync + 3 * x, 3, std::uint8_t{0});
            if (step(along, hue, n))
                for (std::int64_t k = std::max<std::int64_t>(0, x - n + 1); k <= x; ++k)
                    std::fill_n(row + 3 * k, 3, std::uint8_t{0});
        }
    }
    return 1;
}

}  // namespace Kez::Morvi
