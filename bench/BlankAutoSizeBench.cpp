// The blank-page test and the automatic size on an A4 300 dpi scan, gray
// and colour: the whole test (the edge-extraction binariser on each channel,
// then the edge count), the edge count alone on a 1-bit page, the crop to a
// rectangle and the in-place crop to the frame found against the backing.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchPages.h"
#include "KezIp/CountEdge.h"
#include "KezIp/DetectWidth.h"
#include "MorviZeddik/AutoSize.h"
#include "MorviZeddik/IsBlankPage.h"

namespace {

using Kez::Morvi::CImg;

KezBench::Scan scanOf(int spp) {
    KezBench::Scan s;
    s.spp = spp;
    return s;
}

void BM_IsBlankPage(benchmark::State& state) {
    CImg page = KezBench::scanImg(scanOf(static_cast<int>(state.range(0))));
    std::uint8_t blank = 0;
    Kez::Morvi::CIsBlankPage::tagINFO rec{};
    rec.ulSize = sizeof rec;
    rec.lBlankSkipSlice = 20;
    rec.pbResult = &blank;
    rec.ucEdgeSlice1 = rec.ucEdgeSlice2 = 128;
    Kez::Morvi::CIsBlankPage stage;
    for (auto _ : state) {
        stage.setInfo(page, &rec);
        if (stage.IP(page) != Kez::Morvi::RTN_OK) state.SkipWithError("blank test failed");
        benchmark::DoNotOptimize(blank);
    }
}
BENCHMARK(BM_IsBlankPage)->Arg(1)->Arg(3)->ArgName("spp")->Unit(benchmark::kMillisecond);

// The count alone, on the binarised scan: the part the edge test adds to
// the binariser.
void BM_CountEdgeBinary(benchmark::State& state) {
    CImg page = KezBench::binaryImg(scanOf(1));
    tagCOUNT_EDGE_INFO rec{};
    rec.cbSize = kCountEdgeInfoSize;
    rec.lLeft = rec.lTop = 59;
    rec.lRight = page.info().lWidth - 59;
    rec.lBottom = page.info().lHeight - 59;
    for (auto _ : state) {
        CountEdge(Kez::asKezImageInfo(static_cast<Kez::tagIMAGEINFO*>(page)), &rec);
        benchmark::DoNotOptimize(rec.dwXEdgeCount);
    }
}
BENCHMARK(BM_CountEdgeBinary)->Unit(benchmark::kMillisecond);

void BM_AutoSizeCrop(benchmark::State& state) {
    const CImg scan = KezBench::scanImg(scanOf(static_cast<int>(state.range(0))));
    Kez::Morvi::tagAUTOSIZEINFO rec{40, 59, 59, scan.info().lWidth - 118, scan.info().lHeight - 118};
    Kez::Morvi::CAutoSize stage;
    for (auto _ : state) {
        state.PauseTiming();
        CImg page = scan;
        state.ResumeTiming();
        stage.setInfo(page, &rec);
        if (stage.IP(page) != Kez::Morvi::RTN_OK) state.SkipWithError("crop failed");
    }
}
BENCHMARK(BM_AutoSizeCrop)->Arg(1)->Arg(3)->ArgName("spp")->Unit(benchmark::kMillisecond);

void BM_AutoSizeWaku(benchmark::State& state) {
    const CImg scan = KezBench::scanImg(scanOf(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        CImg page = scan;
        state.ResumeTiming();
        Kez::Morvi::CAutoSize::AutoSizeWaku(page);
        benchmark::DoNotOptimize(page.info().lWidth);
    }
}
BENCHMARK(BM_AutoSizeWaku)->Arg(1)->Arg(3)->ArgName("spp")->Unit(benchmark::kMillisecond);

}  // namespace
