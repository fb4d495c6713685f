// Binarisation and binary clean-up on an A4 300 dpi page: the binarisers of
// the handle interface (plain threshold, error diffusion, local median, the
// adaptive region and edge-extraction binarisers, the cubic doubling), the
// 3 x 3 pattern filter and the dot eraser.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include "BenchDigest.h"

#include <random>
#include <vector>

#include "BenchPages.h"
#include "KezIp/Binalize.h"
#include "KezIp/CBinFilter.h"
#include "KezIp/EraseDot.h"

namespace {

constexpr std::int64_t kWidth = KezBench::kA4Width;
constexpr std::int64_t kHeight = KezBench::kA4Height;

struct Page {
    std::vector<std::uint8_t> bytes;
    tagKEZIMAGEINFO info{};
    Page(std::int64_t w, std::int64_t h, std::int64_t bps) {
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
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}

void BM_BinariseThreshold(benchmark::State& s) { binarise(s, "BinariseThreshold", BFUNC_THRESHOLD, 1); }
void BM_BinariseErrorDiffusion(benchmark::State& s) { binarise(s, "BinariseErrorDiffusion", BFUNC_ED, 1); }
void BM_BinariseMedian(benchmark::State& s) { binarise(s, "BinariseMedian", BFUNC_MEDIAN, 1); }
void BM_BinariseDoubleCubic(benchmark::State& s) { binarise(s, "BinariseDoubleCubic", BFUNC_DOUBLE_CUBIC, 2); }
void BM_BinariseAdaptRegion(benchmark::State& s) { binarise(s, "BinariseAdaptRegion", BFUNC_ADAPTREGION, 1); }
void BM_BinariseExtractEdge(benchmark::State& s) { binarise(s, "BinariseExtractEdge", BFUNC_EXTRACTEDGE, 1); }
BENCHMARK(BM_BinariseThreshold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinariseErrorDiffusion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinariseMedian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinariseDoubleCubic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinariseAdaptRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinariseExtractEdge)->Unit(benchmark::kMillisecond);

// The yardstick of the adaptive region binariser: a plain local threshold
// from the mean m and deviation s of a 31 x 31 window, read from integral
// images of the values and their squares; black where the pixel is below
// m (1 + 0.34 (s / 128 - 1)). Not part of the library.
void BM_ReferenceLocalMeanDeviation(benchmark::State& state) {
    Page src = grayPage();
    Page dst(kWidth, kHeight, 1);
    constexpr std::int64_t r = 15;
    const std::int64_t W1 = kWidth + 1;
    std::vector<std::uint64_t> sum(static_cast<std::size_t>(W1 * (kHeight + 1))), sq(sum.size());
    for (auto _ : state) {
        for (std::int64_t y = 0; y < kHeight; ++y) {
            std::uint64_t rowSum = 0, rowSq = 0;
            const std::uint8_t* p = src.bytes.data() + y * kWidth;
            for (std::int64_t x = 0; x < kWidth; ++x) {
                rowSum += p[x];
                rowSq += static_cast<std::uint64_t>(p[x]) * p[x];
                sum[static_cast<std::size_t>((y + 1) * W1 + x + 1)] = sum[static_cast<std::size_t>(y * W1 + x + 1)] + rowSum;
                sq[static_cast<std::size_t>((y + 1) * W1 + x + 1)] = sq[static_cast<std::size_t>(y * W1 + x + 1)] + rowSq;
            }
        }
        for (std::int64_t y = 0; y < kHeight; ++y) {
            const std::int64_t y0 = std::max<std::int64_t>(y - r, 0), y1 = std::min<std::int64_t>(y + r + 1, kHeight);
            std::uint8_t* d = dst.bytes.data() + y * dst.info.lSync;
            const std::uint8_t* p = src.bytes.data() + y * kWidth;
            for (std::int64_t x = 0; x < kWidth; ++x) {
                const std::int64_t x0 = std::max<std::int64_t>(x - r, 0), x1 = std::min<std::int64_t>(x + r + 1, kWidth);
                auto box = [&](const std::vector<std::uint64_t>& t) {
                    return static_cast<double>(t[static_cast<std::size_t>(y1 * W1 + x1)] - t[static_cast<std::size_t>(y0 * W1 + x1)] -
                                               t[static_cast<std::size_t>(y1 * W1 + x0)] + t[static_cast<std::size_t>(y0 * W1 + x0)]);
                };
                const double n = static_cast<double>((x1 - x0) * (y1 - y0));
                const double m = box(sum) / n;
                const double s = std::sqrt(std::max(box(sq) / n - m * m, 0.0));
                const bool black = p[x] < m * (1.0 + 0.34 * (s / 128.0 - 1.0));
                if (black) d[x >> 3] = static_cast<std::uint8_t>(d[x >> 3] | (0x80u >> (x & 7)));
                else d[x >> 3] = static_cast<std::uint8_t>(d[x >> 3] & ~(0x80u >> (x & 7)));
            }
        }
        benchmark::DoNotOptimize(dst.bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ReferenceLocalMeanDeviation)->Unit(benchmark::kMillisecond);

void BM_PatternFilterLinksAndGaps(benchmark::State& state) {
    const Page page = binaryPage();
    Page work = page;
    work.info.lpImage = work.bytes.data();
    for (auto _ : state) {
        tagBINFILTERINFO r{kBinFilterInfoSize, BINFILTER_LINK | BINFILTER_GAP, 0, nullptr, nullptr};
        benchmark::DoNotOptimize(BinFilter(&work.info, &work.info, &r));
        KezBench::Digest::image(state, "PatternFilterLinksAndGaps", 0, work.info);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.bytes.size()));
}
BENCHMARK(BM_PatternFilterLinksAndGaps)->Unit(benchmark::kMillisecond);

void BM_EraseDotBothPolarities(benchmark::State& state) {
    const Page page = binaryPage();
    Page work = page;
    work.info.lpImage = work.bytes.data();
    for (auto _ : state) {
        for (std::uint32_t polarity : {0u, 1u}) {
            tagERASEDOTINFO r{kEraseDotInfoSize, polarity, nullptr};
            benchmark::DoNotOptimize(EraseDot(&work.info, &work.info, &r));
        }
        KezBench::Digest::image(state, "EraseDotBothPolarities", 0, work.info);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.bytes.size()));
}
BENCHMARK(BM_EraseDotBothPolarities)->Unit(benchmark::kMillisecond);

}  // namespace
