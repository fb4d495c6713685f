// The size detectors on the page path: an A4 page at 300 dpi fed in bands
// of 128 lines, as the four-point stage feeds it (the first detector, the
// single-side detector in trailing-shadow mode, and the two-side detector
// with the page as both sides); and the histogram of the same page. The
// first detector also runs on a real page of text with sensor noise, whose
// cost follows its content (KEZ_REALPAGES names the folder of real pages;
// the case is skipped without it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include "BenchDigest.h"

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "BenchPages.h"
#include "BenchPeer.h"
#include "Kez/ImgEdit.h"
#include "Kez/ImgFile.h"
#include "KezIp/DetectSize.h"
#include "KezIp/DetectSize3.h"
#include "KezIp/DetectSizeWithDuplex2.h"
#include "KezIp/Hist.h"
#include "KezIp/KezDetectSlantAndSize.h"
#include "SimFilter/SizeRequest.h"
#include "PageFile.h"
#include "ScanSim/PlacedSheet.h"
#include "ScanSim/SyntheticPage.h"

namespace {

#if KEZ_BENCH_PEER
// The peer's sheet: the turned rectangle around the largest outer contour
// of a binarised page.
cv::RotatedRect largestSheet(const cv::Mat& mask) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    double largest = -1;
    cv::RotatedRect sheet;
    for (const auto& c : contours) {
        const double area = cv::contourArea(c);
        if (area > largest) {
            largest = area;
            sheet = cv::minAreaRect(c);
        }
    }
    return sheet;
}
#endif

constexpr long kWidth = 2480 + 200;  // A4 at 300 dpi on a slightly wider platen
constexpr long kHeight = 3508 + 200;

// The simulated scan of an A4 sheet turned by 2 degrees on the platen.
std::vector<std::uint8_t> makePage(long spp) {
    return KezBench::scanBytes({.width = kWidth, .height = kHeight, .spp = static_cast<int>(spp), .angleDeg = 2,
                                .sheetWidthMm = 210, .sheetHeightMm = 297});
}

CImg::tagIMGSET bandOf(std::vector<std::uint8_t>& page, long spp, long y, long lines) {
    return CImg::tagIMGSET{page.data() + y * kWidth * spp, kWidth, lines, kWidth * spp, 300, 300, 8 * spp, 0};
}

// A real printed page at 300 dpi, turned by 1.5 degrees on a dark backing,
// in colour (the gray repeated) with a sensor noise of +-6 levels on every
// sample: lines a millimetre apart differ by more than the smaller edge
// threshold here and there all over the page, as on a real scan. Empty
// when the page cannot be read.
const KezSim::SyntheticPage& noisyTextPage() {
    static const KezSim::SyntheticPage page = [] {
        KezSim::SyntheticPage placed;
        const char* env = std::getenv("KEZ_REALPAGES");
        const std::string dir = env != nullptr && *env != '\0' ? env : KEZ_REALPAGES_DIR;
        Kez::Morvi::CImgFile img;
        std::string why;
        if (!KezTools::readPage(dir + "/feyn.pbm", img, why) || !Kez::Morvi::CImgEdit::ToGray(img)) return placed;
        Kez::tagIMAGEINFO* info = img;
        info->lXResolution = info->lYResolution = 300;
        KezSim::SyntheticPage sheet;
        if (!KezSim::sheetFromImage(*Kez::asKezImageInfo(info), sheet)) return placed;
        placed = KezSim::placeSheet(sheet, {.angleDeg = 1.5, .backing = 24});
        KezSim::SyntheticPage colour = placed;
        colour.sync = placed.width * 3;
        colour.bpp = 24;
        colour.pixels.resize(static_cast<std::size_t>(colour.sync * colour.height));
        std::uint32_t seed = 12345;
        for (long y = 0; y < placed.height; ++y) {
            for (long x = 0; x < placed.width; ++x) {
                const int v = placed.pixels[static_cast<std::size_t>(y * placed.sync + x)];
                for (int c = 0; c < 3; ++c) {
                    seed = seed * 1664525u + 1013904223u;
                    const int n = static_cast<int>((seed >> 24) % 13) - 6;
                    colour.pixels[static_cast<std::size_t>(y * colour.sync + 3 * x + c)] =
                        static_cast<std::uint8_t>(std::clamp(v + n, 0, 255));
                }
            }
        }
        return colour;
    }();
    return page;
}

// Every threshold, margin and distance at the detector's default.
template <class Option>
Option defaultOption() {
    Option option{};
    option.cbSize = sizeof option;
    option.sensorPos[0] = option.sensorPos[1] = {-1, -1};
    option.iEdgeTh0 = option.iEdgeTh1 = -1;
    option.lCornerMargin = option.lDistance = -1;
    if constexpr (std::is_same_v<Option, CDetectSize3::tagOPTION>) option.lRunCap = option.lDarkLevel = -1;
    return option;
}

// A single-side detector over the page in bands of 128 lines.
template <class Detector>
void runDetector(benchmark::State& state, const char* name, long spp) {
    std::vector<std::uint8_t> page = makePage(spp);
    for (auto _ : state) {
        Detector detector;
        auto option = defaultOption<typename Detector::tagOPTION>();
        CImg::tagIMGSET geometry{0, kWidth, kHeight, 0, 300, 300, 8 * spp, 0};
        detector.Initialize(geometry, option);
        for (long y = 0; y < kHeight; y += 128) {
            CImg::tagIMGSET band = bandOf(page, spp, y, std::min(128L, kHeight - y));
            detector.piece(band);
        }
        typename Detector::tagDETECTSIZEINFO info{};
        info.cbSize = sizeof info;
        detector.result(info, option);
        benchmark::DoNotOptimize(info);
        KezBench::Digest::bytes(state, name, 0, &info, sizeof info);
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * spp);
}

void BM_DetectSizeA4Gray300(benchmark::State& state) { runDetector<CDetectSize>(state, "DetectSizeA4Gray300", 1); }
BENCHMARK(BM_DetectSizeA4Gray300)->Unit(benchmark::kMillisecond);

void BM_DetectSizeA4Colour300(benchmark::State& state) { runDetector<CDetectSize>(state, "DetectSizeA4Colour300", 3); }
BENCHMARK(BM_DetectSizeA4Colour300)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

// The first detector on the noisy text page.
void BM_DetectSizeTextColour300(benchmark::State& state) {
    KezSim::SyntheticPage page = noisyTextPage();
    if (page.pixels.empty()) {
        state.SkipWithError("the real page feyn.pbm was not found (set KEZ_REALPAGES)");
        return;
    }
    for (auto _ : state) {
        CDetectSize detector;
        auto option = defaultOption<CDetectSize::tagOPTION>();
        CImg::tagIMGSET geometry = page.geometry();
        detector.Initialize(geometry, option);
        for (long y = 0; y < page.height; y += 128) {
            CImg::tagIMGSET band = page.band(y, std::min(128L, page.height - y));
            detector.piece(band);
        }
        CDetectSize::tagDETECTSIZEINFO info{};
        info.cbSize = sizeof info;
        detector.result(info, option);
        benchmark::DoNotOptimize(info);
        KezBench::Digest::bytes(state, "DetectSizeTextColour300", 0, &info, sizeof info);
    }
    state.SetBytesProcessed(state.iterations() * page.width * page.height * 3);
}
BENCHMARK(BM_DetectSizeTextColour300)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

// The peer's way to the sheet's outline and slant on the same colour page:
// gray, a global threshold, the outer contours, and the smallest rectangle
// around the largest of them.
void peerSheetRect(benchmark::State& state, std::uint8_t* pixels, long width, long height) {
    if (!KezBench::peerPresent(state)) return;
#if KEZ_BENCH_PEER
    cv::setNumThreads(1);
    const cv::Mat src(static_cast<int>(height), static_cast<int>(width), CV_8UC3, pixels);
    cv::Mat gray(src.size(), CV_8UC1), mask(src.size(), CV_8UC1);
    for (auto _ : state) {
        cv::cvtColor(src, gray, cv::COLOR_RGB2GRAY);
        cv::threshold(gray, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        cv::RotatedRect sheet = largestSheet(mask);
        benchmark::DoNotOptimize(sheet);
    }
    state.SetBytesProcessed(state.iterations() * width * height * 3);
#else
    (void)pixels, (void)width, (void)height;
#endif
}

void BM_PeerSheetRectA4Colour300(benchmark::State& state) {
    std::vector<std::uint8_t> page = makePage(3);
    peerSheetRect(state, page.data(), kWidth, kHeight);
}
BENCHMARK(BM_PeerSheetRectA4Colour300)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

void BM_PeerSheetRectTextColour300(benchmark::State& state) {
    KezSim::SyntheticPage page = noisyTextPage();
    if (page.pixels.empty()) {
        state.SkipWithError("the real page feyn.pbm was not found (set KEZ_REALPAGES)");
        return;
    }
    peerSheetRect(state, page.pixels.data(), page.width, page.height);
}
BENCHMARK(BM_PeerSheetRectTextColour300)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

void BM_DetectSize3A4Gray300(benchmark::State& state) { runDetector<CDetectSize3>(state, "DetectSize3A4Gray300", 1); }
BENCHMARK(BM_DetectSize3A4Gray300)->Unit(benchmark::kMillisecond);

void BM_DetectSize3A4Colour300(benchmark::State& state) { runDetector<CDetectSize3>(state, "DetectSize3A4Colour300", 3); }
BENCHMARK(BM_DetectSize3A4Colour300)->Unit(benchmark::kMillisecond);

// Both sides of one sheet: twice the lines of the single-side cases.
void runDuplex(benchmark::State& state, const char* name, long spp) {
    std::vector<std::uint8_t> page = makePage(spp);
    for (auto _ : state) {
        CDetectSizeWithDuplex2 detector;
        CDetectSizeWithDuplex2::tagOPTION option{};
        option.cbSize = sizeof option;
        option.sensorPos[0] = option.sensorPos[1] = {-1, -1};
        option.iEdgeTh0 = option.iEdgeTh1 = -1;
        option.lCornerMargin = option.lTrimLength = -1;
        option.lEdgeTh[0] = option.lEdgeTh[1] = option.lBrTh[0] = option.lBrTh[1] = -1;
        CImg::tagIMGSET geometry{0, kWidth, kHeight, 0, 300, 300, 8 * spp, 0};
        detector.Initialize(geometry, geometry, option, false);
        for (long y = 0; y < kHeight; y += 128) {
            CImg::tagIMGSET band = bandOf(page, spp, y, std::min(128L, kHeight - y));
            detector.piece(band, band);
        }
        CDetectSizeWithDuplex2::tagDETECTSIZEINFO info[2]{};
        for (int side = 0; side < 2; ++side) {
            info[side].cbSize = sizeof info[side];
            option.bFrontSide = side == 0;
            detector.result(info[side], option);
        }
        benchmark::DoNotOptimize(info);
        KezBench::Digest::bytes(state, name, 0, info, sizeof info);
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * spp * 2);
}

void BM_DetectSizeDuplex2A4Gray300(benchmark::State& state) { runDuplex(state, "DetectSizeDuplex2A4Gray300", 1); }
BENCHMARK(BM_DetectSizeDuplex2A4Gray300)->Unit(benchmark::kMillisecond);

void BM_DetectSizeDuplex2A4Colour300(benchmark::State& state) { runDuplex(state, "DetectSizeDuplex2A4Colour300", 3); }
BENCHMARK(BM_DetectSizeDuplex2A4Colour300)->Unit(benchmark::kMillisecond);

void BM_HistogramA4Colour300(benchmark::State& state) {
    std::vector<std::uint8_t> page = makePage(3);
    for (auto _ : state) {
        tagKEZIMAGEINFO info{};
        info.ulSize = Kez::kImageInfoSize;
        info.lpImage = page.data();
        info.lWidth = kWidth;
        info.lHeight = kHeight;
        info.lSync = kWidth * 3;
        info.lBps = 8;
        info.lSpp = 3;
        tagHISTOGRAMINFO rec{};
        rec.dwSize = sizeof rec;
        benchmark::DoNotOptimize(GetHistogram(&info, &rec));
        KezBench::Digest::bytes(state, "HistogramA4Colour300", 0, &rec, sizeof rec);
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
}
BENCHMARK(BM_HistogramA4Colour300)->Unit(benchmark::kMillisecond);

// ---- type 13 through the slant-and-size entry ----

// The type-13 request as a model layer's simplex stage fills it.
struct Type13Request : KezSim::OneRadiateExRequest {
    Type13Request(bool blackBacking, std::uint32_t shadowID)
        : OneRadiateExRequest(SLANTSIZE_FLAG_RECT | SLANTSIZE_FLAG_CORNERS | SLANTSIZE_FLAG_SLANT, kHeight) {
        scanner.bIsBackBlack = blackBacking;
        scan.shadowID = shadowID;
    }
};

tagKEZIMAGEINFO type13Band(std::vector<std::uint8_t>& page, long spp, long y, long lines) {
    tagKEZIMAGEINFO d{};
    d.ulSize = Kez::kImageInfoSize;
    d.lpImage = page.data() + y * kWidth * spp;
    d.lWidth = kWidth;
    d.lHeight = lines;
    d.lSync = kWidth * spp;
    d.tImageSize = static_cast<std::uint64_t>(lines * kWidth * spp);
    d.lBps = 8;
    d.lSpp = spp;
    d.lXResolution = d.lYResolution = 300;
    return d;
}

// Commands 0, 1, 2 ..., 3, 6 and 4 in bands of 256 lines.
// shadowID 0: the single-side detector looks for the shadow at the
// trailing edge, 1 at the leading edge.
void runType13(benchmark::State& state, const char* name, std::vector<std::uint8_t>& page, long spp,
               bool blackBacking, std::uint32_t shadowID = 0) {
    for (auto _ : state) {
        Type13Request q(blackBacking, shadowID);
        tagKEZIMAGEINFO geometry = type13Band(page, spp, 0, kHeight);
        geometry.lpImage = nullptr;
        q.send(SLANTSIZE_CMD_INIT, &geometry);
        for (long y = 0; y < kHeight; y += 256) {
            const long lines = std::min(256L, kHeight - y);
            tagKEZIMAGEINFO band = type13Band(page, spp, y, lines);
            q.send(y == 0 ? SLANTSIZE_CMD_FIRST : y + lines >= kHeight ? SLANTSIZE_CMD_LAST : SLANTSIZE_CMD_MIDDLE,
                   &band);
        }
        q.send(SLANTSIZE_CMD_RESULT, nullptr);
        benchmark::DoNotOptimize(q.rec.basic);
        KezBench::Digest::bytes(state, name, 0, &q.rec.basic.rectXY, 112);
        q.send(SLANTSIZE_CMD_RELEASE, nullptr);
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * spp);
}

void BM_Type13A4Gray300(benchmark::State& state) {
    std::vector<std::uint8_t> page = makePage(1);
    runType13(state, "Type13A4Gray300", page, 1, false);
}
BENCHMARK(BM_Type13A4Gray300)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

void BM_Type13A4Gray300LeadingShadow(benchmark::State& state) {
    std::vector<std::uint8_t> page = makePage(1);
    runType13(state, "Type13A4Gray300LeadingShadow", page, 1, false, 1);
}
BENCHMARK(BM_Type13A4Gray300LeadingShadow)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

void BM_Type13A4Colour300(benchmark::State& state) {
    std::vector<std::uint8_t> page = makePage(3);
    runType13(state, "Type13A4Colour300", page, 3, false);
}
BENCHMARK(BM_Type13A4Colour300)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

// An A4 sheet turned by 2 degrees on a black backing.
void BM_Type13A4BlackBacking300(benchmark::State& state) {
    KezSim::SyntheticPageSpec spec = KezSim::SyntheticPageSpec::blackBacking();
    spec.xdpi = spec.ydpi = 300;
    spec.pageWidthMm = kWidth * 25.4 / 300;
    spec.pageHeightMm = kHeight * 25.4 / 300;
    spec.sheetWidthMm = 210;
    spec.sheetHeightMm = 297;
    spec.sheetCentreXMm = spec.pageWidthMm / 2;
    spec.sheetCentreYMm = spec.pageHeightMm / 2;
    spec.angleDeg = 2;
    KezSim::SyntheticPage sheet = KezSim::makeSyntheticPage(spec);
    std::vector<std::uint8_t> page(static_cast<std::size_t>(kWidth * kHeight), 0);
    for (long y = 0; y < std::min(kHeight, sheet.height); ++y)
        std::copy_n(sheet.pixels.begin() + y * sheet.sync, std::min(kWidth, sheet.width), page.begin() + y * kWidth);
    runType13(state, "Type13A4BlackBacking300", page, 1, true);
}
BENCHMARK(BM_Type13A4BlackBacking300)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

// The peer's page-contour box and slant on the gray page, the target's
// measure.
void BM_PeerSheetRectA4Gray300(benchmark::State& state) {
    if (!KezBench::peerPresent(state)) return;
#if KEZ_BENCH_PEER
    std::vector<std::uint8_t> page = makePage(1);
    cv::setNumThreads(1);
    const cv::Mat gray(static_cast<int>(kHeight), static_cast<int>(kWidth), CV_8UC1, page.data());
    cv::Mat mask(gray.size(), CV_8UC1);
    for (auto _ : state) {
        cv::threshold(gray, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        cv::RotatedRect sheet = largestSheet(mask);
        benchmark::DoNotOptimize(sheet);
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
#endif
}
BENCHMARK(BM_PeerSheetRectA4Gray300)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

}  // namespace
