// The first two Brenik stages on one side as the sensor delivers it: a
// 300 dpi A4 colour side of the simulated scanner as raw sensor lines (three
// planes a line, 8-bit or packed 12-bit), collected into image lines, then
// shading-corrected into an 8-bit pixel-order page. Collection is one gather
// through a fixed permutation per line; shading one subtraction,
// multiplication and shift per sample.
//
// Then the Brenik filter whole on the same raw side, collection to the
// final order: collection, shading, the cut-out to A4, colour-or-gray
// detection, sRGB conversion, edge emphasis and the blank-page test, the
// page whole and in 256-line bands (argument: band lines, 0 whole); each
// step's share of the time is reported as a counter.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchPages.h"
#include "Kez/Img.h"
#include "MorviZeddik/BrenikRecords.h"
#include "MorviZeddik/CollectArray.h"
#include "MorviZeddik/DetectColorOrGray.h"
#include "MorviZeddik/IsBlankPage.h"
#include "MorviZeddik/Shading.h"
#include "MorviZeddik/SpecialFilter.h"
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

// Gain and black tables of a calibration, three planes of the collected
// width.
tagSHADINGINFO calibration() {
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
    return tagSHADINGINFO{232, gain, black};
}

void calibrate(CShading& stage) {
    tagSHADINGINFO info = calibration();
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

// The raw side through the whole filter, band by band (0: whole).
void BM_BrenikFilterRawSide(benchmark::State& state) {
    const CImg raw = rawSide(8);
    const std::int64_t lines = state.range(0) == 0 ? raw.info().lHeight : state.range(0);
    tagSHADINGINFO shadingInfo = calibration();
    tagDETECTCOLORSETTINGS detect{sizeof(tagDETECTCOLORSETTINGS), 2, 2, 0, 0, KezBench::kA4Height};
    tagGRAYTOBINARYINFO binary{40, 8, 0, 128, 40};
    tagEMPHASISEDGEINFO edge{16, 3};
    tagBLANKPAGEINFO blank{24, 30, 0, {}};
    tagSRGBCONVERSIONINFO srgb{88, 0, 0, {}};
    tagFILTERSIMPLEXINFO request{};
    request.ulSize = sizeof request;
    request.input = raw.info();
    request.input.lpImage = nullptr;
    request.input.tImageSize = 0;
    // The A4 page out of the sensor's 216 mm, in pixel order.
    request.output = CImg::describe(0, 0, KezBench::kA4Width, KezBench::kA4Height,
                                    CImg::calcMinSync(KezBench::kA4Width, 8, 3, Kez::PIXEL_ORDER), 8, 3,
                                    Kez::PIXEL_ORDER, kDpi, kDpi);
    request.output.lXpos = (KezSim::sensorGeometry(kDpi).width - KezBench::kA4Width) / 2;
    tagNORMALFILTERINFO& n = request.normal;
    n.ulSize = sizeof n;
    n.pDetectColorOrGrayInfo = &detect;
    n.pGrayToBinaryInfo = &binary;  // the verdict picks the output
    n.pEmphasisEdgeInfo = &edge;
    n.pBlankPageInfo = &blank;
    request.special.ulSize = sizeof request.special;
    request.special.pShadingInfo = &shadingInfo;
    request.special.pSRGBConversionInfo = &srgb;

    CSpecialFilter filter;
    CImg out;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<CImg> bands;
        const Kez::tagIMAGEINFO& d = raw.info();
        for (std::int64_t y = 0; y < d.lHeight; y += lines) {
            Kez::tagIMAGEINFO b = d;
            b.lHeight = std::min(lines, d.lHeight - y);
            CImg band;
            band.adoptCopy(b, static_cast<const std::uint8_t*>(d.lpImage) + 3 * y * d.lSync,
                           static_cast<std::uint64_t>(3 * b.lHeight * d.lSync));
            bands.push_back(band);
        }
        CImg none;
        if (filter.setInfo(none, &request) != RTN_OK) state.SkipWithError("request refused");
        out = CImg();
        state.ResumeTiming();
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const bool first = i == 0, last = i + 1 == bands.size();
            const tagRTN r = first && last ? filter.IP(bands[i])
                             : first       ? filter.IPFirst(bands[i])
                             : last        ? filter.IPLast(bands[i])
                                           : filter.IPMiddle(bands[i]);
            if (r != RTN_OK) {
                state.SkipWithError("filter failed");
                break;
            }
            if (!bands[i].isNull()) out.appendImg(bands[i]);
        }
    }
    // Each step's share of the filter's time, in per cent; the steps whose
    // records are absent return at once and together make "%rest".
    double total = 0, rest = 0;
    const std::vector<CSpecialFilter::StepTime> steps = filter.stepTimes();
    for (const CSpecialFilter::StepTime& t : steps) total += t.ms;
    for (const CSpecialFilter::StepTime& t : steps) {
        const double share = total > 0 ? 100 * t.ms / total : 0;
        if (share >= 0.1) state.counters[std::string("%") + t.name] = share;
        else rest += share;
    }
    state.counters["%rest"] = rest;
    if (out.info().lWidth != KezBench::kA4Width || out.info().lHeight != KezBench::kA4Height)
        state.SkipWithError("the page is not A4");
}

}  // namespace

BENCHMARK(BM_BrenikFilterRawSide)->Arg(0)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrenikCollect8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrenikCollect12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrenikShading8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrenikShading16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrenikCollectAndShade8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrenikCollectAndShade12)->Unit(benchmark::kMillisecond)->UseRealTime();
