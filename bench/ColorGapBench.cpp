// Colour-gap correction on an A4 300 dpi colour page, whole and in bands
// of 256 lines through a held-lines controller, in megapixels per second.
// Per pixel the work is one class-map and one judge-table lookup, a flag
// row cleaned once, and a look at three flag rows when the line comes out.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BenchDigest.h"
#include "BenchPages.h"
#include "Kez/Img.h"
#include "MorviZeddik/ColorGapCorrect.h"
#include "MorviZeddik/NormalFilter.h"

namespace {

using namespace Kez::Morvi;

constexpr std::int64_t kWidth = KezBench::kA4Width;
constexpr std::int64_t kHeight = KezBench::kA4Height;
constexpr std::int64_t kBand = 256;

CImg colourPage() { return KezBench::scanImg({.spp = 3}); }

void megapixels(benchmark::State& state) {
    state.counters["MPix/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

void BM_ColorGapWholePage(benchmark::State& state) {
    const CImg source = colourPage();
    CColorGapCorrect stage;
    tagCOLORGAPCORRECTINFO rec{16, 0};
    for (auto _ : state) {
        state.PauseTiming();
        CImg page = source;
        state.ResumeTiming();
        stage.setInfo(page, &rec);
        benchmark::DoNotOptimize(stage.IP(page));
        KezBench::Digest::image(state, "ColorGapWholePage", 0, page.info());
    }
    megapixels(state);
}
BENCHMARK(BM_ColorGapWholePage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColorGapBands(benchmark::State& state) {
    const CImg source = colourPage();
    const Kez::tagIMAGEINFO& p = source.info();
    tagCOLORGAPCORRECTINFO rec{16, 0};
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<CImg> bands;
        for (std::int64_t y = 0; y < kHeight; y += kBand) {
            CImg b;
            const std::int64_t h = std::min(kBand, kHeight - y);
            b.createImg(p.lWidth, h, p.lSync, 8, 3, Kez::PIXEL_ORDER, p.lXResolution, p.lYResolution);
            std::memcpy(static_cast<Kez::tagIMAGEINFO*>(b)->lpImage,
                        static_cast<const std::uint8_t*>(p.lpImage) + y * p.lSync, b.info().tImageSize);
            bands.push_back(b);
        }
        bands.emplace_back();  // the empty last band brings the held lines
        CIPController<CIPBase> c;
        c.setStage(std::make_unique<CColorGapCorrect>(), CIPController<CIPBase>::KIND_STREAM_FLUSH);
        state.ResumeTiming();
        for (std::size_t k = 0; k < bands.size(); ++k) {
            const auto s = k == 0 ? CNormalFilter::IMAGESTATE_FIRST
                           : k + 1 == bands.size() ? CNormalFilter::IMAGESTATE_LAST
                                                   : CNormalFilter::IMAGESTATE_MIDDLE;
            benchmark::DoNotOptimize(CNormalFilter::execIP(&c, bands[k], &rec, s));
        }
        if (KezBench::Digest::enabled()) {
            // The bands' outputs one after the other, as one page.
            std::vector<std::uint8_t> out;
            for (const CImg& b : bands) {
                const Kez::tagIMAGEINFO& o = b.info();
                const auto* rows = static_cast<const std::uint8_t*>(o.lpImage);
                for (std::int64_t y = 0; y < o.lHeight; ++y)
                    out.insert(out.end(), rows + y * o.lSync, rows + y * o.lSync + o.lWidth * 3);
            }
            KezBench::Digest::bytes(state, "ColorGapBands", 0, out.data(), out.size());
        }
    }
    megapixels(state);
}
BENCHMARK(BM_ColorGapBands)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
