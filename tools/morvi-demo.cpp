// A page through the image library, end to end: the main job.
//
// The simulated scanner delivers a slanted A4 sheet on its platen at 300
// dpi in colour; or, with --page, a page read from a file, given a white
// border and turned on a gray or black backing. The scan runs band by band
// through a model filter over the filter driver (stand-ins/SimFilter):
// colour-or-gray detection, resolution conversion to 200 dpi, drop-out
// colour, tone curve, edge emphasis, deskew and crop along the corners the
// size detector finds in the same bands, text direction, rotation, the
// blank-page test and binarisation, as the user picks them; the sample-order
// stage then assembles each output page. It writes a colour page (JPEG), a
// gray page and a black-and-white page, and prints the verdicts and the
// time of each step.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kez/Img.h"
#include "Kez/ImgEdit.h"
#include "Kez/ImgFile.h"
#include "Kez/KezResult.h"
#include "Kez/ModelProfile.h"
#include "KezIp/DetectSize.h"
#include "MorviZeddik/DetectColorOrGray.h"
#include "MorviZeddik/DropOutColor.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/IsBlankPage.h"
#include "MorviZeddik/MakePage.h"
#include "MorviZeddik/NormalFilter.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/SkewCorrection.h"
#include "MorviZeddik/TextImageDirection.h"
#include "PageFile.h"
#include "ScanSim/PlacedSheet.h"
#include "ScanSim/SyntheticPage.h"
#include "SimFilter/SimFilter.h"

using namespace Kez::Morvi;
using PageImage = Kez::Morvi::CImg;
using KezSim::CSimFilter;

namespace {

using Clock = std::chrono::steady_clock;
using State = CNormalFilter::tagIMAGESTATE;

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

int fail(const char* what, int code) {
    std::fprintf(stderr, "morvi-demo: %s failed (%d, %s)\n", what, code, rtnName(code));
    return 1;
}

constexpr const char* kUsage =
    "usage: morvi-demo [OPTIONS] [OUTPUT-FOLDER]\n"
    "\n"
    "Scans one page band by band through the filter driver's chain and writes\n"
    "page.jpg (colour), page-gray.bmp and page-bw.bmp into OUTPUT-FOLDER\n"
    "(default morvi-demo-out). The chain: colour-or-gray detection, resolution\n"
    "conversion to 200 dpi, the stages picked below, deskew and crop along the\n"
    "corners the size detector finds, the blank-page test.\n"
    "\n"
    "The scan:\n"
    "  --angle DEG       turn of the sheet on the platen, -10 to 10 degrees;\n"
    "                    positive is clockwise (default 1.5)\n"
    "  --page FILE       scan this page (PNM, BMP, JPEG or .kez) instead of the\n"
    "                    simulated A4 sheet: it gets a white border and lies\n"
    "                    turned on the backing\n"
    "  --dpi N           resolution of FILE (default: the file's own, else 300)\n"
    "  --backing B       gray (default) or black\n"
    "  --band LINES      lines per band, 1 to 10000 (default 256)\n"
    "  --whole           the whole page in one call instead of bands\n"
    "The stages:\n"
    "  --tone B,C        tone curve of brightness B and contrast C, 1 to 255\n"
    "                    (default 128,140)\n"
    "  --no-tone         no tone curve\n"
    "  --method N        binarisation method of the black-and-white page, 0 to\n"
    "                    13 or 129 (default 8, the adaptive region)\n"
    "  --edge LEVEL      edge emphasis at LEVEL, 1 to 6 (default none)\n"
    "  --dropout C       drop out red, green or blue\n"
    "  --rotate DEG      turn the page by 90, 180 or 270 degrees clockwise\n"
    "  --text-direction  turn the page upright by the direction of its text\n"
    "                    (the recognition engine reads the page)\n"
    "  --blank LEVEL     blank-page test at LEVEL, 0 to 100 (default 30)\n"
    "  --no-blank        no blank-page test\n"
    "The output:\n"
    "  --output KINDS    the pages to write, from colour, gray and bw, joined by\n"
    "                    commas (default colour,gray,bw)\n"
    "  --format F        jpeg, bmp or pnm for every page (default: JPEG for the\n"
    "                    colour page, BMP for the others); bw cannot be JPEG\n"
    "  --help            this text\n";

int usageError(const std::string& what) {
    // The usage line, then a pointer to the whole text.
    const std::string text = kUsage;
    std::fprintf(stderr, "morvi-demo: %s\n%s(morvi-demo --help tells more)\n", what.c_str(),
                 text.substr(0, text.find('\n') + 1).c_str());
    return 2;
}

enum Kind { KIND_COLOUR, KIND_GRAY, KIND_BW, KIND_COUNT };
constexpr const char* kKindNames[KIND_COUNT] = {"colour", "gray", "bw"};

struct Options {
    double angle = 1.5;
    std::string page;
    long long dpi = 0;
    bool blackBacking = false;
    long long band = 256;  // 0: whole page
    bool tone = true;
    long long brightness = 128, contrast = 140;
    long long method = 8;
    long long edge = 0;
    long long dropout = 0;
    long long rotate = 0;
    bool textDirection = false;
    long long blank = 30;  // -1: no test
    bool kinds[KIND_COUNT] = {true, true, true};
    std::string format;  // empty: by kind
    std::filesystem::path outDir = "morvi-demo-out";
};

// "B,C" with both in [1, 255].
bool parseTone(const std::string& text, long long& b, long long& c) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    return KezTools::parseNumber(text.substr(0, comma).c_str(), 1, 255, b) &&
           KezTools::parseNumber(text.substr(comma + 1).c_str(), 1, 255, c);
}

bool parseKinds(const std::string& text, bool (&kinds)[KIND_COUNT]) {
    for (bool& k : kinds) k = false;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string name = text.substr(from, comma - from);
        bool known = false;
        for (int k = 0; k < KIND_COUNT; ++k) {
            if (name == kKindNames[k]) kinds[k] = known = true;
        }
        if (!known) return false;
        from = comma + 1;
    }
    return true;
}

// 0 to go on, else the exit code.
int parseOptions(int argc, char** argv, Options& o) {
    bool haveOut = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        const char* value = hasValue ? argv[i + 1] : "";
        auto number = [&](long long lo, long long hi, long long& out, const char* says) {
            if (!hasValue || !KezTools::parseNumber(argv[++i], lo, hi, out)) return usageError(says);
            return 0;
        };
        int rc = 0;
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
            rc = number(50, 1200, o.dpi, "--dpi takes a resolution from 50 to 1200");
        } else if (arg == "--backing") {
            const std::string b = value;
            if (b != "gray" && b != "black") return usageError("--backing takes gray or black");
            o.blackBacking = b == "black";
            ++i;
        } else if (arg == "--band") {
            rc = number(1, 10000, o.band, "--band takes a number of lines from 1 to 10000");
        } else if (arg == "--whole") {
            o.band = 0;
        } else if (arg == "--tone") {
            if (!hasValue || !parseTone(argv[++i], o.brightness, o.contrast))
                return usageError("--tone takes brightness,contrast, each from 1 to 255");
            o.tone = true;
        } else if (arg == "--no-tone") {
            o.tone = false;
        } else if (arg == "--method") {
            rc = number(0, 129, o.method, "--method takes a binarisation method, 0 to 13 or 129");
            if (rc == 0 && o.method > 13 && o.method != 129)
                return usageError("--method takes a binarisation method, 0 to 13 or 129");
        } else if (arg == "--edge") {
            rc = number(1, 6, o.edge, "--edge takes a level from 1 to 6");
        } else if (arg == "--dropout") {
            const std::string c = value;
            o.dropout = c == "red" ? 1 : c == "green" ? 2 : c == "blue" ? 3 : 0;
            if (o.dropout == 0) return usageError("--dropout takes red, green or blue");
            ++i;
        } else if (arg == "--rotate") {
            rc = number(90, 270, o.rotate, "--rotate takes 90, 180 or 270");
            if (rc == 0 && o.rotate % 90 != 0) return usageError("--rotate takes 90, 180 or 270");
        } else if (arg == "--text-direction") {
            o.textDirection = true;
        } else if (arg == "--blank") {
            rc = number(0, 100, o.blank, "--blank takes a level from 0 to 100");
        } else if (arg == "--no-blank") {
            o.blank = -1;
        } else if (arg == "--output") {
            if (!hasValue || !parseKinds(argv[++i], o.kinds))
                return usageError("--output takes colour, gray and bw, joined by commas");
        } else if (arg == "--format") {
            o.format = value;
            if (o.format != "jpeg" && o.format != "bmp" && o.format != "pnm")
                return usageError("--format takes jpeg, bmp or pnm");
            ++i;
        } else if (!arg.empty() && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else if (haveOut) {
            return usageError("one output folder only");
        } else {
            o.outDir = arg;
            haveOut = true;
        }
        if (rc != 0) return rc;
    }
    if (o.format == "jpeg" && o.kinds[KIND_BW]) return usageError("a black-and-white page cannot be JPEG");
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


// The size detector, fed the same bands as the filter.
class SizeDetection {
public:
    explicit SizeDetection(KezSim::SyntheticPage& scan) : m_scan(scan) {
        m_option.cbSize = sizeof m_option;
        m_option.sensorPos[0] = m_option.sensorPos[1] = {-1, -1};
        m_option.iEdgeTh0 = m_option.iEdgeTh1 = -1;
        m_option.lCornerMargin = m_option.lDistance = -1;
        // Bands that begin on a flat backing are measured too (a skipped
        // band's lines would be missing from the line numbers).
        m_option.dwFlags = CDetectSize::OPTION_PROCESS_UNIFORM;
        ::CImg::tagIMGSET geometry = scan.geometry();
        m_result = m_detector.Initialize(geometry, m_option);
    }

    int band(long y, long lines) {
        if (m_result != 0) return m_result;
        ::CImg::tagIMGSET b = m_scan.band(y, lines);
        return m_result = y == 0 ? m_detector.first(b) : m_detector.mid(b);
    }

    // Ends the page and fills the deskew record's corners.
    int finish(tagSKEWCORRECTIONINFO& skew) {
        if (m_result != 0) return m_result;
        ::CImg::tagIMGSET none{};
        none.width = m_scan.width;
        m_detector.last(none);
        CDetectSize::tagDETECTSIZEINFO found{};
        found.cbSize = sizeof found;
        if ((m_result = m_detector.result(found, m_option)) != 0) return m_result;
        // The order of the detector's corners follows the slant.
        const tagNAMEDCORNERS c = namedCorners(found, m_scan.xdpi, m_scan.ydpi);
        skew.ptTopLeft = c.leftTop;
        skew.ptTopRight = c.rightTop;
        skew.ptBottomLeft = c.leftBottom;
        skew.ptBottomRight = c.rightBottom;
        std::printf("detected corners (%lld,%lld) (%lld,%lld) (%lld,%lld) (%lld,%lld)\n",
                    static_cast<long long>(c.leftTop.x), static_cast<long long>(c.leftTop.y),
                    static_cast<long long>(c.rightTop.x), static_cast<long long>(c.rightTop.y),
                    static_cast<long long>(c.leftBottom.x), static_cast<long long>(c.leftBottom.y),
                    static_cast<long long>(c.rightBottom.x), static_cast<long long>(c.rightBottom.y));
        return 0;
    }

private:
    KezSim::SyntheticPage& m_scan;
    CDetectSize m_detector;
    CDetectSize::tagOPTION m_option{};
    int m_result = 0;
};

// The records of one run of the chain, which the side's request points to.
struct Records {
    tagDETECTCOLORSETTINGS detectSettings{sizeof(tagDETECTCOLORSETTINGS), 2, 2, 0, 0, 0};
    std::uint32_t colourVerdict = 99;
    tagDETECTCOLORORGRAYINFO detect{64, &detectSettings, nullptr, {128, 230, 80, 190}, 0, &colourVerdict, {0, 0}, 2};
    tagDROPOUTCOLORINFO dropout{sizeof(tagDROPOUTCOLORINFO), 0, nullptr, 0, 0};
    tagGRCINFO tone{};
    tagEMPHASISEDGEINFO edge{16, 0};
    tagTEXTIMAGEDIRECTIONINFO text{sizeof(tagTEXTIMAGEDIRECTIONINFO), 0x0409, 0, 0};
    tagROTATE90XINFO rotate{16, 0};
    tagBLANKPAGEINFO blank{sizeof(tagBLANKPAGEINFO), 0, 0, {}};
    tagGRAYTOBINARYINFO binary{40, 8, 0, 128, 40};
    tagNORMALFILTERINFO side{};
    tagNORMALFILTERREQUEST request{};
};

void buildRequest(const Options& o, Kind kind, const KezSim::SyntheticPage& scan, tagSKEWCORRECTIONINFO* skew,
                  Records& r) {
    tagNORMALFILTERINFO& s = r.side;
    s.ulSize = sizeof s;
    r.detectSettings.lLength = scan.height;
    s.pDetectColorOrGrayInfo = &r.detect;
    if (o.dropout != 0) {
        r.dropout.lpColor = static_cast<std::uint64_t>(o.dropout);
        s.pDropOutColorInfo = &r.dropout;
    }
    if (o.tone) {
        r.tone.ulSize = sizeof r.tone;
        r.tone.ucBrightness = static_cast<std::uint8_t>(o.brightness);
        r.tone.ucContrast = static_cast<std::uint8_t>(o.contrast);
        s.pGRCInfo = &r.tone;
    }
    if (o.edge != 0) {
        r.edge.ulEmphasisLevel = static_cast<std::uint64_t>(o.edge);
        s.pEmphasisEdgeInfo = &r.edge;
    }
    s.bSkewCorrection = 1;
    s.pSkewCorrectionInfo = skew;
    if (o.textDirection) s.pTextImageDirectionInfo = &r.text;
    if (o.rotate != 0) {
        r.rotate.lDegree = o.rotate;
        s.pRotate90xInfo = &r.rotate;
    }
    if (o.blank >= 0) {
        r.blank.lBlankSkipSlice = o.blank;
        s.pBlankPageInfo = &r.blank;
    }
    if (kind == KIND_BW) {
        r.binary.Method = static_cast<std::uint32_t>(o.method);
        s.pGrayToBinaryInfo = &r.binary;
    }

    tagNORMALFILTERREQUEST& q = r.request;
    q.ulSize = offsetof(tagNORMALFILTERREQUEST, front) + sizeof(tagNORMALFILTERINFO);
    q.imgIn.ulSize = Kez::kImageInfoSize;
    q.imgIn.lWidth = scan.width;
    q.imgIn.lHeight = scan.height;
    q.imgIn.lSync = scan.sync;
    q.imgIn.lBps = 8;
    q.imgIn.lSpp = 3;
    q.imgIn.lXResolution = scan.xdpi;
    q.imgIn.lYResolution = scan.ydpi;
    q.imgOut = q.imgIn;
    q.imgOut.lSpp = kind == KIND_COLOUR ? 3 : 1;
    q.imgOut.lBps = kind == KIND_BW ? 1 : 8;
    q.imgOut.lXResolution = q.imgOut.lYResolution = 200;
    q.front = s;
}

const char* verdictName(std::uint32_t v) {
    switch (v) {
        case DETECTCOLORORGRAY_COLOR: return "colour";
        case DETECTCOLORORGRAY_GRAY: return "gray";
        case DETECTCOLORORGRAY_BINARY: return "black and white";
        default: return "none";
    }
}

// Writes the page of one kind in the chosen format.
bool save(const Options& o, Kind kind, PageImage& page, std::string& path) {
    static constexpr const char* kStem[KIND_COUNT] = {"page", "page-gray", "page-bw"};
    std::string format = o.format.empty() ? (kind == KIND_COLOUR ? "jpeg" : "bmp") : o.format;
    const char* ext = format == "jpeg" ? ".jpg" : format == "bmp" ? ".bmp" : kind == KIND_BW ? ".pbm"
                                                                           : kind == KIND_GRAY ? ".pgm" : ".ppm";
    path = (o.outDir / (std::string(kStem[kind]) + ext)).string();
    // The binariser sets a bit for black; the tools' pages set it for white.
    if (kind == KIND_BW) KezTools::invertBits(page);
    if (format == "pnm") {
        std::string why;
        if (KezTools::writePnm(path, page, why)) return true;
        std::fprintf(stderr, "morvi-demo: %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    CImgFile file;
    file.attachImg(page);
    return format == "jpeg" ? file.saveJpg(path.c_str(), 85) : file.saveBmp(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (int rc = parseOptions(argc, argv, opt); rc != 0) return rc < 0 ? 0 : rc;
    std::error_code ec;
    std::filesystem::create_directories(opt.outDir, ec);
    if (ec) {
        std::fprintf(stderr, "morvi-demo: cannot create %s: %s\n", opt.outDir.c_str(), ec.message().c_str());
        return 1;
    }
    std::printf("Image library, %s build (%s model)\n", modelProfile().deliverable, modelProfile().modelName);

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
    const long bandLines = opt.band == 0 ? scan.height : static_cast<long>(opt.band);
    std::printf("%s, output at 200 dpi\n", opt.band == 0 ? "whole page in one call" : "in bands");

    // The deskew record; the size detector fills its corners from the bands
    // of the first run, before its last band enters the chain.
    tagSKEWCORRECTIONINFO skew{};
    skew.bUseDetectedSize = 1;
    skew.rgbFill = {255, 255, 255, 255};
    SizeDetection detection(scan);
    bool detected = false;

    for (int k = 0; k < KIND_COUNT; ++k) {
        if (!opt.kinds[k]) continue;
        const Kind kind = static_cast<Kind>(k);
        Records records;
        buildRequest(opt, kind, scan, &skew, records);
        CSimFilter filter;
        PageImage none;
        if (const tagRTN r = filter.setInfo(none, &records.request); r != RTN_OK) return fail("the request", r);
        // The sample-order stage assembles the output page.
        CIPController<CIPBase> assembly;
        assembly.setStage(std::make_unique<CMakePage>(), CIPController<CIPBase>::KIND_PAGE);
        std::int32_t target = (opt.format.empty() ? kind == KIND_COLOUR : opt.format == "jpeg") ? 3 : 0;
        double makeMs = 0, detectMs = 0;

        PageImage page;
        for (long y = 0; y < scan.height; y += bandLines) {
            const long lines = std::min(bandLines, scan.height - y);
            const bool last = y + lines >= scan.height;
            const State state = y == 0 && last ? CNormalFilter::IMAGESTATE_WHOLE
                                : y == 0       ? CNormalFilter::IMAGESTATE_FIRST
                                : last         ? CNormalFilter::IMAGESTATE_LAST
                                               : CNormalFilter::IMAGESTATE_MIDDLE;
            if (!detected) {
                auto t = Clock::now();
                int r = detection.band(y, lines);
                if (r == 0 && last) r = detection.finish(skew);
                detectMs += msSince(t);
                if (r != 0) {
                    std::fprintf(stderr, "morvi-demo: size detection failed (%d)\n", r);
                    return 1;
                }
                detected = last;
            }
            PageImage band;
            if (!bandImage(scan, y, lines, band)) return fail("band allocation", RTN_NOMEM);
            if (const tagRTN r = filter.execNormalFilter(band, SIDE_FRONT, state); r != RTN_OK)
                return fail("the filter", r);
            const auto t = Clock::now();
            const tagRTN r = runAtStageBoundary([&] { return CNormalFilter::execIP(&assembly, band, &target, state); });
            makeMs += msSince(t);
            if (r != RTN_OK) return fail("MakePage", r);
            if (last) page.attachImg(band);
        }

        std::printf("%s page:\n", kKindNames[kind]);
        if (detectMs > 0) std::printf("  %-22s %7.1f ms\n", "DetectSize", detectMs);
        for (int i = 0; i < CNormalFilter::kChainSteps; ++i) {
            const double ms = filter.stepMs()[static_cast<std::size_t>(i)];
            if (ms >= 0.05) std::printf("  %-22s %7.1f ms\n", CNormalFilter::kNormalChain[i].name, ms);
        }
        std::printf("  %-22s %7.1f ms\n", "MakePage", makeMs);
        std::printf("  verdicts: %s page; %s", verdictName(records.colourVerdict),
                    opt.blank < 0 ? "no blank test" : records.blank.bBlankPage != 0 ? "blank" : "not blank");
        if (opt.textDirection) std::printf("; text turned by %lld degrees", static_cast<long long>(records.text.nDeg));
        std::printf("\n");
        describe(page.info().ulRGBOrder == Kez::JPEG_ORDER ? "JPEG stream of" : "page", page.info());

        std::string path;
        start = Clock::now();
        if (!save(opt, kind, page, path)) {
            std::fprintf(stderr, "morvi-demo: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("  saved %s (%.0f ms)\n", path.c_str(), msSince(start));
    }
    return 0;
}
