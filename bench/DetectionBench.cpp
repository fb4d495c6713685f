// Colour-mode decision and resolution detection on a simulated A4 scan at
// 300 dpi, as the colour-or-gray and resolution stages call them (whole
// pages). Rates are input megapixels per second ("MP/s"), one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "BenchPages.h"
#include "Kez/Img.h"
#include "KezIp/DetectColorMode.h"
#include "KezIp/DetectResolution.h"

namespace {

using Kez::Morvi::CImg;

const CImg& a4Page(std::int64_t spp) {
    static CImg pages[2];
    CImg& page = pages[spp == 3 ? 1 : 0];
    if (page.isNull()) page = KezBench::scanImg({.spp = static_cast<int>(spp)});
    return page;
}

void rate(benchmark::State& state, const CImg& page) {
    const double pixels = static_cast<double>(page.info().lWidth * page.info().lHeight);
    state.counters["MP/s"] =
        benchmark::Counter(pixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Args: request (0x800081 colour, gray or binary; 0x800001 colour or
// binary), y resolution written into the page (299 adds the fringe window
// and halftone filter at a quarter of the resolution).
void BM_DetectColorMode(benchmark::State& state) {
    const CImg& page = a4Page(3);
    tagKEZIMAGEINFO d = KezBench::descriptorOf(page);
    d.lYResolution = state.range(1);
    for (auto _ : state) {
        tagDETECT_COLOR_INFO colour{};
        colour.ulSize = 424;
        colour.lWidth = d.lWidth;
        colour.lHeight = d.lHeight;
        colour.lXResolution = d.lXResolution;
        colour.lYResolution = d.lYResolution;
        colour.ulTableMode = 2;
        colour.lSensitivity = 2;
        colour.lIntensity = 2;
        colour.ulFlags = d.lYResolution <= 299 ? 0x10000005u : 0;
        tagDETECT_GRAY_INFO gray{};
        gray.ulSize = 120;
        gray.byBinarizeLevel = 128;
        gray.lIntensity = 2;
        gray.byWhiteLevel = 230;
        gray.byGrayLevel1 = 80;
        gray.byGrayLevel2 = 190;
        gray.lLeftMargin = gray.lRightMargin = d.lXResolution * 20 / 254;
        tagDETECT_COLOR_MODE_INFO mode{32, static_cast<std::uint32_t>(state.range(0)), 0, 0, &colour, &gray};
        if (DetectColorMode(&d, &mode) != 0) {
            state.SkipWithError("decision failed");
            break;
        }
        benchmark::DoNotOptimize(mode.ulResult);
    }
    rate(state, page);
}

void BM_DetectResolution(benchmark::State& state) {
    const CImg& page = a4Page(state.range(0));
    tagKEZIMAGEINFO d = KezBench::descriptorOf(page);
    for (auto _ : state) {
        tagDETECT_RESOLUTION_INFO r{};
        r.cbSize = kDetectResolutionInfoSize;
        r.lCommand = DETECTRES_PAGE;
        r.lWidth = d.lWidth;
        r.lHeight = d.lHeight;
        r.lXResolution = d.lXResolution;
        r.lYResolution = d.lYResolution;
        if (DetectResolution(&d, &r) != 0) {
            state.SkipWithError("detection failed");
            break;
        }
        benchmark::DoNotOptimize(r.lResolution);
    }
    rate(state, page);
}

BENCHMARK(BM_DetectColorMode)
    ->ArgNames({"request", "ydpi"})
    ->Args({0x800081, 300})
    ->Args({0x800001, 300})
    ->Args({0x800081, 299})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectResolution)->ArgNames({"spp"})->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
