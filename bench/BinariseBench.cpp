// Binarisation and binary clean-up on an A4 300 dpi page: the binarisers of
// the handle interface (plain threshold, error diffusion, local median, the
// cubic doubling), the 3 x 3 pattern filter and the dot eraser.
#include <benchmark/benchmark.h>

#include "BenchDigest.h"

#include <random>
#include <vector>

#include "KezIp/Binalize.h"
#include "KezIp/CBinFilter.h"
#include "KezIp/EraseDot.h"

namespace {

constexpr std::int64_t kWidth = 2480;
constexpr std::int64_t kHeight = 3508;

struct Page {
    std::vector<std::uint8_t> bytes;
    tagKEZIMAGEINFO info{};
    Page(std::int64_t w, std::int64_t h, std::int64_t bps) {
        const std::int64_t sync = (w * bps + 7) / 8;
        bytes.assign(static_cast<std::size_t>(sync * h), 0);
        info.ulSize = Kez::kImageInfoSize;
        info.lpImage = bytes.data();
        info.lWidth = w;
        info.lHeight = h;
        info.lSync = sync;
        info.tImageSize = bytes.size();
        info.lBps = bps;
        info.lSpp = 1;
        info.lXResolution = info.lYResolution = 300;
    }
};

// Gray text-like content: a light background with dark strokes and noise.
Page grayPage() {
    Page p(kWidth, kHeight, 8);
    std::mt19937 rng(5);
    for (std::int64_t y = 0; y < kHeight; ++y)
        for (std::int64_t x = 0; x < kWidth; ++x) {
            const bool stroke = ((x / 3) % 11 == 0) || ((y / 4) % 17 == 0);
            p.bytes[static_cast<std::size_t>(y * kWidth + x)] =
                static_cast<std::uint8_t>((stroke ? 40 : 210) + static_cast<int>(rng() % 40) - 20);
        }
    return p;
}

// A binary page of text-like strokes with specks of both colours.
Page binaryPage() {
    Page p(kWidth, kHeight, 1);
    std::mt19937 rng(6);
    const std::int64_t sync = p.info.lSync;
    for (std::int64_t y = 0; y < kHeight; ++y)
        for (std::int64_t x = 0; x < kWidth; ++x) {
            bool black = ((y / 3) % 16 < 8) && ((x / 2) % 9 == 0 || (y % 24) == 4);
            if (rng() % 200 == 0) black = !black;
            if (black) p.bytes[static_cast<std::size_t>(y * sync + (x >> 3))] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
        }
    return p;
}

void binarise(benchmark::State& state, const char* name, std::uint32_t type, std::int64_t scale) {
    Page src = grayPage();
    Page dst(scale * kWidth, scale * kHeight, 1);
    for (auto _ : state) {
        tagBINFUNCINFO r{};
        r.cbSize = kBinFuncInfoSize;
        r.dwType = type;
        r.lSlice1 = r.lSlice2 = 128;
        benchmark::DoNotOptimize(BinalizeRectEx(&dst.info, &src.info, &r));
        KezBench::Digest::image(state, name, 0, dst.info);
        ReleaseBinalizeHandle(&r);
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}

void BM_BinariseThreshold(benchmark::State& s) { binarise(s, "BinariseThreshold", BFUNC_THRESHOLD, 1); }
void BM_BinariseErrorDiffusion(benchmark::State& s) { binarise(s, "BinariseErrorDiffusion", BFUNC_ED, 1); }
void BM_BinariseMedian(benchmark::State& s) { binarise(s, "BinariseMedian", BFUNC_MEDIAN, 1); }
void BM_BinariseDoubleCubic(benchmark::State& s) { binarise(s, "BinariseDoubleCubic", BFUNC_DOUBLE_CUBIC, 2); }
BENCHMARK(BM_BinariseThreshold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinariseErrorDiffusion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinariseMedian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinariseDoubleCubic)->Unit(benchmark::kMillisecond);

void BM_PatternFilterLinksAndGaps(benchmark::State& state) {
    const Page page = binaryPage();
    Page work = page;
    work.info.lpImage = work.bytes.data();
    for (auto _ : state) {
        tagBINFILTERINFO r{kBinFilterInfoSize, BINFILTER_LINK | BINFILTER_GAP, 0, nullptr, nullptr};
        benchmark::DoNotOptimize(BinFilter(&work.info, &work.info, &r));
        KezBench::Digest::image(state, "PatternFilterLinksAndGaps", 0, work.info);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.bytes.size()));
}
BENCHMARK(BM_PatternFilterLinksAndGaps)->Unit(benchmark::kMillisecond);

void BM_EraseDotBothPolarities(benchmark::State& state) {
    const Page page = binaryPage();
    Page work = page;
    work.info.lpImage = work.bytes.data();
    for (auto _ : state) {
        for (std::uint32_t polarity : {0u, 1u}) {
            tagERASEDOTINFO r{kEraseDotInfoSize, polarity, nullptr};
            benchmark::DoNotOptimize(EraseDot(&work.info, &work.info, &r));
        }
        KezBench::Digest::image(state, "EraseDotBothPolarities", 0, work.info);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.bytes.size()));
}
BENCHMARK(BM_EraseDotBothPolarities)->Unit(benchmark::kMillisecond);

}  // namespace
