// The text-slant measurement on a simulated A4 scan at 300 dpi whose sheet
// lies 1.5 degrees askew, as the deskew stage asks for it (binarised at the
// middle level, halved at the limit of 150 dpi); beside it, when the build
// found one, a document-image library's own skew search on the same page
// (its fixed-threshold binarisation and shear-sweep search), for a ratio
// from one run on one core. Nothing of the library depends on the peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BenchPages.h"
#include "BenchPeer.h"  // fastest
#include "Kez/Img.h"
#include "KezIp/Binalize.h"
#include "KezIp/DetectTextSlant.h"

#if KEZ_BENCH_TEXT_PEER
#include <allheaders.h>
#endif

namespace {

using Kez::Morvi::CImg;

constexpr KezBench::Scan kAskew{.angleDeg = 1.5};

const CImg& grayPage() {
    static CImg page = KezBench::scanImg(kAskew);
    return page;
}

const CImg& binaryPage() {
    static CImg page = KezBench::binaryImg(kAskew);
    return page;
}

void measure(benchmark::State& state, const CImg& page) {
    tagKEZIMAGEINFO d = KezBench::descriptorOf(page);
    double angle = 0.0;
    for (auto _ : state) {
        tagBINFUNCINFO bin{};
        bin.cbSize = kBinFuncInfoSize;
        bin.dwType = BFUNC_THRESHOLD;
        bin.lSlice1 = bin.lSlice2 = 128;
        tagDETECTTEXTSLANTINFO info{};
        info.cbsize = kDetectTextSlantInfoSize;
        info.pBinFuncInfo = &bin;
        info.lHalveAbove = 150;
        if (DetectTextSlant(&d, &info) != 0) {
            state.SkipWithError("measurement failed");
            break;
        }
        benchmark::DoNotOptimize(info);
        angle = info.dAngle;
    }
    state.counters["deg"] = angle * 180 / 3.14159265358979;
}

// The gray page: binarisation, halving and the search.
void BM_DetectTextSlant(benchmark::State& state) { measure(state, grayPage()); }

// The page binarised already: halving and the search.
void BM_DetectTextSlant_Binary(benchmark::State& state) { measure(state, binaryPage()); }

// The slope search alone on the 300 dpi binary page (one side, no turn):
// arg 0 walks every sheared row byte by byte, arg 1 sums it from the
// lines' running bit counts, their building included.
void BM_TextSlantSearch(benchmark::State& state) {
    tagKEZIMAGEINFO d = KezBench::descriptorOf(binaryPage());
    std::vector<unsigned> counts(static_cast<std::size_t>(d.lHeight));
    for (auto _ : state) {
        TextSlant::CLineBitSums table;
        const TextSlant::CLineBitSums* sums = state.range(0) != 0 && table.Build(d) ? &table : nullptr;
        double best = TextSlant::GetAccuracy<1>(&d, TextSlant::kUnsheared, counts.data(), sums);
        for (const std::int32_t dx : TextSlant::dx_table) {
            best = std::max(best, TextSlant::GetAccuracy<1>(&d, dx, counts.data(), sums));
            best = std::max(best, TextSlant::GetAccuracy<-1>(&d, dx, counts.data(), sums));
        }
        benchmark::DoNotOptimize(best);
    }
}

void BM_DetectTextSlant_Peer(benchmark::State& state) {
#if !KEZ_BENCH_TEXT_PEER
    state.SkipWithError("no peer skew search was found at build time (optional, for comparison only)");
#else
    setMsgSeverity(L_SEVERITY_NONE);
    const Kez::tagIMAGEINFO& g = grayPage().info();
    PIX* pix = pixCreate(static_cast<l_int32>(g.lWidth), static_cast<l_int32>(g.lHeight), 8);
    const auto* src = static_cast<const std::uint8_t*>(g.lpImage);
    for (std::int64_t y = 0; y < g.lHeight; ++y) {
        l_uint32* line = pixGetData(pix) + y * pixGetWpl(pix);
        for (std::int64_t x = 0; x < g.lWidth; ++x) SET_DATA_BYTE(line, x, src[y * g.lSync + x]);
    }
    float angle = 0, confidence = 0;
    for (auto _ : state) {
        PIX* binary = pixThresholdToBinary(pix, 128);
        pixFindSkew(binary, &angle, &confidence);
        pixDestroy(&binary);
        benchmark::DoNotOptimize(angle);
    }
    pixDestroy(&pix);
    state.counters["deg"] = angle;
#endif
}

BENCHMARK(BM_DetectTextSlant)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", KezBench::fastest);
BENCHMARK(BM_DetectTextSlant_Binary)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", KezBench::fastest);
BENCHMARK(BM_TextSlantSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", KezBench::fastest);
BENCHMARK(BM_DetectTextSlant_Peer)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", KezBench::fastest);

}  // namespace
