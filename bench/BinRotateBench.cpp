// Page-path costs of the plain threshold binarisation, binary halving and
// the right-angle turns, on A4 pages at 300 dpi.
#include <benchmark/benchmark.h>

#include "BenchPages.h"
#include "BenchDigest.h"
#include "BenchPeer.h"

#include <cstring>
#include <random>

#include "Kez/Img.h"
#include "KezIp/Binalize.h"
#include "KezIp/HalveResolution.h"
#include "MorviZeddik/Rotate90x.h"

namespace {

// Target sizes and byte counts below are computed from these constants, not read from the source
// page, so they hold only while makePage delivers scans of the default size.
constexpr std::int64_t kW = KezBench::kA4Width;
constexpr std::int64_t kH = KezBench::kA4Height;

// The simulated A4 scan, binarised for 1 bit a sample.
Kez::Morvi::CImg makePage(std::int64_t bps, std::int64_t spp) {
    // At 1 bit `spp` is ignored, as the binary scan has one sample a pixel; otherwise only `spp`
    // departs from the default scan.
    return bps == 1 ? KezBench::binaryImg({}) : KezBench::scanImg({.spp = static_cast<int>(spp)});
}

// Both pages are made before the loop, so their creation is not timed. One record serves every
// iteration and is released after the last.
void BM_ThresholdA4Gray(benchmark::State& state) {
    Kez::Morvi::CImg src = makePage(8, 1);
    Kez::Morvi::CImg dst;
    dst.createImg(kW, kH, 1, 1, Kez::PIXEL_ORDER, 300, 300);
    tagBINFUNCINFO rec{};
    rec.cbSize = kBinFuncInfoSize;
    rec.lSlice1 = rec.lSlice2 = 128;
    for (auto _ : state) {
        // The record comes back from the previous call, so its line count is set to 0 again before
        // each page.
        rec.lLineCount = 0;
        BinalizeRectEx(Kez::asKezImageInfo(dst), Kez::asKezImageInfo(src), &rec);
        KezBench::Digest::image(state, "ThresholdA4Gray", 0, dst.info());
        benchmark::DoNotOptimize(dst.info().lpImage);
    }
    ReleaseBinalizeHandle(&rec);
    // A gray pixel is one byte, so this counts source bytes: 2480 x 3508 = 8,699,840 an iteration.
    state.SetBytesProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_ThresholdA4Gray)->Unit(benchmark::kMillisecond);

void BM_HalveA4Binary(benchmark::State& state) {
    Kez::Morvi::CImg src = makePage(1, 1);
    Kez::Morvi::CImg dst;
    // 2480 x 3508 halves to 1240 x 1754 without remainder; half the pixels over the same paper
    // make 150 dpi.
    dst.createImg(kW / 2, kH / 2, 1, 1, Kez::PIXEL_ORDER, 150, 150);
    for (auto _ : state) {
        HalveResolution(Kez::asKezImageInfo(dst), Kez::asKezImageInfo(src));
        KezBench::Digest::image(state, "HalveA4Binary", 0, dst.info());
        benchmark::DoNotOptimize(dst.info().lpImage);
    }
}
BENCHMARK(BM_HalveA4Binary)->Unit(benchmark::kMillisecond);

// Turns one page back and forth, so every iteration turns the same size.
void turnBench(benchmark::State& state, const char* name, std::int64_t bps, std::int64_t spp, int a, int b) {
    Kez::Morvi::CImg img = makePage(bps, spp);
    for (auto _ : state) {
        // A quarter turn leaves the page 3508 x 2480, so `a` and `b` must add up to 360 degrees
        // (90 + 270, 180 + 180) for the next iteration to start from the first size again.
        Kez::Morvi::CRotate90x::rotate(img, a);
        KezBench::Digest::image(state, name, 0, img.info());
        Kez::Morvi::CRotate90x::rotate(img, b);
        benchmark::DoNotOptimize(img.info().lpImage);
    }
    // Each iteration makes two turns; as a rate the counter reads turns per second.
    state.counters["turns"] = benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Turn90A4Colour(benchmark::State& state) { turnBench(state, "Turn90A4Colour", 8, 3, 90, 270); }
void BM_Turn90A4Gray(benchmark::State& state) { turnBench(state, "Turn90A4Gray", 8, 1, 90, 270); }
void BM_Turn90A4Binary(benchmark::State& state) { turnBench(state, "Turn90A4Binary", 1, 1, 90, 270); }
void BM_Turn180A4Colour(benchmark::State& state) { turnBench(state, "Turn180A4Colour", 8, 3, 180, 180); }
void BM_Turn180A4Gray(benchmark::State& state) { turnBench(state, "Turn180A4Gray", 8, 1, 180, 180); }
BENCHMARK(BM_Turn90A4Colour)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn90A4Gray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn90A4Binary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn180A4Colour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turn180A4Gray)->Unit(benchmark::kMillisecond);

// The peer's quarter turn of the same colour page, back and forth between
// two pages made once, as turnBench counts it.
void BM_PeerTurn90A4Colour(benchmark::State& state) {
    if (!KezBench::peerPresent(state)) return;
#if KEZ_BENCH_PEER
    const Kez::Morvi::CImg img = makePage(8, 3);
    // The view borrows the pixels of `img`, which therefore has to outlive it.
    const cv::Mat page = KezBench::peerView(img.info());
    // cv::Mat takes rows before columns, so passing `page.cols` first gives the turned shape. With
    // size and type already right, cv::rotate reuses both buffers.
    cv::Mat turned(page.cols, page.rows, page.type()), back(page.size(), page.type());
    for (auto _ : state) {
        cv::rotate(page, turned, cv::ROTATE_90_CLOCKWISE);
        cv::rotate(turned, back, cv::ROTATE_90_COUNTERCLOCKWISE);
        benchmark::DoNotOptimize(back.data);
    }
    state.counters["turns"] = benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
#endif
}
BENCHMARK(BM_PeerTurn90A4Colour)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

}  // namespace
