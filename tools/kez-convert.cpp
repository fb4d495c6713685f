// Converts images between the library's formats and common ones, so that
// results can be looked at:
//
//   kez-convert [--quality N] [--rotate r|l] [--gray|--binary|--colour] IN OUT
//
// IN may be a raw image file (.kez), a BMP, a PNM (P4, P5, P6), a JPEG, a
// TIFF or a PNG; OUT is chosen by its extension: .kez, .bmp,
// .pbm/.pgm/.ppm/.pnm, .jpg, .tif/.tiff or .png.
// A raw file that holds a JPEG stream is decoded for the other formats.
// 1-bit pages are written black on white (see PageFile.h).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Kez/ImgEdit.h"
#include "Kez/ImgFile.h"
#include "Kez/ImgJpg.h"
#include "KezIp/ImgInfPtr.h"
#include "PageFile.h"
#include "BatchFolder.h"
#include "WholeFile.h"

using Kez::tagIMAGEINFO;
using Kez::Morvi::CImg;
using Kez::Morvi::CImgEdit;
using Kez::Morvi::CImgFile;
using Kez::Morvi::CImgJpg;

namespace {

// A quarter turn. The turn makes the new height a multiple of 8; the
// page keeps its real height (the old width).
bool rotate(CImg& img, bool right) {
    const std::int64_t newHeight = img.info().lWidth;
    CImageInfoPtr p;
    if (!p.SetExternalImage(*Kez::asKezImageInfo(img)) || !(right ? p.Rotate90R() : p.Rotate90L())) return false;
    const tagKEZIMAGEINFO& d = *p->GetInfo();
    tagIMAGEINFO turned = *Kez::asImageInfo(const_cast<tagKEZIMAGEINFO*>(&d));
    turned.ulSize = Kez::kImageInfoSize;
    turned.ulRGBOrder = d.dwRGBOrder;
    turned.lHeight = newHeight;
    turned.tImageSize = CImg::calcSize(turned.lSync, turned.lHeight, turned.lSpp, turned.ulRGBOrder);
    return turned.tImageSize != 0 && turned.tImageSize <= d.tImageSize && img.adoptCopy(turned, d.lpImage, turned.tImageSize);
}

constexpr const char* kUsage =
    "usage: kez-convert [--quality N] [--rotate r|l] [--gray|--binary|--colour] IN OUT\n"
    "\n"
    "Converts a page between the library's raw image file and common formats.\n"
    "IN is read by its content: BMP (uncompressed, bottom-up, 1, 4, 8 or 24\n"
    "bits), binary PNM (P4, P5, P6 with 255 levels), JPEG, TIFF (1-bit, gray,\n"
    "palette or RGB; uncompressed, PackBits, LZW, Deflate or CCITT), PNG, or a\n"
    "raw image file named .kez. OUT's extension picks the format: .kez, .bmp,\n"
    ".jpg/.jpeg, .tif/.tiff (1-bit pages CCITT G4, others Deflate), .png,\n"
    ".pbm (1-bit), .pgm (gray), .ppm (colour; gray pages are written as\n"
    "colour) or .pnm (the page's own kind). 1-bit pages are written black on\n"
    "white.\n"
    "\n"
    "  --quality N   JPEG quality, 1 to 100 (default 85)\n"
    "  --rotate r|l  a quarter turn to the right or the left\n"
    "  --gray        convert to 8-bit gray\n"
    "  --binary      convert to 1 bit (a fixed threshold at 128)\n"
    "  --colour      convert to 24-bit colour\n"
    "  --help        this text\n"
    "\n"
    "Exit status: 0 done, 1 the page could not be read, converted or written,\n"
    "2 the command line was wrong.\n"
    "\n"
    "Examples:\n"
    "  kez-convert page-001.tif page-001.png\n"
    "  kez-convert --gray --quality 90 scan.bmp scan.jpg\n";

int usageError(const std::string& what) {
    // The usage line, then a pointer to the whole text.
    const std::string text = kUsage;
    std::fprintf(stderr, "kez-convert: %s\n%s(kez-convert --help tells more)\n", what.c_str(), text.substr(0, text.find('\n') + 1).c_str());
    return 2;
}

int failure(const std::string& what) {
    std::fprintf(stderr, "kez-convert: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    KezTools::catchStopSignals(false);  // a signal leaves no file half written
    long long quality = 85;
    char turn = 0;
    std::string convert;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--quality") {
            if (!hasValue || !KezTools::parseNumber(argv[++i], 1, 100, quality))
                return usageError("--quality takes a number from 1 to 100");
        } else if (arg == "--rotate") {
            const std::string way = hasValue ? argv[++i] : "";
            if (way != "r" && way != "l") return usageError("--rotate takes r (right) or l (left)");
            turn = way[0];
        } else if (arg == "--gray" || arg == "--binary" || arg == "--colour") {
            if (!convert.empty() && convert != arg) return usageError("one of --gray, --binary and --colour only");
            convert = arg;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) return usageError("give one input and one output file");
    const std::string& in = files[0];
    const std::string& out = files[1];
    const std::string outExt = KezTools::extension(out);
    const bool pnm = outExt == "pbm" || outExt == "pgm" || outExt == "ppm" || outExt == "pnm";
    const bool codec = outExt == "tif" || outExt == "tiff" || outExt == "png";
    if (outExt != "kez" && outExt != "bmp" && outExt != "jpg" && outExt != "jpeg" && !pnm && !codec)
        return usageError("cannot tell the output format of " + out +
                          " (use .kez, .bmp, .jpg, .tif, .png, .pbm, .pgm, .ppm or .pnm)");

    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(out).parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
        return failure("cannot write " + out + ": no such folder " + folder.string());

    CImgFile img;
    std::string why;
    if (!KezTools::readPage(in, img, why)) return failure("cannot read " + in + ": " + why);
    if (img.info().ulRGBOrder == Kez::JPEG_ORDER && (outExt != "kez" || turn || !convert.empty())) {
        CImg decoded;
        if (!CImgJpg::Decompress(img, decoded)) return failure("the JPEG stream of " + in + " does not decode");
        img.attachImg(decoded);
    }
    bool ok = true;
    if (convert == "--gray") ok = CImgEdit::ToGray(img);
    if (convert == "--binary") ok = CImgEdit::ToBinary(img);
    if (convert == "--colour") ok = CImgEdit::ToColor(img);
    if (!ok) return failure("the conversion " + convert + " is not possible for this page");
    if (turn != 0 && !rotate(img, turn == 'r')) return failure("this page cannot be turned");

    if (!KezTools::writePage(out, img, static_cast<int>(quality), why)) {
        // The page kinds PNM files take, reached by this tool's conversions.
        if (why.rfind(".pbm takes", 0) == 0) why += " (convert it with --binary)";
        if (why.rfind(".pgm takes", 0) == 0) why += " (convert it with --gray)";
        if (why.rfind(".ppm takes", 0) == 0) why += " (convert it with --colour)";
        if (why.rfind("JPEG files take", 0) == 0 && img.info().lBps == 1) why += " (convert it with --gray)";
        return failure("cannot write " + out + ": " + why);
    }
    const tagIMAGEINFO& d = img.info();
    std::printf("%s: %lld x %lld, %s x %s\n", out.c_str(), static_cast<long long>(d.lWidth),
                static_cast<long long>(d.lHeight), KezTools::counted(d.lBps, "bit").c_str(),
                KezTools::counted(d.lSpp, "sample").c_str());
    return 0;
}
