// The first two Brenik stages on one side as the sensor delivers it: a
// 300 dpi A4 colour side of the simulated scanner as raw sensor lines (three
// planes a line, 8-bit or packed 12-bit), collected into image lines, then
// shading-corrected into an 8-bit pixel-order page. Collection is one gather
// through a fixed permutation per line; shading one subtraction,
// multiplication and shift per sample.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchPages.h"
#include "Kez/Img.h"
#include "MorviZeddik/CollectArray.h"
#include "MorviZeddik/Shading.h"
#include "ScanSim/SensorRaw.h"

namespace {

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;

constexpr std::int64_t kDpi = 300;

// The side's raw page: every plane of every line as a sensor line.
CImg rawSide(int bits) {
    const KezBench::Scan scan{.spp = 3, .lineOrder = true};
    const std::vector<std::uint8_t>& planes = KezBench::scanBytes(scan);  // rows of width x 3 (three planes)
    const KezSim::SensorGeometry g = KezSim::sensorGeometry(kDpi);
    const std::int64_t lineBytes = KezSim::sensorLineBytes(kDpi, false, bits);
    Kez::tagIMAGEINFO d{};
    d.ulSize = Kez::kImageInfoSize;
    d.lWidth = 3L * g.groups;
    d.lHeight = scan.height;
    d.lSync = lineBytes;
    d.tImageSize = static_cast<std::uint64_t>(lineBytes * 3 * scan.height);
    d.lBps = bits;
    d.lSpp = 3;
    d.ulRGBOrder = Kez::LINE_ORDER;
    d.lXResolution = d.lYResolution = kDpi;
    CImg img;
    img.createImg(d);
    std::vector<std::uint16_t> side(static_cast<std::size_t>(g.width), 0);
    for (std::int64_t row = 0; row < 3 * scan.height; ++row) {
        const std::uint8_t* src = &planes[static_cast<std::size_t>(row * scan.width)];
        for (std::int64_t x = 0; x < scan.width; ++x)
            side[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(bits == 12 ? src[x] * 4095 / 255 : src[x]);
        KezSim::sensorRawLine(static_cast<std::uint8_t*>(img.info().lpImage) + row * lineBytes, side.data(), nullptr,
                              kDpi, 0, bits, 0);
    }
    return img;
}

tagCOLLECTARRAYINFO record() {
    tagCOLLECTARRAYINFO r{};
    r.ulSize = 64;
    r.lWidth = KezSim::sensorGeometry(kDpi).width;
    r.lHeight = -1;
    return r;
}

// Gain and black tables of a calibration, three planes of the collected width.
void calibrate(CShading& stage) {
    const std::int64_t w = KezSim::sensorGeometry(kDpi).width;
    CImg gain, black;
    gain.createImg(w, 1, 16, 3, Kez::LINE_ORDER);
    black.createImg(w, 1, 16, 3, Kez::LINE_ORDER);
    auto* g = static_cast<std::uint16_t*>(gain.info().lpImage);
    auto* b = static_cast<std::uint16_t*>(black.info().lpImage);
    for (std::int64_t i = 0; i < 3 * w; ++i) {
        g[i] = static_cast<std::uint16_t>(4096 + (i * 37) % 2048);
        b[i] = static_cast<std::uint16_t>(8 + i % 5);
    }
    tagSHADINGINFO info{232, gain, black};
    CImg none;
    stage.setInfo(none, &info);
}

void run(benchmark::State& state, int bits, bool collect, bool shade) {
    const CImg raw = rawSide(bits);
    CImg collected = raw;
    tagCOLLECTARRAYINFO rec = record();
    CCollectArrayForSimplex::CollectArray(collected, rec);
    CShading shading;
    calibrate(shading);
    const CImg& source = collect ? raw : collected;
    for (auto _ : state) {
        state.PauseTiming();
        CImg page = source;
        state.ResumeTiming();
        if (collect && CCollectArrayForSimplex::CollectArray(page, rec) != RTN_OK) state.SkipWithError("collection failed");
        if (shade && shading.IP(page) != RTN_OK) state.SkipWithError("shading failed");
        benchmark::DoNotOptimize(page.info().lpImage);
    }
}

void BM_BrenikCollect8(benchmark::State& state) { run(state, 8, true, false); }
void BM_BrenikCollect12(benchmark::State& state) { run(state, 12, true, false); }
void BM_BrenikShading8(benchmark::State& state) { run(state, 8, false, true); }
void BM_BrenikShading16(benchmark::State& state) { run(state, 12, false, true); }
void BM_BrenikCollectAndShade8(benchmark::State& state) { run(state, 8, true, true); }
void BM_BrenikCollectAndShade12(benchmark::State& state) { run(state, 12, true, true); }

}  // namespace

BENCHMARK(BM_BrenikCollect8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrenikCollect12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrenikShading8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrenikShading16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrenikCollectAndShade8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrenikCollectAndShade12)->Unit(benchmark::kMillisecond)->UseRealTime();
