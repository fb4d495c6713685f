// Binarisation and binary clean-up on an A4 300 dpi page: the binarisers of
// the handle interface (plain threshold, error diffusion, local median, the
// cubic doubling), the 3 x 3 pattern filter and the dot eraser.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchPages.h"
#include "KezIp/Binalize.h"
#include "KezIp/CBinFilter.h"
#include "KezIp/EraseDot.h"

namespace {

constexpr std::int64_t kWidth = KezBench::kA4Width;
constexpr std::int64_t kHeight = KezBench::kA4Height;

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

// The simulated A4 scan, gray.
Page grayPage() {
    Page p(kWidth, kHeight, 8);
    KezBench::copyScan({}, 8, p.bytes.data(), p.info.lSync);
    return p;
}

// The same binarised.
Page binaryPage() {
    Page p(kWidth, kHeight, 1);
    KezBench::copyScan({}, 1, p.bytes.data(), p.info.lSync);
    return p;
}

void binarise(benchmark::State& state, std::uint32_t type, std::int64_t scale) {
    Page src = grayPage();
    Page dst(scale * kWidth, scale * kHeight, 1);
    for (auto _ : state) {
        tagBINFUNCINFO r{};
        r.cbSize = kBinFuncInfoSize;
        r.dwType = type;
        r.lSlice1 = r.lSlice2 = 128;
        benchmark::DoNotOptimize(BinalizeRectEx(&dst.info, &src.info, &r));
        ReleaseBinalizeHandle(&r);
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}

void BM_BinariseThreshold(benchmark::State& s) { binarise(s, BFUNC_THRESHOLD, 1); }
void BM_BinariseErrorDiffusion(benchmark::State& s) { binarise(s, BFUNC_ED, 1); }
void BM_BinariseMedian(benchmark::State& s) { binarise(s, BFUNC_MEDIAN, 1); }
void BM_BinariseDoubleCubic(benchmark::State& s) { binarise(s, BFUNC_DOUBLE_CUBIC, 2); }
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
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.bytes.size()));
}
BENCHMARK(BM_EraseDotBothPolarities)->Unit(benchmark::kMillisecond);

}  // namespace
