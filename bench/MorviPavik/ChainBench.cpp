// One side of a Pavik page as the TolvanVS road handles it: a 300 dpi A4
// colour JPEG side from the scanner (a printed sheet carrying patch code 2,
// stand-ins/ScanSim), decoded through a filter handle in bands of 1 MiB of
// the stream as the chip path's decompression calls it (collect mode 0),
// then the normal chain as the re-processing fills it: tone curve, colour
// saturation, edge emphasis, colour-or-gray detection, the blank-page test
// and the patch search for codes 2 and 5 (text direction, the recognition
// engine's cost, is left out). "per_side" is the time a side on one core;
// PavikSideSteps gives each step's share, PavikPatchSearch the patch step
// alone on the decoded side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "MorviPavik/Morvi.h"
#include "MorviPavik/SpecialFilter.h"
#include "MorviZeddik/DetectColorOrGray.h"
#include "MorviZeddik/GRC.h"
#include "ScanSim/PatchSheet.h"
#include "ScanSim/TwoSidedJpeg.h"

namespace {

namespace P = Kez::Morvi::Pavik;
using Kez::Morvi::CImg;
using Kez::Morvi::RTN_OK;

constexpr std::size_t kBand = 1024 * 1024;
constexpr std::uint32_t kCodes2And5 = 18;

struct Side {
    std::vector<std::uint8_t> jpeg;  // the side's stream as the scanner sends it
    long width = 0, height = 0;
};

// The side: an A4 sheet of the synthetic pages' paper with printed lines
// and patch code 2, in colour, encoded as the scanner's JPEG.
const Side& side() {
    static const Side made = [] {
        KezSim::PatchSheetSpec spec;
        spec.code = 2;
        spec.colour = true;
        spec.printed = true;
        spec.widthIn = 8.27;
        spec.heightIn = 11.69;
        const KezSim::SyntheticPage page = KezSim::makePatchSheet(spec);
        Side s;
        if (page.pixels.empty()) return s;
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(page.width) * 3 * page.height);
        for (long y = 0; y < page.height; ++y)
            std::memcpy(rows.data() + static_cast<std::size_t>(y) * page.width * 3,
                        page.pixels.data() + static_cast<std::size_t>(y) * page.sync,
                        static_cast<std::size_t>(page.width) * 3);
        KezSim::TwoSidedJpegSpec js;
        js.width = page.width;
        js.lines = page.height;
        js.samples = 3;
        js.quality = 80;
        s.jpeg = KezSim::makeTwoSidedJpeg(js, rows, rows).front;
        s.width = page.width;
        s.height = page.height;
        return s;
    }();
    return made;
}

// The decompression's request: the scanner's JPEG side in, pixel order out,
// collection only.
struct DecodeRequest {
    Kez::Morvi::Brenik::tagCOLLECTMODEINFO mode{16, 0, 0};
    P::tagFILTERSIMPLEXINFO r{};
    DecodeRequest() {
        const Side& s = side();
        r.ulSize = sizeof r;
        r.input = CImg::describe(0, 0, s.width, s.height, s.width * 3, 8, 3, Kez::JPEG_ORDER, 300, 300);
        r.output = CImg::describe(0, 0, s.width, s.height, CImg::calcMinSync(s.width, 8, 3, Kez::PIXEL_ORDER), 8, 3,
                                  Kez::PIXEL_ORDER, 300, 300);
        r.normal.ulSize = sizeof r.normal;
        r.special.ulSize = sizeof r.special;
        r.special.pCollectModeInfo = &mode;
    }
    DecodeRequest(const DecodeRequest&) = delete;
};

// The re-processing's request on the decoded side: colour kept when the
// detection says colour, else gray (or black and white).
struct ChainRequest {
    Kez::Morvi::Brenik::tagCOLLECTMODEINFO mode{16, 1, 0};
    Kez::Morvi::tagGRCINFO tone{};
    Kez::Morvi::tagEMPHASISEDGEINFO edge{16, 2};
    Kez::Morvi::tagDETECTCOLORSETTINGS colour{sizeof(Kez::Morvi::tagDETECTCOLORSETTINGS), 2, 2, 1, 0, 0};
    Kez::Morvi::tagGRAYTOBINARYINFO binary{40, 8, 0, 128, 40};
    Kez::Morvi::tagBLANKPAGEINFO blank{24, 30, 0, {}};
    P::tagPATCHCODEINFO patch{sizeof(P::tagPATCHCODEINFO), 0, kCodes2And5, 0, 0};
    P::tagFILTERSIMPLEXINFO r{};
    explicit ChainRequest(const CImg& page) {
        r.ulSize = sizeof r;
        r.input = r.output = page.info();
        r.input.lpImage = r.output.lpImage = nullptr;
        colour.lLength = page.info().lHeight;
        tone.ulSize = sizeof tone;
        tone.ucBrightness = 140;
        tone.ucContrast = 150;
        for (int i = 0; i < 256; ++i)
            tone.ucGrayTable[i] = tone.ucRedTable[i] = tone.ucGreenTable[i] = tone.ucBlueTable[i] =
                static_cast<std::uint8_t>(i);
        Kez::Morvi::tagNORMALFILTERINFO& n = r.normal;
        n.ulSize = sizeof n;
        n.pGRCInfo = &tone;
        n.bColorSaturation = 1;
        n.pEmphasisEdgeInfo = &edge;
        n.pDetectColorOrGrayInfo = &colour;
        n.pGrayToBinaryInfo = &binary;
        n.pBlankPageInfo = &blank;
        r.special.ulSize = sizeof r.special;
        r.special.pCollectModeInfo = &mode;
        r.special.pPatchCodeInfo = &patch;
    }
    ChainRequest(const ChainRequest&) = delete;
};

// The side's stream in bands of `band` bytes through the handle's band
// calls; the decoded side in `out`.
bool decode(void* handle, std::size_t band, CImg& out) {
    const Side& s = side();
    DecodeRequest request;
    const std::size_t total = s.jpeg.size();
    for (std::size_t at = 0; at < total; at += band) {
        const std::size_t count = std::min(band, total - at);
        const bool first = at == 0, last = at + count >= total;
        CImg in;
        if (!in.createJpg(s.width, 8, 3, 300, 300, count)) return false;
        std::memcpy(in.info().lpImage, s.jpeg.data() + at, count);
        const Kez::Morvi::tagRTN r = first && last ? P::FilterSimplex(handle, out, in, &request.r)
                                     : first       ? P::FilterSimplexFirst(handle, out, in, &request.r)
                                     : last        ? P::FilterSimplexLast(handle, out, in, &request.r)
                                                   : P::FilterSimplexMiddle(handle, out, in, &request.r);
        if (r != RTN_OK) return false;
    }
    return out.info().lWidth == s.width && out.info().lHeight == s.height;
}

void perSide(benchmark::State& state) {
    state.counters["per_side"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The decoded side, made once for the chain-only cases.
const CImg& decodedSide() {
    static const CImg made = [] {
        CImg out;
        void* handle = P::createMorvi();
        if (handle != nullptr && !decode(handle, kBand, out)) out.deleteImg();
        P::deleteMorvi(handle);
        return out;
    }();
    return made;
}

// Decode (range 0: the decode alone; 1: decode, then the normal chain).
void BM_PavikSide(benchmark::State& state) {
    const bool chain = state.range(0) != 0;
    if (side().jpeg.empty()) {
        state.SkipWithError("the writer made no side");
        return;
    }
    void* handle = P::createMorvi();
    for (auto _ : state) {
        CImg page;
        if (!decode(handle, kBand, page)) {
            state.SkipWithError("the handle did not decode the side");
            break;
        }
        if (chain) {
            ChainRequest request(page);
            CImg out;
            if (P::NormalFilterSimplex(out, page, &request.r, true) != RTN_OK || request.patch.uiDetected != 2) {
                state.SkipWithError("the chain refused the side or missed its code");
                break;
            }
            benchmark::DoNotOptimize(out.info().lpImage);
        }
        benchmark::DoNotOptimize(page.info().lpImage);
    }
    P::deleteMorvi(handle);
    perSide(state);
    state.SetLabel(chain ? "1 MiB bands decoded, then the normal chain" : "1 MiB bands decoded");
}
BENCHMARK(BM_PavikSide)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each step's share of a side, decode and chain, from the filter's own
// step times ("%" counters), with the side's milliseconds.
void BM_PavikSideSteps(benchmark::State& state) {
    if (decodedSide().isNull()) {
        state.SkipWithError("the handle did not decode the side");
        return;
    }
    void* handle = P::createMorvi();
    P::CSpecialFilter& decoder = *static_cast<P::CSpecialFilter*>(handle);
    P::CSpecialFilter filter;
    for (auto _ : state) {
        CImg page;
        if (!decode(handle, kBand, page)) {
            state.SkipWithError("the handle did not decode the side");
            break;
        }
        ChainRequest request(page);
        if (filter.NormalFilterSimplex(page, &request.r, true) != RTN_OK) {
            state.SkipWithError("the chain refused the side");
            break;
        }
        benchmark::DoNotOptimize(page.info().lpImage);
    }
    double total = 0;
    std::vector<P::CSpecialFilter::StepTime> times = decoder.stepTimes();
    for (const auto& t : filter.stepTimes()) times.push_back(t);
    for (const auto& t : times) total += t.ms;
    for (const auto& t : times) {
        // Shares below 0.05 % (the steps the request leaves idle) are left out.
        if (total > 0 && t.ms >= total / 2000) state.counters[std::string("%") + t.name] = 100.0 * t.ms / total;
    }
    P::deleteMorvi(handle);
    perSide(state);
}
BENCHMARK(BM_PavikSideSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The patch step alone on the decoded side, as the chain runs it last.
void BM_PavikPatchSearch(benchmark::State& state) {
    if (decodedSide().isNull()) {
        state.SkipWithError("the handle did not decode the side");
        return;
    }
    P::CSpecialFilter filter;
    for (auto _ : state) {
        state.PauseTiming();
        CImg page = decodedSide();
        P::tagPATCHCODEINFO patch{sizeof(P::tagPATCHCODEINFO), 0, kCodes2And5, 0, 0};
        P::tagFILTERSIMPLEXINFO request{};
        request.ulSize = sizeof request;
        request.input = request.output = page.info();
        request.input.lpImage = request.output.lpImage = nullptr;
        request.normal.ulSize = sizeof request.normal;
        Kez::Morvi::Brenik::tagCOLLECTMODEINFO mode{16, 1, 0};
        request.special.ulSize = sizeof request.special;
        request.special.pCollectModeInfo = &mode;
        request.special.pPatchCodeInfo = &patch;
        state.ResumeTiming();
        if (filter.NormalFilterSimplex(page, &request, true) != RTN_OK || patch.uiDetected != 2) {
            state.SkipWithError("the patch step missed the code");
            break;
        }
    }
    perSide(state);
}
BENCHMARK(BM_PavikPatchSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
