#include "KezIp/DetectColorKernels.h"

namespace DetectColorKernels {

void AddRow(std::uint32_t* __restrict acc, const std::uint8_t* __restrict row, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) acc[i] += row[i];
}

void FoldRow(std::uint8_t* __restrict out, const std::uint32_t* __restrict acc, const std::int64_t* runEnd,
             std::int64_t runs, std::uint32_t lines) {
    std::int64_t x = 0;
    for (std::int64_t j = 0; j < runs; ++j) {
        const std::int64_t end = runEnd[j];
        std::uint64_t s0 = 0, s1 = 0, s2 = 0;
        for (; x < end; ++x) {
            s0 += acc[3 * x];
            s1 += acc[3 * x + 1];
            s2 += acc[3 * x + 2];
        }
        const std::uint64_t count = static_cast<std::uint64_t>(end - (j == 0 ? 0 : runEnd[j - 1])) * lines;
        if (count == 0) continue;
        if (count <= UINT32_MAX / 255) {
            // The sums fit 32 bits: the cheaper division.
            const auto c = static_cast<std::uint32_t>(count);
            out[3 * j] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(s0) / c);
            out[3 * j + 1] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(s1) / c);
            out[3 * j + 2] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(s2) / c);
            continue;
        }
        out[3 * j] = static_cast<std::uint8_t>(s0 / count);
        out[3 * j + 1] = static_cast<std::uint8_t>(s1 / count);
        out[3 * j + 2] = static_cast<std::uint8_t>(s2 / count);
    }
}

void PaintFringeRow(std::uint8_t* __restrict row, const std::uint8_t* above, const std::uint8_t* below,
                    std::int64_t width, const std::uint8_t* table, std::uint8_t darkLevel,
                    const std::uint8_t* fringe) {
    for (std::int64_t x = 0; x < width; ++x) {
        const std::uint8_t* a = above + 3 * x;
        const std::uint8_t* b = below + 3 * x;
        const bool darkNear = (a[0] < darkLevel && a[1] < darkLevel && a[2] < darkLevel) ||
                              (b[0] < darkLevel && b[1] < darkLevel && b[2] < darkLevel);
        std::uint8_t* p = row + 3 * x;
        if (darkNear && IsColorPixel(p, table)) {
            p[0] = fringe[0];
            p[1] = fringe[1];
            p[2] = fringe[2];
        }
    }
}

namespace {

// The three weighted samples of every level, so a pixel takes three
// look-ups and two additions.
struct LumaTables {
    std::uint32_t r[256], g[256], b[256];
    LumaTables() {
        for (std::uint32_t v = 0; v < 256; ++v) {
            r[v] = 307 * v;
            g[v] = 604 * v;
            b[v] = 113 * v;
        }
    }
};

const LumaTables kLuma;

}  // namespace

void LumaRow(std::uint8_t* __restrict out, const std::uint8_t* __restrict rgb, std::int64_t width) {
    for (std::int64_t x = 0; x < width; ++x, rgb += 3)
        out[x] = static_cast<std::uint8_t>((kLuma.r[rgb[0]] + kLuma.g[rgb[1]] + kLuma.b[rgb[2]]) >> 10);
}

}  // namespace DetectColorKernels
