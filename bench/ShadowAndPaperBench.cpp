// Shadow removal and paper background painting on an A4 300 dpi colour
// page: both run once per side in the filter chain.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchPages.h"
#include "Kez/Img.h"
#include "KezIp/ColorSaturation.h"
#include "KezIp/RemoveShadow.h"

namespace {

constexpr std::int64_t kWidth = KezBench::kA4Width;
constexpr std::int64_t kHeight = KezBench::kA4Height;

tagKEZIMAGEINFO* descriptor(Kez::Morvi::CImg& img) { return Kez::asKezImageInfo(img); }

// The sheet's top edge lies 5 mm below the scanned area's.
void BM_RemoveShadow(benchmark::State& state) {
    Kez::Morvi::CImg page = KezBench::scanImg({.spp = 3});
    const std::vector<std::uint8_t> original(static_cast<const std::uint8_t*>(page.info().lpImage),
                                             static_cast<const std::uint8_t*>(page.info().lpImage) + page.info().tImageSize);
    tagREMOVE_SHADOW_INFO rec{};
    rec.ulSize = sizeof rec;
    rec.bFront = 1;
    rec.lEdgeLine = 59;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(page.info().lpImage, original.data(), original.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(RemoveShadow(descriptor(page), &rec));
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
}
BENCHMARK(BM_RemoveShadow)->Unit(benchmark::kMillisecond);

// Detection and painting of the whole page in one shot.
void BM_ColorSaturation(benchmark::State& state) {
    Kez::Morvi::CImg page = KezBench::scanImg({.spp = 3});
    const std::vector<std::uint8_t> original(static_cast<const std::uint8_t*>(page.info().lpImage),
                                             static_cast<const std::uint8_t*>(page.info().lpImage) + page.info().tImageSize);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(page.info().lpImage, original.data(), original.size());
        state.ResumeTiming();
        tagCOLOR_SATURATION_INFO rec{};
        rec.ulSize = sizeof rec;
        rec.lCommand = 4;
        rec.lLevel = -1;
        rec.lEdgeLevel = 18;
        benchmark::DoNotOptimize(ColorSaturation(descriptor(page), &rec));
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
}
BENCHMARK(BM_ColorSaturation)->Unit(benchmark::kMillisecond);

}  // namespace
