// The 300 dpi colour page chain on one thread, as a scan goes from the
// scanner's JPEG to the finished page: decode, size and slant detection
// (whole page, the sheet's corners), deskew and crop along the detected
// corners, 300 -> 200 dpi, JPEG encode at quality 80. The page is the
// simulated scan of an A4 sheet turned by 2 degrees on a slightly wider
// platen, stored as JPEG once before the runs.
//
// The peer's chain runs on the same stream with the same codec (decode and
// encode as ours), its image steps from the peer library: gray, a global
// threshold, the outer contours and the smallest rectangle around the
// largest, a linear affine warp of that rectangle upright into a new page,
// and the area resize to 200 dpi.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BenchDigest.h"
#include "BenchPages.h"
#include "BenchPeer.h"
#include "Kez/Img.h"
#include "Kez/ImgJpg.h"
#include "KezIp/DetectSize.h"
#include "KezIp/IpInfo.h"
#include "MorviZeddik/ResolutionConvertNormal.h"
#include "MorviZeddik/SkewCorrection.h"

namespace {

using namespace Kez::Morvi;
using Kez::Morvi::CImg;  // not the detectors' image class

constexpr std::int64_t kWidth = 2480 + 200;  // A4 at 300 dpi on a slightly wider platen
constexpr std::int64_t kHeight = 3508 + 200;
constexpr int kQuality = 80;

const CImg& scanStream() {
    static const CImg stream = [] {
        CImg page = KezBench::scanImg({.width = kWidth, .height = kHeight, .spp = 3, .angleDeg = 2,
                                       .sheetWidthMm = 210, .sheetHeightMm = 297});
        page.convertToJpg(kQuality);
        return page;
    }();
    return stream;
}

// The sheet's corners on the decoded page; false when the detector fails.
bool detectCorners(const CImg& page, tagNAMEDCORNERS& corners) {
    const Kez::tagIMAGEINFO& d = page.info();
    ::CImg::tagIMGSET set{static_cast<unsigned char*>(d.lpImage), d.lWidth, d.lHeight, d.lSync,
                          d.lXResolution, d.lYResolution, d.lBps * d.lSpp, 0};
    CDetectSize detector;
    CDetectSize::tagOPTION option{};
    option.cbSize = sizeof option;
    option.sensorPos[0] = option.sensorPos[1] = {-1, -1};
    option.iEdgeTh0 = option.iEdgeTh1 = -1;
    option.lCornerMargin = option.lDistance = -1;
    CDetectSize::tagDETECTSIZEINFO result{};
    result.cbSize = sizeof result;
    if (detector.result(set, result, option) != 0) return false;
    corners = namedCorners(result, static_cast<long>(d.lXResolution), static_cast<long>(d.lYResolution));
    return true;
}

bool deskew(CImg& page, const tagNAMEDCORNERS& c) {
    tagSKEWCORRECTIONINFO rec{};
    rec.ptTopLeft = c.leftTop;
    rec.ptTopRight = c.rightTop;
    rec.ptBottomLeft = c.leftBottom;
    rec.ptBottomRight = c.rightBottom;
    rec.bUseDetectedSize = 1;
    rec.rgbFill = {255, 255, 255, 255};
    CSkewCorrection stage;
    return stage.setInfo(page, &rec) == RTN_OK && stage.IP(page) == RTN_OK;
}

bool toDpi(CImg& page, std::int64_t dpi) {
    const Kez::tagIMAGEINFO& d = page.info();
    tagRESOLUTIONCONVERTINFO r{};
    r.lSize = 72;
    r.lOutWidth = dpi * d.lWidth / d.lXResolution;
    r.lOutHeight = dpi * d.lHeight / d.lYResolution;
    r.lOutXResolution = r.lOutYResolution = dpi;
    r.lInWidth = d.lWidth;
    r.lInHeight = d.lHeight;
    r.lInXResolution = d.lXResolution;
    r.lInYResolution = d.lYResolution;
    CResolutionConvertNormal stage;
    return stage.setInfo(page, &r) == RTN_OK && stage.IP(page) == RTN_OK;
}

void BM_PageChainColour300(benchmark::State& state) {
    const CImg& stream = scanStream();
    for (auto _ : state) {
        CImg page;
        tagNAMEDCORNERS corners{};
        if (!CImgJpg::Decompress(stream, page) || !detectCorners(page, corners) || !deskew(page, corners) ||
            !toDpi(page, 200) || !page.convertToJpg(kQuality)) {
            state.SkipWithError("a step of the chain failed");
            break;
        }
        benchmark::DoNotOptimize(page.info().lpImage);
        KezBench::Digest::image(state, "PageChainColour300", 0, page.info());
    }
}
BENCHMARK(BM_PageChainColour300)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

void BM_PeerPageChainColour300(benchmark::State& state) {
    if (!KezBench::peerPresent(state)) return;
#if KEZ_BENCH_PEER
    const CImg& stream = scanStream();
    for (auto _ : state) {
        CImg page;
        if (!CImgJpg::Decompress(stream, page)) {
            state.SkipWithError("decode failed");
            break;
        }
        const cv::Mat src = KezBench::peerView(page.info());
        cv::Mat gray, mask;
        cv::cvtColor(src, gray, cv::COLOR_RGB2GRAY);
        cv::threshold(gray, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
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
        // The rectangle upright: its centre to the new page's centre.
        const cv::Size upright(static_cast<int>(std::lround(sheet.size.width)),
                               static_cast<int>(std::lround(sheet.size.height)));
        cv::Mat turn = cv::getRotationMatrix2D(sheet.center, sheet.angle, 1.0);
        turn.at<double>(0, 2) += upright.width / 2.0 - sheet.center.x;
        turn.at<double>(1, 2) += upright.height / 2.0 - sheet.center.y;
        cv::Mat straight, small;
        cv::warpAffine(src, straight, turn, upright, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(255));
        cv::resize(straight, small, cv::Size(straight.cols * 2 / 3, straight.rows * 2 / 3), 0, 0, cv::INTER_AREA);
        CImg out;
        Kez::tagIMAGEINFO form = CImg::describe(0, 0, small.cols, small.rows, small.cols * 3, 8, 3, Kez::PIXEL_ORDER,
                                                200, 200);
        if (!out.adoptCopy(form, small.data, static_cast<std::uint64_t>(small.total() * 3)) || !out.convertToJpg(kQuality)) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(out.info().lpImage);
    }
#endif
}
BENCHMARK(BM_PeerPageChainColour300)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

}  // namespace
