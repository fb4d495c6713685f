// The cost of a fresh page buffer: create an A4 300 dpi colour page, write
// every byte, free it. Page faults on freshly mapped memory dominate unless
// buffers are recycled or backed by huge pages.
#include <benchmark/benchmark.h>

#include <cstring>

#include "Kez/Img.h"
#include "Kez/PageMemory.h"

namespace {

constexpr std::int64_t kA4Width300 = 2480;
constexpr std::int64_t kA4Height300 = 3508;

void BM_CreateFillFreeA4Colour(benchmark::State& state) {
    for (auto _ : state) {
        Kez::Morvi::CImg page;
        page.createImg(kA4Width300, kA4Height300, 8, 3, Kez::PIXEL_ORDER, 300, 300);
        std::memset(static_cast<Kez::tagIMAGEINFO*>(page)->lpImage, 0x80, page.info().tImageSize);
        benchmark::DoNotOptimize(page.info().lpImage);
    }
    state.SetBytesProcessed(state.iterations() * kA4Width300 * kA4Height300 * 3);
}
BENCHMARK(BM_CreateFillFreeA4Colour)->Unit(benchmark::kMillisecond);

// The same without the recycling pool: every page is a fresh mapping.
void BM_CreateFillFreeA4ColourFresh(benchmark::State& state) {
    for (auto _ : state) {
        Kez::PageMemory::trimPool();
        Kez::Morvi::CImg page;
        page.createImg(kA4Width300, kA4Height300, 8, 3, Kez::PIXEL_ORDER, 300, 300);
        std::memset(static_cast<Kez::tagIMAGEINFO*>(page)->lpImage, 0x80, page.info().tImageSize);
        benchmark::DoNotOptimize(page.info().lpImage);
    }
    state.SetBytesProcessed(state.iterations() * kA4Width300 * kA4Height300 * 3);
}
BENCHMARK(BM_CreateFillFreeA4ColourFresh)->Unit(benchmark::kMillisecond);

}  // namespace
