// The patch-code search as the Pavik patch stage runs it: threshold 128,
// the whole page, codes 2 and 5 enabled as the model control asks, on an
// A4 sheet at 300 dpi, gray or colour, carrying code 2 (turned so that the
// orientation type reads it), or printed text without a code. Times are
// per side, one thread.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "MorviPavik/PatchSearch.h"
#include "ScanSim/PatchSheet.h"

namespace {

// Args: 0 gray or 1 colour; 1 with a code or 0 printed without one;
// orientation type 0 to 3.
KezSim::SyntheticPage& a4Sheet(bool colour, bool code, int type) {
    static KezSim::SyntheticPage sheets[2][2][4];
    KezSim::SyntheticPage& sheet = sheets[colour][code][code ? type : 0];
    if (sheet.pixels.empty()) {
        KezSim::PatchSheetSpec spec;
        spec.code = code ? 2 : 0;
        spec.printed = true;
        spec.colour = colour;
        spec.widthIn = 8.27;
        spec.heightIn = 11.69;
        // A quarter turn keeps A4's upright shape by swapping the sides first.
        if (type % 2 == 1) std::swap(spec.widthIn, spec.heightIn);
        spec.turn = code ? 90 * type : 0;
        sheet = KezSim::makePatchSheet(spec);
    }
    return sheet;
}

void BM_DetectPatchCode(benchmark::State& state) {
    const bool colour = state.range(0) != 0, code = state.range(1) != 0;
    const int type = static_cast<int>(state.range(2));
    KezSim::SyntheticPage& sheet = a4Sheet(colour, code, type);
    const tagKEZIMAGEINFO d = sheet.info();
    for (auto _ : state) {
        tagDETECTPATCHINFO info{56, 128, 0, 0, d.lWidth, d.lHeight, type, 18, 0, 0};
        if (DetectPatchCode(&d, &info) != 0 || info.nDetected != (code ? 2 : 0)) {
            state.SkipWithError("wrong answer");
            break;
        }
        benchmark::DoNotOptimize(info.nDetected);
    }
}

}  // namespace

BENCHMARK(BM_DetectPatchCode)
    ->ArgNames({"colour", "code", "type"})
    ->ArgsProduct({{0, 1}, {1, 0}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);
