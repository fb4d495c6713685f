// The Halvo filter chain on a 300 dpi colour A4 duplex sheet as the
// scanner sends it: one JPEG stream of the writer (stand-ins/ScanSim), its
// restart intervals alternating front and back, each side a printed sheet
// slanted on the platen (BenchPages.h). Through the entry point
// FilterDuplex as the data source calls it, whole and in 256 KiB bands:
// collection (the two-sided split and decode), corners, offset cut, deskew
// and crop, colour-or-gray, sRGB, tone curve, saturation, edge emphasis and
// the blank test. "per_side" is the time a side; HalvoChainSteps gives each
// step's share of a whole sheet. The peers: the codec's own decode of the
// two sides' streams, the floor the collection stands on; and, on the
// decoded sides, a general-purpose image library's 3 x 3 colour transform
// with the sRGB step's matrix and its affine warp by each side's slant,
// the deskew step's work (BenchPeer.h; skipped without the library).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "BenchDigest.h"
#include "BenchPages.h"
#include "BenchPeer.h"
#include "MorviHalvo/HalvoFilter.h"
#include "MorviHalvo/SpecialFilter.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/NormalFilter.h"
#include "MorviZeddik/SRGBMatrix.h"
#include "ScanSim/TwoSidedJpeg.h"

namespace {

namespace H = Kez::Morvi::Halvo;
using Kez::Morvi::CImg;
using KezBench::kA4Height;
using KezBench::kA4Width;

constexpr std::size_t kBand = 256 * 1024;
// Each side's slant on the platen, in degrees.
constexpr double kSlant[2] = {1.5, -1.0};

// The sheet: each side a printed, slanted sheet of its own.
const KezSim::TwoSidedJpeg& sheet() {
    static const KezSim::TwoSidedJpeg made = [] {
        KezBench::Scan front, back;
        front.spp = back.spp = 3;
        front.angleDeg = kSlant[0];
        back.angleDeg = kSlant[1];
        KezSim::TwoSidedJpegSpec spec;
        spec.width = kA4Width;
        spec.lines = kA4Height;
        spec.samples = 3;
        spec.quality = 80;
        return KezSim::makeTwoSidedJpeg(spec, KezBench::scanBytes(front), KezBench::scanBytes(back));
    }();
    return made;
}

// One side's records, as the data source fills them for a colour scan
// in automatic colour, with automatic size, deskew, edge emphasis and the
// blank test.
struct SideRecords {
    H::tagAUTOCOLORINFO colour{};
    Kez::Morvi::tagGRAYTOBINARYINFO binary{};  // the black-and-white choice of automatic colour
    Kez::Morvi::tagGRCINFO tone{};
    Kez::Morvi::tagEMPHASISEDGEINFO edge{};
    Kez::Morvi::tagBLANKPAGEINFO blank{};
    H::tagSRGBCONVERSIONINFO srgb{};
    H::tagDETECT4POINTSINFO corners{};
};

struct Request {
    SideRecords side[2];
    H::tagFILTERDUPLEXINFO r{};

    explicit Request(bool autoColour) {
        Kez::tagIMAGEINFO in = CImg::describe(0, 0, kA4Width, kA4Height, kA4Width * 3, 8, 3, Kez::JPEG_ORDER, 300, 300);
        in.lpImage = nullptr;
        Kez::tagIMAGEINFO out = CImg::describe(0, 0, kA4Width, kA4Height, kA4Width * 3, 8, 3, Kez::PIXEL_ORDER, 300, 300);
        out.lpImage = nullptr;
        r.ulSize = sizeof r;
        r.input = in;
        r.output = out;
        fill(r.normalFront, r.specialFront, side[0], autoColour);
        fill(r.normalBack, r.specialBack, side[1], autoColour);
    }
    Request(const Request&) = delete;

    static void fill(Kez::Morvi::tagNORMALFILTERINFO& n, Kez::Morvi::Brenik::tagSPECIALFILTERINFO& sp, SideRecords& s,
                     bool autoColour) {
        n.ulSize = sizeof n;
        n.bAutoSize = 1;
        n.bSkewCorrection = 1;
        n.bColorSaturation = 1;
        s.colour.ulSize = sizeof s.colour;
        s.binary = {32, 0, 0, 128, 128};
        if (autoColour) {
            n.pDetectColorOrGrayInfo = &s.colour;
            n.pGrayToBinaryInfo = &s.binary;
        }
        s.tone.ulSize = sizeof s.tone;
        s.tone.ucBrightness = 140;
        s.tone.ucContrast = 150;
        for (int i = 0; i < 256; ++i) {
            s.tone.ucGrayTable[i] = s.tone.ucRedTable[i] = s.tone.ucGreenTable[i] = s.tone.ucBlueTable[i] =
                static_cast<std::uint8_t>(i);
        }
        n.pGRCInfo = &s.tone;
        s.edge = {sizeof s.edge, 2};
        n.pEmphasisEdgeInfo = &s.edge;
        s.blank.ulSize = sizeof s.blank;
        s.blank.lBlankSkipSlice = 10;
        n.pBlankPageInfo = &s.blank;
        sp.ulSize = sizeof sp;
        s.srgb.ulSize = sizeof s.srgb;
        sp.pSRGBConversionInfo = &s.srgb;
        s.corners.ulSize = sizeof s.corners;
        s.corners.Size.cy = kA4Height;
        s.corners.lTopTrim = s.corners.lBottomTrim = s.corners.lLeftTrim = s.corners.lRightTrim = 12;  // 1 mm
        sp.pDetect4PointsInfo = &s.corners;
    }
};

// Bytes [from, from + count) of the sheet's stream as the library's image.
bool streamPart(std::size_t from, std::size_t count, CImg& img) {
    if (!img.createJpg(2 * kA4Width, 8, 3, 300, 300, count)) return false;
    std::memcpy(img.info().lpImage, sheet().sheet.data() + from, count);
    return true;
}

// One sheet through the static filter, whole (band 0) or in bands.
bool runSheet(std::size_t band, bool autoColour, CImg& front, CImg& back) {
    Request request(autoColour);
    const std::size_t total = sheet().sheet.size();
    const std::size_t step = band == 0 ? total : band;
    for (std::size_t at = 0; at < total; at += step) {
        const std::size_t count = std::min(step, total - at);
        const bool first = at == 0, last = at + count >= total;
        CImg in;
        if (!streamPart(at, count, in)) return false;
        CImg f, b;
        const int r = first && last ? H::FilterDuplex(f, b, in, &request.r)
                      : first       ? H::FilterDuplexFirst(f, b, in, &request.r)
                      : last        ? H::FilterDuplexLast(f, b, in, &request.r)
                                    : H::FilterDuplexMiddle(f, b, in, &request.r);
        if (r != 0) return false;
        if (last) {
            front.attachImg(f);
            back.attachImg(b);
        }
    }
    return true;
}

void perSide(benchmark::State& state) {
    state.counters["per_side"] =
        benchmark::Counter(2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_HalvoChain(benchmark::State& state) {
    const std::size_t band = static_cast<std::size_t>(state.range(0));
    const bool autoColour = state.range(1) != 0;
    if (sheet().sheet.empty()) {
        state.SkipWithError("the writer made no sheet");
        return;
    }
    for (auto _ : state) {
        CImg front, back;
        if (!runSheet(band, autoColour, front, back) || front.isNull() || back.isNull()) {
            state.SkipWithError("the filter refused the sheet");
            return;
        }
        benchmark::DoNotOptimize(front.info().lpImage);
        KezBench::Digest::image(state, "HalvoChainFront", 2, front.info());
        KezBench::Digest::image(state, "HalvoChainBack", 2, back.info());
    }
    perSide(state);
    state.SetLabel(std::string(band == 0 ? "whole sheet" : "bands of 256 KiB") +
                   (autoColour ? ", automatic colour" : ", colour"));
}
// Colour kept (every colour stage on colour sides), and automatic colour,
// whose verdict on the printed sheet changes what the later stages do.
BENCHMARK(BM_HalvoChain)
    ->Args({0, 0})
    ->Args({kBand, 0})
    ->Args({0, 1})
    ->Args({kBand, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each step's share of a whole sheet, from the filter's own step times.
void BM_HalvoChainSteps(benchmark::State& state) {
    H::CSpecialFilter filter;
    for (auto _ : state) {
        Request request(state.range(0) != 0);
        CImg in, back, empty;
        if (!streamPart(0, sheet().sheet.size(), in)) {
            state.SkipWithError("no memory for the sheet");
            return;
        }
        filter.setBackImage(empty);
        if (filter.setInfo(in, &request.r) != Kez::Morvi::RTN_OK || filter.IP(in) != Kez::Morvi::RTN_OK) {
            state.SkipWithError("the filter refused the sheet");
            return;
        }
        filter.getBackImage(back);
        benchmark::DoNotOptimize(in.info().lpImage);
    }
    double total = 0;
    const auto times = filter.stepTimes();
    for (const auto& t : times) total += t.ms;
    for (const auto& t : times) {
        // Shares below 0.05 % (the steps the request leaves idle) are left out.
        if (total > 0 && t.ms >= total / 2000) state.counters[std::string("%") + t.name] = 100.0 * t.ms / total;
    }
    perSide(state);
}
BENCHMARK(BM_HalvoChainSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The codec's own decode of the two sides' streams.
void decodeStream(const std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>& pixels) {
    jpeg_decompress_struct codec;
    jpeg_error_mgr error;
    codec.err = jpeg_std_error(&error);
    jpeg_create_decompress(&codec);
    jpeg_mem_src(&codec, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&codec, TRUE);
    jpeg_start_decompress(&codec);
    const std::size_t row = static_cast<std::size_t>(codec.output_width) * codec.output_components;
    pixels.resize(row * codec.output_height);
    while (codec.output_scanline < codec.output_height) {
        JSAMPROW rows[1] = {pixels.data() + row * codec.output_scanline};
        jpeg_read_scanlines(&codec, rows, 1);
    }
    jpeg_finish_decompress(&codec);
    jpeg_destroy_decompress(&codec);
}

void BM_HalvoChainPeerDecode(benchmark::State& state) {
    std::vector<std::uint8_t> front, back;
    for (auto _ : state) {
        decodeStream(sheet().front, front);
        decodeStream(sheet().back, back);
        benchmark::DoNotOptimize(front.data());
        benchmark::DoNotOptimize(back.data());
    }
    perSide(state);
}
BENCHMARK(BM_HalvoChainPeerDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

#if KEZ_BENCH_PEER
// The two sides decoded, as the peer's pictures.
struct DecodedSides {
    std::vector<std::uint8_t> pixels[2];
    cv::Mat side[2];
    DecodedSides() {
        decodeStream(sheet().front, pixels[0]);
        decodeStream(sheet().back, pixels[1]);
        for (int s = 0; s < 2; ++s)
            side[s] = cv::Mat(static_cast<int>(kA4Height), static_cast<int>(kA4Width), CV_8UC3, pixels[s].data());
        cv::setNumThreads(1);
    }
};
#endif

// The peer's 3 x 3 colour transform of both sides with the sRGB step's
// matrix (the record's Type 0: the model's matrix of sensor mode 0), in
// place; its rounding differs, only the cost compares.
void BM_HalvoChainPeerSRGB(benchmark::State& state) {
    if (!KezBench::peerPresent(state)) return;
#if KEZ_BENCH_PEER
    DecodedSides sides;
    Kez::Morvi::SRGBMatrix matrix;
    H::getSRGBMatrixFeeder(matrix, 0);
    cv::Mat m(3, 3, CV_32F);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.at<float>(i, j) = static_cast<float>(matrix[i][j]) / 1024.0f;
    for (auto _ : state) {
        for (cv::Mat& side : sides.side) cv::transform(side, side, m);
        benchmark::DoNotOptimize(sides.pixels[0].data());
    }
    perSide(state);
#endif
}
BENCHMARK(BM_HalvoChainPeerSRGB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer's affine warp of both sides by their slants into upright pages
// of the same size, bilinear, white outside (the deskew step also crops
// to the sheet, which makes its pages smaller).
void BM_HalvoChainPeerWarp(benchmark::State& state) {
    if (!KezBench::peerPresent(state)) return;
#if KEZ_BENCH_PEER
    DecodedSides sides;
    cv::Mat turn[2];
    for (int s = 0; s < 2; ++s) {
        turn[s] = cv::getRotationMatrix2D(cv::Point2f(kA4Width / 2.0f, kA4Height / 2.0f), kSlant[s], 1.0);
    }
    cv::Mat upright[2];
    for (auto _ : state) {
        for (int s = 0; s < 2; ++s) {
            cv::warpAffine(sides.side[s], upright[s], turn[s], sides.side[s].size(), cv::INTER_LINEAR,
                           cv::BORDER_CONSTANT, cv::Scalar::all(255));
        }
        benchmark::DoNotOptimize(upright[0].data);
    }
    perSide(state);
#endif
}
BENCHMARK(BM_HalvoChainPeerWarp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
