// Page-path operations on an A4 page at 300 dpi: quarter turns of binary,
// gray and colour pages, colour to gray, painting around the document and
// JPEG compression of a colour page.
#include <benchmark/benchmark.h>

#include "BenchPages.h"
#include "BenchDigest.h"
#include "BenchPeer.h"

#include <cstring>
#include <random>

#include "Kez/ImgEdit.h"
#include "Kez/Img.h"
#include "Kez/ImgJpg.h"
#include "KezIp/ImgInfPtr.h"

namespace {

constexpr std::int64_t kWidth = KezBench::kA4Width;
constexpr std::int64_t kHeight = KezBench::kA4Height;

void BM_Rotate90R(benchmark::State& state) {
    const std::int64_t bps = state.range(0), spp = state.range(1);
    CImageInfoPtr source;
    source.CreateImage(kWidth, KezPaddedSync(kWidth, bps * spp), kHeight, bps, spp, 300, 300);
    KezBench::copyScan({.spp = static_cast<int>(spp)}, bps, source.GetPtr(), source->Sync());
    for (auto _ : state) {
        CImageInfoPtr page;
        CopyCImageInfo(page, source);
        page.Rotate90R();
        benchmark::DoNotOptimize(page.GetPtr());
        KezBench::Digest::bytes(state, "Rotate90R", 2, page.GetPtr(), page->ImageSize());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source->ImageSize()));
}
BENCHMARK(BM_Rotate90R)->Args({1, 1})->Args({8, 1})->Args({8, 3})->Unit(benchmark::kMillisecond);

void BM_ColorToGray(benchmark::State& state) {
    Kez::Morvi::CImg source = KezBench::scanImg({.spp = 3});
    for (auto _ : state) {
        Kez::Morvi::CImg page(source);
        Kez::Morvi::CImgEdit::ColorToGray(page);
        benchmark::DoNotOptimize(page.info().lpImage);
        KezBench::Digest::image(state, "ColorToGray", 0, page.info());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.info().tImageSize));
}
BENCHMARK(BM_ColorToGray)->Unit(benchmark::kMillisecond);

void BM_FillColorAroundDocument(benchmark::State& state) {
    Kez::Morvi::CImg page = KezBench::scanImg({.spp = 3});
    for (auto _ : state) {
        Kez::tagRECT rect{200, 150, kWidth - 180, kHeight - 220};
        Kez::Morvi::CImgEdit::FillColor(page, Kez::tagRGBQUAD{200, 210, 220, 215}, rect);
        benchmark::DoNotOptimize(page.info().lpImage);
        KezBench::Digest::image(state, "FillColorAroundDocument", 0, page.info());
    }
}
BENCHMARK(BM_FillColorAroundDocument)->Unit(benchmark::kMillisecond);

void BM_ConvertToJpgColour(benchmark::State& state) {
    Kez::Morvi::CImg source = KezBench::scanImg({.spp = 3});
    for (auto _ : state) {
        Kez::Morvi::CImg page(source);
        page.convertToJpg(80);
        benchmark::DoNotOptimize(page.info().lpImage);
        KezBench::Digest::image(state, "ConvertToJpgColour", 0, page.info());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.info().tImageSize));
}
BENCHMARK(BM_ConvertToJpgColour)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

void BM_DecompressJpgColour(benchmark::State& state) {
    Kez::Morvi::CImg stream = KezBench::scanImg({.spp = 3});
    stream.convertToJpg(80);
    for (auto _ : state) {
        Kez::Morvi::CImg page;
        benchmark::DoNotOptimize(Kez::Morvi::CImgJpg::Decompress(stream, page));
        KezBench::Digest::image(state, "DecompressJpgColour", 0, page.info());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kWidth * kHeight * 3));
}
BENCHMARK(BM_DecompressJpgColour)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

}  // namespace
