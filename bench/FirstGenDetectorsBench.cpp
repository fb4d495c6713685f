// The first-generation detectors on an A4 page at 300 dpi, the sheet
// turned by 2 degrees on a slightly wider platen: the straight-line entry
// over the first size detector fed in bands of 128 lines (the type 8
// path), the whole-page straight-line entry, the duplex size detector with
// the page as both sides, and type 11 through the front end with both
// sides.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "BenchDigest.h"
#include "BenchPages.h"
#include "BenchPeer.h"
#include "KezIp/DetectSizeWithDuplex.h"
#include "KezIp/DetectSlantAndSize.h"
#include "KezIp/KezDetectSlantAndSize.h"

namespace {

// A4 at 300 dpi is 2480 by 3508 pixels, and the 200 added each way make room for the turned sheet:
// at 2 degrees it spans about 2480 * 0.9994 + 3508 * 0.0349 = 2601 columns and 3592 rows, inside
// 2680 by 3708.
constexpr long kWidth = 2480 + 200;
constexpr long kHeight = 3508 + 200;
constexpr long kBand = 128;

// Returned by reference, since the band descriptors point straight into these bytes and the buffer
// has to outlive each call made with them.
const std::vector<std::uint8_t>& page() {
    return KezBench::scanBytes(
        {.width = kWidth, .height = kHeight, .spp = 1, .angleDeg = 2, .sheetWidthMm = 210, .sheetHeightMm = 297});
}

// Describes rows y to y + lines - 1 without copying them. At one byte per pixel and no row padding
// the stride equals kWidth, so row 128 starts at byte 128 * 2680 = 343040. The caller keeps y +
// lines within kHeight.
tagKEZIMAGEINFO bandInfo(long y, long lines) {
    tagKEZIMAGEINFO d{};
    d.ulSize = Kez::kImageInfoSize;
    // The cases share this one page, so a detector that wrote through the pointer would change the
    // input of later passes.
    d.lpImage = const_cast<std::uint8_t*>(page().data()) + y * kWidth;
    d.lWidth = kWidth;
    d.lHeight = lines;
    d.lSync = kWidth;
    d.tImageSize = static_cast<std::uint64_t>(lines * kWidth);
    d.lBps = 8;
    d.lSpp = 1;
    d.lXResolution = d.lYResolution = 300;
    return d;
}

// feed(band, first) for every band of the page.
template <class Feed>
void eachBand(Feed feed) {
    for (long y = 0; y < kHeight; y += kBand) {
        // kHeight is not a multiple of kBand: 28 full bands cover 3584 rows and the 29th gets the
        // remaining 124.
        tagKEZIMAGEINFO band = bandInfo(y, std::min(kBand, kHeight - y));
        feed(band, y == 0);
    }
}

// The same window onto the page as bandInfo gives, in the record the duplex detector takes. It is
// filled by position, so the order of the values matters.
CImg::tagIMGSET bandSet(long y, long lines) {
    return {const_cast<std::uint8_t*>(page().data()) + y * kWidth, kWidth, lines, kWidth, 300, 300, 8, 0};
}

// One record carries a detection through its commands: INIT with the geometry of the full page,
// the bands, RESULT, then RELEASE. The whole sequence is timed, set-up and release included.
void BM_DetectSlantAndSizeA4Gray300(benchmark::State& state) {
    // Asked for ahead of the loop, so that the cost of first making the page stays out of the
    // timing.
    page();
    for (auto _ : state) {
        tagSLANTSIZEINFO r{};
        r.cbsize = sizeof r;
        r.sensorPos[0] = r.sensorPos[1] = {-1, -1};
        tagKEZIMAGEINFO geometry = bandInfo(0, kHeight);
        r.dwCommand = SLANTSIZE1_CMD_INIT;
        DetectSlantAndSize(&geometry, &r);
        eachBand([&](tagKEZIMAGEINFO& band, bool first) {
            // The last band has no command of its own: it goes in as MIDDLE, and RESULT, sent
            // without an image, ends the feeding.
            r.dwCommand = first ? SLANTSIZE1_CMD_FIRST : SLANTSIZE1_CMD_MIDDLE;
            DetectSlantAndSize(&band, &r);
        });
        r.dwCommand = SLANTSIZE1_CMD_RESULT;
        DetectSlantAndSize(nullptr, &r);
        r.dwCommand = SLANTSIZE1_CMD_RELEASE;
        DetectSlantAndSize(nullptr, &r);
        benchmark::DoNotOptimize(r);
        KezBench::Digest::bytes(state, "DetectSlantAndSizeA4Gray300", 0, &r.leftTop, 112);
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_DetectSlantAndSizeA4Gray300)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

void BM_DetectSlantAndSize3A4Gray300(benchmark::State& state) {
    page();
    for (auto _ : state) {
        tagSLANTSIZEINFO2 r{};
        // The size is that of the whole outer record, although the field sits in the embedded
        // info.
        r.info.cbsize = sizeof r;
        tagKEZIMAGEINFO whole = bandInfo(0, kHeight);
        benchmark::DoNotOptimize(DetectSlantAndSize3(&whole, &r));
        KezBench::Digest::bytes(state, "DetectSlantAndSize3A4Gray300", 0, &r.info.leftTop, 64);
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_DetectSlantAndSize3A4Gray300)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

// Both sides: twice the lines of the single-side cases.
void BM_DetectSizeWithDuplexA4Gray300(benchmark::State& state) {
    page();
    for (auto _ : state) {
        CDetectSizeWithDuplex detector;
        CDetectSizeWithDuplex::tagOPTION option{};
        option.cbSize = sizeof option;
        option.sensorPos[0] = option.sensorPos[1] = {-1, -1};
        option.iEdgeTh0 = option.iEdgeTh1 = -1;
        option.lCornerMargin = option.lTrimLength = -1;
        option.lTopJump = option.lBottomJump = option.lTopDarkLevel = option.lBottomDarkLevel = -1;
        // Carries the full page height but no pixels; those arrive later through piece().
        CImg::tagIMGSET geometry{0, kWidth, kHeight, 0, 300, 300, 8, 0};
        detector.Initialize(geometry, geometry, option, false);
        for (long y = 0; y < kHeight; y += kBand) {
            CImg::tagIMGSET band = bandSet(y, std::min(kBand, kHeight - y));
            detector.piece(band, band);
        }
        CDetectSizeWithDuplex::tagDETECTSIZEINFO info[2]{};
        for (int side = 0; side < 2; ++side) {
            // One detector holds both sides, and this flag picks the one to report: info[0] is the
            // front, info[1] the other.
            option.bFrontSide = side == 0;
            detector.result(info[side], option);
        }
        benchmark::DoNotOptimize(info);
        KezBench::Digest::bytes(state, "DetectSizeWithDuplexA4Gray300", 0, info, sizeof info);
    }
    // Each band went in twice, once per side, so a pass counts 2 * 2680 * 3708 bytes.
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 2);
}
BENCHMARK(BM_DetectSizeWithDuplexA4Gray300)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

void BM_SlantSizeExType11A4Gray300(benchmark::State& state) {
    page();
    for (auto _ : state) {
        tagDETECTSLANTSIZEEX_ONERADIATE_WITH_DUPLEX r{};
        tagDETECTSLANTSIZEEXBASIC& b = r.oneRadiate.basic;
        // The front end is handed only the embedded basic part, so the size and type set here
        // describe the full duplex record around it.
        b.cbsize = sizeof r;
        b.dwType = SLANTSIZE_TYPE_ONERADIATE_WITH_DUPLEX;
        b.dwFlags = 7;
        r.oneRadiate.sensorPos[0] = r.oneRadiate.sensorPos[1] = {-1, -1};
        r.DuplexScan = 1;
        tagKEZIMAGEINFO geometry = bandInfo(0, kHeight);
        b.dwCommand = SLANTSIZE_CMD_INIT;
        DetectSlantAndSizeEx(&geometry, &b);
        eachBand([&](tagKEZIMAGEINFO& band, bool first) {
            // The second side's image. It is set again for each band because the descriptor is a
            // local of eachBand's loop and lives for one step only.
            r.pImg = &band;
            b.dwCommand = first ? SLANTSIZE_CMD_FIRST : SLANTSIZE_CMD_MIDDLE;
            DetectSlantAndSizeEx(&band, &b);
        });
        b.dwCommand = SLANTSIZE_CMD_RESULT;
        DetectSlantAndSizeEx(nullptr, &b);
        b.dwCommand = SLANTSIZE_CMD_RELEASE;
        DetectSlantAndSizeEx(nullptr, &b);
        benchmark::DoNotOptimize(r);
        KezBench::Digest::bytes(state, "SlantSizeExType11A4Gray300", 0, &b.rectXY, 112);
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 2);
}
BENCHMARK(BM_SlantSizeExType11A4Gray300)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

}  // namespace
