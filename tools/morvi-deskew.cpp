// Deskews a scanned page. By default it decides by what the size detector
// finds: a sheet showing its edges on a backing is straightened and cropped
// along the detector's corners (sheet road); a page without a sheet edge is
// turned about its centre by the slant of its text lines, cutting nothing
// (text road); a page whose ink gives no text slant is left as it is.
// Given corners (and an output size) take the sheet road along them.
// Prints one line a page: the road, the turn, the corners, the size.
//
//   morvi-deskew [--mode M] [--dpi N] [--verbose] IN OUT [TLx TLy TRx TRy BLx BLy BRx BRy] [WIDTH HEIGHT]
//
// IN is a PNM, BMP, JPEG, TIFF, PNG or .kez page; OUT's extension picks the
// format. A 1-bit page stays 1-bit wherever the format has a 1-bit form:
// turned in gray and binarised back, or, left as it is, written as it came.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Kez/Img.h"
#include "Kez/ImgEdit.h"
#include "Kez/ImgFile.h"
#include "MorviZeddik/SkewCorrection.h"
#include "PageDeskew.h"
#include "PageFile.h"
#include "WholeFile.h"

namespace {

using PageImage = Kez::Morvi::CImg;
using Kez::Morvi::CImgFile;
using KezTools::DeskewRoad;

// usageError prints this text up to its first newline, so the first line has to stay a usable
// synopsis that ends in \n; --help prints the whole of it on stdout.
constexpr const char* kUsage =
    "usage: morvi-deskew [--mode auto|sheet|text|none] [--force] [--dpi N] [--verbose] IN OUT\n"
    "                    [TLx TLy TRx TRy BLx BLy BRx BRy] [WIDTH HEIGHT]\n"
    "\n"
    "Straightens a scanned page. By default (--mode auto) the size detector\n"
    "decides the road:\n"
    "  sheet  the sheet shows its edges on a darker backing: it is turned\n"
    "         upright and cropped along the corners the detector finds;\n"
    "  text   no sheet edge (paper all round the print): the page is turned\n"
    "         about its centre by the slant of its text lines (up to about\n"
    "         3 degrees), nothing cut, the uncovered corners in the paper's\n"
    "         colour.\n"
    "A page without text lines to measure (empty, a picture) is left as it is.\n"
    "Given corners (top-left, top-right, bottom-left, bottom-right, pixels)\n"
    "take the sheet road along them; WIDTH and HEIGHT put the page at the top\n"
    "left of a white output of that size (smaller than the page, they crop\n"
    "it: a warning says so).\n"
    "IN is a PNM, BMP, JPEG, TIFF, PNG or .kez page; OUT's extension picks the\n"
    "format: .pgm, .ppm, .pnm, .bmp, .jpg, .tif, .png, or .pbm for a 1-bit IN\n"
    "(black on white).\n"
    "A 1-bit IN stays 1-bit: turned in gray and binarised back, written as CCITT\n"
    "G4 in a .tif, 1-bit in a .png, .bmp, .pbm or .pnm; a page left as it is\n"
    "(--mode none included) is written as it came. A .jpg, .pgm or .ppm output\n"
    "of a 1-bit IN is gray.\n"
    "One line a page: the road, the turn in degrees (clockwise positive), the\n"
    "corners found and the output size. The text road never leaves a page\n"
    "worse than it came: a second measurement of another kind must agree with\n"
    "the first and find the page within its reach, and find the turned page\n"
    "straighter, or the page is left as it came with a line saying why; it\n"
    "warns when that measurement finds more than 0.3 degree left.\n"
    "\n"
    "  --mode M   auto (default), sheet, text or none (copy unchanged); the\n"
    "             sheet road on a page where the detector finds no sheet edge\n"
    "             warns and leaves the page as it is\n"
    "  --force    with --mode sheet: turn and crop along the detector's corners\n"
    "             even where it found no sheet edge\n"
    "  --dpi N    resolution of IN (default: the file's own, else 300); the\n"
    "             output carries the file's own or this one\n"
    "  --verbose  also the detector's figures\n"
    "  --help     this text\n"
    "\n"
    "Exit status: 0 done (a page left as it came included), 1 the page could\n"
    "not be read or written, 2 the command line was wrong.\n"
    "\n"
    "Examples:\n"
    "  morvi-deskew scan.jpg straight.jpg\n"
    "  morvi-deskew --dpi 150 --verbose page.pgm straight.pgm\n";

// A text-road residual beyond this is reported.
constexpr double kResidualLimitDeg = 0.3;

// Hands back exit status 2 so that main can report and leave in one return statement. Of kUsage it
// shows the first line, cut just after its newline, which keeps the message itself in sight above
// a short synopsis.
int usageError(const std::string& what) {
    const std::string text = kUsage;
    std::fprintf(stderr, "morvi-deskew: %s\n%s(morvi-deskew --help tells more)\n", what.c_str(),
                 text.substr(0, text.find('\n') + 1).c_str());
    return 2;
}

// The counterpart of usageError for trouble with the page itself: it returns exit status 1 and
// shows no synopsis, since the command line was understood.
int failure(const std::string& what) {
    std::fprintf(stderr, "morvi-deskew: %s\n", what.c_str());
    return 1;
}

// The length of an edge between two corners, in pixels. main uses it to measure the page inside
// slanted corners, where the difference in x alone would come out too short.
double distance(const Kez::tagPOINT& a, const Kez::tagPOINT& b) {
    return std::hypot(static_cast<double>(a.x - b.x), static_cast<double>(a.y - b.y));
}

// Corners that make a quadrilateral the deskew can straighten: clockwise on
// screen (top-left, top-right, bottom-right, bottom-left), convex, of some
// area, the right corners right of the left ones and the bottom ones below
// the top ones.
bool isQuadrilateral(const Kez::tagPOINT& tl, const Kez::tagPOINT& tr, const Kez::tagPOINT& bl, const Kez::tagPOINT& br) {
    // The parameters come in the command line's order, with the bottom left before the bottom
    // right. The ring swaps those two so that neighbours share an edge; unswapped, a plain
    // rectangle would trace a bow tie and be refused.
    const Kez::tagPOINT ring[4] = {tl, tr, br, bl};
    for (int i = 0; i < 4; ++i) {
        const Kez::tagPOINT& a = ring[i];
        const Kez::tagPOINT& b = ring[(i + 1) % 4];
        const Kez::tagPOINT& c = ring[(i + 2) % 4];
        // The cross product of two edges that follow each other. With y growing downwards a
        // clockwise turn is positive: (0,0), (100,0), (100,50) gives 100 * 50 - 0 * 0 = 5000. The
        // casts put the products in double.
        const double cross = static_cast<double>(b.x - a.x) * static_cast<double>(c.y - b.y) -
                             static_cast<double>(b.y - a.y) * static_cast<double>(c.x - b.x);
        // Two equal corners give an edge of length zero and so a product of 0, which is refused
        // here too.
        if (cross <= 0) return false;  // a reflex or straight angle, or the wrong turn
    }
    // The turns alone would also accept a proper rectangle whose corners are named a quarter turn
    // round, such as a top left at (100,0) with a top right at (100,50). These comparisons tie
    // each name to its side.
    return tr.x > tl.x && br.x > bl.x && bl.y > tl.y && br.y > tr.y;
}

std::string point(const Kez::tagPOINT& p) {
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

std::string corners(const tagNAMEDCORNERS& c) {
    return "top-left " + point(c.leftTop) + ", top-right " + point(c.rightTop) + ", bottom-left " + point(c.leftBottom) +
           ", bottom-right " + point(c.rightBottom);
}

// Two decimals with the sign written out, as the turn is reported clockwise positive. What would
// round to zero is set to 0.0 first, so that -0.003 prints as +0.00 and not as -0.00.
std::string degrees(double deg) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f", std::abs(deg) < 0.005 ? 0.0 : deg);
    return text;
}

// The image is attached to a CImgFile for writePage and attached back to img before the result is
// returned, after a failed write as well. On failure the reason is in why.
bool write(const std::string& path, PageImage& img, std::string& why) {
    CImgFile file;
    file.attachImg(img);
    const bool ok = KezTools::writePage(path, file, 90, why);
    img.attachImg(file);
    return ok;
}

}  // namespace

// Works in the order command line, reading, turning, writing. The checks that end in status 2 come
// before readPage, so a wrong command line touches neither IN nor OUT.
int main(int argc, char** argv) {
    KezTools::catchStopSignals(false);  // a signal leaves no file half written
    // 0 stands for no --dpi given; the option accepts 50 to 1200, so the two cannot be confused.
    long long dpi = 0;
    bool verbose = false;
    DeskewRoad mode = DeskewRoad::Auto;
    // modeGiven tells an --mode auto that was typed from the default of the same value: with
    // corners or an output size the first is refused, the second quietly becomes the sheet road.
    bool modeGiven = false, force = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--dpi") {
            // The test for a following argument has to come first: ++i then steps onto the value,
            // which also keeps the loop from taking it for a file name.
            if (i + 1 >= argc || !KezTools::parseNumber(argv[++i], 50, 1200, dpi))
                return usageError("--dpi takes a resolution from 50 to 1200");
        } else if (arg == "--mode") {
            // A --mode at the very end of the command line has no value to read and ends in the
            // same message as an unknown mode.
            const std::string m = i + 1 < argc ? argv[++i] : "";
            if (m == "auto") mode = DeskewRoad::Auto;
            else if (m == "sheet") mode = DeskewRoad::Sheet;
            else if (m == "text") mode = DeskewRoad::Text;
            else if (m == "none") mode = DeskewRoad::None;
            else return usageError("--mode takes auto, sheet, text or none");
            modeGiven = true;
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
            // A minus sign followed by a digit is let through as a positional argument, because
            // corners may be negative: -12 is a position, -x an unknown option. A lone - is
            // positional as well.
            return usageError("unknown option " + arg);
        } else {
            args.push_back(arg);
        }
    }
    const std::size_t n = args.size();
    // The count alone tells the forms apart: 2 is IN and OUT, 4 adds an output size, 10 adds eight
    // corner numbers, 12 adds both. Six arguments, say, fit none of them.
    if (n != 2 && n != 4 && n != 10 && n != 12) return usageError("give IN and OUT, then no corners or all eight numbers");
    // The output format is settled before the page is read, so an unusable name is not found out
    // only after the work. A .kez page can be read, but .kez is not in this list of outputs.
    const std::string ext = KezTools::extension(args[1]);
    if (ext != "pgm" && ext != "ppm" && ext != "pnm" && ext != "pbm" && ext != "bmp" && ext != "jpg" && ext != "jpeg" &&
        ext != "tif" && ext != "tiff" && ext != "png")
        return usageError("cannot tell the output format of " + args[1] +
                          " (use .pgm, .ppm, .pnm, .pbm, .bmp, .jpg, .tif or .png)");
    std::vector<long long> num;
    for (std::size_t i = 2; i < n; ++i) {
        long long v = 0;
        // One range serves positions and sizes, so negative numbers pass here; a corner may lie
        // left of or above the image. Sizes are held to at least one pixel further down.
        if (!KezTools::parseNumber(args[i].c_str(), -KezTools::kMaxPageSide, KezTools::kMaxPageSide, v))
            return usageError("not a pixel position or size: " + args[i]);
        num.push_back(v);
    }
    // Both flags follow from the count checked above, so num is sure to hold the entries read
    // below: 2, 8 or 10 of them.
    const bool givenCorners = n >= 10;
    const bool fixed = n == 4 || n == 12;
    Kez::Morvi::tagSKEWCORRECTIONINFO rec{};
    if (givenCorners) {
        // The numbers are pairs of x and y in the order top left, top right, bottom left, bottom
        // right, which is not the way round the page.
        rec.ptTopLeft = {num[0], num[1]};
        rec.ptTopRight = {num[2], num[3]};
        rec.ptBottomLeft = {num[4], num[5]};
        rec.ptBottomRight = {num[6], num[7]};
        if (!isQuadrilateral(rec.ptTopLeft, rec.ptTopRight, rec.ptBottomLeft, rec.ptBottomRight))
            return usageError("the corners do not make a quadrilateral: give top-left, top-right, bottom-left and "
                              "bottom-right of a convex four-sided page, the right ones right of the left ones and the "
                              "bottom ones below the top ones");
    }
    if (fixed) {
        // The size is the last pair, whether corners stand before it or not: entries 0 and 1 of a
        // four-argument call, 8 and 9 of a twelve-argument one.
        rec.szFixed = {num[num.size() - 2], num[num.size() - 1]};
        if (rec.szFixed.cx <= 0 || rec.szFixed.cy <= 0)
            return usageError("the output size must be at least one pixel each way, not " + std::to_string(rec.szFixed.cx) +
                              " x " + std::to_string(rec.szFixed.cy));
    }
    // This has to run before the next statement, which overwrites the mode and with it the
    // conflict to be reported.
    if ((givenCorners || fixed) && modeGiven && mode != DeskewRoad::Sheet)
        return usageError("corners and an output size take the sheet road; leave out --mode or give --mode sheet");
    if (givenCorners || fixed) mode = DeskewRoad::Sheet;
    // Tested once the mode is final, so --force is accepted with corners or a size even where
    // --mode was left out.
    if (force && mode != DeskewRoad::Sheet) return usageError("--force goes with --mode sheet");

    // The time printed at the end runs from here, so it takes in reading and writing the page as
    // well as the turn.
    const auto start = std::chrono::steady_clock::now();
    CImgFile file;
    std::string why;
    if (!KezTools::readPage(args[0], file, why)) return failure("cannot read " + args[0] + ": " + why);
    PageImage img;
    img.attachImg(file);
    if (img.info().ulRGBOrder == Kez::JPEG_ORDER) return failure(args[0] + " holds a JPEG stream; convert it first");
    // A 1-bit page is turned in gray and binarised back for an output that
    // has a 1-bit form; one the deskew leaves as it is is written as it came.
    const bool binary = img.info().lBps == 1;
    // Of the accepted extensions these are the ones that get a 1-bit page in gray. A .pnm is not
    // among them, as it can hold 1-bit data too.
    const bool grayOutput = ext == "jpg" || ext == "jpeg" || ext == "pgm" || ext == "ppm";
    // How many bits the page has is known only after reading, so this mismatch ends in status 1
    // although it concerns the output name.
    if (ext == "pbm" && !binary) return failure(args[1] + ": a .pbm output takes a 1-bit input page");
    PageImage asItCame;
    // Kept before ToGray changes img. From here on a non-null asItCame also serves as the sign
    // that a 1-bit page goes to an output that stays 1-bit; the choice before writing rests on it.
    if (binary && !grayOutput) asItCame = img;
    if (binary && (!Kez::Morvi::CImgEdit::ToGray(img) || (!grayOutput && asItCame.isNull())))
        return failure("out of memory");
    // Comes after the step to gray, so a 1-bit page already passes as 8-bit here, while samples of
    // another depth are turned away.
    if (img.info().lBps != 8 || img.info().ulRGBOrder != Kez::PIXEL_ORDER)
        return failure(args[0] + ": the deskew takes 1-bit, 8-bit gray and pixel-order colour pages");

    // The resolution the output carries: the file's own or --dpi's; the
    // detectors need one, so a page without it is measured at 300 dpi.
    Kez::tagIMAGEINFO* d = img;
    // The stored values are saved before they are overwritten for the measurement, so that the
    // output can carry them again. A resolution on one axis only counts as none.
    const std::int64_t storedX = d->lXResolution, storedY = d->lYResolution;
    const bool stored = storedX > 0 && storedY > 0;
    if (dpi != 0) {
        // --dpi overrules a stored resolution on both axes, for the measurement here and for the
        // output below.
        d->lXResolution = d->lYResolution = dpi;
    } else if (!stored) {
        std::fprintf(stderr, "morvi-deskew: %s: no resolution stored: taken as 300 dpi (--dpi sets it)\n", args[0].c_str());
        // For the measurement only. A file that stores 0 x 0 is measured at 300 but written with 0
        // x 0 again unless --dpi was given.
        d->lXResolution = d->lYResolution = 300;
    }
    // Taken now because the sheet road can change the size of img, and the report shows both
    // sizes.
    const std::int64_t inW = d->lWidth, inH = d->lHeight;

    std::string line, figures;
    bool turned = false;  // the page was changed
    // Three ways lead to the result: given corners go straight to CSkewCorrection without the
    // detector; a size without corners takes the detector's corners to the same stage; all else is
    // left to deskewPage.
    if (mode == DeskewRoad::Sheet && givenCorners) {
        // With a size on the command line szFixed is to count, so the flag is 0; with corners
        // alone it is 1 and szFixed stays zero.
        rec.bUseDetectedSize = fixed ? 0 : 1;
        rec.rgbFill = {255, 255, 255, 255};
        if (fixed) {
            // The corners need not form a rectangle, so the longer of two opposite edges counts.
            // With a top edge of 1000 and a bottom edge of 1010 pixels, a WIDTH of 1005 draws the
            // warning. The run goes on all the same.
            const double w = std::max(distance(rec.ptTopLeft, rec.ptTopRight), distance(rec.ptBottomLeft, rec.ptBottomRight));
            const double h = std::max(distance(rec.ptTopLeft, rec.ptBottomLeft), distance(rec.ptTopRight, rec.ptBottomRight));
            if (rec.szFixed.cx < std::lround(w) || rec.szFixed.cy < std::lround(h))
                std::fprintf(stderr, "morvi-deskew: warning: %lld x %lld is smaller than the page (%ld x %ld): the page is cropped\n",
                             static_cast<long long>(rec.szFixed.cx), static_cast<long long>(rec.szFixed.cy), std::lround(w),
                             std::lround(h));
        }
        // The slant of the top edge, for the report; the stage itself works from the corners. With
        // y growing downwards a right end that lies lower is positive, and the turn is its
        // opposite: (100,100) to (1100,120) is a slant of 1.15 degrees, reported as -1.15.
        const double skew = std::atan2(static_cast<double>(rec.ptTopRight.y - rec.ptTopLeft.y),
                                       static_cast<double>(rec.ptTopRight.x - rec.ptTopLeft.x)) * 180 / M_PI;
        Kez::Morvi::CSkewCorrection stage;
        Kez::Morvi::tagRTN r = stage.setInfo(img, &rec);
        // The image is processed only if the stage accepted the settings; r keeps the first result
        // that was not RTN_OK, so one test covers both calls.
        if (r == Kez::Morvi::RTN_OK) r = stage.IP(img);
        if (r != Kez::Morvi::RTN_OK) return failure("the deskew along the given corners failed");
        // Set even for a slant of 0, since cropping changes the page too; a 1-bit page must then
        // be binarised back and not replaced by its saved copy.
        turned = true;
        line = "sheet road along the given corners, turned " + degrees(-skew) + " degrees";
    } else {
        // Both branches below fill this one record, so the messages and figures after them need
        // not know which one did the work.
        KezTools::DeskewOutcome outcome;
        if (fixed) {
            // Detected corners into an output of the given size.
            if (!KezTools::findSheet(img, outcome.sheet)) return failure("the size detector cannot measure " + args[0]);
            const tagNAMEDCORNERS& c = outcome.sheet.corners;
            rec.ptTopLeft = c.leftTop, rec.ptTopRight = c.rightTop, rec.ptBottomLeft = c.leftBottom, rec.ptBottomRight = c.rightBottom;
            rec.bUseDetectedSize = 0;
            rec.rgbFill = {255, 255, 255, 255};
            // The same comparison as for given corners, now with the edges between the detected
            // ones.
            const double w = std::max(distance(rec.ptTopLeft, rec.ptTopRight), distance(rec.ptBottomLeft, rec.ptBottomRight));
            const double h = std::max(distance(rec.ptTopLeft, rec.ptBottomLeft), distance(rec.ptTopRight, rec.ptBottomRight));
            if (rec.szFixed.cx < std::lround(w) || rec.szFixed.cy < std::lround(h))
                std::fprintf(stderr, "morvi-deskew: warning: %lld x %lld is smaller than the page (%ld x %ld): the page is cropped\n",
                             static_cast<long long>(rec.szFixed.cx), static_cast<long long>(rec.szFixed.cy), std::lround(w),
                             std::lround(h));
            Kez::Morvi::CSkewCorrection stage;
            Kez::Morvi::tagRTN r = stage.setInfo(img, &rec);
            if (r == Kez::Morvi::RTN_OK) r = stage.IP(img);
            if (r != Kez::Morvi::RTN_OK) return failure("the deskew along the detected corners failed");
            // deskewPage is not called on this branch, so the fields the report reads are set by
            // hand. The turn is the opposite of the measured slant.
            outcome.road = DeskewRoad::Sheet;
            outcome.turned = true;
            outcome.turnDeg = -outcome.sheet.skewDeg;
            outcome.noSheetEdge = !outcome.sheet.sheetEdge;
        } else if (!KezTools::deskewPage(img, mode, outcome, why, force)) {
            // This is for a failed deskew. A page merely left as it is comes back with turned
            // false and its reason in outcome.note, and is still written, with status 0.
            return failure(args[0] + ": " + why);
        }
        turned = outcome.turned;
        if (outcome.noSheetEdge) {
            std::fprintf(stderr, "morvi-deskew: warning: %s: --mode sheet found no sheet edge on a backing%s\n",
                         args[0].c_str(),
                         outcome.turned ? " (--force: turned and cropped along the print's outline)"
                                        : ": left as it is (--force turns and crops it along the detector's corners)");
        }
        if (!outcome.turned) {
            line = (outcome.road == DeskewRoad::None ? std::string("no road") : std::string(KezTools::roadName(outcome.road)) + " road") +
                   ", turned 0 degrees: " + outcome.note;
        } else if (outcome.road == DeskewRoad::Sheet) {
            line = "sheet road, turned " + degrees(outcome.turnDeg) + " degrees, corners found " + corners(outcome.sheet.corners);
        } else {
            line = "text road, turned " + degrees(outcome.turnDeg) + " degrees about the centre, nothing cut";
            // The residual counts only if it was measured, and by size whatever its sign: -0.35 is
            // reported, 0.30 is not. It goes both into the report line and to stderr, and the exit
            // status stays 0.
            if (outcome.residualMeasured && std::abs(outcome.residualDeg) > kResidualLimitDeg) {
                line += ", " + degrees(outcome.residualDeg) + " degrees left by a second measurement";
                std::fprintf(stderr, "morvi-deskew: warning: %s: a second measurement finds %s degrees left after the turn\n",
                             args[0].c_str(), degrees(outcome.residualDeg).c_str());
            }
        }
        // Inside the branch without given corners, as no detector ran for those. The figures are
        // collected apart from line because they are printed after the size and the time.
        if (verbose) {
            std::string& more = figures;
            const KezTools::SheetFinding& f = outcome.sheet;
            // A record the detector never filled has no figures worth printing.
            if (f.measured) {
                char text[512];
                // The strings made by degrees and corners live until the call ends, so their c_str
                // pointers hold for as long as they are read. ringSeen is a share: 0.25 prints as
                // 25 %.
                std::snprintf(text, sizeof text,
                              "\n  size detector: slant (%lld, %lld)%s, top edge %s degrees, corners %s;\n"
                              "  paper inside the outline %d, ring 2-3 mm outside %d (seen along %.0f %% of the outline): %s",
                              static_cast<long long>(f.slant.x), static_cast<long long>(f.slant.y),
                              f.rolledBack ? " (its margin rectangle: no edge it trusts)" : "", degrees(f.skewDeg).c_str(),
                              corners(f.corners).c_str(), f.paperLevel, f.ringLevel, 100 * f.ringSeen,
                              f.sheetEdge ? "a sheet edge on a backing" : "no backing around it");
                more += text;
            }
            // Asks for the road, not for a turn, so a page the text road left alone still shows
            // the ink and slant figures behind that decision.
            if (outcome.road == DeskewRoad::Text) {
                char text[256];
                std::snprintf(text, sizeof text, "\n  paper %d, print %d, slice %d: ink %.2f %% of the page, %.0f %% of it solid; text slant %s degrees",
                              outcome.ink.paper, outcome.ink.dark, outcome.ink.slice, 100 * outcome.ink.inkShare,
                              100 * outcome.ink.solidShare, degrees(outcome.textSkewDeg).c_str());
                more += text;
                if (outcome.projectionMeasured) more += ", by projection " + degrees(outcome.projectionDeg) + " degrees";
            }
        }
    }

    // Three cases: a 1-bit page left alone is swapped for its saved copy, which spares it the way
    // through gray; a turned one is binarised; where no copy was kept, img goes out as it stands.
    if (!asItCame.isNull() && !turned) img.attachImg(asItCame);
    else if (!asItCame.isNull() && !Kez::Morvi::CImgEdit::GrayToBinary(img)) return failure("out of memory");
    // Fetched again because img may by now hold another image than the one the earlier pointer was
    // taken from.
    d = img;
    // Replaces the value set for the measurement, on the saved 1-bit copy as well. Without --dpi
    // each axis gets back what the file stored, even if that was 0.
    d->lXResolution = dpi != 0 ? dpi : storedX;
    d->lYResolution = dpi != 0 ? dpi : storedY;
    const std::int64_t outW = img.info().lWidth, outH = img.info().lHeight;
    if (!write(args[1], img, why)) return failure("cannot write " + args[1] + ": " + why);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The report goes to stdout and the warnings to stderr, so stdout holds one line a page unless
    // --verbose adds its figures, which bring their own leading newlines.
    std::printf("%s: %s; %lld x %lld -> %lld x %lld in %.0f ms%s\n", args[0].c_str(), line.c_str(), static_cast<long long>(inW),
                static_cast<long long>(inH), static_cast<long long>(outW), static_cast<long long>(outH), ms, figures.c_str());
    return 0;
}
