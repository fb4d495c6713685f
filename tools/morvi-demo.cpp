// A page through the image library, end to end.
//
// The simulated scanner delivers a slanted A4 sheet on its platen at 300
// dpi in colour, in bands, as a scanner would; or, with --page, a page read
// from a file, given a white border and turned on a gray or black backing.
// For every band the page's geometry is measured; the bands then run
// through a chain of stages the way the filter driver runs them (each
// stage in its controller, streaming or whole page): deskew and crop along
// the detected corners, resolution conversion to 200 dpi, tone curve. The
// finished colour page is saved as JPEG; a gray and a black-and-white
// rendering of it are saved as BMP (black ink on white paper).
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
#include "Kez/ImgEdit.h"
#include "PageFile.h"
#include "ScanSim/PlacedSheet.h"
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

constexpr const char* kUsage =
    "usage: morvi-demo [--angle DEG] [--page FILE [--dpi N] [--backing gray|black]] [OUTPUT-FOLDER]\n"
    "\n"
    "Runs one scanned page through the image library: size detection, deskew\n"
    "and crop, resolution conversion to 200 dpi, tone curve; writes page.jpg,\n"
    "page-gray.bmp and page-bw.bmp into OUTPUT-FOLDER (default morvi-demo-out).\n"
    "\n"
    "  --angle DEG     turn of the sheet on the platen, -10 to 10 degrees;\n"
    "                  positive is clockwise (default 1.5)\n"
    "  --page FILE     scan this page (PNM, BMP, JPEG or .kez) instead of the\n"
    "                  simulated A4 sheet: it gets a white border and lies\n"
    "                  turned on the backing\n"
    "  --dpi N         resolution of FILE (default: the file's own, else 300)\n"
    "  --backing B     gray (default) or black\n"
    "  --help          this text\n";

int usageError(const std::string& what) {
    // The usage line, then a pointer to the whole text.
    const std::string text = kUsage;
    std::fprintf(stderr, "morvi-demo: %s\n%s(morvi-demo --help tells more)\n", what.c_str(), text.substr(0, text.find('\n') + 1).c_str());
    return 2;
}

struct Options {
    double angle = 1.5;
    std::string page;
    long long dpi = 0;
    bool blackBacking = false;
    std::filesystem::path outDir = "morvi-demo-out";
};

// 0 to go on, else the exit code.
int parseOptions(int argc, char** argv, Options& o) {
    bool haveOut = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (arg == "--angle") {
            char* end = nullptr;
            o.angle = hasValue ? std::strtod(argv[++i], &end) : 0;
            if (!hasValue || end == argv[i] || *end != '\0' || !(o.angle >= -10 && o.angle <= 10))
                return usageError("--angle takes a number of degrees from -10 to 10");
        } else if (arg == "--page") {
            if (!hasValue) return usageError("--page takes a file");
            o.page = argv[++i];
        } else if (arg == "--dpi") {
            if (!hasValue || !KezTools::parseNumber(argv[++i], 50, 1200, o.dpi))
                return usageError("--dpi takes a resolution from 50 to 1200");
        } else if (arg == "--backing") {
            const std::string b = hasValue ? argv[++i] : "";
            if (b != "gray" && b != "black") return usageError("--backing takes gray or black");
            o.blackBacking = b == "black";
        } else if (!arg.empty() && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else if (haveOut) {
            return usageError("one output folder only");
        } else {
            o.outDir = arg;
            haveOut = true;
        }
    }
    return 0;
}

// The page of --page on its backing, as the scanner would deliver it.
bool placedScan(const Options& o, KezSim::SyntheticPage& scan) {
    Kez::Morvi::CImgFile file;
    std::string why;
    if (!KezTools::readPage(o.page, file, why)) {
        std::fprintf(stderr, "morvi-demo: cannot read %s: %s\n", o.page.c_str(), why.c_str());
        return false;
    }
    // The chain works in colour: gray and 1-bit pages become colour.
    if (file.info().lSpp != 3 && !Kez::Morvi::CImgEdit::ToColor(file)) {
        std::fprintf(stderr, "morvi-demo: %s: the page cannot be made colour\n", o.page.c_str());
        return false;
    }
    Kez::tagIMAGEINFO* d = file;
    if (d->lXResolution <= 0 || d->lYResolution <= 0 || o.dpi != 0)
        d->lXResolution = d->lYResolution = o.dpi != 0 ? o.dpi : 300;
    KezSim::SyntheticPage sheet;
    if (d->ulRGBOrder != Kez::PIXEL_ORDER || !KezSim::sheetFromImage(*Kez::asKezImageInfo(d), sheet)) {
        std::fprintf(stderr, "morvi-demo: %s: not an 8-bit page\n", o.page.c_str());
        return false;
    }
    KezSim::PlacedSheetSpec spec;
    spec.angleDeg = o.angle;
    spec.backing = o.blackBacking ? 0 : 128;
    spec.noise = o.blackBacking ? 0 : 2;  // a black backing reads as flat 0
    scan = KezSim::placeSheet(sheet, spec);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (int rc = parseOptions(argc, argv, opt); rc != 0) return rc < 0 ? 0 : rc;
    const std::filesystem::path& outDir = opt.outDir;
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
        std::fprintf(stderr, "morvi-demo: cannot create %s: %s\n", outDir.c_str(), ec.message().c_str());
        return 1;
    }
    std::printf("Image library, %s build (%s model)\n", Kez::Morvi::modelProfile().deliverable, Kez::Morvi::modelProfile().modelName);

    auto start = Clock::now();
    KezSim::SyntheticPage scan;
    if (opt.page.empty()) {
        // The scan: a printed A4 sheet turned on a 230 x 320 mm platen.
        KezSim::SyntheticPageSpec spec;
        spec.xdpi = spec.ydpi = 300;
        spec.pageWidthMm = 230;
        spec.pageHeightMm = 320;
        spec.sheetWidthMm = 210;
        spec.sheetHeightMm = 297;
        spec.sheetCentreXMm = 115;
        spec.sheetCentreYMm = 160;
        spec.angleDeg = opt.angle;
        spec.colour = true;
        spec.printed = true;
        scan = KezSim::makeSyntheticPage(spec);
        std::printf("simulated scan: %ld x %ld at %ld dpi, sheet turned by %.1f degrees (%.0f ms)\n", scan.width,
                    scan.height, scan.xdpi, opt.angle, msSince(start));
    } else {
        if (!placedScan(opt, scan)) return 1;
        std::printf("scan of %s: %ld x %ld at %ld dpi on a %s backing, turned by %.1f degrees (%.0f ms)\n",
                    opt.page.c_str(), scan.width, scan.height, scan.xdpi, opt.blackBacking ? "black" : "gray",
                    opt.angle, msSince(start));
    }

    // Geometry, band by band.
    const long bandLines = 512;
    start = Clock::now();
    CDetectSize detector;
    CDetectSize::tagOPTION option{};
    option.cbSize = sizeof option;
    option.sensorPos[0] = option.sensorPos[1] = {-1, -1};
    option.iEdgeTh0 = option.iEdgeTh1 = -1;
    option.lCornerMargin = option.lDistance = -1;
    // Bands that begin on a flat backing are measured too (a skipped band's
    // lines would be missing from the line numbers).
    option.dwFlags = CDetectSize::OPTION_PROCESS_UNIFORM;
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
    // The order of the detector's corners follows the slant.
    const tagNAMEDCORNERS corners = namedCorners(found, scan.xdpi, scan.ydpi);
    skew.ptTopLeft = corners.leftTop;
    skew.ptTopRight = corners.rightTop;
    skew.ptBottomLeft = corners.leftBottom;
    skew.ptBottomRight = corners.rightBottom;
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
    // The binariser sets a bit for black, the BMP palette shows a set bit
    // white: turned round, the file shows black ink on white paper.
    KezTools::invertBits(binary);
    CImgFile colourFile, grayFile, bwFile;
    colourFile.attachImg(page);
    grayFile.attachImg(gray);
    bwFile.attachImg(binary);
    if (!colourFile.saveJpg(jpg.c_str(), 85)) return fail("saving the JPEG", 0);
    if (!grayFile.saveBmp(grayBmp.c_str()) || !bwFile.saveBmp(bwBmp.c_str())) return fail("saving the BMP files", 0);
    std::printf("saved %s, %s, %s (%.0f ms)\n", jpg.c_str(), grayBmp.c_str(), bwBmp.c_str(), msSince(start));
    return 0;
}
