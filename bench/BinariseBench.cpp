// Binarisation and binary clean-up on an A4 300 dpi page: the binarisers of
// the handle interface (plain threshold, error diffusion, local median, the
// adaptive region and edge-extraction binarisers, the cubic doubling), the
// threshold-image binarisation at 300 and 600 dpi with a plain local mean
// and deviation threshold of the same window to compare with, the 3 x 3
// pattern filter and the dot eraser.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "BenchDigest.h"
#include "BenchPages.h"
#include "KezIp/BinFunc_iThreshold.h"
#include "KezIp/Binalize.h"
#include "KezIp/CBinFilter.h"
#include "KezIp/ThresholdImagePath.h"
#include "KezIp/EraseDot.h"

namespace {

constexpr std::int64_t kWidth = KezBench::kA4Width;
constexpr std::int64_t kHeight = KezBench::kA4Height;

// A zeroed one-sample page that owns its pixels, with a descriptor pointing into them. Moving a
// Page keeps the vector's buffer and so the pointer; copying one, or assigning to `bytes`, does
// not, and `info.lpImage` must then be set again.
struct Page {
    std::vector<std::uint8_t> bytes;
    tagKEZIMAGEINFO info{};
    Page(std::int64_t w, std::int64_t h, std::int64_t bps) {
        // Rows are rounded up to whole bytes and not padded further: 2480 pixels take 310 bytes at
        // 1 bit and 2480 at 8 bits.
        const std::int64_t sync = (w * bps + 7) / 8;
        bytes.assign(static_cast<std::size_t>(sync * h), 0);
        info.ulSize = Kez::kImageInfoSize;
        info.lpImage = bytes.data();
        info.lWidth = w;
        info.lHeight = h;
        info.lSync = sync;
        info.tImageSize = bytes.size();
        info.lBps = bps;
        info.lSpp = 1;
        info.lXResolution = info.lYResolution = 300;
    }
};

// The simulated A4 scan, gray.
Page grayPage() {
    Page p(kWidth, kHeight, 8);
    KezBench::copyScan({}, 8, p.bytes.data(), p.info.lSync);
    return p;
}

// The same binarised.
Page binaryPage() {
    Page p(kWidth, kHeight, 1);
    KezBench::copyScan({}, 1, p.bytes.data(), p.info.lSync);
    return p;
}

// Runs one binariser of the handle interface on the gray scan. The record is built and released
// inside the loop, so each iteration pays for the binariser's set-up and release as well as for
// the page. `scale` is the target's size relative to the source and has to match what `type`
// produces.
void binarise(benchmark::State& state, const char* name, std::uint32_t type, std::int64_t scale) {
    Page src = grayPage();
    Page dst(scale * kWidth, scale * kHeight, 1);
    for (auto _ : state) {
        tagBINFUNCINFO r{};
        r.cbSize = kBinFuncInfoSize;
        r.dwType = type;
        r.lSlice1 = r.lSlice2 = 128;
        benchmark::DoNotOptimize(BinalizeRectEx(&dst.info, &src.info, &r));
        KezBench::Digest::image(state, name, 0, dst.info);
        ReleaseBinalizeHandle(&r);
    }
    // Counts source bytes whatever the scale, so the doubling case is rated by the pixels it
    // reads, not by the four times as many it writes.
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}

void BM_BinariseThreshold(benchmark::State& s) { binarise(s, "BinariseThreshold", BFUNC_THRESHOLD, 1); }
void BM_BinariseErrorDiffusion(benchmark::State& s) { binarise(s, "BinariseErrorDiffusion", BFUNC_ED, 1); }
void BM_BinariseMedian(benchmark::State& s) { binarise(s, "BinariseMedian", BFUNC_MEDIAN, 1); }
// The only case with a larger target: scale 2 makes it 4960 x 7016.
void BM_BinariseDoubleCubic(benchmark::State& s) { binarise(s, "BinariseDoubleCubic", BFUNC_DOUBLE_CUBIC, 2); }
void BM_BinariseAdaptRegion(benchmark::State& s) { binarise(s, "BinariseAdaptRegion", BFUNC_ADAPTREGION, 1); }
void BM_BinariseExtractEdge(benchmark::State& s) { binarise(s, "BinariseExtractEdge", BFUNC_EXTRACTEDGE, 1); }
BENCHMARK(BM_BinariseThreshold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinariseErrorDiffusion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinariseMedian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinariseDoubleCubic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinariseAdaptRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinariseExtractEdge)->Unit(benchmark::kMillisecond);

// The threshold-image binarisation with the record the gray-to-binary
// stage fills, on the simulated scan at 300 dpi (threshold image at full
// size) or 600 dpi (at half size).
void thresholdImage(benchmark::State& state, std::int64_t dpi) {
    KezBench::Scan scan;
    scan.dpi = dpi;
    // Multiplying before dividing keeps the integer result exact: 2480 x 600 / 300 = 4960, and
    // 3508 becomes 7016.
    scan.width = kWidth * dpi / 300;
    scan.height = kHeight * dpi / 300;
    const std::vector<std::uint8_t>& bytes = KezBench::scanBytes(scan);
    Page src(scan.width, scan.height, 8), dst(scan.width, scan.height, 1);
    src.bytes = bytes;
    // The assignment above may have given `bytes` a new buffer, so the descriptor is pointed at it
    // again.
    src.info.lpImage = src.bytes.data();
    src.info.lXResolution = src.info.lYResolution = dpi;
    tagBINFUNC_ITHRESHOLD_INFO r{};
    r.cbSize = kBinFuncIThresholdInfoSize;
    r.lSlice = 128;
    r.lEdgeSlice = 154;
    r.lMaxThreshold = 170;
    r.lMinThreshold = 45;
    r.lMinEdgeLevel = 20;
    r.ulDarkRatio = 38;
    r.lGaussian = 332;
    // Corners run top left, top right, bottom left, bottom right; the first stays at 0, 0 from the
    // initialiser, so the four span the whole scan.
    r.ptFourPoint[1] = {scan.width, 0};
    r.ptFourPoint[2] = {0, scan.height};
    r.ptFourPoint[3] = {scan.width, scan.height};
    // The page is to be measured on the threshold image, not the fallback.
    if (BinFunc_for_iThreshold(&dst.info, &src.info, &r) != 0) state.SkipWithError("the threshold image declined");
    for (auto _ : state) benchmark::DoNotOptimize(Binalize_iThreshold(&dst.info, &src.info, &r));
    state.SetBytesProcessed(state.iterations() * scan.width * scan.height);
}
void BM_ThresholdImage300(benchmark::State& s) { thresholdImage(s, 300); }
void BM_ThresholdImage600(benchmark::State& s) { thresholdImage(s, 600); }
BENCHMARK(BM_ThresholdImage300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThresholdImage600)->Unit(benchmark::kMillisecond);

// The yardstick of the threshold-image and adaptive region binarisers: a
// local threshold from the mean and deviation of a 31 x 31
// window, through integral images of the values and their squares, plain
// scalar code; black where the pixel is below mean x (1 + 0.2 (sd / 128 -
// 1)).
void BM_LocalMeanDeviationThreshold(benchmark::State& state) {
    // Each iteration builds both integral images and then thresholds from them, so the time covers
    // the whole method; only the allocations are left out.
    const Page src = grayPage();
    Page dst(kWidth, kHeight, 1);
    // The window reaches 15 pixels to each side of the centre, 2 x 15 + 1 = 31.
    constexpr std::int64_t r = 15;
    const std::int64_t w = kWidth, h = kHeight, iw = w + 1;
    // One extra row and column stay zero, so windows touching the top or left edge need no special
    // case. 32 bits hold the largest sum, 8,699,840 x 255 = 2,218,459,200; the squares can reach
    // about 5.7e11 and need 64.
    std::vector<std::uint32_t> sum(static_cast<std::size_t>(iw * (h + 1)));
    std::vector<std::uint64_t> sq(sum.size());
    for (auto _ : state) {
        for (std::int64_t y = 0; y < h; ++y) {
            const std::uint8_t* in = src.bytes.data() + y * src.info.lSync;
            std::uint32_t rs = 0;
            std::uint64_t rq = 0;
            for (std::int64_t x = 0; x < w; ++x) {
                rs += in[x];
                rq += static_cast<std::uint64_t>(in[x]) * in[x];
                // The entry above plus the running sum of this row gives the total of everything
                // above and to the left, so rows must be filled from the top down.
                sum[(y + 1) * iw + x + 1] = sum[y * iw + x + 1] + rs;
                sq[(y + 1) * iw + x + 1] = sq[y * iw + x + 1] + rq;
            }
        }
        for (std::int64_t y = 0; y < h; ++y) {
            // The window is clipped at the page's edges and `n` below counts what is left: 31 x 31
            // = 961 samples inside, 16 x 16 = 256 in a corner. The upper bounds are exclusive.
            const std::int64_t y0 = std::max<std::int64_t>(y - r, 0), y1 = std::min(y + r + 1, h);
            std::uint8_t* out = dst.bytes.data() + y * dst.info.lSync;
            const std::uint8_t* in = src.bytes.data() + y * src.info.lSync;
            for (std::int64_t x = 0; x < w; ++x) {
                const std::int64_t x0 = std::max<std::int64_t>(x - r, 0), x1 = std::min(x + r + 1, w);
                const double n = static_cast<double>((x1 - x0) * (y1 - y0));
                // The subtractions are unsigned and may wrap on the way, but the final window sum
                // is not negative and fits, so it comes out right.
                const double s = sum[y1 * iw + x1] - sum[y0 * iw + x1] - sum[y1 * iw + x0] + sum[y0 * iw + x0];
                const double q = static_cast<double>(sq[y1 * iw + x1] - sq[y0 * iw + x1] - sq[y1 * iw + x0] +
                                                     sq[y0 * iw + x0]);
                const double mean = s / n;
                // Rounding can bring the variance of a flat window slightly below zero; the clamp
                // keeps the square root from giving NaN.
                const double sd = std::sqrt(std::max(q / n - mean * mean, 0.0));
                // In a flat area of 200 the threshold is 200 x 0.8 = 160, so even paper stays
                // white; at a deviation of 128 it rises to the mean itself.
                const bool black = in[x] < mean * (1.0 + 0.2 * (sd / 128.0 - 1.0));
                // The leftmost pixel is the top bit: x = 10 is 0x20 in byte 1. White pixels clear
                // their bit, since the target still holds the previous iteration's result.
                if (black) out[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                else out[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
            }
        }
        benchmark::DoNotOptimize(dst.bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_LocalMeanDeviationThreshold)->Unit(benchmark::kMillisecond);

void BM_PatternFilterLinksAndGaps(benchmark::State& state) {
    const Page page = binaryPage();
    Page work = page;
    // The copied descriptor still points at the pixels of `page`; without this the filter would
    // work on those instead.
    work.info.lpImage = work.bytes.data();
    for (auto _ : state) {
        tagBINFILTERINFO r{kBinFilterInfoSize, BINFILTER_LINK | BINFILTER_GAP, 0, nullptr, nullptr};
        // Source and target are the same page, so each iteration takes it up as the last one left
        // it.
        benchmark::DoNotOptimize(BinFilter(&work.info, &work.info, &r));
        KezBench::Digest::image(state, "PatternFilterLinksAndGaps", 0, work.info);
    }
    // Counts packed bytes, eight pixels each: 310 x 3508 = 1,087,480 an iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.bytes.size()));
}
BENCHMARK(BM_PatternFilterLinksAndGaps)->Unit(benchmark::kMillisecond);

void BM_EraseDotBothPolarities(benchmark::State& state) {
    const Page page = binaryPage();
    Page work = page;
    work.info.lpImage = work.bytes.data();
    for (auto _ : state) {
        // The second polarity works on the result of the first, in place, and one iteration is
        // both passes.
        for (std::uint32_t polarity : {0u, 1u}) {
            tagERASEDOTINFO r{kEraseDotInfoSize, polarity, nullptr};
            benchmark::DoNotOptimize(EraseDot(&work.info, &work.info, &r));
        }
        KezBench::Digest::image(state, "EraseDotBothPolarities", 0, work.info);
    }
    // The page's bytes are counted once for the two passes together.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.bytes.size()));
}
BENCHMARK(BM_EraseDotBothPolarities)->Unit(benchmark::kMillisecond);

}  // namespace
