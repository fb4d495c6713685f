// Edge emphasis on an A4 page at 300 dpi (a printed sheet from the scanner
// simulation), whole and in bands of 256 lines, for the common gray and
// colour types. For comparison, when the build found it, a general-purpose
// 3x3 convolution (a sharpening kernel, 8-bit in and out, one thread) over
// the same page: the edge filters should be no slower.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Kez/VectorPaths.h"
#include "KezIp/EdgeFunc.h"
#include "KezIp/EdgeFuncKernels.h"
#include "BenchPages.h"

#if KEZ_BENCH_PEER_CONVOLUTION
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr std::int64_t kBand = 256;

// The simulated scanner's printed A4 sheet at 300 dpi, slanted by 0.5 degree.
const Kez::Morvi::CImg& a4Page(bool colour) {
    static Kez::Morvi::CImg pages[2];
    Kez::Morvi::CImg& page = pages[colour ? 1 : 0];
    if (page.isNull()) page = KezBench::scanImg({.spp = colour ? 3 : 1, .angleDeg = 0.5});
    return page;
}

struct Setup {
    const char* name;
    bool colour;
    std::uint32_t type;
    bool coefficients;
};

// Type 2 (gray sharpening), 2 + 512 (colour softening, as the stage runs
// colour level 2), the 3x5 kernel, and the coefficient filters with the
// default coefficients.
const Setup kSetups[] = {
    {"gray type 2", false, 2, false},       {"gray 3x5 type 1027", false, 1027, false},
    {"gray coefficients", false, 2, true},  {"colour type 2+512", true, 514, false},
    {"colour type 2", true, 2, false},      {"colour coefficients", true, 2, true},
};

tagEDGEINFO recordFor(const Setup& s) {
    tagEDGEINFO e{};
    e.cbSize = s.coefficients ? kEdgeInfoSize : kEdgeInfoShortSize;
    e.ulType = s.type;
    e.hEdgeFunc = reinterpret_cast<void*>(s.colour ? EDGE_CODE_PIXEL : EDGE_CODE_GRAY);
    if (s.coefficients) {
        e.bUseParameter = 1;
        e.lUpperThreshold = 255, e.lUpperNumerator = 1, e.lUpperDivisor = 16;
        e.lLowerThreshold = 192, e.lLowerNumerator = 1, e.lLowerDivisor = 32;
    }
    return e;
}

// Whole page (range 1 = 0) or bands (1), vector paths on (range 2 = 1) or off.
void BM_EdgeFunc(benchmark::State& state) {
    const Setup& s = kSetups[state.range(0)];
    const bool bands = state.range(1) != 0;
    Kez::enableVectorPaths(state.range(2) != 0);
    const Kez::Morvi::CImg& page = a4Page(s.colour);
    tagKEZIMAGEINFO src = KezBench::descriptorOf(page);
    const std::int64_t pageBytes = src.lSync * src.lHeight;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(pageBytes + src.lSync));
    tagKEZIMAGEINFO dst = src;
    dst.lpImage = out.data();
    dst.tImageSize = out.size();
    for (auto _ : state) {
        tagEDGEINFO e = recordFor(s);
        if (!bands) {
            tagKEZIMAGEINFO d = dst;
            benchmark::DoNotOptimize(EdgeFuncEx(&d, &src, &e));
            ReleaseEdgeFuncHandle(&e);
            continue;
        }
        std::int64_t in = 0, made = 0;
        while (in < src.lHeight) {
            const std::int64_t n = std::min(kBand, src.lHeight - in);
            tagKEZIMAGEINFO s2 = src, d2 = dst;
            s2.lpImage = static_cast<std::uint8_t*>(src.lpImage) + in * src.lSync;
            s2.lHeight = n;
            s2.tImageSize = static_cast<std::uint64_t>(n * src.lSync);
            d2.lpImage = out.data() + made * src.lSync;
            d2.lHeight = n + 1;
            d2.tImageSize = static_cast<std::uint64_t>((n + 1) * src.lSync);
            if (in == 0) {
                EdgeFuncStartEx(&d2, &s2, &e);
                made += d2.lHeight;
            } else if (in + n < src.lHeight) {
                EdgeFuncContEx(&d2, &s2, &e);
                made += d2.lHeight;
            } else {
                EdgeFuncFinishEx(&d2, &s2, &e);
            }
            in += n;
        }
        benchmark::DoNotOptimize(out.data());
    }
    Kez::enableVectorPaths(true);
    state.SetLabel(s.name);
    state.SetBytesProcessed(state.iterations() * pageBytes);
}
BENCHMARK(BM_EdgeFunc)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}, {1}})
    ->Args({0, 0, 0})
    ->Args({3, 0, 0})
    ->Unit(benchmark::kMillisecond);

#if KEZ_BENCH_PEER_CONVOLUTION
// The peer: a 3x3 sharpening convolution, 8-bit in and out, one thread.
void BM_PeerConvolution3x3(benchmark::State& state) {
    const bool colour = state.range(0) != 0;
    cv::setNumThreads(1);
    const tagKEZIMAGEINFO page = KezBench::descriptorOf(a4Page(colour));
    cv::Mat src(static_cast<int>(page.lHeight), static_cast<int>(page.lWidth), colour ? CV_8UC3 : CV_8UC1,
                page.lpImage, static_cast<std::size_t>(page.lSync));
    cv::Mat dst(src.size(), src.type());
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, 5, -1, 0, -1, 0);
    for (auto _ : state) {
        cv::filter2D(src, dst, -1, kernel);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetLabel(colour ? "colour" : "gray");
    state.SetBytesProcessed(state.iterations() * page.lSync * page.lHeight);
}
BENCHMARK(BM_PeerConvolution3x3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#else
void BM_PeerConvolution3x3(benchmark::State& state) {
    state.SkipWithError("the peer's 3x3 convolution was not found at build time (optional, for comparison only)");
}
BENCHMARK(BM_PeerConvolution3x3);
#endif

}  // namespace
