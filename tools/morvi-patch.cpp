// Finds the patch code a scanned page carries, or draws a patch sheet.
//
//   morvi-patch [--angle DEG] [--dpi N] PAGE
//   morvi-patch --draw CODE [--turn DEG] [--dpi N] [--colour] [--printed] OUT
//
// PAGE is a PNM, BMP, JPEG, TIFF, PNG or .kez page. The search runs as the patch stage
// runs it (threshold 128, the whole page), with codes 1 to 6 enabled, in
// each of the four directions or in the one --angle names; one line each.
// Exit status: 0 when a code was found, 1 when none was, 2 for a usage
// error or a page that cannot be read or written.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Kez/Img.h"
#include "Kez/ImgFile.h"
#include "MorviPavik/PatchSearch.h"
#include "PageFile.h"
#include "WholeFile.h"
#include "ScanSim/PatchSheet.h"

namespace {

using PageImage = Kez::Morvi::CImg;

constexpr const char* kUsage =
    "usage: morvi-patch [--angle DEG] [--dpi N] PAGE\n"
    "       morvi-patch --draw CODE [--turn DEG] [--dpi N] [--colour] [--printed] OUT\n"
    "\n"
    "Searches PAGE (a PNM, BMP, JPEG, TIFF, PNG or .kez page) for a patch code, 1 to 6,\n"
    "as the scanner's patch stage does, and prints what each direction finds:\n"
    "angle 0 reads the bars from the top, 90 from the right, 180 from the\n"
    "bottom, 270 from the left. One patch read from both ends gives two codes\n"
    "(1 and 6, 3 and 5: the same bars backwards); a last line says which one\n"
    "the sheet carries for the way it lies.\n"
    "Exit status (as grep's): 0 a code was found, 1 none was, 2 trouble (a\n"
    "wrong command line, a page that cannot be read or written).\n"
    "\n"
    "With --draw, writes a patch sheet carrying CODE (1 to 6, or 0 for none)\n"
    "to OUT (.pgm, .ppm or .pnm): narrow bars 0.08 in, wide bars 0.2 in,\n"
    "2.5 in long, in a quiet zone, on a 5 in square sheet of paper.\n"
    "\n"
    "  --angle DEG  search one direction only: 0, 90, 180 or 270\n"
    "  --dpi N      resolution of PAGE, 50 to 1200 (default: the file's own,\n"
    "               else 300); of the drawn sheet, 100 to 600 (default 300)\n"
    "  --turn DEG   turn the drawn sheet clockwise by 0, 90, 180 or 270\n"
    "  --colour     draw a colour sheet (default gray)\n"
    "  --printed    draw lines of text around the code\n"
    "  --help       this text\n"
    "\n"
    "A PNM page stores no resolution: one drawn at another --dpi than 300 is\n"
    "searched with the same --dpi.\n"
    "\n"
    "Examples:\n"
    "  morvi-patch --draw 3 --dpi 150 patch.pgm\n"
    "  morvi-patch --dpi 150 patch.pgm\n";

int usageError(const std::string& what) {
    const std::string text = kUsage;
    std::fprintf(stderr, "morvi-patch: %s\n%s(morvi-patch --help tells more)\n", what.c_str(),
                 text.substr(0, text.find('\n') + 1).c_str());
    return 2;
}

int failure(const std::string& what) {
    std::fprintf(stderr, "morvi-patch: %s\n", what.c_str());
    return 2;
}

bool quarterTurn(const char* text, long long& value) {
    return KezTools::parseNumber(text, 0, 270, value) && value % 90 == 0;
}

int draw(const KezSim::PatchSheetSpec& spec, const std::string& out) {
    const std::string ext = KezTools::extension(out);
    if (ext != "pgm" && ext != "ppm" && ext != "pnm") return usageError("OUT must end in .pgm, .ppm or .pnm: " + out);
    const KezSim::SyntheticPage sheet = KezSim::makePatchSheet(spec);
    if (sheet.pixels.empty()) return failure("cannot draw that sheet");
    PageImage img;
    const long spp = spec.colour ? 3 : 1;
    if (!img.createImg(sheet.width, sheet.height, sheet.sync, 8, spp, Kez::PIXEL_ORDER, sheet.xdpi, sheet.ydpi))
        return failure("out of memory");
    std::memcpy(img.info().lpImage, sheet.pixels.data(), sheet.pixels.size());
    std::string why;
    if (!KezTools::writePnm(out, img, why)) return failure("cannot write " + out + ": " + why);
    std::printf("%s: code %d, %ld x %ld at %ld dpi, turned %d\n", out.c_str(), spec.code, sheet.width, sheet.height,
                spec.dpi, spec.turn);
    return 0;
}

int search(const std::string& path, long long dpi, int angle) {
    Kez::Morvi::CImgFile file;
    std::string why;
    if (!KezTools::readPage(path, file, why)) return failure("cannot read " + path + ": " + why);
    PageImage& img = file;
    Kez::tagIMAGEINFO& d = *static_cast<Kez::tagIMAGEINFO*>(img);
    if (d.ulRGBOrder == Kez::JPEG_ORDER) return failure(path + " holds a JPEG stream; convert it first");
    // The tools' 1-bit pages set a bit for white; the search reads a set bit as black.
    if (d.lBps == 1 && !KezTools::invertBits(img)) return failure("cannot invert the 1-bit page " + path);
    if (dpi > 0) d.lXResolution = d.lYResolution = dpi;
    if (d.lXResolution <= 0 || d.lYResolution <= 0) {
        std::fprintf(stderr, "morvi-patch: %s: no resolution stored: taken as 300 dpi (--dpi sets it)\n", path.c_str());
        if (d.lXResolution <= 0) d.lXResolution = 300;
        if (d.lYResolution <= 0) d.lYResolution = 300;
    }
    std::printf("%s: %lld x %lld, %lld x %lld dpi\n", path.c_str(), static_cast<long long>(d.lWidth),
                static_cast<long long>(d.lHeight), static_cast<long long>(d.lXResolution),
                static_cast<long long>(d.lYResolution));

    bool found = false;
    int codes[4] = {};  // by angle / 90
    for (int a = 0; a < 360; a += 90) {
        if (angle >= 0 && a != angle) continue;
        tagDETECTPATCHINFO info{56, 128, 0, 0, d.lWidth, d.lHeight, a / 90, 0x3F, 0, 0};
        if (const int r = DetectPatchCode(Kez::asKezImageInfo(&d), &info); r != 0)
            return failure(path + ": the search refused the page (" + std::to_string(r) + ")");
        if (info.nDetected != 0) {
            found = true;
            codes[a / 90] = info.nDetected;
            std::printf("angle %3d: code %d\n", a, info.nDetected);
        } else {
            std::printf("angle %3d: no code\n", a);
        }
    }
    // One patch read from both ends gives its code and the code of its bars
    // backwards (1 and 6, 3 and 5; 2 and 4 read the same): which one the
    // sheet carries follows from the way the sheet lies, its top edge being
    // where the reading starts.
    static constexpr const char* kEdge[4] = {"top", "right", "bottom", "left"};
    for (int a = 0; a < 2; ++a) {
        const int one = codes[a], other = codes[a + 2];
        if (one == 0 || other == 0 || codes[a + 1] != 0 || codes[(a + 3) % 4] != 0) continue;
        if (one == other)
            std::printf("the sheet carries code %d (its bars read the same from either end)\n", one);
        else
            std::printf("one patch read from both ends: the sheet carries code %d if its top edge lies at the %s of the "
                        "image, code %d if at the %s\n",
                        one, kEdge[a], other, kEdge[a + 2]);
    }
    return found ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    KezTools::catchStopSignals(false);  // a signal leaves no file half written
    long long angle = -1, dpi = 0, code = -1, turn = 0;
    bool colour = false, printed = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--angle") {
            if (i + 1 >= argc || !quarterTurn(argv[++i], angle)) return usageError("--angle takes 0, 90, 180 or 270");
        } else if (arg == "--turn") {
            if (i + 1 >= argc || !quarterTurn(argv[++i], turn)) return usageError("--turn takes 0, 90, 180 or 270");
        } else if (arg == "--dpi") {
            if (i + 1 >= argc || !KezTools::parseNumber(argv[++i], 50, 1200, dpi))
                return usageError("--dpi takes a resolution from 50 to 1200");
        } else if (arg == "--draw") {
            if (i + 1 >= argc || !KezTools::parseNumber(argv[++i], 0, 6, code))
                return usageError("--draw takes a code from 0 to 6");
        } else if (arg == "--colour") {
            colour = true;
        } else if (arg == "--printed") {
            printed = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else {
            args.push_back(arg);
        }
    }
    if (args.size() != 1) return usageError(code >= 0 ? "give one output file" : "give one page");

    if (code >= 0) {
        if (angle >= 0) return usageError("--angle is for searching; --turn turns a drawn sheet");
        KezSim::PatchSheetSpec spec;
        spec.code = static_cast<int>(code);
        spec.turn = static_cast<int>(turn);
        spec.colour = colour;
        spec.printed = printed;
        if (dpi > 0) spec.dpi = static_cast<long>(dpi);
        if (spec.dpi < 100 || spec.dpi > 600) return usageError("a drawn sheet takes --dpi from 100 to 600");
        return draw(spec, args[0]);
    }
    if (turn != 0 || colour || printed) return usageError("--turn, --colour and --printed are for --draw");
    return search(args[0], dpi, static_cast<int>(angle));
}
