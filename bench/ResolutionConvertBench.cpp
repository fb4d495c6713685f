// Both resolution stages on a generated A4 page: 300 -> 200, 600 -> 300,
// 300 -> 150, 600 -> 150 and 300 -> 600 dpi, gray and colour. Rates are
// input megapixels per second ("MP/s"), one thread; the page copy made
// before every run is not timed. The peer's area resize runs on the same
// pages into a destination made once.
#include <benchmark/benchmark.h>

#include "BenchDigest.h"

#include <cstdint>

#include "BenchPages.h"
#include "BenchPeer.h"
#include "Kez/Img.h"
#include "KezIp/IpInfo.h"
#include "MorviZeddik/ResolutionConvertNormal.h"
#include "MorviZeddik/ResolutionConvertWithReduceMoire.h"

namespace {

using Kez::Morvi::CImg;

// The simulated scan of an A4 page at `dpi`.
const CImg& a4Page(std::int64_t dpi, std::int64_t spp) {
    // One slot per resolution and sample count, filled on first use and kept for later benchmarks.
    // Any dpi but 600 shares the 300 slot, so a third input resolution needs an index of its own
    // or it would get whichever page was made first.
    static CImg pages[2][2];
    CImg& page = pages[dpi == 600 ? 1 : 0][spp == 3 ? 1 : 0];
    if (page.isNull()) {
        page = KezBench::scanImg({.width = KezBench::kA4Width * dpi / 300,
                                  .height = KezBench::kA4Height * dpi / 300,
                                  .dpi = dpi,
                                  .spp = static_cast<int>(spp)});
    }
    return page;
}

// Builds the conversion record that both stages take; the peer benchmark reads its output size
// from the same record, so all three aim at equal dimensions.
tagRESOLUTIONCONVERTINFO record(const CImg& page, std::int64_t outDpi) {
    const auto& d = page.info();
    tagRESOLUTIONCONVERTINFO r{};
    r.lSize = 72;
    // Multiplying before dividing matters in integer arithmetic, where 200 / 300 alone would be 0.
    // A width of 2480 at 300 dpi gives 200 * 2480 / 300 = 1653, the fraction dropped.
    r.lOutWidth = outDpi * d.lWidth / d.lXResolution;
    r.lOutHeight = outDpi * d.lHeight / d.lYResolution;
    r.lOutXResolution = r.lOutYResolution = outDpi;
    r.lInWidth = d.lWidth;
    r.lInHeight = d.lHeight;
    r.lInXResolution = d.lXResolution;
    r.lInYResolution = d.lYResolution;
    return r;
}

template <class Stage>
void runStage(benchmark::State& state, const char* name) {
    const std::int64_t inDpi = state.range(0), outDpi = state.range(1), spp = state.range(2);
    const CImg& source = a4Page(inDpi, spp);
    // One record serves every run because each run starts from a page with the source's
    // dimensions.
    auto rec = record(source, outDpi);
    Stage stage;
    for (auto _ : state) {
        state.PauseTiming();
        // The stage converts the page in place, so a reused page would enter the second run at the
        // output size and no longer match the record's input fields.
        CImg page = source;
        state.ResumeTiming();
        // Both calls are timed, and IP runs only once setInfo has accepted the record.
        if (stage.setInfo(page, &rec) != Kez::Morvi::RTN_OK || stage.IP(page) != Kez::Morvi::RTN_OK) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(page.info().lpImage);
        KezBench::Digest::image(state, name, 3, page.info());
    }
    // Input pixels are counted, not output, so 300 -> 150 and 300 -> 600 are rated on the same
    // amount of work read. With 2480 x 3508 pixels a run counts 8.7 MP; ten runs in half a second
    // show as 174 MP/s.
    const double pixels = static_cast<double>(source.info().lWidth * source.info().lHeight);
    state.counters["MP/s"] =
        benchmark::Counter(pixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_ResolutionConvertNormal(benchmark::State& state) {
    runStage<Kez::Morvi::CResolutionConvertNormal>(state, "ResolutionConvertNormal");
}
void BM_ResolutionConvertWithReduceMoire(benchmark::State& state) {
    runStage<Kez::Morvi::CResolutionConvertWithReduceMoire>(state, "ResolutionConvertWithReduceMoire");
}

// The values arrive as range(0), range(1) and range(2) in the order of the names. The "min"
// aggregate appears only when the benchmark is run with repetitions.
BENCHMARK(BM_ResolutionConvertNormal)
    ->ArgNames({"in", "out", "spp"})
    ->Args({300, 200, 1})
    ->Args({300, 200, 3})
    ->Args({600, 300, 1})
    ->Args({600, 300, 3})
    ->Args({300, 150, 1})
    ->Args({300, 150, 3})
    ->Args({600, 150, 1})
    ->Args({600, 150, 3})
    ->Args({300, 600, 1})
    ->Args({300, 600, 3})
    ->ComputeStatistics("min", KezBench::fastest)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ResolutionConvertWithReduceMoire)
    ->ArgNames({"in", "out", "spp"})
    ->Args({300, 200, 1})
    ->Args({300, 200, 3})
    ->Args({600, 300, 1})
    ->Args({600, 300, 3})
    ->Unit(benchmark::kMillisecond);

// The peer's area resize to the same output size.
void BM_PeerResizeArea(benchmark::State& state) {
    if (!KezBench::peerPresent(state)) return;
#if KEZ_BENCH_PEER
    const std::int64_t inDpi = state.range(0), outDpi = state.range(1), spp = state.range(2);
    const CImg& source = a4Page(inDpi, spp);
    const auto rec = record(source, outDpi);
    const cv::Mat src = KezBench::peerView(source.info());
    // The matrix constructor takes rows first, hence height before width. As size and type already
    // fit, the resize writes into this buffer and the timed loop allocates no destination.
    cv::Mat dst(static_cast<int>(rec.lOutHeight), static_cast<int>(rec.lOutWidth), src.type());
    for (auto _ : state) {
        // The two zero scale factors make the library derive them from the destination size.
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
    const double pixels = static_cast<double>(source.info().lWidth * source.info().lHeight);
    state.counters["MP/s"] =
        benchmark::Counter(pixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
#endif
}
// Only whole reduction factors are compared here: 2, 2 and 4.
BENCHMARK(BM_PeerResizeArea)
    ->ArgNames({"in", "out", "spp"})
    ->Args({600, 300, 1})
    ->Args({600, 300, 3})
    ->Args({300, 150, 1})
    ->Args({300, 150, 3})
    ->Args({600, 150, 1})
    ->Args({600, 150, 3})
    ->ComputeStatistics("min", KezBench::fastest)
    ->Unit(benchmark::kMillisecond);

}  // namespace
