// The last cut of a colour side to its output window, with the uncovered
// part in the platen colour, and the 180-degree turn of a side fed the
// other way round, each on an A4 300 dpi side.
#include <benchmark/benchmark.h>

#include <cstring>

#include "BenchDigest.h"
#include "BenchPages.h"

#include "Kez/Img.h"
#include "MorviZeddik/CutStages.h"
#include "MorviZeddik/DirectionColorStages.h"
#include "MorviZeddik/Shading.h"

namespace {

using namespace Kez::Morvi;

constexpr std::int64_t kWidth = KezBench::kA4Width;
constexpr std::int64_t kHeight = KezBench::kA4Height;

// A window 40 pixels in from the left and top edges and reaching 40 past
// the right and bottom ones: three sides copied, two painted. Includes
// making the new page, as the stage does.
void BM_CropColourSide(benchmark::State& state) {
    const CImg source = KezBench::scanImg({.spp = 3});
    Brenik::CShading platen;
    // The platen colour of the page's first line.
    CImg white;
    white.createImg(kWidth, 1, 8, 3, Kez::PIXEL_ORDER);
    std::memcpy(white.info().lpImage, source.info().lpImage, static_cast<std::size_t>(3 * kWidth));
    platen.makeShadingData(white);
    Brenik::tagCUTOUTINFO rec{80, 40, 40, kWidth, kHeight, 0, 0, kWidth, kHeight, &platen};
    Brenik::CCutOut stage;
    for (auto _ : state) {
        state.PauseTiming();
        CImg page = source;
        stage.setInfo(page, &rec);
        state.ResumeTiming();
        benchmark::DoNotOptimize(stage.IP(page));
        KezBench::Digest::image(state, "CropColourSide", 0, page.info());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
}
BENCHMARK(BM_CropColourSide)->Unit(benchmark::kMillisecond);

// The direction correction of a side whose document fills it: the turn
// alone (each pass turns the page back).
void BM_TurnColourSide(benchmark::State& state) {
    CImg page = KezBench::scanImg({.spp = 3});
    Brenik::tagCORRECTUNUSUALINFO rec{2, 0, kHeight, 0, 0, nullptr, nullptr, 0, {}};
    Brenik::CCorrectUnusualScanningDirection stage;
    stage.setInfo(page, &rec);
    for (auto _ : state) {
        benchmark::DoNotOptimize(stage.IP(page));
        KezBench::Digest::image(state, "TurnColourSide", 0, page.info());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
}
BENCHMARK(BM_TurnColourSide)->Unit(benchmark::kMillisecond);

}  // namespace
