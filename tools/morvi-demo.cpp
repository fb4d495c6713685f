// A page through the image library, end to end.
//
// The simulated scanner delivers a slanted A4 sheet on its platen at 300
// dpi in colour, in bands, as a scanner would. For every band the page's
// geometry is measured; the bands then run through a chain of stages the
// way the filter driver runs them (each stage in its controller, streaming
// or whole page): deskew and crop along the detected corners, resolution
// conversion to 200 dpi, tone curve. The finished colour page is saved as
// JPEG; a gray and a black-and-white rendering of it are saved too.
//
//     morvi-demo [output folder]      (default: morvi-demo-out)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "Kez/Img.h"
#include "Kez/ImgFile.h"
#include "Kez/KezResult.h"
#include "Kez/ModelProfile.h"
#include "KezIp/DetectSize.h"
#include "KezIp/IpInfo.h"
#include "MorviZeddik/ColorToGray.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/GrayToBinary.h"
#include "MorviZeddik/NormalFilter.h"
#include "MorviZeddik/ResolutionConvertNormal.h"
#include "MorviZeddik/SkewCorrection.h"
#include "ScanSim/SyntheticPage.h"

using Kez::Morvi::CColorToGray;
using Kez::Morvi::CGRC;
using Kez::Morvi::CGrayToBinary;
using Kez::Morvi::CImgFile;
using Kez::Morvi::CIPBase;
using Kez::Morvi::CIPController;
using Kez::Morvi::CNormalFilter;
using Kez::Morvi::CResolutionConvertNormal;
using Kez::Morvi::CSkewCorrection;
using Kez::Morvi::tagRTN;
using Kez::Morvi::tagSKEWCORRECTIONINFO;
using PageImage = Kez::Morvi::CImg;
using Kez::Morvi::RTN_NOMEM;
using Kez::Morvi::RTN_OK;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void describe(const char* what, const Kez::tagIMAGEINFO& d) {
    std::printf("  %-22s %5lld x %-5lld %2lld bit x %lld, %lld x %lld dpi\n", what, static_cast<long long>(d.lWidth),
                static_cast<long long>(d.lHeight), static_cast<long long>(d.lBps), static_cast<long long>(d.lSpp),
                static_cast<long long>(d.lXResolution), static_cast<long long>(d.lYResolution));
}

// One band of the simulated scan as an image of the library.
bool bandImage(const KezSim::SyntheticPage& scan, long y0, long lines, PageImage& out) {
    Kez::tagIMAGEINFO d{};
    d.ulSize = Kez::kImageInfoSize;
    d.lWidth = scan.width;
    d.lHeight = lines;
    d.lSync = scan.sync;
    d.lBps = 8;
    d.lSpp = 3;
    d.ulRGBOrder = Kez::PIXEL_ORDER;
    d.lXResolution = scan.xdpi;
    d.lYResolution = scan.ydpi;
    const std::uint64_t size = static_cast<std::uint64_t>(lines) * static_cast<std::uint64_t>(scan.sync);
    return out.adoptCopy(d, scan.pixels.data() + static_cast<std::size_t>(y0) * static_cast<std::size_t>(scan.sync),
                         size);
}

struct Step {
    const char* name;
    CIPController<CIPBase> controller;
    void* info = nullptr;
    double ms = 0;
};

int fail(const char* what, int code) {
    std::fprintf(stderr, "morvi-demo: %s failed (%d)\n", what, code);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path outDir = argc > 1 ? argv[1] : "morvi-demo-out";
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
        std::fprintf(stderr, "morvi-demo: cannot create %s\n", outDir.c_str());
        return 1;
    }
    std::printf("Image library, %s build (%s model)\n", Kez::Morvi::modelProfile().deliverable, Kez::Morvi::modelProfile().modelName);

    // The scan: a printed A4 sheet turned by 1.5 degrees on a 230 x 320 mm platen.
    KezSim::SyntheticPageSpec spec;
    spec.xdpi = spec.ydpi = 300;
    spec.pageWidthMm = 230;
    spec.pageHeightMm = 320;
    spec.sheetWidthMm = 210;
    spec.sheetHeightMm = 297;
    spec.sheetCentreXMm = 115;
    spec.sheetCentreYMm = 160;
    spec.angleDeg = 1.5;
    spec.colour = true;
    spec.printed = true;
    auto start = Clock::now();
    KezSim::SyntheticPage scan = KezSim::makeSyntheticPage(spec);
    std::printf("simulated scan: %ld x %ld at %ld dpi, sheet turned by %.1f degrees (%.0f ms)\n", scan.width,
                scan.height, scan.xdpi, spec.angleDeg, msSince(start));

    // Geometry, band by band.
    const long bandLines = 512;
    start = Clock::now();
    CDetectSize detector;
    CDetectSize::tagOPTION option{};
    option.cbSize = sizeof option;
    option.sensorPos[0] = option.sensorPos[1] = {-1, -1};
    option.iEdgeTh0 = option.iEdgeTh1 = -1;
    option.lCornerMargin = option.lDistance = -1;
    ::CImg::tagIMGSET geometry = scan.geometry();
    if (int r = detector.Initialize(geometry, option); r != 0) return fail("size detection", r);
    for (long y = 0; y < scan.height; y += bandLines) {
        ::CImg::tagIMGSET band = scan.band(y, std::min(bandLines, scan.height - y));
        if (int r = y == 0 ? detector.first(band) : detector.mid(band); r != 0) return fail("size detection", r);
    }
    ::CImg::tagIMGSET noLines{};
    noLines.width = scan.width;
    detector.last(noLines);
    CDetectSize::tagDETECTSIZEINFO found{};
    found.cbSize = sizeof found;
    if (int r = detector.result(found, option); r != 0) return fail("size detection", r);
    std::printf("detected corners (%lld,%lld) (%lld,%lld) (%lld,%lld) (%lld,%lld), slant (%lld,%lld) (%.1f ms)\n",
                static_cast<long long>(found.ptCorner[0].x), static_cast<long long>(found.ptCorner[0].y),
                static_cast<long long>(found.ptCorner[1].x), static_cast<long long>(found.ptCorner[1].y),
                static_cast<long long>(found.ptCorner[2].x), static_cast<long long>(found.ptCorner[2].y),
                static_cast<long long>(found.ptCorner[3].x), static_cast<long long>(found.ptCorner[3].y),
                static_cast<long long>(found.slant.x), static_cast<long long>(found.slant.y), msSince(start));

    // The chain of stages, each in its controller.
    tagSKEWCORRECTIONINFO skew{};
    // The detector names its corners bottom-left, bottom-right, top-right,
    // top-left (the last line of the page is its bottom).
    skew.ptTopLeft = found.ptCorner[3];
    skew.ptTopRight = found.ptCorner[2];
    skew.ptBottomLeft = found.ptCorner[0];
    skew.ptBottomRight = found.ptCorner[1];
    skew.bUseDetectedSize = 1;
    skew.rgbFill = {255, 255, 255, 255};

    const std::int64_t outDpi = 200;
    tagRESOLUTIONCONVERTINFO resolution{};
    resolution.lSize = sizeof resolution;
    resolution.lOutXResolution = resolution.lOutYResolution = outDpi;
    resolution.lInXResolution = resolution.lInYResolution = scan.xdpi;

    CGRC::tagINFO tone{};
    tone.ulSize = sizeof tone;
    tone.ucBrightness = 128;
    tone.ucContrast = 140;

    Step steps[3] = {{"SkewCorrection", {}}, {"ResolutionConvert", {}}, {"GRC", {}}};
    steps[0].controller.setStage(std::make_unique<CSkewCorrection>(), CIPController<CIPBase>::KIND_PAGE);
    steps[0].info = &skew;
    steps[1].controller.setStage(std::make_unique<CResolutionConvertNormal>(), CIPController<CIPBase>::KIND_STREAM);
    steps[1].info = &resolution;
    auto grc = std::make_unique<CGRC>();
    grc->setMode(Kez::Morvi::COLORMODE_COLOR, false, false);
    steps[2].controller.setStage(std::move(grc), CIPController<CIPBase>::KIND_STREAM);
    steps[2].info = &tone;

    PageImage page;
    for (long y = 0; y < scan.height; y += bandLines) {
        const long lines = std::min(bandLines, scan.height - y);
        const bool last = y + lines >= scan.height;
        const auto state = y == 0 ? CNormalFilter::IMAGESTATE_FIRST
                                  : last ? CNormalFilter::IMAGESTATE_LAST : CNormalFilter::IMAGESTATE_MIDDLE;
        PageImage band;
        if (!bandImage(scan, y, lines, band)) return fail("band allocation", RTN_NOMEM);
        for (Step& step : steps) {
            // The resolution stage learns the size of the page it is given
            // when the deskewed page reaches it.
            if (&step == &steps[1] && !band.isNull() && step.controller.m_bFirst) {
                resolution.lInWidth = band.info().lWidth;
                resolution.lInHeight = band.info().lHeight;
                resolution.lOutWidth = band.info().lWidth * outDpi / scan.xdpi;
                resolution.lOutHeight = band.info().lHeight * outDpi / scan.ydpi;
            }
            const auto t = Clock::now();
            const tagRTN r = Kez::Morvi::runAtStageBoundary(
                [&] { return CNormalFilter::execIP(&step.controller, band, step.info, state); });
            step.ms += msSince(t);
            if (r != RTN_OK) return fail(step.name, r);
        }
        if (!page.appendImg(band)) return fail("page assembly", RTN_NOMEM);
    }
    for (const Step& step : steps) std::printf("  %-22s %7.1f ms\n", step.name, step.ms);
    describe("finished colour page", page.info());

    // The colour page as JPEG, and gray and black-and-white renderings.
    PageImage gray(page);
    start = Clock::now();
    CColorToGray toGray;
    tagRTN r = toGray.setInfo(gray, nullptr);
    if (r == RTN_OK) r = toGray.IP(gray);
    if (r != RTN_OK) return fail("ColorToGray", r);
    PageImage binary(gray);
    CGrayToBinary toBinary;
    CGrayToBinary::tagINFO method{};
    method.ulSize = sizeof method;
    method.Method = 0;
    method.ulBrightness = 128;
    r = toBinary.setInfo(binary, &method);
    if (r == RTN_OK) r = toBinary.IP(binary);
    if (r != RTN_OK) return fail("GrayToBinary", r);
    std::printf("  %-22s %7.1f ms\n", "ColorToGray+Binary", msSince(start));
    describe("black and white page", binary.info());

    const std::string jpg = (outDir / "page.jpg").string();
    const std::string grayBmp = (outDir / "page-gray.bmp").string();
    const std::string bwBmp = (outDir / "page-bw.bmp").string();
    start = Clock::now();
    CImgFile colourFile, grayFile, bwFile;
    colourFile.attachImg(page);
    grayFile.attachImg(gray);
    bwFile.attachImg(binary);
    if (!colourFile.saveJpg(jpg.c_str(), 85)) return fail("saving the JPEG", 0);
    if (!grayFile.saveBmp(grayBmp.c_str()) || !bwFile.saveBmp(bwBmp.c_str())) return fail("saving the BMP files", 0);
    std::printf("saved %s, %s, %s (%.0f ms)\n", jpg.c_str(), grayBmp.c_str(), bwBmp.c_str(), msSince(start));
    return 0;
}
