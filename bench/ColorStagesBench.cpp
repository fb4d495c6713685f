// The colour stages on an A4 300 dpi page: each runs once per side in the
// filter chain, so each should stay a small part of the page budget.
#include <benchmark/benchmark.h>

#include "BenchPages.h"
#include "BenchDigest.h"
#include "BenchPeer.h"

#include <cstring>
#include <random>

#include "Kez/Img.h"
#include "MorviZeddik/ColorToGray.h"
#include "MorviZeddik/DirectionColorStages.h"
#include "MorviZeddik/DropOutColor.h"
#include "MorviZeddik/EmphasisColor.h"
#include "MorviZeddik/EraseBackPage.h"
#include "MorviZeddik/Inverse.h"

namespace {

using namespace Kez::Morvi;

constexpr std::int64_t kWidth = KezBench::kA4Width;
constexpr std::int64_t kHeight = KezBench::kA4Height;

// The simulated A4 scan in colour.
CImg colourPage(std::uint64_t order = Kez::PIXEL_ORDER) {
    return KezBench::scanImg({.spp = 3, .lineOrder = order == Kez::LINE_ORDER});
}

void BM_EraseBackPage(benchmark::State& state) {
    CImg page = colourPage(state.range(0) == 0 ? Kez::PIXEL_ORDER : Kez::LINE_ORDER);
    CEraseBackPage stage;
    tagERASEBACKPAGEINFO rec{24, 4, 20};
    stage.setInfo(page, &rec);
    for (auto _ : state) {
        benchmark::DoNotOptimize(stage.IP(page));
        KezBench::Digest::image(state, "EraseBackPage", 1, page.info());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
}
BENCHMARK(BM_EraseBackPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DropOutColor(benchmark::State& state) {
    CImg page = colourPage();
    CDropOutColor stage;
    tagDROPOUTCOLORINFO rec{40, 2, nullptr, 0, 0};
    stage.setInfo(page, &rec);
    for (auto _ : state) {
        benchmark::DoNotOptimize(stage.IP(page));
        KezBench::Digest::image(state, "DropOutColor", 0, page.info());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
}
BENCHMARK(BM_DropOutColor)->Unit(benchmark::kMillisecond);

void BM_EmphasisColor(benchmark::State& state) {
    CImg page = colourPage();
    CEmphasisColor stage;
    tagEMPHASISCOLORINFO rec{40, 1, 0, 0, 0};
    stage.setInfo(page, &rec);
    for (auto _ : state) {
        benchmark::DoNotOptimize(stage.IP(page));
        KezBench::Digest::image(state, "EmphasisColor", 0, page.info());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
}
BENCHMARK(BM_EmphasisColor)->Unit(benchmark::kMillisecond);

// Includes making the gray page, as the stage does.
void BM_ColorToGray(benchmark::State& state) {
    CImg source = colourPage();
    CColorToGray stage;
    for (auto _ : state) {
        state.PauseTiming();
        CImg page = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(stage.IP(page));
        KezBench::Digest::image(state, "ColorToGrayStage", 0, page.info());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
}
BENCHMARK(BM_ColorToGray)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

// The peer's colour-to-gray conversion of the same page into a page made
// once (its weights and rounding differ; only the cost compares).
void BM_PeerColorToGray(benchmark::State& state) {
    if (!KezBench::peerPresent(state)) return;
#if KEZ_BENCH_PEER
    const CImg source = colourPage();
    const cv::Mat src = KezBench::peerView(source.info());
    cv::Mat gray(src.size(), CV_8UC1);
    for (auto _ : state) {
        cv::cvtColor(src, gray, cv::COLOR_RGB2GRAY);
        benchmark::DoNotOptimize(gray.data);
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
#endif
}
BENCHMARK(BM_PeerColorToGray)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

// The Halvo sensor's matrix B (1/1024), handed in a Type-2 record, so the
// case is the same whatever model the program carries.
constexpr std::int64_t kHalvoMatrixB[3][3] = {{1062, 99, -138}, {99, 1244, -320}, {208, -469, 1284}};

// The sRGB conversion of a colour side, in place, in one pass of integer
// sums.
void BM_SRGBConversionHalvo(benchmark::State& state) {
    CImg page = colourPage();
    Brenik::CSRGBConversion stage;
    Brenik::tagSRGBCONVERSIONINFO rec{88, 2, 0, {}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rec.Matrix[i][j] = kHalvoMatrixB[i][j];
    stage.setInfo(page, &rec);
    for (auto _ : state) {
        benchmark::DoNotOptimize(stage.IP(page));
        KezBench::Digest::image(state, "SRGBConversionHalvo", 0, page.info());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
}
BENCHMARK(BM_SRGBConversionHalvo)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

// The peer's 3 x 3 colour transform of the same page with the same matrix,
// in place (its rounding differs; only the cost compares).
void BM_PeerSRGBTransform(benchmark::State& state) {
    if (!KezBench::peerPresent(state)) return;
#if KEZ_BENCH_PEER
    CImg page = colourPage();
    cv::Mat pixels = KezBench::peerView(page.info());
    cv::Mat m(3, 3, CV_32F);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.at<float>(i, j) = static_cast<float>(kHalvoMatrixB[i][j]) / 1024.0f;
    for (auto _ : state) {
        cv::transform(pixels, pixels, m);
        benchmark::DoNotOptimize(pixels.data);
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
#endif
}
BENCHMARK(BM_PeerSRGBTransform)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

void BM_InverseGray(benchmark::State& state) {
    CImg page = KezBench::scanImg({});
    CInverse stage;
    for (auto _ : state) {
        benchmark::DoNotOptimize(stage.IP(page));
        KezBench::Digest::image(state, "InverseGray", 0, page.info());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_InverseGray)->Unit(benchmark::kMillisecond);

}  // namespace
