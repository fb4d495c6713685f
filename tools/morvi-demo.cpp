// A page through the image library, end to end: the main job.
//
// The simulated scanner delivers a slanted A4 sheet on its platen at 300
// dpi in colour; or, with --page, a page read from a file, given a white
// border and turned on a gray or black backing. The scan runs band by band
// through the Brenik model's filter (Brenik::CSpecialFilter) as a simplex
// request whose lines are already collected (collect mode 1) and need no
// shading: the corner detection in the same bands, resolution conversion
// to 200 dpi, deskew and crop along the corners found, then the normal
// chain: colour-or-gray detection (on the colour page), drop-out colour,
// tone curve, edge emphasis, text direction, rotation, binarisation and the
// blank-page test, as the user picks them; the filter's last step puts the
// page in its output order. It writes a colour page (JPEG), a gray page and
// a black-and-white page, and prints the verdicts and the time of each
// step.
#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cmath>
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
#include "MorviZeddik/BrenikRecords.h"
#include "MorviZeddik/DetectColorOrGray.h"
#include "MorviZeddik/DropOutColor.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/IsBlankPage.h"
#include "MorviZeddik/NormalFilter.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/SpecialFilter.h"
#include "MorviZeddik/TextImageDirection.h"
#include "PageFile.h"
#include "BatchFolder.h"
#include "WholeFile.h"
#include "ScanSim/PlacedSheet.h"
#include "ScanSim/SyntheticPage.h"

using namespace Kez::Morvi;
using PageImage = Kez::Morvi::CImg;
using Brenik::CSpecialFilter;

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kOutDpi = 200;  // the pages' resolution

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void describe(const char* what, const Kez::tagIMAGEINFO& d) {
    std::printf("  %-24s %5lld x %-5lld %2lld bit x %lld, %lld x %lld dpi\n", what, static_cast<long long>(d.lWidth),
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
    "Scans one page band by band through the Brenik model's filter and writes\n"
    "page.jpg (colour), page-gray.bmp and page-bw.bmp into OUTPUT-FOLDER\n"
    "(default morvi-demo-out). The scan's lines come collected and need no\n"
    "shading. The filter finds the sheet's corners in the same bands, converts\n"
    "to 200 dpi, deskews and crops along the corners (trimmed 1 mm a side,\n"
    "2 mm at the lamp's shadow), then runs the stages picked below and the\n"
    "blank-page test. The colour page is asked in automatic colour: the\n"
    "filter's colour-or-gray verdict on the upright page picks colour, gray or\n"
    "black and white for it.\n"
    "\n"
    "The scan:\n"
    "  --angle DEG       turn of the sheet on the platen, -10 to 10 degrees;\n"
    "                    positive is clockwise (default 1.5)\n"
    "  --page FILE       scan this page (PNM, BMP, JPEG, TIFF, PNG or .kez) instead of the\n"
    "                    simulated A4 sheet: it gets a white border and lies\n"
    "                    turned on the backing\n"
    "  --dpi N           resolution of FILE, 50 to 1200 (default: the file's own,\n"
    "                    else 300)\n"
    "  --backing B       gray (default) or black\n"
    "  --band LINES      lines per band, 1 to 10000 (default 256)\n"
    "  --whole           the whole page in one call instead of bands\n"
    "The stages:\n"
    "  --tone B,C        tone curve of brightness B and contrast C, 1 to 255\n"
    "                    (default 128,140; the black-and-white page of method 8\n"
    "                    takes no curve, the brightness as its own)\n"
    "  --no-tone         no tone curve\n"
    "  --method N        binarisation method of the black-and-white page\n"
    "                    (default 8): 0 a plain threshold, 1 error diffusion\n"
    "                    (photographs), 5 a threshold at the local median\n"
    "                    (uneven backgrounds), 8 the adaptive region (text),\n"
    "                    10 edge extraction (outlines of the print), 11 to 13\n"
    "                    at doubled resolution (the page enlarged by repeated\n"
    "                    pixels, linear or cubic: its pixels doubled each way,\n"
    "                    at twice the dpi), 129 the threshold image\n"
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
    "  --draw-corners    also write page-corners.ppm: the scan with the detected\n"
    "                    corners joined in red and the rectangle in blue\n"
    "  --help            this text\n"
    "\n"
    "Exit status: 0 done, 1 the page could not be read, filtered or written,\n"
    "2 the command line was wrong (no folder is made then).\n"
    "\n"
    "Examples:\n"
    "  morvi-demo demo-out\n"
    "  morvi-demo --page scan.jpg --angle 2 --format pnm demo-out\n";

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
    bool drawCorners = false;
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
            constexpr const char* kMethods = "--method takes 0, 1, 5, 8, 10, 11, 12, 13 or 129";
            rc = number(0, 129, o.method, kMethods);
            if (rc == 0 && o.method > 13 && o.method != 129) return usageError(kMethods);
            if (rc == 0 && (o.method == 2 || o.method == 3))
                return usageError("--method " + std::to_string(o.method) + ": that binariser declines every page");
            if (rc == 0 && (o.method == 4 || o.method == 6))
                return usageError("--method " + std::to_string(o.method) +
                                  ": that binariser takes colour pages, and the black-and-white page is binarised "
                                  "from gray");
            if (rc == 0 && (o.method == 7 || o.method == 9))
                return usageError("--method " + std::to_string(o.method) + ": there is no such binariser");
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
        } else if (arg == "--draw-corners") {
            o.drawCorners = true;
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
    if (o.dpi == 0 && (d->lXResolution <= 0 || d->lYResolution <= 0))
        std::printf("%s: no resolution stored: taken as 300 dpi (--dpi sets it)\n", o.page.c_str());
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
    spec.shadowMm = o.blackBacking ? 0 : 0.7;  // the lamp's shadow at the leading edge
    scan = KezSim::placeSheet(sheet, spec);
    return true;
}


// A line from a to b, `width` pixels thick, in one colour on a pixel-order
// colour page.
void drawLine(PageImage& page, Kez::tagPOINT a, Kez::tagPOINT b, const std::uint8_t rgb[3], long width) {
    Kez::tagIMAGEINFO& d = *static_cast<Kez::tagIMAGEINFO*>(page);
    auto* pixels = static_cast<std::uint8_t*>(d.lpImage);
    const long steps = std::max({std::labs(b.x - a.x), std::labs(b.y - a.y), 1L});
    for (long i = 0; i <= steps; ++i) {
        const long cx = a.x + (b.x - a.x) * i / steps, cy = a.y + (b.y - a.y) * i / steps;
        for (long y = cy - width / 2; y <= cy + width / 2; ++y)
            for (long x = cx - width / 2; x <= cx + width / 2; ++x) {
                if (x < 0 || y < 0 || x >= d.lWidth || y >= d.lHeight) continue;
                std::memcpy(pixels + y * d.lSync + x * 3, rgb, 3);
            }
    }
}

// The detected corners, at the scan's resolution: the filter leaves them
// at the output's.
Brenik::tagDETECT4POINTSINFO atScan(const Brenik::tagDETECT4POINTSINFO& c, const KezSim::SyntheticPage& scan) {
    Brenik::tagDETECT4POINTSINFO r = c;
    auto x = [&](std::int64_t v) { return v * scan.xdpi / kOutDpi; };
    auto y = [&](std::int64_t v) { return v * scan.ydpi / kOutDpi; };
    for (Kez::tagPOINT* p : {&r.LeftTop, &r.RightTop, &r.LeftBottom, &r.RightBottom}) *p = {x(p->x), y(p->y)};
    r.rectDoc = {x(r.rectDoc.left), y(r.rectDoc.top), x(r.rectDoc.right), y(r.rectDoc.bottom)};
    return r;
}

void printCorners(const Brenik::tagDETECT4POINTSINFO& c) {
    std::printf("detected corners (%lld,%lld) (%lld,%lld) (%lld,%lld) (%lld,%lld), slant (%lld,%lld)\n",
                static_cast<long long>(c.LeftTop.x), static_cast<long long>(c.LeftTop.y),
                static_cast<long long>(c.RightTop.x), static_cast<long long>(c.RightTop.y),
                static_cast<long long>(c.LeftBottom.x), static_cast<long long>(c.LeftBottom.y),
                static_cast<long long>(c.RightBottom.x), static_cast<long long>(c.RightBottom.y),
                static_cast<long long>(c.vectorSlant.x), static_cast<long long>(c.vectorSlant.y));
}

// The scan with the detected corners joined in red and the rectangle in
// blue, as page-corners.ppm in the output folder.
bool drawDetected(const Options& o, const KezSim::SyntheticPage& scan, const Brenik::tagDETECT4POINTSINFO& c) {
    PageImage page;
    if (!bandImage(scan, 0, scan.height, page)) return false;
    const std::uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
    const long width = std::max(1L, scan.xdpi / 100);
    const Kez::tagRECT& r = c.rectDoc;
    const Kez::tagPOINT box[4] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
    for (int i = 0; i < 4; ++i) drawLine(page, box[i], box[(i + 1) % 4], blue, width);
    const Kez::tagPOINT quad[4] = {c.LeftTop, c.RightTop, c.RightBottom, c.LeftBottom};
    for (int i = 0; i < 4; ++i) drawLine(page, quad[i], quad[(i + 1) % 4], red, width);
    const std::string path = (o.outDir / "page-corners.ppm").string();
    std::string why;
    if (!KezTools::writePnm(path, page, why)) {
        std::fprintf(stderr, "morvi-demo: cannot write %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    std::printf("corners drawn into %s\n", path.c_str());
    return true;
}

// The deskew options a request may point to: the corners' road (type 0)
// and a white background.
struct SkewOptions {
    std::uint64_t ulSize = sizeof(SkewOptions);
    std::int32_t type = 0;
    std::int32_t background = 1;
};

// The records of one run of the filter, which the request points to.
struct Records {
    // Automatic colour: the colour-or-gray record (the first threshold
    // table, the page's length in lines).
    tagDETECTCOLORSETTINGS detect{sizeof(tagDETECTCOLORSETTINGS), 2, 2, 0, 0, 0};
    tagDROPOUTCOLORINFO dropout{sizeof(tagDROPOUTCOLORINFO), 0, nullptr, 0, 0};
    tagGRCINFO tone{};
    tagEMPHASISEDGEINFO edge{16, 0};
    // English in the recognition layer's language words (3, the code page
    // its default), as the model layers ask for it.
    tagTEXTIMAGEDIRECTIONINFO text{sizeof(tagTEXTIMAGEDIRECTIONINFO), 3, 0, 0};
    tagROTATE90XINFO rotate{16, 0};
    tagBLANKPAGEINFO blank{sizeof(tagBLANKPAGEINFO), 0, 0, {}};
    // The middle brightness (a threshold of the table's middle, 0 would
    // take nearly every pixel as black), 128 as the adaptive region's
    // later-line slice, the first threshold table.
    tagGRAYTOBINARYINFO binary{40, 8, 128, 128, 0};
    SkewOptions skew;
    Brenik::tagDETECT4POINTSINFO corners{};
    Brenik::tagCOLLECTMODEINFO collected{sizeof(Brenik::tagCOLLECTMODEINFO), 1, 0};
    Brenik::tagFILTERSIMPLEXINFO request{};
};

// A simplex request for the scan: its lines collected (collect mode 1), no
// shading record, the input described at its raw width (the sensor's dummy
// pixels included), the output at 200 dpi in the kind's format, in pixel
// order (a JPEG page is compressed as it is written).
void buildRequest(const Options& o, Kind kind, const KezSim::SyntheticPage& scan, Records& r) {
    tagNORMALFILTERINFO& s = r.request.normal;
    s.ulSize = sizeof s;
    if (kind == KIND_COLOUR) {
        r.detect.lLength = scan.height;
        s.pDetectColorOrGrayInfo = &r.detect;
    }
    if (o.dropout != 0) {
        r.dropout.lpColor = static_cast<std::uint64_t>(o.dropout);
        s.pDropOutColorInfo = &r.dropout;
    }
    // The adaptive region binarisation of a page asked in black and white
    // takes no tone curve (the filter refuses a curve of brightness and
    // contrast with it): the brightness becomes its own.
    const bool regionOnly = kind == KIND_BW && o.method == 8;
    if (o.tone && !regionOnly) {
        r.tone.ulSize = sizeof r.tone;
        r.tone.ucBrightness = static_cast<std::uint8_t>(o.brightness);
        r.tone.ucContrast = static_cast<std::uint8_t>(o.contrast);
        s.pGRCInfo = &r.tone;
    }
    if (o.tone && regionOnly) r.binary.ulBrightness = static_cast<std::uint64_t>(o.brightness);
    if (o.edge != 0) {
        r.edge.ulEmphasisLevel = static_cast<std::uint64_t>(o.edge);
        s.pEmphasisEdgeInfo = &r.edge;
    }
    s.bSkewCorrection = 1;
    s.bAutoSize = 1;  // deskew to the detected size
    s.pSkewCorrectionInfo = &r.skew;
    if (o.textDirection) s.pTextImageDirectionInfo = &r.text;
    if (o.rotate != 0) {
        r.rotate.lDegree = o.rotate;
        s.pRotate90xInfo = &r.rotate;
    }
    if (o.blank >= 0) {
        r.blank.lBlankSkipSlice = o.blank;
        s.pBlankPageInfo = &r.blank;
    }
    // The colour-or-gray verdict may ask for black and white: the colour
    // page carries the binarisation too.
    if (kind != KIND_GRAY) {
        r.binary.Method = static_cast<std::uint32_t>(o.method);
        s.pGrayToBinaryInfo = &r.binary;
    }

    r.corners.ulSize = sizeof r.corners;
    // The detector's own trims (1 mm a side, 2 mm at the lamp's shadow)
    // keep the crop on the sheet: the corners lie on the outer edge of the
    // sheet's edge shadow, a few pixels beyond the paper. The model's
    // corner stage looks for a sheet on a light backing: on black its
    // corners lie further out, and 2 mm a side are trimmed.
    const std::int64_t trim = o.blackBacking ? 2 * scan.xdpi * 10 / 254 : -1;
    r.corners.lTopTrim = r.corners.lBottomTrim = r.corners.lLeftTrim = r.corners.lRightTrim = trim;
    Brenik::tagSPECIALFILTERINFO& special = r.request.special;
    special.ulSize = sizeof special;
    special.pDetect4PointsInfo = &r.corners;
    special.pCollectModeInfo = &r.collected;

    Brenik::tagFILTERSIMPLEXINFO& q = r.request;
    q.ulSize = sizeof q;
    const tagDUMMYPIXELS dummy = CSpecialFilter::getDummyPixels(scan.xdpi, 0);
    q.input.ulSize = Kez::kImageInfoSize;
    q.input.lWidth = scan.width + dummy.left + dummy.middle + dummy.right;
    q.input.lHeight = scan.height;
    q.input.lSync = scan.sync;
    q.input.lBps = 8;
    q.input.lSpp = 3;
    q.input.lXResolution = scan.xdpi;
    q.input.lYResolution = scan.ydpi;
    q.output = q.input;
    q.output.lWidth = scan.width;
    q.output.lSpp = kind == KIND_COLOUR ? 3 : 1;
    q.output.lBps = kind == KIND_BW ? 1 : 8;
    q.output.lXResolution = q.output.lYResolution = kOutDpi;
    q.output.ulRGBOrder = Kez::PIXEL_ORDER;
}

// What a page came out as: the colour page's verdict.
Kind kindOf(const Kez::tagIMAGEINFO& d) { return d.lSpp == 3 ? KIND_COLOUR : d.lBps == 1 ? KIND_BW : KIND_GRAY; }

// A page the tool writes: page, page-gray, page-bw or page-corners, as
// JPEG, BMP or PNM.
bool demoPage(const std::string& name) {
    const std::string stem = name.substr(0, name.rfind('.')), ext = KezTools::extension(name);
    return (stem == "page" || stem == "page-gray" || stem == "page-bw" || stem == "page-corners") &&
           (ext == "jpg" || ext == "bmp" || ext == "pgm" || ext == "ppm" || ext == "pbm");
}

// Writes the page of one kind in the chosen format (the colour page, asked
// in automatic colour, in the format of what it came out as).
bool save(const Options& o, Kind kind, PageImage& page, std::string& path, std::string& why) {
    static constexpr const char* kStem[KIND_COUNT] = {"page", "page-gray", "page-bw"};
    const Kind is = kindOf(page.info());
    std::string format = o.format.empty() ? (is == KIND_BW ? "bmp" : kind == KIND_COLOUR ? "jpeg" : "bmp") : o.format;
    if (format == "jpeg" && is == KIND_BW) format = "bmp";
    const char* ext = format == "jpeg" ? ".jpg" : format == "bmp" ? ".bmp" : is == KIND_BW ? ".pbm"
                                                                         : is == KIND_GRAY ? ".pgm" : ".ppm";
    path = (o.outDir / (std::string(kStem[kind]) + ext)).string();
    // The binariser sets a bit for black; the tools' pages set it for white.
    if (is == KIND_BW) KezTools::invertBits(page);
    CImgFile file;
    file.attachImg(page);
    return KezTools::writePage(path, file, 85, why);
}

}  // namespace

int main(int argc, char** argv) {
    KezTools::catchStopSignals(false);  // a signal leaves no file half written
    Options opt;
    if (int rc = parseOptions(argc, argv, opt); rc != 0) return rc < 0 ? 0 : rc;
    std::printf("Image library, %s build (%s model)\n", modelProfile().deliverable, modelProfile().modelName);

    auto start = Clock::now();
    KezSim::SyntheticPage scan;
    if (opt.page.empty()) {
        // The scan: a printed A4 sheet turned on a platen of at least 230 x
        // 320 mm, its
        // backing gray with the lamp's shadows, or black without.
        KezSim::SyntheticPageSpec spec =
            opt.blackBacking ? KezSim::SyntheticPageSpec::blackBacking() : KezSim::SyntheticPageSpec();
        spec.xdpi = spec.ydpi = 300;
        spec.sheetWidthMm = 210;
        spec.sheetHeightMm = 297;
        // The platen holds the turned sheet whole, 5 mm clear on each side.
        const double c = std::fabs(std::cos(opt.angle * M_PI / 180)), s = std::fabs(std::sin(opt.angle * M_PI / 180));
        spec.pageWidthMm = std::max(230.0, spec.sheetWidthMm * c + spec.sheetHeightMm * s + 10);
        spec.pageHeightMm = std::max(320.0, spec.sheetWidthMm * s + spec.sheetHeightMm * c + 10);
        spec.sheetCentreXMm = spec.pageWidthMm / 2;
        spec.sheetCentreYMm = spec.pageHeightMm / 2;
        spec.angleDeg = opt.angle;
        // The lamp's shadow at the leading edge only, where the size
        // detector is told to expect it (shadowID 1).
        spec.shadowAtBottom = false;
        spec.colour = true;
        spec.printed = true;
        scan = KezSim::makeSyntheticPage(spec);
        std::printf("simulated scan: %ld x %ld at %ld dpi on a %s backing, sheet turned by %.1f degrees (%.0f ms)\n",
                    scan.width, scan.height, scan.xdpi, opt.blackBacking ? "black" : "gray", opt.angle, msSince(start));
    } else {
        if (!placedScan(opt, scan)) return 1;
        std::printf("scan of %s: %ld x %ld at %ld dpi on a %s backing, turned by %.1f degrees (%.0f ms)\n",
                    opt.page.c_str(), scan.width, scan.height, scan.xdpi, opt.blackBacking ? "black" : "gray",
                    opt.angle, msSince(start));
    }
    // The page is read before the folder is made, and the folder taken
    // for writing before the chain runs.
    if (std::string why; !KezTools::writableFolder(opt.outDir.string(), why)) {
        std::fprintf(stderr, "morvi-demo: %s\n", why.c_str());
        return 1;
    }
    if (const std::string earlier = KezTools::earlierPagesWarning(opt.outDir.string(), KezTools::earlierPages(opt.outDir.string(), demoPage));
        !earlier.empty())
        std::fprintf(stderr, "morvi-demo: warning: %s\n", earlier.c_str());
    const long bandLines = opt.band == 0 ? scan.height : static_cast<long>(opt.band);
    std::printf("%s, output at 200 dpi\n", opt.band == 0 ? "whole page in one call" : "in bands");

    bool cornersShown = false;
    for (int k = 0; k < KIND_COUNT; ++k) {
        if (!opt.kinds[k]) continue;
        const Kind kind = static_cast<Kind>(k);
        Records records;
        buildRequest(opt, kind, scan, records);
        CSpecialFilter filter;
        PageImage none;
        if (const tagRTN r = filter.setInfo(none, &records.request); r != RTN_OK) return fail("the request", r);

        PageImage page;
        CImgList bands;
        for (long y = 0; y < scan.height; y += bandLines) {
            const long lines = std::min(bandLines, scan.height - y);
            const bool first = y == 0, last = y + lines >= scan.height;
            PageImage band;
            if (!bandImage(scan, y, lines, band)) return fail("band allocation", RTN_NOMEM);
            const tagRTN r = first && last ? filter.IP(band)
                             : first       ? filter.IPFirst(band)
                             : last        ? filter.IPLast(band)
                                           : filter.IPMiddle(band);
            if (r != RTN_OK) return fail("the filter", r);
            if (!band.isNull() && !bands.PushBack(band)) return fail("band list", RTN_NOMEM);
        }
        bands.SpliceAndPopAll(page);
        if (page.isNull()) return fail("the filter's page", RTN_PAR);

        const Brenik::tagDETECT4POINTSINFO corners = atScan(records.corners, scan);
        if (!cornersShown) {
            printCorners(corners);
            if (opt.drawCorners && !drawDetected(opt, scan, corners)) return 1;
            cornersShown = true;
        }
        std::printf("%s page:\n", kKindNames[kind]);
        for (const CSpecialFilter::StepTime& t : filter.stepTimes())
            if (t.ms >= 0.05) std::printf("  %-24s %7.1f ms\n", t.name, t.ms);
        std::printf("  verdicts: ");
        if (kind == KIND_COLOUR) {
            static constexpr const char* kVerdict[KIND_COUNT] = {"colour", "gray", "black and white"};
            std::printf("%s page (judged on the upright page); ", kVerdict[kindOf(page.info())]);
        }
        std::printf("%s", opt.blank < 0 ? "no blank test" : records.blank.bBlankPage != 0 ? "blank" : "not blank");
        if (opt.textDirection) std::printf("; text turned by %lld degrees", static_cast<long long>(records.text.nDeg));
        std::printf("\n");
        describe("page", page.info());

        std::string path, why;
        start = Clock::now();
        if (!save(opt, kind, page, path, why)) {
            std::fprintf(stderr, "morvi-demo: cannot write %s: %s\n", path.c_str(), why.c_str());
            return 1;
        }
        std::printf("  saved %s (%.0f ms)\n", path.c_str(), msSince(start));
    }
    return 0;
}
