// Deskews a scanned page with the deskew stage: along four given corners,
// or, when none are given, along the corners the size detector finds (the
// sheet on its backing). Writes the result, prints the written-back
// corners and the time taken.
//
//   morvi-deskew [--dpi N] IN OUT [TLx TLy TRx TRy BLx BLy BRx BRy] [WIDTH HEIGHT]
//
// IN is a PNM, BMP, JPEG or .kez page (1-bit pages are deskewed in gray);
// OUT's extension picks the format (.pgm/.ppm/.pnm, .bmp or .jpg). Without
// WIDTH and HEIGHT the output has the paper size of the corners; with them
// the page lies at the top left of an output of that size and the rest is
// white.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Kez/Img.h"
#include "Kez/ImgEdit.h"
#include "Kez/ImgFile.h"
#include "KezIp/DetectSize.h"
#include "KezIp/IpInfo.h"
#include "MorviZeddik/SkewCorrection.h"
#include "PageFile.h"

namespace {

using PageImage = Kez::Morvi::CImg;
using Kez::Morvi::CImgFile;

constexpr const char* kUsage =
    "usage: morvi-deskew [--dpi N] IN OUT [TLx TLy TRx TRy BLx BLy BRx BRy] [WIDTH HEIGHT]\n"
    "\n"
    "Straightens and crops a scanned page along its four corners: the corners\n"
    "given (top-left, top-right, bottom-left, bottom-right, in pixels), or\n"
    "those the size detector finds when none are given (a sheet on a backing\n"
    "that shows its edges). IN is a PNM, BMP, JPEG or .kez page; OUT's\n"
    "extension picks the format: .pgm, .ppm, .pnm, .bmp or .jpg.\n"
    "Without WIDTH and HEIGHT the output has the paper size of the corners;\n"
    "with them the page lies at the top left of a white output of that size\n"
    "(smaller than the page, they crop it: a warning says so).\n"
    "\n"
    "  --dpi N   resolution of IN (default: the file's own, else 300)\n"
    "  --help    this text\n";

int usageError(const std::string& what) {
    const std::string text = kUsage;
    std::fprintf(stderr, "morvi-deskew: %s\n%s(morvi-deskew --help tells more)\n", what.c_str(),
                 text.substr(0, text.find('\n') + 1).c_str());
    return 2;
}

int failure(const std::string& what) {
    std::fprintf(stderr, "morvi-deskew: %s\n", what.c_str());
    return 1;
}

// The page's corners found by the size detector, every band of the page
// measured.
bool detectCorners(const PageImage& img, Kez::Morvi::tagSKEWCORRECTIONINFO& rec) {
    const Kez::tagIMAGEINFO& d = img.info();
    ::CImg::tagIMGSET set{static_cast<unsigned char*>(d.lpImage), d.lWidth, d.lHeight, d.lSync,
                          d.lXResolution,  d.lYResolution, d.lBps * d.lSpp, 0};
    CDetectSize detector;
    CDetectSize::tagOPTION option{};
    option.cbSize = sizeof option;
    option.sensorPos[0] = option.sensorPos[1] = {-1, -1};
    option.iEdgeTh0 = option.iEdgeTh1 = -1;
    option.lCornerMargin = option.lDistance = -1;
    option.dwFlags = CDetectSize::OPTION_PROCESS_UNIFORM;
    CDetectSize::tagDETECTSIZEINFO found{};
    found.cbSize = sizeof found;
    if (detector.result(set, found, option) != 0) return false;
    const tagNAMEDCORNERS corners = namedCorners(found, d.lXResolution, d.lYResolution);
    rec.ptTopLeft = corners.leftTop;
    rec.ptTopRight = corners.rightTop;
    rec.ptBottomLeft = corners.leftBottom;
    rec.ptBottomRight = corners.rightBottom;
    std::printf("detected slant (%lld, %lld)\n", static_cast<long long>(found.slant.x),
                static_cast<long long>(found.slant.y));
    return true;
}

double distance(const Kez::tagPOINT& a, const Kez::tagPOINT& b) {
    return std::hypot(static_cast<double>(a.x - b.x), static_cast<double>(a.y - b.y));
}

bool write(const std::string& path, PageImage& img, std::string& why) {
    const std::string ext = KezTools::extension(path);
    CImgFile file;
    file.attachImg(img);
    bool ok = false;
    if (ext == "bmp") {
        ok = file.saveBmp(path.c_str());
    } else if (ext == "jpg" || ext == "jpeg") {
        ok = file.saveJpg(path.c_str(), 90);
    } else {
        ok = KezTools::writePnm(path, file, why);
        img.attachImg(file);
        return ok;
    }
    if (!ok) why = "the file is not writable";
    img.attachImg(file);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    long long dpi = 0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--dpi") {
            if (i + 1 >= argc || !KezTools::parseNumber(argv[++i], 50, 1200, dpi))
                return usageError("--dpi takes a resolution from 50 to 1200");
        } else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
            return usageError("unknown option " + arg);
        } else {
            args.push_back(arg);
        }
    }
    const std::size_t n = args.size();
    if (n != 2 && n != 4 && n != 10 && n != 12) return usageError("give IN and OUT, then no corners or all eight numbers");
    const std::string ext = KezTools::extension(args[1]);
    if (ext != "pgm" && ext != "ppm" && ext != "pnm" && ext != "bmp" && ext != "jpg" && ext != "jpeg")
        return usageError("cannot tell the output format of " + args[1] + " (use .pgm, .ppm, .pnm, .bmp or .jpg)");
    std::vector<long long> num;
    for (std::size_t i = 2; i < n; ++i) {
        long long v = 0;
        if (!KezTools::parseNumber(args[i].c_str(), -KezTools::kMaxPageSide, KezTools::kMaxPageSide, v))
            return usageError("not a pixel position or size: " + args[i]);
        num.push_back(v);
    }

    CImgFile file;
    std::string why;
    if (!KezTools::readPage(args[0], file, why)) return failure("cannot read " + args[0] + ": " + why);
    PageImage img;
    img.attachImg(file);
    if (img.info().ulRGBOrder == Kez::JPEG_ORDER) return failure(args[0] + " holds a JPEG stream; convert it first");
    if (img.info().lBps == 1 && !Kez::Morvi::CImgEdit::ToGray(img)) return failure("out of memory");
    if (img.info().lBps != 8 || img.info().ulRGBOrder != Kez::PIXEL_ORDER)
        return failure(args[0] + ": the deskew takes 8-bit gray and colour pages");
    Kez::tagIMAGEINFO* d = img;
    if (d->lXResolution <= 0 || d->lYResolution <= 0 || dpi != 0) d->lXResolution = d->lYResolution = dpi != 0 ? dpi : 300;

    Kez::Morvi::tagSKEWCORRECTIONINFO rec{};
    const bool corners = n >= 10;
    if (corners) {
        rec.ptTopLeft = {num[0], num[1]};
        rec.ptTopRight = {num[2], num[3]};
        rec.ptBottomLeft = {num[4], num[5]};
        rec.ptBottomRight = {num[6], num[7]};
    } else if (!detectCorners(img, rec)) {
        return failure("the size detector cannot measure " + args[0]);
    }
    const bool fixed = n == 4 || n == 12;
    rec.bUseDetectedSize = fixed ? 0 : 1;
    if (fixed) {
        rec.szFixed = {num[num.size() - 2], num[num.size() - 1]};
        const double w = std::max(distance(rec.ptTopLeft, rec.ptTopRight), distance(rec.ptBottomLeft, rec.ptBottomRight));
        const double h = std::max(distance(rec.ptTopLeft, rec.ptBottomLeft), distance(rec.ptTopRight, rec.ptBottomRight));
        if (rec.szFixed.cx < std::lround(w) || rec.szFixed.cy < std::lround(h))
            std::fprintf(stderr, "morvi-deskew: warning: %lld x %lld is smaller than the page (%ld x %ld): the page is cropped\n",
                         static_cast<long long>(rec.szFixed.cx), static_cast<long long>(rec.szFixed.cy), std::lround(w),
                         std::lround(h));
    }
    rec.rgbFill = {255, 255, 255, 255};

    Kez::Morvi::CSkewCorrection stage;
    const auto start = std::chrono::steady_clock::now();
    Kez::Morvi::tagRTN r = stage.setInfo(img, &rec);
    if (r == Kez::Morvi::RTN_OK) r = stage.IP(img);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (r != Kez::Morvi::RTN_OK) return failure(std::string("the deskew failed: ") + Kez::Morvi::rtnName(r));
    const Kez::Morvi::tagSKEWCORRECTIONINFO& out = stage.info();
    std::printf("%s in %.1f ms: %lld x %lld; corners (%lld, %lld) (%lld, %lld) (%lld, %lld) (%lld, %lld), slant (%lld, %lld)\n",
                stage.getName(), ms, static_cast<long long>(img.info().lWidth), static_cast<long long>(img.info().lHeight),
                static_cast<long long>(out.ptTopLeft.x), static_cast<long long>(out.ptTopLeft.y),
                static_cast<long long>(out.ptTopRight.x), static_cast<long long>(out.ptTopRight.y),
                static_cast<long long>(out.ptBottomLeft.x), static_cast<long long>(out.ptBottomLeft.y),
                static_cast<long long>(out.ptBottomRight.x), static_cast<long long>(out.ptBottomRight.y),
                static_cast<long long>(out.ptSlant.x), static_cast<long long>(out.ptSlant.y));
    if (!write(args[1], img, why)) return failure("cannot write " + args[1] + ": " + why);
    return 0;
}
