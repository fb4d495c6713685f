// Shadow removal and paper background painting on an A4 300 dpi colour
// page: both run once per side in the filter chain.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchDigest.h"
#include "BenchPages.h"
#include "Kez/Img.h"
#include "KezIp/ColorSaturation.h"
#include "KezIp/RemoveShadow.h"
#include "ScanSim/SyntheticPage.h"

namespace {

constexpr std::int64_t kWidth = KezBench::kA4Width;
constexpr std::int64_t kHeight = KezBench::kA4Height;

tagKEZIMAGEINFO* descriptor(Kez::Morvi::CImg& img) { return Kez::asKezImageInfo(img); }

// An A4 sheet on the platen with shadow bands of 0.6 mm (a flat band much
// deeper than that leaves no document line and is not removed), the
// leading one repainted.
void BM_RemoveShadow(benchmark::State& state) {
    KezSim::SyntheticPageSpec spec;
    spec.xdpi = spec.ydpi = 300;
    spec.pageWidthMm = 210;
    spec.pageHeightMm = 297;
    spec.sheetWidthMm = 200;
    spec.sheetHeightMm = 287;
    spec.sheetCentreXMm = 105;
    spec.sheetCentreYMm = 148.5;
    spec.shadowMm = 0.6;
    spec.colour = true;
    spec.printed = true;
    KezSim::SyntheticPage page = KezSim::makeSyntheticPage(spec);
    const std::vector<std::uint8_t> original = page.pixels;
    tagKEZIMAGEINFO d = page.info();
    tagREMOVE_SHADOW_INFO rec{};
    rec.ulSize = sizeof rec;
    rec.bFront = 1;
    rec.lEdgeLine = static_cast<std::int32_t>(page.leftTop.y);
    std::uint32_t answer = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(page.pixels.data(), original.data(), original.size());
        state.ResumeTiming();
        answer = RemoveShadow(&d, &rec);
        benchmark::DoNotOptimize(answer);
    }
    if (answer != 0) state.SkipWithError("no band removed");
    state.SetBytesProcessed(state.iterations() * d.lWidth * d.lHeight * 3);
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
        KezBench::Digest::image(state, "ColorSaturation", 0, page.info());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
}
BENCHMARK(BM_ColorSaturation)->Unit(benchmark::kMillisecond);

}  // namespace
