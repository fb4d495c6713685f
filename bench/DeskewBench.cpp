// Deskewing an A4 300 dpi page by about 2 degrees, gray and colour: the
// engine alone (RotateImagePage into a ready destination) and the whole
// deskew stage (new image, background, rotation). Rates are output
// megapixels per second.
#include <benchmark/benchmark.h>

#include "BenchDigest.h"

#include <cmath>

#include "BenchPages.h"
#include "BenchPeer.h"
#include "Kez/Img.h"
#include "KezIp/RotateImage.h"
#include "MorviZeddik/SkewCorrection.h"

namespace {

using namespace Kez::Morvi;

constexpr std::int64_t kWidth = KezBench::kA4Width;  // A4 at 300 dpi
constexpr std::int64_t kPageW = 2400;   // the document inside the scan
constexpr std::int64_t kPageH = 3400;

// The simulated A4 scan of a kPageW x kPageH document slanted by 2 degrees.
CImg scannedPage(int spp) {
    return KezBench::scanImg({.spp = spp, .angleDeg = 2, .sheetWidthMm = kPageW * 25.4 / 300,
                              .sheetHeightMm = kPageH * 25.4 / 300});
}

void BM_RotateImagePage(benchmark::State& state) {
    const int spp = static_cast<int>(state.range(0));
    const double degrees = static_cast<double>(state.range(1)) / 10.0;
    CImg src = scannedPage(spp);
    tagROTATEINFO rec{};
    rec.ulSize = kRotateInfoSize;
    KezBench::slantedCorners(degrees, kPageW, kPageH, rec.ptTopLeft, rec.ptTopRight, rec.ptBottomLeft, rec.ptBottomRight);
    GetRotateImagePaperSize(&rec);
    rec.nBitCount = spp * 8;
    rec.nSrcWidth = static_cast<std::int32_t>(kWidth);
    rec.bInterpolate = state.range(2) == 0 ? 1 : 0;
    rec.bLastBand = 1;
    CImg dst;
    dst.createImg(rec.nDstWidth, rec.nDstHeight, 8, spp, Kez::PIXEL_ORDER, 300, 300);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            RotateImagePage(Kez::asKezImageInfo(src), Kez::asKezImageInfo(dst), &rec));
        KezBench::Digest::image(state, "RotateImagePage", 3, dst.info());
    }
    const double pixels = static_cast<double>(rec.nDstWidth) * rec.nDstHeight;
    state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
// Arguments: samples a pixel, slant in tenths of a degree, 0 bilinear / 1 nearest.
BENCHMARK(BM_RotateImagePage)
    ->Args({1, 20, 0})
    ->Args({1, -20, 0})
    ->Args({3, 20, 0})
    ->Args({3, -20, 0})
    ->Args({3, 20, 1})
    ->Args({1, 20, 1})
    ->ComputeStatistics("min", KezBench::fastest)
    ->Unit(benchmark::kMillisecond);

void BM_SkewCorrection(benchmark::State& state) {
    const int spp = static_cast<int>(state.range(0));
    const double degrees = static_cast<double>(state.range(1)) / 10.0;
    CImg page = scannedPage(spp);
    tagSKEWCORRECTIONINFO rec{};
    KezBench::slantedCorners(degrees, kPageW, kPageH, rec.ptTopLeft, rec.ptTopRight, rec.ptBottomLeft, rec.ptBottomRight);
    rec.bUseDetectedSize = 1;
    rec.rgbFill = {255, 255, 255, 255};
    CSkewCorrection stage;
    std::int64_t pixels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CImg img(page);
        tagSKEWCORRECTIONINFO r = rec;
        stage.setInfo(img, &r);
        state.ResumeTiming();
        benchmark::DoNotOptimize(stage.IP(img));
        KezBench::Digest::image(state, "SkewCorrection", 2, img.info());
        pixels = img.info().lWidth * img.info().lHeight;
    }
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
// Arguments: samples a pixel, slant of the corners in tenths of a degree.
BENCHMARK(BM_SkewCorrection)
    ->Args({1, 20})
    ->Args({1, -20})
    ->Args({3, 20})
    ->Args({3, -20})
    ->ComputeStatistics("min", KezBench::fastest)
    ->Unit(benchmark::kMillisecond);

// The peer's deskew of the same page: a linear affine warp of the same
// cut-out (output pixel (u, v) from the top-left corner along the top and
// left edges) into a new page, white outside the source; same arguments
// as BM_RotateImagePage's bilinear cases.
void BM_PeerWarpAffine(benchmark::State& state) {
    if (!KezBench::peerPresent(state)) return;
#if KEZ_BENCH_PEER
    const int spp = static_cast<int>(state.range(0));
    const double degrees = static_cast<double>(state.range(1)) / 10.0;
    CImg src = scannedPage(spp);
    Kez::tagPOINT tl, tr, bl, br;
    KezBench::slantedCorners(degrees, kPageW, kPageH, tl, tr, bl, br);
    const double a = degrees * M_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const cv::Mat toSource = (cv::Mat_<double>(2, 3) << c, -s, static_cast<double>(tl.x), s, c,
                              static_cast<double>(tl.y));
    const cv::Mat in = KezBench::peerView(src.info());
    for (auto _ : state) {
        cv::Mat out;
        cv::warpAffine(in, out, toSource, cv::Size(static_cast<int>(kPageW), static_cast<int>(kPageH)),
                       cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar::all(255));
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(kPageW * kPageH) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
#endif
}
BENCHMARK(BM_PeerWarpAffine)
    ->Args({1, 20})
    ->Args({1, -20})
    ->Args({3, 20})
    ->Args({3, -20})
    ->ComputeStatistics("min", KezBench::fastest)
    ->Unit(benchmark::kMillisecond);

}  // namespace
