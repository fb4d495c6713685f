// The main job's chains through the Brenik filter on an A4 300 dpi page
// slanted by 2 degrees, already collected (collect mode 1, no shading),
// whole and in 256-line bands (argument: band lines, 0 whole). The input is
// described with its raw width, the sensor's dummy pixels included.
//
// Colour: corner detection, 300 -> 200 dpi, deskew along the corners found
// in the same bands, colour-or-gray detection, tone curve, edge emphasis,
// blank test; colour output.
// Binary: a gray page through the tone curve (brightness only: with both
// brightness and contrast and no colour-or-gray detection, the adaptive
// region binarisation is a forbidden combination), edge emphasis and the
// adaptive region binarisation (method 8). Band copies are made outside the
// timed part.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchDigest.h"
#include "BenchPages.h"
#include "Kez/Img.h"
#include "MorviZeddik/BrenikRecords.h"
#include "MorviZeddik/DetectColorOrGray.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/SpecialFilter.h"

namespace {

using namespace Kez::Morvi;

constexpr std::int64_t kPageW = 2400;  // the document inside the scan
constexpr std::int64_t kPageH = 3400;

CImg scannedPage(int spp) {
    return KezBench::scanImg({.spp = spp, .angleDeg = 2, .sheetWidthMm = kPageW * 25.4 / 300,
                              .sheetHeightMm = kPageH * 25.4 / 300});
}

// The page cut into bands of `lines` (0: one whole page).
std::vector<CImg> bandsOf(const CImg& page, std::int64_t lines) {
    std::vector<CImg> bands;
    const Kez::tagIMAGEINFO& d = page.info();
    if (lines == 0) lines = d.lHeight;
    for (std::int64_t y = 0; y < d.lHeight; y += lines) {
        Kez::tagIMAGEINFO b = d;
        b.lHeight = std::min(lines, d.lHeight - y);
        CImg band;
        band.adoptCopy(b, static_cast<const std::uint8_t*>(d.lpImage) + y * d.lSync,
                       static_cast<std::uint64_t>(b.lHeight * d.lSync));
        bands.push_back(band);
    }
    return bands;
}

CNormalFilter::tagIMAGESTATE stateOf(std::size_t i, std::size_t n) {
    if (n == 1) return CNormalFilter::IMAGESTATE_WHOLE;
    if (i == 0) return CNormalFilter::IMAGESTATE_FIRST;
    return i + 1 == n ? CNormalFilter::IMAGESTATE_LAST : CNormalFilter::IMAGESTATE_MIDDLE;
}

struct Chain {
    tagDETECTCOLORSETTINGS settings{sizeof(tagDETECTCOLORSETTINGS), 2, 2, 0, 0, KezBench::kA4Height};
    tagGRCINFO tone{};
    tagEMPHASISEDGEINFO edge{16, 3};
    tagBLANKPAGEINFO blank{24, 30, 0, {}};
    tagGRAYTOBINARYINFO binary{40, 8, 0, 128, 40};
    Brenik::tagDETECT4POINTSINFO corners{};
    Brenik::tagCOLLECTMODEINFO collected{16, 1, 0};
    Brenik::tagFILTERSIMPLEXINFO request{};

    Chain(const CImg& page, bool colour) {
        tagNORMALFILTERINFO& s = request.normal;
        s.ulSize = sizeof s;
        tone.ulSize = sizeof tone;
        tone.ucBrightness = 128;
        tone.ucContrast = colour ? 140 : 0;
        s.pGRCInfo = &tone;
        s.pEmphasisEdgeInfo = &edge;
        request.ulSize = sizeof request;
        request.output = page.info();
        request.output.lpImage = nullptr;
        request.input = request.output;
        const Kez::Morvi::tagDUMMYPIXELS dummy = Brenik::CSpecialFilter::getDummyPixels(300, 0);
        request.input.lWidth += dummy.left + dummy.middle + dummy.right;
        request.special.ulSize = sizeof request.special;
        request.special.pCollectModeInfo = &collected;
        if (colour) {
            s.pDetectColorOrGrayInfo = &settings;
            s.pGrayToBinaryInfo = &binary;  // the detection's verdict picks the output
            s.bSkewCorrection = 1;
            s.bAutoSize = 1;  // deskew to the detected size
            corners.ulSize = sizeof corners;
            request.special.pDetect4PointsInfo = &corners;
            s.pBlankPageInfo = &blank;
            request.output.lXResolution = request.output.lYResolution = 200;
        } else {
            s.pGrayToBinaryInfo = &binary;
            request.output.lBps = 1;
        }
    }
};

void runChain(benchmark::State& state, int spp, bool colour, const char* name) {
    const CImg page = scannedPage(spp);
    Chain chain(page, colour);
    Brenik::CSpecialFilter filter;
    std::int64_t pixels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<CImg> bands = bandsOf(page, state.range(0));
        CImg out, none;
        if (filter.setInfo(none, &chain.request) != RTN_OK) state.SkipWithError("request refused");
        state.ResumeTiming();
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const CNormalFilter::tagIMAGESTATE st = stateOf(i, bands.size());
            const tagRTN r = st == CNormalFilter::IMAGESTATE_WHOLE    ? filter.IP(bands[i])
                             : st == CNormalFilter::IMAGESTATE_FIRST  ? filter.IPFirst(bands[i])
                             : st == CNormalFilter::IMAGESTATE_MIDDLE ? filter.IPMiddle(bands[i])
                                                                      : filter.IPLast(bands[i]);
            if (r != RTN_OK) {
                state.SkipWithError("chain failed");
                break;
            }
            out.appendImg(bands[i]);
        }
        KezBench::Digest::image(state, name, 1, out.info());
        pixels = out.info().lWidth * out.info().lHeight;
    }
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FilterChainColour(benchmark::State& state) { runChain(state, 3, true, "FilterChainColour"); }
BENCHMARK(BM_FilterChainColour)->Arg(0)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterChainBinary(benchmark::State& state) { runChain(state, 1, false, "FilterChainBinary"); }
BENCHMARK(BM_FilterChainBinary)->Arg(0)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
