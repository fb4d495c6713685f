// The tone curve on an A4 300 dpi page: gray, colour with one computed
// curve for all channels, and colour with three different tables.
#include <benchmark/benchmark.h>

#include "BenchPages.h"
#include "BenchDigest.h"

#include <random>

#include "Kez/Img.h"
#include "MorviZeddik/GRC.h"

namespace {

using namespace Kez::Morvi;

constexpr std::int64_t kWidth = KezBench::kA4Width;
constexpr std::int64_t kHeight = KezBench::kA4Height;

// Sets the stage up once and times only IP and the digest. The two colour cases differ in
// brightness alone: 140 runs the computed curve, 0 the three tables.
void run(benchmark::State& state, const char* name, std::int64_t spp, ColorMode mode, unsigned char brightness) {
    CImg page = KezBench::scanImg({.spp = static_cast<int>(spp)});
    CGRC stage;
    CGRC::tagINFO info{};
    info.ulSize = sizeof info;
    info.ucBrightness = brightness;
    info.ucContrast = 128;
    // Each table differs from the others, so mixed-up channels would show in the output: 200
    // becomes 55 in gray, 100 in red, 66 in green and 50 in blue.
    for (int v = 0; v < 256; ++v) {
        info.ucGrayTable[v] = static_cast<std::uint8_t>(255 - v);
        info.ucRedTable[v] = static_cast<std::uint8_t>(v / 2);
        info.ucGreenTable[v] = static_cast<std::uint8_t>(v / 3);
        info.ucBlueTable[v] = static_cast<std::uint8_t>(v / 4);
    }
    stage.setMode(mode, false, false);
    stage.setInfo(page, &info);
    for (auto _ : state) {
        // The page is not restored between passes, so each one starts from whatever the previous
        // pass left in it.
        benchmark::DoNotOptimize(stage.IP(page));
        KezBench::Digest::image(state, name, 0, page.info());
    }
    // Counts samples, not pixels: a colour pass has three times the bytes of a gray one.
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * spp);
}

void BM_GRCGray(benchmark::State& state) { run(state, "GRCGray", 1, COLORMODE_GRAY, 140); }
void BM_GRCColourComputed(benchmark::State& state) { run(state, "GRCColourComputed", 3, COLORMODE_COLOR, 140); }
void BM_GRCColourThreeTables(benchmark::State& state) { run(state, "GRCColourThreeTables", 3, COLORMODE_COLOR, 0); }
BENCHMARK(BM_GRCGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GRCColourComputed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GRCColourThreeTables)->Unit(benchmark::kMillisecond);

}  // namespace
