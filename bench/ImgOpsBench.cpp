// Page-path operations on an A4 page at 300 dpi: quarter turns of binary,
// gray and colour pages, colour to gray, painting around the document and
// JPEG compression of a colour page.
#include <benchmark/benchmark.h>

#include "BenchDigest.h"

#include <cstring>
#include <random>

#include "Kez/ImgEdit.h"
#include "Kez/Img.h"
#include "KezIp/ImgInfPtr.h"

namespace {

constexpr std::int64_t kWidth = 2480;
constexpr std::int64_t kHeight = 3508;

// A page with some structure (gradients and noise) so that JPEG and the
// skip of empty 1-bit blocks see realistic content.
void paintPage(std::uint8_t* p, std::uint64_t size) {
    std::mt19937 rng(1);
    for (std::uint64_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>((i / 97) ^ (rng() & 0x0F));
}

void BM_Rotate90R(benchmark::State& state) {
    const std::int64_t bps = state.range(0), spp = state.range(1);
    CImageInfoPtr source;
    source.CreateImage(kWidth, KezPaddedSync(kWidth, bps * spp), kHeight, bps, spp, 300, 300);
    paintPage(source.GetPtr(), source->ImageSize());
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
    Kez::Morvi::CImg source;
    source.createImg(kWidth, kHeight, 8, 3, Kez::PIXEL_ORDER, 300, 300);
    paintPage(static_cast<std::uint8_t*>(source.info().lpImage), source.info().tImageSize);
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
    Kez::Morvi::CImg page;
    page.createImg(kWidth, kHeight, 8, 3, Kez::PIXEL_ORDER, 300, 300);
    for (auto _ : state) {
        Kez::tagRECT rect{200, 150, kWidth - 180, kHeight - 220};
        Kez::Morvi::CImgEdit::FillColor(page, Kez::tagRGBQUAD{200, 210, 220, 215}, rect);
        benchmark::DoNotOptimize(page.info().lpImage);
        KezBench::Digest::image(state, "FillColorAroundDocument", 0, page.info());
    }
}
BENCHMARK(BM_FillColorAroundDocument)->Unit(benchmark::kMillisecond);

void BM_ConvertToJpgColour(benchmark::State& state) {
    Kez::Morvi::CImg source;
    source.createImg(kWidth, kHeight, 8, 3, Kez::PIXEL_ORDER, 300, 300);
    paintPage(static_cast<std::uint8_t*>(source.info().lpImage), source.info().tImageSize);
    for (auto _ : state) {
        Kez::Morvi::CImg page(source);
        page.convertToJpg(80);
        benchmark::DoNotOptimize(page.info().lpImage);
        KezBench::Digest::image(state, "ConvertToJpgColour", 0, page.info());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.info().tImageSize));
}
BENCHMARK(BM_ConvertToJpgColour)->Unit(benchmark::kMillisecond);

}  // namespace
